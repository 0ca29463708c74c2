// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Every syslog line of the process (the plug-in's and trhost's own) passes
// through here: trhost defines syslog() and vsyslog() itself, and the plug-in
// binds to them because the executable exports its symbols. Each line still
// goes to the system log; it is also shown on stderr up to the chosen level
// and handed to a listener, which is how trhost learns the instance's states,
// restarts and missed pulses.

#include <functional>
#include <string>

namespace trhost {

struct LogLine {
    int priority;  // LOG_ERR ... LOG_DEBUG
    std::string text;
};

// Lines at or above this priority (numerically at or below) are echoed on
// stderr; -1 echoes none.
void setLogEcho(int maxPriority);
// Called for every line on the logging thread, outside any lock of this file.
// An empty function removes it.
void setLogListener(std::function<void(const LogLine&)> listener);

const char* priorityName(int priority);

}  // namespace trhost
