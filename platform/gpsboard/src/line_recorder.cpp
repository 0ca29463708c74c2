// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Linked into a test executable, this tcsetattr reports to the simulated
// receiver what a client asked for on a terminal before the pty driver
// adjusted it (a pty forces 8-bit characters), so that a receiver with a
// strict line sees a character size as a UART driver would. Everything is
// then passed on to the C library's tcsetattr.

#include <dlfcn.h>
#include <sys/stat.h>
#include <termios.h>

#include "gpsboard/sim_receiver.h"

extern "C" int tcsetattr(int fd, int action, const struct termios* settings) {
    using Real = int (*)(int, int, const struct termios*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "tcsetattr"));
    struct stat st;
    if (settings != nullptr && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
        gpsboard::recordRequestedLineFlags(st.st_rdev, settings->c_cflag);
    }
    return real(fd, action, settings);
}
