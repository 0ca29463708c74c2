// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Captures every syslog()/vsyslog() call of the process so that tests can
// check log lines exactly as the code writes them. Linking this library into
// a test executable replaces libc's syslog for that executable and for any
// library it loads. Lines are also kept in order with their priority.

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct LogLine {
    int priority;  // LOG_ERR, LOG_INFO, ... (facility bits removed)
    std::string text;
};

// All lines captured since the last clearLogs(), in order.
std::vector<LogLine> capturedLogs();
// Only the texts, optionally filtered by exact priority (-1: any).
std::vector<std::string> logTexts(int priority = -1);
void clearLogs();
// Number of captured lines whose text contains the fragment.
size_t countLogsContaining(const std::string& fragment);
// Waits until at least `count` lines contain the fragment. True when reached.
bool waitForLog(const std::string& fragment, size_t count = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));
// When true (default false) captured lines are echoed to stderr too.
void setEchoLogs(bool echo);

}  // namespace testsupport
