// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "testsupport/syslog_capture.h"

#include <syslog.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace testsupport {
namespace {

// Replaces the process's syslog calls with a store in memory. The C entry points at the end hand
// their format and arguments to record(), which formats the line, appends it under the mutex and
// wakes waiters; the query functions read the same store under the same mutex. Lines pile up until
// clearLogs(), so a test that counts or waits also sees earlier lines unless it clears first.
struct Capture {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<LogLine> lines;
    // SATCLK_ECHO_LOGS=1 shows every line on stderr while a test runs.
    bool echo = std::getenv("SATCLK_ECHO_LOGS") != nullptr;
};

Capture& capture() {
    static Capture* instance = new Capture;  // outlives every thread that logs
    return *instance;
}

// The caller must hold c.mutex. A line counts once however often it holds the fragment, and an
// empty fragment matches every line.
size_t countLocked(const Capture& c, const std::string& fragment) {
    size_t n = 0;
    for (const auto& line : c.lines)
        if (line.text.find(fragment) != std::string::npos) ++n;
    return n;
}

}  // namespace

void record(int priority, const char* format, va_list args) {
    char buffer[4096];
    // Text over 4095 bytes is cut, leaving room for the terminator.
    vsnprintf(buffer, sizeof buffer, format, args);
    Capture& c = capture();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        // LOG_PRI keeps the low three bits: LOG_DAEMON | LOG_WARNING is 24 | 4 = 28, stored as 4.
        c.lines.push_back({LOG_PRI(priority), buffer});
        if (c.echo) fprintf(stderr, "syslog<%d>: %s\n", LOG_PRI(priority), buffer);
    }
    c.changed.notify_all();
}

std::vector<LogLine> capturedLogs() {
    Capture& c = capture();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.lines;
}

std::vector<std::string> logTexts(int priority) {
    std::vector<std::string> texts;
    // Filters a copy, so the mutex is not held here.
    for (const auto& line : capturedLogs())
        if (priority < 0 || line.priority == priority) texts.push_back(line.text);
    return texts;
}

void clearLogs() {
    Capture& c = capture();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.lines.clear();
}

size_t countLogsContaining(const std::string& fragment) {
    Capture& c = capture();
    std::lock_guard<std::mutex> lock(c.mutex);
    return countLocked(c, fragment);
}

bool waitForLog(const std::string& fragment, size_t count, std::chrono::milliseconds timeout) {
    Capture& c = capture();
    std::unique_lock<std::mutex> lock(c.mutex);
    // The condition is checked before sleeping, so lines already captured count. Sleeping releases
    // the mutex, which lets record() append.
    return c.changed.wait_for(lock, timeout, [&] { return countLocked(c, fragment) >= count; });
}

void setEchoLogs(bool echo) {
    Capture& c = capture();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.echo = echo;
}

}  // namespace testsupport

// Replacements for libc's logging entry points (the _chk forms are what
// fortified builds call).
extern "C" {
__attribute__((visibility("default"))) void syslog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    testsupport::record(priority, format, args);
    va_end(args);
}
__attribute__((visibility("default"))) void vsyslog(int priority, const char* format, va_list args) {
    testsupport::record(priority, format, args);
}
__attribute__((visibility("default"))) void __syslog_chk(int priority, int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    testsupport::record(priority, format, args);
    va_end(args);
}
__attribute__((visibility("default"))) void __vsyslog_chk(int priority, int, const char* format,
                                                          va_list args) {
    testsupport::record(priority, format, args);
}
}
