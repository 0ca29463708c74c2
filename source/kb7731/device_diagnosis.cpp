// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "device_diagnosis.h"

#include <sys/stat.h>

#include <cerrno>
#include <string.h>

namespace kb7731 {
namespace {

// Turns the errno of a failed open or setup into one line of text: the system's reason, then in
// brackets a hint drawn from the error and a fresh look at the path. The error arrives by value,
// so the stat calls here can overwrite errno without changing the answer. An empty hint leaves the
// reason standing alone.
std::string likelyMistake(const std::string& path, int err, bool wantsTerminal) {
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    switch (err) {
        case ENOENT:
            // stat follows links and lstat does not, so a path missing for the first but found by
            // the second is a dangling link.
            if (::lstat(path.c_str(), &st) == 0) return "a link to a file that does not exist";
            return wantsTerminal ? "check the path, and that the receiver is plugged in"
                                 : "check the path, and that the board's driver is loaded";
        case EACCES:
        case EPERM:
            return "the host's user may not read and write it: check its owner, group and mode";
        case EISDIR:
            return "";  // the reason says it all
        case ENXIO:
        case ENODEV:
            return wantsTerminal ? "no device behind this file: is the receiver plugged in?"
                                 : "no device behind this file: is the board's driver loaded?";
        case EBUSY:
            return "in use by another program";
        case ENOTTY:
        case EINVAL:
            // st is filled in only when stat succeeded, so exists is tested first. ENOTTY on a
            // regular file ends as "Inappropriate ioctl for device (is a regular file, not a
            // device)".
            if (exists && S_ISREG(st.st_mode)) return "is a regular file, not a device";
            if (exists && S_ISDIR(st.st_mode)) return "is a directory, not a device";
            if (exists && S_ISFIFO(st.st_mode)) return "is a pipe, not a device";
            return wantsTerminal ? "not a serial port" : "not the timing board's device";
        default:
            return "";
    }
}

}  // namespace

std::string describeDeviceFailure(const std::string& path, int err, bool wantsTerminal) {
    char buffer[128];
    // The GNU strerror_r: thread-safe, and the text may not be in buffer.
    std::string text = ::strerror_r(err, buffer, sizeof buffer);
    const std::string hint = likelyMistake(path, err, wantsTerminal);
    if (!hint.empty()) text += " (" + hint + ")";
    return text;
}

}  // namespace kb7731
