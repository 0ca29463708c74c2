// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "timtp_watchdog.h"

namespace kb7731 {

void TimTpWatchdog::timTpSeen(Clock::time_point now, uint64_t validFrames) {
    armed_ = true;
    lastTimTp_ = now;
    framesAtLastTimTp_ = validFrames;
}

bool TimTpWatchdog::expired(Clock::time_point now, uint64_t validFrames) const {
    // The TIM-TP's own frame is counted before its handler runs.
    return armed_ && now - lastTimTp_ >= limit_ && validFrames > framesAtLastTimTp_;
}

}  // namespace kb7731
