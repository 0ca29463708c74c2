// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Records of what the GPS receiver last reported, one per decoded UBX message
// type. Values are the raw payload fields in the receiver's own units; they
// are scaled only where they are shown. `received` is 1 once a message of the
// type with the expected payload length has been stored.

#include <cstdint>

namespace kb7731 {

// NAV-POSLLH (0x01 0x02), 28-byte payload.
struct NavPosLlhRecord {
    uint8_t received;
    uint32_t iTOW;    // ms, GPS time of week
    int32_t lon;      // 1e-7 degree
    int32_t lat;      // 1e-7 degree
    int32_t height;   // mm above the ellipsoid
    int32_t hMSL;     // mm above mean sea level
    uint32_t hAcc;    // mm
    uint32_t vAcc;    // mm
};

// NAV-SOL (0x01 0x06), 52-byte payload; only these fields are kept.
struct NavSolRecord {
    uint8_t received;
    uint32_t iTOW;    // ms
    int32_t fTOW;     // ns
    int16_t week;     // GPS week
    uint8_t gpsFix;   // 0 none, 1 DR, 2 2D, 3 3D, 4 GPS+DR, 5 time only
    uint8_t flags;    // fix status flags
    uint32_t pAcc;    // cm, 3D position accuracy
    uint16_t pDOP;    // 0.01
    uint8_t numSV;    // satellites used
};

// NAV-TIMEGPS (0x01 0x20), 16-byte payload.
struct NavTimegpsRecord {
    uint8_t received;
    uint32_t iTOW;    // ms
    int32_t fTOW;     // ns
    int16_t week;     // GPS week
    int8_t leapS;     // s, GPS-UTC
    uint8_t valid;    // bit 0 time of week, bit 1 week, bit 2 leap seconds
    uint32_t tAcc;    // ns
};

// TIM-TP (0x0D 0x01), 16-byte payload.
struct TimTpRecord {
    uint8_t received;
    uint32_t towMS;     // ms, time of week of the next pulse
    uint32_t towSubMS;  // 2^-32 ms
    int32_t qErr;       // ps, quantisation error of the pulse
    uint16_t week;      // GPS week
    uint8_t flags;      // time-pulse flags
    uint8_t refInfo;    // bits 0-3: the GNSS whose time a GNSS time base counts
};

// TIM-SVIN (0x0D 0x04), 28-byte payload.
struct TimSvinRecord {
    uint8_t received;
    uint32_t dur;     // s, survey-in duration so far
    int32_t meanX;    // cm, ECEF
    int32_t meanY;    // cm, ECEF
    int32_t meanZ;    // cm, ECEF
    uint32_t meanV;   // mm^2, variance of the mean
    uint32_t obs;     // observations used
    uint8_t valid;    // 1 when the surveyed position is valid
    uint8_t active;   // 1 while the survey-in is running
};

// NAV-VELNED (0x01 0x12), 36-byte payload.
struct NavVelNedRecord {
    uint8_t received;
    uint32_t iTOW;     // ms
    int32_t velN;      // cm/s north
    int32_t velE;      // cm/s east
    int32_t velD;      // cm/s down
    uint32_t speed;    // cm/s, 3D
    uint32_t gSpeed;   // cm/s, ground
    int32_t heading;   // 1e-5 degree
    uint32_t sAcc;     // cm/s
    uint32_t cAcc;     // 1e-5 degree
};

}  // namespace kb7731
