// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include <gtest/gtest.h>

#include <cmath>

#include "gpsboard/sim_receiver.h"
#include "gpsboard/ubx_frame.h"

namespace gpsboard {
namespace {

TEST(UbxEncode, WorkedExamplesEncodeByteForByte) {
    EXPECT_EQ(ubxHex(encodeUbx(0x06, 0x01, {0x01, 0x02, 0x01})), "B5 62 06 01 03 00 01 02 01 0E 47");
    EXPECT_EQ(ubxHex(encodeUbx(0x0A, 0x04, {})), "B5 62 0A 04 00 00 0E 34");
}

TEST(UbxEncode, LengthIsLittleEndianAndChecksumCoversIt) {
    const std::vector<uint8_t> payload(300, 0xAA);
    const auto frame = encodeUbx(0x02, 0x10, payload);
    ASSERT_EQ(frame.size(), 308u);
    EXPECT_EQ(frame[4], 0x2C);
    EXPECT_EQ(frame[5], 0x01);
    UbxStreamDecoder d(4096);
    const auto frames = d.feed(frame.data(), frame.size());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, payload);
}

TEST(UbxPayload, WritersAndReadersAreLittleEndian) {
    UbxPayloadWriter w(12);
    w.u8(0, 0x81).u16(1, 0x1234).u32(3, 0xA1B2C3D4).i32(7, -2);
    const auto& b = w.bytes();
    EXPECT_EQ(ubxHex(b), "81 34 12 D4 C3 B2 A1 FE FF FF FF 00");
    EXPECT_EQ(ubxU16(b, 1), 0x1234);
    EXPECT_EQ(ubxU32(b, 3), 0xA1B2C3D4u);
    EXPECT_EQ(ubxI32(b, 7), -2);
    EXPECT_EQ(ubxI8(b, 0), -127);
    EXPECT_THROW(ubxU32(b, 9), std::out_of_range);
    EXPECT_THROW(w.u16(11, 1), std::out_of_range);
}

struct StreamCase {
    const char* name;
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<uint16_t> expectedKeys;
    uint64_t expectedBadChecksums;
};

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::vector<uint8_t> kAck = encodeUbx(0x05, 0x01, {0x06, 0x01});
const std::vector<uint8_t> kTp = encodeUbx(0x0D, 0x01, std::vector<uint8_t>(16, 7));
const std::vector<uint8_t> kEmpty = encodeUbx(0x0A, 0x04, {});
std::vector<uint8_t> badChecksum(std::vector<uint8_t> f) {
    f.back() ^= 0xFF;
    return f;
}
std::vector<uint8_t> head(const std::vector<uint8_t>& f, size_t n) { return {f.begin(), f.begin() + n}; }
std::vector<uint8_t> tail(const std::vector<uint8_t>& f, size_t n) { return {f.begin() + n, f.end()}; }

class UbxStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(UbxStream, DecodesTheGoodFramesOnly) {
    UbxStreamDecoder d(1024);
    std::vector<uint16_t> keys;
    for (const auto& chunk : GetParam().chunks)
        for (const auto& f : d.feed(chunk.data(), chunk.size())) keys.push_back(f.key());
    EXPECT_EQ(keys, GetParam().expectedKeys);
    EXPECT_EQ(d.badChecksums(), GetParam().expectedBadChecksums);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UbxStream,
    ::testing::Values(
        StreamCase{"BackToBack", {cat({kAck, kTp, kEmpty})}, {0x0501, 0x0D01, 0x0A04}, 0},
        StreamCase{"LeadingGarbage", {cat({{'$', 'G', 'P', 0xB5, 0x00, 0x62}, kAck})}, {0x0501}, 0},
        StreamCase{"DoubleFirstSync", {cat({{0xB5}, kAck})}, {0x0501}, 0},
        StreamCase{"BadChecksumThenGood", {cat({badChecksum(kTp), kAck})}, {0x0501}, 1},
        StreamCase{"SplitAcrossReads", {head(kTp, 1), head(tail(kTp, 1), 9), tail(kTp, 10)}, {0x0D01}, 0},
        StreamCase{"SplitBetweenSyncBytes", {cat({kAck, head(kTp, 1)}), tail(kTp, 1)}, {0x0501, 0x0D01}, 0},
        StreamCase{"ZeroLengthPayload", {kEmpty}, {0x0A04}, 0},
        StreamCase{"HugeDeclaredLengthIsFalseSync",
                   {cat({{0xB5, 0x62, 0x0D, 0x01, 0xF0, 0xFF}, kTp})}, {0x0D01}, 0},
        StreamCase{"FrameInsideTruncatedFrame", {cat({head(kTp, 12), kAck, kEmpty})}, {0x0501, 0x0A04}, 1},
        StreamCase{"IncompleteFrameWaits", {head(kTp, 20)}, {}, 0}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST(Geodesy, KnownEcefPointsOfWgs84) {
    const Ecef equator = geodeticToEcef({0.0, 0.0, 0.0});
    EXPECT_NEAR(equator.x, 6378137.0, 1e-6);
    EXPECT_NEAR(equator.y, 0.0, 1e-6);
    const Ecef pole = geodeticToEcef({90.0, 0.0, 0.0});
    EXPECT_NEAR(pole.z, 6356752.314245, 1e-5);
    const Ecef east = geodeticToEcef({0.0, 90.0, 100.0});
    EXPECT_NEAR(east.y, 6378237.0, 1e-6);
}

TEST(Geodesy, RoundTripIsBelowAMillimetre) {
    for (const Geodetic g : {Geodetic{47.3686498, 8.5391825, 480.0}, Geodetic{-33.9, 151.2, 20.0},
                             Geodetic{44.7654405, -68.8066651, 13.684}}) {
        const Geodetic back = ecefToGeodetic(geodeticToEcef(g));
        EXPECT_NEAR(back.latDeg, g.latDeg, 1e-9);
        EXPECT_NEAR(back.lonDeg, g.lonDeg, 1e-9);
        EXPECT_NEAR(back.heightM, g.heightM, 1e-3);
    }
}

struct WeekCase {
    const char* name;
    int64_t gpsSeconds;  // since the GPS epoch, on the GPS scale
    bool utc;
    int8_t leap;
    uint16_t week;
    uint32_t towMs;
};

class WeekTimeCases : public ::testing::TestWithParam<WeekCase> {};

TEST_P(WeekTimeCases, MatchesTheExpectedWeekAndTow) {
    const WeekCase& c = GetParam();
    const WeekTime t = weekTimeOfTaiSecond(c.gpsSeconds + kGpsEpochTaiSeconds, c.utc, c.leap);
    EXPECT_EQ(t.week, c.week);
    EXPECT_EQ(t.towMs, c.towMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WeekTimeCases,
    ::testing::Values(WeekCase{"Epoch", 0, false, 18, 0, 0},
                      WeekCase{"GpsMidWeek", 2146 * 604800LL + 237888, false, 18, 2146, 237888000},
                      WeekCase{"UtcMidWeek", 2146 * 604800LL + 237888, true, 18, 2146, 237870000},
                      WeekCase{"UtcWrapsToPreviousWeek", 2300 * 604800LL + 5, true, 18, 2299, 604787000},
                      WeekCase{"GpsLastSecondOfWeek", 2300 * 604800LL - 1, false, 18, 2299, 604799000}),
    [](const ::testing::TestParamInfo<WeekCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gpsboard
