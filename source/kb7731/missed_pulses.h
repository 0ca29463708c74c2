// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The count of pulses that got no pair, from the host's start to its stop:
// the ones the time path knows of (withheld, or not latched) and the ones
// nobody saw (a silent receiver, a restart, the configuration). The receiver
// pulses once a second, so between two pulses whose moments are known the
// unseen ones follow from the time between them; every known pulse sets the
// phase again, so the rate of the local clock never adds up.

#include <chrono>
#include <cstdint>

namespace kb7731 {

class MissedPulseCount {
public:
    using Clock = std::chrono::steady_clock;

    // The count the warning lines show; 16 bits, 65535 wraps to 0. Owned by
    // the protocol object (missedTimestamps).
    explicit MissedPulseCount(uint16_t& count) : count_(count) {}

    // The host started the reference at `now`: 0 missed, no pulse known.
    void start(Clock::time_point now);
    // The pulse at `at` was paired: the unseen pulses since the last known
    // one are counted. Returns how many were added.
    uint32_t paired(Clock::time_point at);
    // The pulse at `at` got no pair: it and the unseen ones before it are
    // counted, unless it is the pulse last known (within half a second).
    // Returns how many were added.
    uint32_t missed(Clock::time_point at);
    // The run ends or breaks off at `now`: every pulse since the last known
    // one up to now had no pair. Returns how many were added.
    uint32_t passedUntil(Clock::time_point now);

private:
    // Whole pulses strictly after the last known one (or the start) and
    // before `at`, which is a pulse's moment; -1 when `at` is the pulse
    // last known.
    int64_t unseenBefore(Clock::time_point at) const;
    uint32_t add(int64_t pulses);

    uint16_t& count_;
    Clock::time_point last_{};
    bool lastIsPulse_ = false;  // false: last_ is the start, not a pulse
};

}  // namespace kb7731
