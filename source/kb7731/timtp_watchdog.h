// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// A receiver that stopped sending TIM-TP while it still sends other frames
// (it reset itself, by a watchdog or a brownout, and came back in its factory
// state without the messages the configuration switched on) is lost to the
// time as much as a silent one, but neither the serial wait nor the frame
// watchdog notices it: frames keep arriving. Only a new configuration
// brings the TIM-TP back. Whoever feeds the frame parser checks this after
// each chunk.

#include <chrono>
#include <cstdint>

namespace kb7731 {

class TimTpWatchdog {
public:
    using Clock = std::chrono::steady_clock;
    // No TIM-TP for this long, with other frames in between.
    static constexpr std::chrono::milliseconds kLimit{3000};

    explicit TimTpWatchdog(std::chrono::milliseconds limit = kLimit) : limit_(limit) {}

    // A TIM-TP was parsed at `now`; the first one arms the watchdog (before
    // it, the receiver may still be starting).
    void timTpSeen(Clock::time_point now, uint64_t validFrames);
    // After each parse: true when the watchdog is armed, no TIM-TP came for
    // the limit, and valid frames did come since the last one.
    bool expired(Clock::time_point now, uint64_t validFrames) const;

private:
    const std::chrono::milliseconds limit_;
    bool armed_ = false;
    Clock::time_point lastTimTp_{};
    uint64_t framesAtLastTimTp_ = 0;
};

}  // namespace kb7731
