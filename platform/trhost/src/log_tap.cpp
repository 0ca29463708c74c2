// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "log_tap.h"

#include <dlfcn.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace trhost {
namespace {

using SyslogFn = void (*)(int, const char*, ...);

// Replaces the process's syslog functions: the four entry points at the end all lead to take,
// which formats the line once, forwards it to the system log, echoes it on stderr up to
// echoPriority and hands it to the listener. Lines may come from several threads, so the echo
// level is atomic and the listener sits behind a mutex.
std::atomic<int> echoPriority{LOG_INFO};

struct ListenerSlot {
    std::mutex mutex;
    std::shared_ptr<const std::function<void(const LogLine&)>> listener;
};

ListenerSlot& slot() {
    static ListenerSlot* instance = new ListenerSlot;  // plug-in threads may log after main
    return *instance;
}

SyslogFn systemSyslog() {
    // RTLD_NEXT looks past this definition to the C library's; an ordinary lookup could find the
    // function below and recurse.
    static const SyslogFn real = reinterpret_cast<SyslogFn>(dlsym(RTLD_NEXT, "syslog"));
    return real;
}

void take(int priority, const char* format, va_list args) {
    char buffer[4096];
    // Longer lines are cut to 4095 characters.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    if (const SyslogFn real = systemSyslog()) real(priority, "%s", buffer);
    // Drops the facility: LOG_DAEMON with LOG_ERR is 27 and gives 3.
    const int level = LOG_PRI(priority);
    if (level <= echoPriority.load()) std::fprintf(stderr, "trhost[%d]: %s\n", static_cast<int>(getpid()), buffer);
    std::shared_ptr<const std::function<void(const LogLine&)>> listener;
    {
        std::lock_guard<std::mutex> lock(slot().mutex);
        // The copy keeps the listener alive if another thread replaces it now, and lets it run
        // unlocked, so it may log itself.
        listener = slot().listener;
    }
    if (listener && *listener) (*listener)(LogLine{level, buffer});
}

}  // namespace

void setLogEcho(int maxPriority) { echoPriority.store(maxPriority); }

void setLogListener(std::function<void(const LogLine&)> listener) {
    // An empty function is stored as a null pointer, which take skips.
    auto shared = listener ? std::make_shared<const std::function<void(const LogLine&)>>(std::move(listener))
                           : nullptr;
    std::lock_guard<std::mutex> lock(slot().mutex);
    slot().listener = std::move(shared);
}

const char* priorityName(int priority) {
    switch (priority) {
        case LOG_EMERG: return "emerg";
        case LOG_ALERT: return "alert";
        case LOG_CRIT: return "crit";
        case LOG_ERR: return "err";
        case LOG_WARNING: return "warning";
        case LOG_NOTICE: return "notice";
        case LOG_INFO: return "info";
        default: return "debug";
    }
}

}  // namespace trhost

// The process's logging entry points (the _chk forms are what fortified
// builds call).
extern "C" {
__attribute__((visibility("default"))) void syslog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    trhost::take(priority, format, args);
    va_end(args);
}
__attribute__((visibility("default"))) void vsyslog(int priority, const char* format, va_list args) {
    trhost::take(priority, format, args);
}
__attribute__((visibility("default"))) void __syslog_chk(int priority, int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    trhost::take(priority, format, args);
    va_end(args);
}
__attribute__((visibility("default"))) void __vsyslog_chk(int priority, int, const char* format, va_list args) {
    trhost::take(priority, format, args);
}
}
