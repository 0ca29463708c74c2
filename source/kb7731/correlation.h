// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The receiver's times on the TAI scale.

#include <cstdint>

#include "receiver_records.h"

namespace kb7731 {

// 1980-01-06 on the TAI scale: 315964800 s after 1970 plus TAI - GPS = 19 s.
constexpr uint64_t kGpsEpochTaiNs = 315964819000000000ull;
constexpr uint64_t kNsPerGpsWeek = 604800000000000ull;
constexpr uint64_t kTaiMinusGpsNs = 19000000000ull;
// TIM-TP time of the announced pulse in TAI ns since 1970-01-01 TAI, taking
// the message's time to be GPS time. qErr is rounded half away from zero to
// whole ns.
uint64_t timTpToTaiNs(const TimTpRecord& record);
// The epoch a NAV-TIMEGPS names, in TAI ns since 1970-01-01 TAI.
uint64_t navEpochToTaiNs(uint16_t week, uint32_t iTOW, int32_t fTOW);

}  // namespace kb7731
