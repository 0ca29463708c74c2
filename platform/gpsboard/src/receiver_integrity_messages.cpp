// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "gpsboard/receiver_integrity_messages.h"

#include <algorithm>
#include <limits>

#include "gpsboard/sim_timeline.h"
#include "gpsboard/ubx_frame.h"

namespace gpsboard {

namespace {

constexpr uint8_t kFixOk = 0x01;
constexpr uint8_t kWeekSet = 0x04;
constexpr uint8_t kTowSet = 0x08;
// NAV-TIMELS source of the current leap seconds and of the change: GPS.
constexpr uint8_t kSourceGps = 2;
// NAV-TIMELS valid: bit 0 current leap seconds, bit 1 time to the event.
constexpr uint8_t kValidCurrentLs = 0x01;
constexpr uint8_t kValidTimeToEvent = 0x02;
constexpr int64_t kSecondsPerWeek = 604800;
constexpr int64_t kSecondsPerDay = 86400;
constexpr uint32_t kTAccWithoutAntennaNs = 500;

}  // namespace

uint64_t IntegrityFaults::until(uint64_t nowNs, std::chrono::milliseconds period) {
    const uint64_t ns = static_cast<uint64_t>(std::max<int64_t>(0, period.count())) * 1'000'000;
    return ns > std::numeric_limits<uint64_t>::max() - nowNs ? std::numeric_limits<uint64_t>::max() : nowNs + ns;
}

void IntegrityFaults::indicateSpoofing(uint8_t state, uint64_t nowNs, std::chrono::milliseconds period) {
    spoofState_ = state;
    spoof_.untilNs = until(nowNs, period);
}

void IntegrityFaults::indicateJamming(uint8_t state, uint8_t jamInd, uint64_t nowNs, std::chrono::milliseconds period) {
    jamState_ = state;
    jamInd_ = jamInd;
    jam_.untilNs = until(nowNs, period);
}

void IntegrityFaults::setTimeAccuracy(uint32_t tAccNs, uint64_t nowNs, std::chrono::milliseconds period) {
    tAccNs_ = tAccNs;
    tAcc_.untilNs = until(nowNs, period);
}

void IntegrityFaults::jumpPosition(double metres, uint64_t nowNs, std::chrono::milliseconds period) {
    jumpM_ = metres;
    jump_.untilNs = until(nowNs, period);
}

IntegrityIndications IntegrityFaults::at(uint64_t nowNs) const {
    IntegrityIndications now = standing_;
    if (spoof_.active(nowNs)) now.spoofDetState = spoofState_;
    if (jam_.active(nowNs)) {
        now.jammingState = jamState_;
        now.jamInd = jamInd_;
    }
    if (tAcc_.active(nowNs)) now.tAccNs = tAccNs_;
    return now;
}

uint32_t IntegrityFaults::tAccNs(uint64_t nowNs, bool antennaConnected) const {
    const uint32_t tAcc = at(nowNs).tAccNs;
    return antennaConnected ? tAcc : std::max(tAcc, kTAccWithoutAntennaNs);
}

double IntegrityFaults::positionShiftM(uint64_t nowNs) const { return jump_.active(nowNs) ? jumpM_ : 0.0; }

std::vector<uint8_t> navStatusPayload(uint32_t iTowMs, uint8_t gpsFix, bool fixOk, uint8_t spoofDetState,
                                      uint32_t msss) {
    UbxPayloadWriter w(16);
    w.u32(0, iTowMs)
        .u8(4, gpsFix)
        .u8(5, static_cast<uint8_t>((fixOk ? kFixOk : 0) | kWeekSet | kTowSet))
        .u8(6, 0)
        .u8(7, static_cast<uint8_t>((spoofDetState & 0x03) << 3))
        .u32(8, fixOk ? 30000 : 0)  // ttff, ms
        .u32(12, msss);
    return w.take();
}

std::vector<uint8_t> monHwPayload(const IntegrityIndications& i) {
    UbxPayloadWriter w(60);
    w.u16(16, 82)     // noisePerMS
        .u16(18, 2900)  // agcCnt
        .u8(20, i.aStatus)
        .u8(21, i.aPower)
        .u8(22, static_cast<uint8_t>((i.jammingState & 0x03) << 2))
        .u8(45, i.jamInd);
    return w.take();
}

std::vector<uint8_t> navTimeLsPayload(uint32_t iTowMs, int8_t currentLs, const LeapAnnouncement& leap,
                                      int64_t taiSecond) {
    UbxPayloadWriter w(24);
    w.u32(0, iTowMs).u8(4, 0).u8(8, kSourceGps).i8(9, currentLs).u8(10, kSourceGps);
    uint8_t valid = kValidCurrentLs;
    if (leap.eventTaiSecond != 0 && taiSecond < leap.eventTaiSecond) {
        const int64_t toEvent = leap.eventTaiSecond - taiSecond;
        const int64_t gpsSeconds = leap.eventTaiSecond - kGpsEpochTaiSeconds;
        w.i8(11, leap.change)
            .i32(12, static_cast<int32_t>(std::min<int64_t>(toEvent, std::numeric_limits<int32_t>::max())))
            .u16(16, static_cast<uint16_t>(gpsSeconds / kSecondsPerWeek))
            .u16(18, static_cast<uint16_t>(gpsSeconds % kSecondsPerWeek / kSecondsPerDay + 1));  // Sunday 1
        valid |= kValidTimeToEvent;
    }
    w.u8(23, valid);
    return w.take();
}

}  // namespace gpsboard
