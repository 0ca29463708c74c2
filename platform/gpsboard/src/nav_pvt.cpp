// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "gpsboard/nav_pvt.h"

#include <cmath>
#include <algorithm>
#include <ctime>

namespace gpsboard {
namespace {

constexpr uint8_t kValidDate = 0x01, kValidTime = 0x02, kFullyResolved = 0x04;
constexpr uint8_t kGnssFixOk = 0x01;
constexpr uint32_t kHeadingAcc = 18000000;  // 180 deg in 1e-5 deg: at rest, no heading

int32_t scaled(double v, double unit) { return static_cast<int32_t>(std::lround(v / unit)); }

}  // namespace

std::vector<uint8_t> navPvtPayload(const NavPvtFields& f) {
    const time_t t = static_cast<time_t>(f.utcSeconds);
    tm utc{};
    gmtime_r(&t, &utc);
    UbxPayloadWriter w(92);
    w.u32(0, f.towMs)
        .u16(4, static_cast<uint16_t>(utc.tm_year + 1900))
        .u8(6, static_cast<uint8_t>(utc.tm_mon + 1))
        .u8(7, static_cast<uint8_t>(utc.tm_mday))
        .u8(8, static_cast<uint8_t>(utc.tm_hour))
        .u8(9, static_cast<uint8_t>(utc.tm_min))
        .u8(10, static_cast<uint8_t>(std::min(utc.tm_sec, 59)))
        .u8(11, f.timeValid ? kValidDate | kValidTime | kFullyResolved : 0)
        .u32(12, f.tAccNs)
        .u8(20, f.fixType)
        .u8(21, f.fixOk ? kGnssFixOk : 0)
        .u8(23, f.numSV)
        .i32(24, scaled(f.llh.lonDeg, 1e-7))
        .i32(28, scaled(f.llh.latDeg, 1e-7))
        .i32(32, scaled(f.llh.heightM, 1e-3))
        .i32(36, scaled(f.llh.heightM - f.geoidSeparationM, 1e-3))
        .u32(40, f.hAccMm)
        .u32(44, f.vAccMm)
        .u32(68, 200)  // sAcc mm/s
        .u32(72, kHeadingAcc)
        .u16(76, f.pDop);
    return w.take();
}

}  // namespace gpsboard
