// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Test-side end of the simulated receiver's serial line: opens the pty path
// the way the plug-in does (O_RDWR | O_NOCTTY, an all-zero termios with only
// CREAD | CLOCAL, or with keepSpeed the port's speed kept) and reads UBX
// frames with their arrival time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gpsboard/ubx_frame.h"

namespace gpsboard::testing {

struct TimedFrame {
    UbxFrame frame;
    uint64_t taiNs;  // nowTaiNs when the read that completed it returned
};

struct TimedChunk {
    std::vector<uint8_t> bytes;  // what one read returned
    uint64_t taiNs;              // nowTaiNs when it returned
};

class SerialClient {
public:
    explicit SerialClient(const std::string& path, bool keepSpeed = false);
    ~SerialClient();
    SerialClient(const SerialClient&) = delete;
    SerialClient& operator=(const SerialClient&) = delete;

    int fd() const { return fd_; }
    void send(const std::vector<uint8_t>& bytes);
    // Raw bytes read during the period (all of it, unless the line hangs up).
    std::vector<uint8_t> readFor(std::chrono::milliseconds period);
    // Frames read until `done` accepts one (included) or the timeout passes.
    std::vector<TimedFrame> readUntil(const std::function<bool(const TimedFrame&)>& done,
                                      std::chrono::milliseconds timeout);
    std::vector<TimedFrame> readFramesFor(std::chrono::milliseconds period);
    std::vector<TimedChunk> readChunksFor(std::chrono::milliseconds period);

    UbxStreamDecoder decoder{70000};

private:
    // Hands each read's bytes to `take` until it says done, the period
    // passes or the line hangs up.
    void readChunks(std::chrono::milliseconds period, const std::function<bool(const uint8_t*, size_t)>& take);

    int fd_ = -1;
};

std::vector<uint8_t> cfgFrame(uint8_t id, const std::vector<uint8_t>& payload);
bool isFrame(const TimedFrame& f, uint8_t cls, uint8_t id);
std::vector<TimedFrame> only(const std::vector<TimedFrame>& frames, uint8_t cls, uint8_t id);

}  // namespace gpsboard::testing
