// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Builds ProgramPaths in this process and prints every field as a
// "name=value" line, then each captured log line as "log=<priority> <text>".
// The argument "fhs" builds it with the multiarch layout assumed.

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "kypaths/program_paths.h"
#include "testsupport/syslog_capture.h"

int main(int argc, char** argv) {
    const bool assumeFhsLayout = argc > 1 && std::strcmp(argv[1], "fhs") == 0;
    testsupport::clearLogs();
    try {
        const kypaths::ProgramPaths p(assumeFhsLayout);
        const std::pair<const char*, const std::string*> fields[] = {
            {"libDir", &p.libDir},
            {"libParentDir", &p.libParentDir},
            {"configGenDir", &p.configGenDir},
            {"cliPath", &p.cliPath},
            {"timeReferencesDir", &p.timeReferencesDir},
            {"timeKeepersDir", &p.timeKeepersDir},
            {"servosDir", &p.servosDir},
            {"runDir", &p.runDir},
            {"runtimeConfigFile", &p.runtimeConfigFile},
            {"configDir", &p.configDir},
            {"stateDir", &p.stateDir},
            {"configFile", &p.configFile},
            {"syncConfigFile", &p.syncConfigFile},
            {"pidFile", &p.pidFile},
            {"daemonPath", &p.daemonPath},
            {"logFile", &p.logFile},
            {"positionFile", &p.positionFile},
        };
        std::printf("fhsLayout=%s\n", p.fhsLayout ? "true" : "false");
        for (const auto& [name, value] : fields) std::printf("%s=%s\n", name, value->c_str());
    } catch (const std::exception& e) {
        std::printf("exception=%s\n", e.what());
    }
    for (const testsupport::LogLine& line : testsupport::capturedLogs()) {
        std::printf("log=%d %s\n", line.priority, line.text.c_str());
    }
    return 0;
}
