// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace trhost {

// Writes the text to a temporary file beside the target, closes it and renames it over the path,
// in that order, so the target's name is touched only once all bytes are written. A failure after
// the open removes the temporary file, and the text returned says which step failed.
std::string replaceFileAtomically(const std::string& path, const std::string& text) {
    // A hidden name in the same directory: rename needs the same file system,
    // and collectors that read "*.prom" skip it.
    const size_t slash = path.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The path "out/a.prom" in process 42 gives "out/.a.prom.tmp42".
    const std::string temporary = directory + "." + base + ".tmp" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot create " + temporary + ": " + std::strerror(errno);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // unlink() may change errno, so the reason is kept first.
            const int saved = errno;
            close(fd);
            unlink(temporary.c_str());
            return "cannot write " + temporary + ": " + std::strerror(saved);
        }
        done += static_cast<size_t>(n);
    }
    // A failed close skips the rename, so the old file stays.
    if (close(fd) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        unlink(temporary.c_str());
        return "cannot write " + path + ": " + std::strerror(saved);
    }
    return {};
}

}  // namespace trhost
