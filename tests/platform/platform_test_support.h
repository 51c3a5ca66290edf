#pragma once
// A private temporary folder removed at the end of the test, and scoped environment variables.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include "support/env.h"
#include "support/temp_folder.h"

namespace tolvane::test {

using TempFolder = tolvane::testing::TempFolder;
using ScopedEnv = tolvane::testing::ScopedEnv;

}  // namespace tolvane::test
