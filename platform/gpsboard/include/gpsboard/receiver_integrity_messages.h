// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// What a u-blox 8 timing receiver says about the trust it has in its own
// signals, and the faults that change it:
//  - NAV-STATUS (01 03, 16 bytes): flags2 bits 3-4 spoofDetState (0 unknown
//    or off, 1 no spoofing indicated, 2 spoofing indicated, 3 multiple
//    spoofing indications);
//  - MON-HW (0A 09, 60 bytes): flags bits 2-3 jammingState (0 unknown, 1 ok,
//    2 warning, 3 critical), jamInd (0-255, CW jamming indicator), aStatus
//    (antenna supervisor: 0 init, 1 don't know, 2 ok, 3 short, 4 open) and
//    aPower (0 off, 1 on, 2 don't know);
//  - NAV-TIMEGPS tAcc (ns): the time accuracy estimate;
//  - NAV-TIMELS (01 26, 24 bytes, version 0): the current leap seconds and
//    an announced change with the seconds to its event.
// Standing values come from the configuration; a fault overrides one for a
// span. Used under the receiver's mutex: no lock of its own.

#include <chrono>
#include <cstdint>
#include <vector>

namespace gpsboard {

struct IntegrityIndications {
    uint8_t spoofDetState = 1;
    uint8_t jammingState = 1;
    uint8_t jamInd = 12;
    uint8_t aStatus = 2;
    uint8_t aPower = 1;
    uint32_t tAccNs = 20;  // with the antenna connected; without it 500 ns
};

// A leap second the receiver knows of (none: event 0).
struct LeapAnnouncement {
    int64_t eventTaiSecond = 0;  // the first second with the new offset
    int8_t change = 0;           // +1 inserted, -1 deleted
};

class IntegrityFaults {
public:
    explicit IntegrityFaults(const IntegrityIndications& standing) : standing_(standing) {}

    void setStanding(const IntegrityIndications& standing) { standing_ = standing; }
    // Each lasts from nowNs for the period.
    void indicateSpoofing(uint8_t state, uint64_t nowNs, std::chrono::milliseconds period);
    void indicateJamming(uint8_t state, uint8_t jamInd, uint64_t nowNs, std::chrono::milliseconds period);
    void setTimeAccuracy(uint32_t tAccNs, uint64_t nowNs, std::chrono::milliseconds period);
    // The reported position moves by this many metres (up), as a spoofer
    // that drags it away would.
    void jumpPosition(double metres, uint64_t nowNs, std::chrono::milliseconds period);

    IntegrityIndications at(uint64_t nowNs) const;
    uint32_t tAccNs(uint64_t nowNs, bool antennaConnected) const;
    double positionShiftM(uint64_t nowNs) const;

private:
    struct Span {
        uint64_t untilNs = 0;
        bool active(uint64_t nowNs) const { return nowNs < untilNs; }
    };
    static uint64_t until(uint64_t nowNs, std::chrono::milliseconds period);

    IntegrityIndications standing_;
    Span spoof_, jam_, tAcc_, jump_;
    uint8_t spoofState_ = 0, jamState_ = 0, jamInd_ = 0;
    uint32_t tAccNs_ = 0;
    double jumpM_ = 0.0;
};

std::vector<uint8_t> navStatusPayload(uint32_t iTowMs, uint8_t gpsFix, bool fixOk, uint8_t spoofDetState,
                                      uint32_t msss);
std::vector<uint8_t> monHwPayload(const IntegrityIndications& indications);
// currentLs: GPS - UTC now; the announcement as the receiver knows it at
// epoch taiSecond.
std::vector<uint8_t> navTimeLsPayload(uint32_t iTowMs, int8_t currentLs, const LeapAnnouncement& leap,
                                      int64_t taiSecond);

}  // namespace gpsboard
