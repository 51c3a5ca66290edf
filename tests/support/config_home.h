#pragma once
// Places the configuration folder at <dir>/tolvane for one scope: on Linux through
// XDG_CONFIG_HOME, as a user would; on Windows, where it is the roaming folder of the whole
// prefix, through the platform layer's override.
#include <filesystem>

#include "platform/paths.h"
#include "support/env.h"

namespace tolvane::testing {

struct ConfigHome {
#ifdef _WIN32
    explicit ConfigHome(const std::filesystem::path& dir) { platform::override_config_dir(dir / "tolvane"); }
    ~ConfigHome() { platform::override_config_dir(std::nullopt); }
#else
    ScopedEnv env;
    explicit ConfigHome(const std::filesystem::path& dir) : env("XDG_CONFIG_HOME", dir.c_str()) {}
#endif
    ConfigHome(const ConfigHome&) = delete;
    ConfigHome& operator=(const ConfigHome&) = delete;
};

}  // namespace tolvane::testing
