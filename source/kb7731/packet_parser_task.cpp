// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "driver_protocol.h"
#include "frame_watchdog.h"

namespace kb7731 {

namespace {

bool sameTimTp(const TimTpRecord& a, const TimTpRecord& b) {
    return a.received == b.received && a.towMS == b.towMS && a.towSubMS == b.towSubMS && a.qErr == b.qErr &&
           a.week == b.week && a.flags == b.flags && a.refInfo == b.refInfo;
}

}  // namespace

void packetParserThread(DriverProtocol* protocol) {
    runTaskBody("satclk: packetParserThread throws error", protocol->parserError, [protocol] {
        DriverProtocol& p = *protocol;
        uint8_t input[256];
        // Start of the latest read that emptied the serial input: whatever a
        // later read returns was completed after it, however late the
        // reading thread got to it.
        std::optional<std::chrono::steady_clock::time_point> drainedAt;
        FrameWatchdog watchdog(p.receiverState);
        while (!p.tasksStop.load()) {
            using Clock = std::chrono::steady_clock;
            // Confirms, just after a pulse, that nothing has arrived yet.
            const Clock::time_point check = p.timTpArrivals.quietCheck();
            const Clock::time_point now = Clock::now();
            if (check > now && check - now < std::chrono::seconds(2)) {
                const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(check - now);
                // Input that comes after an empty wait arrived after its end,
                // and the wait lasted at least its timeout.
                if (!p.driverInterface->waitForGpsData(int32_t(waitMs.count()))) drainedAt = now + waitMs;
            }
            Clock::time_point readStartedAt{};
            const int32_t count = p.driverInterface->readGpsData(input, sizeof input, &readStartedAt);
            TimTpRecord before{};
            TimTpRecord after{};
            NavTimegpsRecord timegpsBefore{};
            NavTimegpsRecord timegpsAfter{};
            {
                // A metadata snapshot sees all or none of what one chunk updated.
                std::lock_guard<boost::mutex> lock(p.dataMutex);
                p.receiverState.getTimTp(before);
                p.receiverState.getNavTimegps(timegpsBefore);
                p.receiverState.parse(input, static_cast<uint16_t>(count));
                p.receiverState.getTimTp(after);
                p.receiverState.getNavTimegps(timegpsAfter);
            }
            watchdog.check(count);
            if (timegpsAfter.received &&
                (!timegpsBefore.received || timegpsAfter.iTOW != timegpsBefore.iTOW ||
                 timegpsAfter.week != timegpsBefore.week)) {
                p.timTpArrivals.noteTimegps(uint16_t(timegpsAfter.week), timegpsAfter.iTOW, timegpsAfter.fTOW,
                                            (timegpsAfter.valid & 0x03) == 0x03, drainedAt);
            }
            // The correlation needs to know how early the message it takes
            // can have arrived.
            if (after.received && !sameTimTp(before, after)) {
                p.timTpArrivals.note(after.week, after.towMS, drainedAt);
            }
            if (count < int32_t(sizeof input)) drainedAt = readStartedAt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

}  // namespace kb7731
