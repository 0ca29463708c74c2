// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// A stream that delivers bytes but no valid UBX frame (a wrong line speed,
// noise on the line) is as dead as a silent one, but the serial wait never
// notices it: bytes keep arriving. Whoever feeds the frame parser checks
// this after each chunk.

#include <chrono>
#include <cstdint>

#include "receiver_state.h"

namespace kb7731 {

class FrameWatchdog {
public:
    using Clock = std::chrono::steady_clock;
    // As long as a silent line is tolerated.
    static constexpr std::chrono::milliseconds kLimit{5000};

    explicit FrameWatchdog(const ReceiverState& state, std::chrono::milliseconds limit = kLimit);

    // After each parse of `bytesParsed` bytes: raises
    // kyhpxerr_communicationsFault when bytes came but no frame with a good
    // checksum was parsed for the limit.
    void check(int32_t bytesParsed);

private:
    const ReceiverState& state;
    const std::chrono::milliseconds limit;
    uint64_t framesSeen;
    Clock::time_point lastFrameAt;
    uint64_t bytesSinceFrame = 0;
};

}  // namespace kb7731
