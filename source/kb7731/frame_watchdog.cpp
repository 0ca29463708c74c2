// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "frame_watchdog.h"

#include <syslog.h>

#include "kyerr/exception.h"

namespace kb7731 {

// Compares the receiver state's count of valid frames with the last count seen, and raises a
// communications fault when bytes have come in but that count has stood still for the limit. The
// time runs from construction until the first new frame, then from the check that noticed the
// latest one.
FrameWatchdog::FrameWatchdog(const ReceiverState& watched, std::chrono::milliseconds allowed)
    : state(watched), limit(allowed), framesSeen(watched.validFrameCount()), lastFrameAt(Clock::now()) {}

void FrameWatchdog::check(int32_t bytesParsed) {
    const Clock::time_point now = Clock::now();
    const uint64_t frames = state.validFrameCount();
    if (frames != framesSeen) {
        framesSeen = frames;
        lastFrameAt = now;
        bytesSinceFrame = 0;
        return;
    }
    if (bytesParsed > 0) bytesSinceFrame += uint64_t(bytesParsed);
    // A silent line leaves the byte count at zero, so it never raises here, however long it lasts.
    if (bytesSinceFrame == 0 || now - lastFrameAt < limit) return;
    syslog(LOG_ERR,
           "satclk: No valid UBX frame in %llu bytes from the GPS serial port for %lld s (wrong line speed or "
           "noise on the line?)",
           static_cast<unsigned long long>(bytesSinceFrame),
           static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "FrameWatchdog"}});
}

}  // namespace kb7731
