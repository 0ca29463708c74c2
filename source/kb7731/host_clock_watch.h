// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Jumps of the host's time against the steady clock, from the host time
// queries the plug-in makes anyway (the metadata's, every 50 ms). When the
// board's clock is the host's, a jump of the host's time is a step of the
// board clock; the pairing takes a changed offset of the same amount on.
// Thread-safe: the metadata task samples, the correlation task asks.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace kb7731 {

class HostClockWatch {
public:
    using Clock = std::chrono::steady_clock;
    // Less than this between the host's time and the steady clock is the
    // host's slewing and the time the query took, not a jump.
    static constexpr int64_t kJumpThresholdNs = 10000000;

    // The host said `hostNs` to a query made between `before` and `after`.
    void sample(uint64_t hostNs, Clock::time_point before, Clock::time_point after);
    // The latest jump after the one numbered `seen` (0: none yet), with its
    // number; none when there was none since.
    struct Jump {
        uint64_t number = 0;
        int64_t ns = 0;
    };
    std::optional<Jump> jumpAfter(uint64_t seen) const;
    void clear();

private:
    mutable std::mutex mutex_;
    bool sampled_ = false;
    uint64_t lastHostNs_ = 0;
    Clock::time_point lastBefore_{};
    Clock::time_point lastAfter_{};
    Jump latest_;
};

}  // namespace kb7731
