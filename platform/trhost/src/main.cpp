// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// trhost: plays the host daemon for one time-reference instance. It loads a
// plug-in, hands it a configuration file's text, drives it through the
// host's order of calls and shows what the plug-in reports.

#include <syslog.h>

#include <cstdio>

#include "console.h"
#include "host_run.h"
#include "log_tap.h"
#include "options.h"
#include "stop_signals.h"

int main(int argc, char** argv) {
    trhost::Options options;
    switch (trhost::parseOptions(argc, argv, options)) {
        case trhost::Parsed::Help:
            std::fputs(trhost::helpText().c_str(), stdout);
            return trhost::kExitOk;
        case trhost::Parsed::Version:
            std::fputs(trhost::versionText().c_str(), stdout);
            return trhost::kExitOk;
        case trhost::Parsed::UsageError:
            std::fprintf(stderr, "%sSee trhost --help.\n", trhost::usageText().c_str());
            return trhost::kExitStartup;
        case trhost::Parsed::Run:
            break;
    }
    // The full-screen view needs a terminal; in a file or a pipe its escapes
    // would be noise, so the line view is written instead.
    if (options.watch && !trhost::stdoutIsTerminal()) {
        std::fputs("trhost: --watch needs a terminal, and standard output is not one: showing the line view\n",
                   stderr);
        options.watch = false;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The plug-in's lines share the terminal with the full-screen view only
    // through the view itself; --quiet keeps stderr for trhost's own errors.
    const bool echo = !options.quiet && !options.watch;
    trhost::setLogEcho(echo ? static_cast<int>(options.logLevel) : -1);
    openlog("trhost", LOG_PID, LOG_DAEMON);

    // Before the plug-in is loaded, so that its threads start with the
    // signals blocked.
    int code = 0;
    {
        trhost::StopSignals signals([](int signal) { trhost::requestStop(signal); });
        code = trhost::runHost(options);
    }
    closelog();
    return code;
}
