// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "host_clock_watch.h"

namespace kb7731 {

// Checks how far the host's time moved between two samples against the range the steady clock
// allows, and keeps only the latest jump, numbered so that a caller can ask for anything newer
// than it has seen.
void HostClockWatch::sample(uint64_t hostNs, Clock::time_point before, Clock::time_point after) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sampled_) {
        const int64_t hostElapsed =
            hostNs >= lastHostNs_ ? int64_t(hostNs - lastHostNs_) : -int64_t(lastHostNs_ - hostNs);
        // The steady time between the two answers lies between these.
        const int64_t least = std::chrono::duration_cast<std::chrono::nanoseconds>(before - lastAfter_).count();
        const int64_t most = std::chrono::duration_cast<std::chrono::nanoseconds>(after - lastBefore_).count();
        int64_t jump = 0;
        // Queries starting 50 ms apart and taking 1 ms each give 49 and 51 ms; a host advance of
        // 1050 ms is then a jump of 1000 ms.
        if (hostElapsed > most + kJumpThresholdNs) jump = hostElapsed - (least + most) / 2;
        if (hostElapsed < least - kJumpThresholdNs) jump = hostElapsed - (least + most) / 2;
        if (jump != 0) latest_ = Jump{latest_.number + 1, jump};
    }
    sampled_ = true;
    lastHostNs_ = hostNs;
    lastBefore_ = before;
    lastAfter_ = after;
}

std::optional<HostClockWatch::Jump> HostClockWatch::jumpAfter(uint64_t seen) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (latest_.number <= seen) return std::nullopt;
    return latest_;
}

void HostClockWatch::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    sampled_ = false;
    // Numbering restarts at zero, so a caller still holding an older number misses jumps until the
    // count passes it.
    latest_ = Jump{};
}

}  // namespace kb7731
