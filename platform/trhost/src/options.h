// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// trhost's command line. The table of options is the one source of the
// parser, of --help and, through --help, of the man page.

#include <string>

namespace trhost {

// Highest syslog priority of the plug-in's own lines that are shown.
enum class LogLevel { None = -1, Err = 3, Warning = 4, Info = 6, Debug = 7 };

struct Options {
    std::string plugin;
    std::string config;
    double duration = 10.0;
    unsigned cycles = 1;
    double pause = 1.0;
    std::string metadataOut;
    std::string events;
    std::string metrics;
    std::string plot;
    std::string stateDir;
    double statusInterval = 5.0;
    LogLevel logLevel = LogLevel::Info;
    bool quiet = false;
    bool watch = false;
};

enum class Parsed { Run, Help, Version, UsageError };

// UsageError: already reported on stderr.
Parsed parseOptions(int argc, char** argv, Options& options);

// The --help text: usage, description, every option, exit statuses,
// environment, files and examples, lines of at most 79 characters.
std::string helpText();
// "trhost (satclk) VERSION"
std::string versionText();
// The two usage lines, for a usage error.
std::string usageText();

}  // namespace trhost
