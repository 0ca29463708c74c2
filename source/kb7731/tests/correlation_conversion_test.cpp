// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include <gtest/gtest.h>

#include <cstdint>

#include "correlation.h"

namespace kb7731 {
namespace {

// Table-driven check of timTpToTaiNs: each row's fields are copied into a zero-initialised
// TimTpRecord, and the result must equal the expected nanosecond count exactly.
struct ConversionCase {
    // Becomes the test name suffix, so it must be unique in the table and use only characters
    // GoogleTest accepts.
    const char* name;
    uint16_t week;
    uint32_t towMS;
    // Fraction of a millisecond in units of 2^-32 ms, truncated to whole nanoseconds: 1u << 31
    // gives 500000 ns.
    uint32_t towSubMS;
    // Picoseconds, subtracted after rounding to the nearest nanosecond with halves away from zero:
    // 499 changes nothing, 1500 takes off 2 and -1500 adds 2.
    int32_t qErr;
    uint64_t expectedTaiNs;
};

// GPS week 0 in nanoseconds: Unix time 315964800 s plus the constant 19 s by which TAI leads GPS
// time.
constexpr uint64_t kEpoch = 315964819000000000ull;

class TimTpToTaiNsTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(TimTpToTaiNsTest, ConvertsToTaiNanoseconds) {
    const auto& c = GetParam();
    TimTpRecord record{};
    record.received = 1;
    record.week = c.week;
    record.towMS = c.towMS;
    record.towSubMS = c.towSubMS;
    record.qErr = c.qErr;
    EXPECT_EQ(timTpToTaiNs(record), c.expectedTaiNs);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimTpToTaiNsTest,
    ::testing::Values(
        ConversionCase{"GpsEpoch", 0, 0, 0, 0, kEpoch},
        ConversionCase{"OneWeek", 1, 0, 0, 0, kEpoch + 604800000000000ull},
        ConversionCase{"OneMillisecond", 0, 1, 0, 0, kEpoch + 1000000ull},
        ConversionCase{"HalfMillisecond", 0, 0, 1u << 31, 0, kEpoch + 500000ull},
        ConversionCase{"SubMillisecondTruncates", 0, 0, 0xFFFFFFFFu, 0, kEpoch + 999999ull},
        ConversionCase{"QErr499RoundsToZero", 0, 0, 0, 499, kEpoch},
        ConversionCase{"QErr500SubtractsOne", 0, 0, 0, 500, kEpoch - 1},
        ConversionCase{"QErrMinus500AddsOne", 0, 0, 0, -500, kEpoch + 1},
        ConversionCase{"QErrMinus499RoundsToZero", 0, 0, 0, -499, kEpoch},
        ConversionCase{"QErr999SubtractsOne", 0, 0, 0, 999, kEpoch - 1},
        ConversionCase{"QErr1500SubtractsTwo", 0, 0, 0, 1500, kEpoch - 2},
        // Week 2300, Wednesday 12:00:00.250 with every term at once.
        ConversionCase{"Combined", 2300, 302400250, 1u << 30, -1500,
                       kEpoch + 2300ull * 604800000000000ull + 302400250ull * 1000000ull + 250000ull + 2ull}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kb7731
