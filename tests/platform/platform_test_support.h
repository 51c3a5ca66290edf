#pragma once
// A private temporary folder removed at the end of the test.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include "support/temp_folder.h"

namespace tolvane::test {

using TempFolder = tolvane::testing::TempFolder;

// Sets an environment variable for one scope and puts the old value back.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(std::string n, const char* value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }
    ~ScopedEnv() {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

}  // namespace tolvane::test
