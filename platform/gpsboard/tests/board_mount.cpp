// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "board_mount.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace gpsboard::testing {

std::string tryStart(SimBoard& board, const std::string& mountDir) {
    try {
        board.start(mountDir);
        return {};
    } catch (const MountError& e) {
        return e.what();
    }
}

bool ciRequiresMount() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

bool isMounted(const std::string& dir) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, mountPoint;
        fields >> id >> parent >> devno >> root >> mountPoint;
        if (mountPoint == dir) return true;
    }
    return false;
}

BoardClient::BoardClient(const std::string& devicePath) {
    fd_ = open(devicePath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) openErrno_ = errno;
}

BoardClient::~BoardClient() {
    if (fd_ >= 0) close(fd_);
}

int BoardClient::request(unsigned long request, void* arg) {
    return ioctl(fd_, request, arg) == 0 ? 0 : errno;
}

std::string makeMountDir(const std::string& prefix) {
    std::string pattern = prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return {};
    char* cwd = get_current_dir_name();
    if (cwd == nullptr) {
        rmdir(pattern.c_str());
        return {};
    }
    const std::string dir = std::string(cwd) + "/" + pattern;
    free(cwd);
    return dir;
}

}  // namespace gpsboard::testing
