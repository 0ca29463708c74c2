// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "correlation.h"

namespace kb7731 {

uint64_t timTpToTaiNs(const TimTpRecord& record) {
    uint64_t ns = uint64_t(record.week) * kNsPerGpsWeek;
    ns += uint64_t(record.towMS) * 1000000ull;
    // towSubMS counts units of 2^-32 ms, so 0x80000000 adds 500000 ns.
    ns += (uint64_t(record.towSubMS) * 1000000ull) >> 32;
    // Integer division truncates toward zero, so the half takes qErr's sign: -1500 becomes -2.
    const int64_t qErrNs = record.qErr >= 0 ? (int64_t(record.qErr) + 500) / 1000
                                            : (int64_t(record.qErr) - 500) / 1000;
    // A negative qErrNs wraps as unsigned, so subtracting it adds its magnitude.
    ns -= uint64_t(qErrNs);
    return ns + kGpsEpochTaiNs;
}

uint64_t navEpochToTaiNs(uint16_t week, uint32_t iTOW, int32_t fTOW) {
    const uint64_t ns = uint64_t(week) * kNsPerGpsWeek + uint64_t(iTOW) * 1000000ull + kGpsEpochTaiNs;
    // Widened before negation, as INT32_MIN has no positive int32_t.
    return fTOW >= 0 ? ns + uint64_t(fTOW) : ns - uint64_t(-int64_t(fTOW));
}

}  // namespace kb7731
