// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "options.h"

#include <cstdio>
#include <cstdlib>

namespace trhost {

const char kUsage[] =
    "usage: trhost --plugin PATH --config FILE.json [--duration SECONDS] [--cycles N]\n"
    "              [--pause SECONDS] [--state-dir DIR] [--log-level err|warning|info|debug]\n"
    "              [--status-interval SECONDS] [--watch] [--metrics FILE.prom] [--plot FILE.svg]\n"
    "              [--metadata-out FILE] [--events FILE.jsonl] [--quiet]\n";

namespace {

bool parseNumber(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out >= 0.0;
}

bool parseLogLevel(const std::string& text, LogLevel& level) {
    if (text == "err" || text == "error") level = LogLevel::Err;
    else if (text == "warning") level = LogLevel::Warning;
    else if (text == "info") level = LogLevel::Info;
    else if (text == "debug") level = LogLevel::Debug;
    else return false;
    return true;
}

}  // namespace

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (arg == "--watch") {
            options.watch = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") return false;
        if (i + 1 >= argc) {
            std::fprintf(stderr, "trhost: %s needs a value\n", arg.c_str());
            return false;
        }
        const char* value = argv[++i];
        double number = 0.0;
        if (arg == "--plugin") {
            options.plugin = value;
        } else if (arg == "--config") {
            options.config = value;
        } else if (arg == "--metadata-out") {
            options.metadataOut = value;
        } else if (arg == "--events") {
            options.events = value;
        } else if (arg == "--metrics") {
            options.metrics = value;
        } else if (arg == "--plot") {
            options.plot = value;
        } else if (arg == "--state-dir" && *value != '\0') {
            options.stateDir = value;
        } else if (arg == "--log-level" && parseLogLevel(value, options.logLevel)) {
        } else if (arg == "--duration" && parseNumber(value, number)) {
            options.duration = number;
        } else if (arg == "--pause" && parseNumber(value, number)) {
            options.pause = number;
        } else if (arg == "--status-interval" && parseNumber(value, number) && number > 0.0) {
            options.statusInterval = number;
        } else if (arg == "--cycles" && parseNumber(value, number) && number >= 1 &&
                   number == static_cast<unsigned>(number)) {
            options.cycles = static_cast<unsigned>(number);
        } else {
            std::fprintf(stderr, "trhost: bad option or value: %s %s\n", arg.c_str(), value);
            return false;
        }
    }
    if (options.plugin.empty() || options.config.empty()) {
        std::fprintf(stderr, "trhost: --plugin and --config are required\n");
        return false;
    }
    return true;
}

}  // namespace trhost
