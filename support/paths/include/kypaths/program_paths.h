// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The product's paths, built from the standard directories with fixed
// fallbacks. Each use builds a fresh record.

#include <string>

namespace kypaths {

struct ProgramPaths {
    // assumeFhsLayout false: existence tests decide the layout (the plug-in's
    // only use); true: multiarch layout without tests.
    explicit ProgramPaths(bool assumeFhsLayout);

    bool fhsLayout;
    std::string libDir;
    std::string libParentDir;
    std::string configGenDir;
    std::string cliPath;
    std::string timeReferencesDir;
    std::string timeKeepersDir;
    std::string servosDir;
    std::string runDir;
    std::string runtimeConfigFile;
    std::string configDir;
    std::string stateDir;
    std::string configFile;
    std::string syncConfigFile;
    std::string pidFile;
    std::string daemonPath;
    std::string logFile;
    std::string positionFile;
};

}  // namespace kypaths
