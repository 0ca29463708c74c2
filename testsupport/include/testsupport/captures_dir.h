// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Where the real receiver captures are. They belong to other projects and stay
// outside the repository, so a plain clone has none: SATCLK_CAPTURES_DIR from
// the environment names them, else the directory the build was configured
// with (the CMake cache variable of the same name, compiled in as
// SATCLK_CAPTURES_DIR_DEFAULT). Tests that read them skip with one line naming
// the variable when they are absent, except under CI=true, where a missing
// directory is a failure: there the captures are part of the run.

#include <cstdlib>
#include <filesystem>
#include <string>

#ifndef SATCLK_CAPTURES_DIR_DEFAULT
#define SATCLK_CAPTURES_DIR_DEFAULT ""
#endif

namespace testsupport {

// The captures' directory, or "" when no existing directory is named.
inline std::string capturesDir() {
    const char* env = std::getenv("SATCLK_CAPTURES_DIR");
    const std::string dir = (env && *env) ? env : SATCLK_CAPTURES_DIR_DEFAULT;
    std::error_code ec;
    return (!dir.empty() && std::filesystem::is_directory(dir, ec)) ? dir : std::string();
}

// The folder of the shared decoder ubxscan.py, kept beside the captures
// (their README's "../tools"), or "" when it is not there. An additional
// opinion only: no behaviour is checked by it alone.
inline std::string sharedDecoderDir() {
    const std::string captures = capturesDir();
    if (captures.empty()) return {};
    const std::filesystem::path tools = std::filesystem::path(captures).parent_path() / "tools";
    std::error_code ec;
    return std::filesystem::is_regular_file(tools / "ubxscan.py", ec) ? tools.string() : std::string();
}

inline bool ciRequiresCaptures() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

inline std::string capturesMissingLine() {
    return "real receiver captures not found: set SATCLK_CAPTURES_DIR (environment or CMake cache variable) "
           "to their directory";
}

}  // namespace testsupport
