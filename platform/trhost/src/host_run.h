// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// One run of trhost: load the plug-in, hand it the configuration, drive it
// through the host's order of calls, show what it reports, and tell by the
// exit status how it went.

#include "options.h"

namespace trhost {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitCallFailed = 1;      // initialise or a start failed
constexpr int kExitStartup = 2;         // usage, configuration file, plug-in
constexpr int kExitEndedByItself = 3;   // retries exhausted or a fatal error
constexpr int kExitNeverReachedRun = 4; // a start that never delivered time

int runHost(const Options& options);

// Set by the signal handler; the run stops at the next check.
void requestStop(int signal);

}  // namespace trhost
