#pragma once
// Environment variables set and cleared the same way on every platform: setenv/unsetenv, or on
// Windows _putenv_s, which keeps the C library's copy and the process's block in step.
#include <cstdlib>
#include <optional>
#include <string>

namespace tolvane::testing {

// Sets `name` to `value`; a null value removes it.
inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
    ::_putenv_s(name, value ? value : "");
#else
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
#endif
}

inline std::optional<std::string> get_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

// Sets an environment variable for one scope and puts the old value back.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(std::string n, const char* value) : name(std::move(n)), old(get_env(name.c_str())) {
        set_env(name.c_str(), value);
    }
    ~ScopedEnv() { set_env(name.c_str(), old ? old->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
};

}  // namespace tolvane::testing
