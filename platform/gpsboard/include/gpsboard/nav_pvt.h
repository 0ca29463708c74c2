// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// NAV-PVT (01 07, 92 bytes): the navigation solution of generation 9 and
// later receivers, which have no NAV-SOL.

#include <cstdint>
#include <vector>

#include "gpsboard/sim_receiver.h"

namespace gpsboard {

struct NavPvtFields {
    uint32_t towMs = 0;
    int64_t utcSeconds = 0;  // since 1970-01-01 UTC
    uint8_t fixType = 0;     // 0 none, 3 3D, 5 time only
    bool fixOk = false;
    uint8_t numSV = 0;
    Geodetic llh{};
    double geoidSeparationM = 0;
    uint32_t hAccMm = 0, vAccMm = 0;
    uint16_t pDop = 0;  // 0.01
    uint32_t tAccNs = 0;
    bool timeValid = true;  // date and time valid and fully resolved
};

std::vector<uint8_t> navPvtPayload(const NavPvtFields& f);

}  // namespace gpsboard
