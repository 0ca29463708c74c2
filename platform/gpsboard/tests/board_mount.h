// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Shared by the FUSE board tests: mount-or-skip, a small ioctl client and a
// mount table check. Mounting needs root or fusermount3; without it tests
// skip, except under CI=true where a skip would hide untested code.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gpsboard/sim_board.h"

namespace gpsboard::testing {

// Empty when started, else the one-line reason.
std::string tryStart(SimBoard& board, const std::string& mountDir = "");
bool ciRequiresMount();
bool isMounted(const std::string& dir);
// A new directory below the working directory, named `prefix`-XXXXXX, as an
// absolute path (a mount table shows it so); empty when it cannot be made.
std::string makeMountDir(const std::string& prefix);

// One open descriptor on the device; requests return 0 or the errno.
class BoardClient {
public:
    explicit BoardClient(const std::string& devicePath);
    ~BoardClient();
    BoardClient(const BoardClient&) = delete;
    BoardClient& operator=(const BoardClient&) = delete;
    bool isOpen() const { return fd_ >= 0; }
    int openErrno() const { return openErrno_; }
    int request(unsigned long request, void* arg = nullptr);
    int ppsTimestamp(uint64_t& out) { return request(kRequestPpsTimestamp, &out); }
    int antenna(unsigned char (&status)[8]) { return request(kRequestAntennaStatus, status); }

private:
    int fd_ = -1;
    int openErrno_ = 0;
};

}  // namespace gpsboard::testing

#define GPSBOARD_START_OR_SKIP(board, ...)                                          \
    do {                                                                            \
        const std::string whyNot_ = ::gpsboard::testing::tryStart(board, ##__VA_ARGS__); \
        if (!whyNot_.empty()) {                                                     \
            if (::gpsboard::testing::ciRequiresMount()) FAIL() << whyNot_;          \
            GTEST_SKIP() << whyNot_;                                                \
        }                                                                           \
    } while (0)
