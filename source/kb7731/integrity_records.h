// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Records of what the receiver says about the trust it has in its signals,
// as the other receiver records: raw payload fields in the receiver's units.
// `received` counts the messages of the type stored since the records were
// cleared (0: none), so that a reader can tell a new message from the last.

#include <cstdint>

namespace kb7731 {

// NAV-STATUS (0x01 0x03), 16-byte payload.
struct NavStatusRecord {
    uint32_t received;
    uint32_t iTOW;    // ms
    uint8_t gpsFix;
    uint8_t flags;
    uint8_t fixStat;
    uint8_t flags2;   // bits 3-4: spoofDetState
    uint32_t ttff;    // ms
    uint32_t msss;    // ms since start-up or reset
};

// MON-HW (0x0A 0x09), 60-byte payload; only these fields are kept.
struct MonHwRecord {
    uint32_t received;
    uint16_t noisePerMS;
    uint16_t agcCnt;
    uint8_t aStatus;  // antenna supervisor: 0 init, 1 don't know, 2 ok, 3 short, 4 open
    uint8_t aPower;   // 0 off, 1 on, 2 don't know
    uint8_t flags;    // bits 2-3: jammingState
    uint8_t jamInd;   // CW jamming indicator, 0 none .. 255 strong
};

// NAV-TIMELS (0x01 0x26), 24-byte payload, version 0.
struct NavTimeLsRecord {
    uint32_t received;
    uint32_t iTOW;           // ms
    uint8_t version;
    uint8_t srcOfCurrLs;
    int8_t currLs;           // s, GPS - UTC
    uint8_t srcOfLsChange;
    int8_t lsChange;         // -1, 0, +1
    int32_t timeToLsEvent;   // s
    uint16_t dateOfLsGpsWn;
    uint16_t dateOfLsGpsDn;
    uint8_t valid;           // bit 0 currLs, bit 1 timeToLsEvent
};

// SEC-SIG (0x27 0x09) of generation 9 and later, version 1 (12 bytes) or 2
// (4 bytes and 4 a centre frequency): the receiver's jamming and spoofing
// states, as the flags give them.
struct SecSigRecord {
    uint32_t received;
    uint8_t version;
    bool jamDetEnabled;
    uint8_t jammingState;   // 0 unknown, 1 none, 2 warning, 3 critical
    bool spfDetEnabled;
    uint8_t spoofingState;  // 0 unknown, 1 none, 2 indicated, 3 affirmed
};

// MON-RF (0x0A 0x38) of generation 9 and later, 4 bytes and 24 an RF block:
// the worst block (the highest jammingState, then the highest jamInd).
struct MonRfRecord {
    uint32_t received;
    uint8_t nBlocks;
    uint8_t blockId;
    uint8_t jammingState;  // flags bits 0-1, as MON-HW's
    uint8_t antStatus;
    uint8_t antPower;
    uint8_t jamInd;
};

inline uint8_t spoofDetStateOf(const NavStatusRecord& r) { return (r.flags2 >> 3) & 0x03; }
inline uint8_t jammingStateOf(const MonHwRecord& r) { return (r.flags >> 2) & 0x03; }
// SEC-SIG's states where its detector is on; 0 (unknown) where it is off.
// A spoofing state above 3 (the field has three bits) is not one the
// interface defines: unknown too.
inline uint8_t secSigJammingStateOf(const SecSigRecord& r) { return r.jamDetEnabled ? r.jammingState : 0; }
inline uint8_t secSigSpoofingStateOf(const SecSigRecord& r) {
    return r.spfDetEnabled && r.spoofingState <= 3 ? r.spoofingState : 0;
}

}  // namespace kb7731
