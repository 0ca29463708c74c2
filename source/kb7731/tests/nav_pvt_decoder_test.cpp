// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// NAV-PVT read as the receiver's solution: a generation 9 timing receiver's
// own frames, the stand-in's, and frames of a length no decoder should trust.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "gpsboard/nav_pvt.h"
#include "receiver_state.h"
#include "test_frames.h"
#include "testsupport/captures.h"

namespace kb7731 {
namespace {

NavSolRecord solutionAfter(const Bytes& bytes) {
    ReceiverState state;
    state.parse(bytes.data(), uint16_t(bytes.size()));
    NavSolRecord sol{};
    state.getNavSol(sol);
    return sol;
}

// The first NAV-PVT of a ZED-F9T in fixed-position mode; the values are read
// off the capture's bytes (time-only fix, 30 satellites, hAcc 508 mm and
// vAcc 359 mm, pDOP 99.99 as a fixed receiver reports it).
TEST(NavPvtCapture, ZedF9tSolutionIsTheReceiversFixAndSatellites) {
    SATCLK_REQUIRE_CAPTURES();
    std::ifstream in(testsupport::capturesDir() + "/gpsd/ublox-zed-f9t-rtcm3.log", std::ios::binary);
    ASSERT_TRUE(in.good());
    const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const Bytes header = {0xB5, 0x62, 0x01, 0x07, 92, 0};
    const auto at = std::search(bytes.begin(), bytes.end(), header.begin(), header.end());
    ASSERT_NE(at, bytes.end());
    // Everything before the frame too: the parser finds it among NMEA and RTCM.
    Bytes upToFrame(bytes.begin(), at + header.size() + 92 + 2);
    ReceiverState state;
    for (size_t off = 0; off < upToFrame.size(); off += 256) {
        const size_t n = std::min<size_t>(256, upToFrame.size() - off);
        state.parse(upToFrame.data() + off, uint16_t(n));
    }
    NavSolRecord sol{};
    state.getNavSol(sol);
    ASSERT_EQ(sol.received, 1);
    EXPECT_EQ(sol.iTOW, 375227000u);
    EXPECT_EQ(sol.gpsFix, 5);
    EXPECT_EQ(sol.flags & 0x01, 0x01);
    EXPECT_EQ(sol.numSV, 30);
    EXPECT_EQ(sol.pDOP, 9999);
    EXPECT_EQ(sol.pAcc, 62u);  // cm: the 3D sum of 508 mm and 359 mm
}

// A generation 9 receiver's NAV-PVT gives the velocity its own NAV-VELNED
// gives for the same epoch, in NAV-VELNED's units and rounding: four epochs
// of a receiver that sent both (velocities of a few mm/s either way).
TEST(NavPvtCapture, VelocityIsTheReceiversOwnNavVelnedOfTheEpoch) {
    SATCLK_REQUIRE_CAPTURES();
    std::ifstream in(testsupport::capturesDir() + "/gpsd/ublox-neo-f9v.log", std::ios::binary);
    ASSERT_TRUE(in.good());
    const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Each frame alone, so that one record holds what one message said.
    auto framesOf = [&](uint8_t id, uint8_t length) {
        std::map<uint32_t, NavVelNedRecord> byEpoch;
        const Bytes header = {0xB5, 0x62, 0x01, id, length, 0};
        for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), header.begin(), header.end())) != bytes.end();
             ++at) {
            if (bytes.end() - at < ptrdiff_t(header.size() + length + 2)) break;
            ReceiverState state;
            state.parse(&*at, uint16_t(header.size() + length + 2));
            NavVelNedRecord v{};
            state.getNavVelNed(v);
            if (v.received) byEpoch[v.iTOW] = v;
        }
        return byEpoch;
    };
    const auto fromPvt = framesOf(0x07, 92);
    const auto fromVelned = framesOf(0x12, 36);
    ASSERT_EQ(fromVelned.size(), 4u);
    ASSERT_EQ(fromPvt.size(), fromVelned.size());
    for (const auto& [iTOW, want] : fromVelned) {
        SCOPED_TRACE(iTOW);
        ASSERT_EQ(fromPvt.count(iTOW), 1u);
        const NavVelNedRecord& got = fromPvt.at(iTOW);
        EXPECT_EQ(got.velN, want.velN);
        EXPECT_EQ(got.velE, want.velE);
        EXPECT_EQ(got.velD, want.velD);
        EXPECT_EQ(got.speed, want.speed);
        EXPECT_EQ(got.gSpeed, want.gSpeed);
        EXPECT_EQ(got.heading, want.heading);
        EXPECT_EQ(got.sAcc, want.sAcc);
        EXPECT_EQ(got.cAcc, want.cAcc);
    }
    // Not all at rest: the rounding is seen at work.
    EXPECT_NE(fromPvt.begin()->second.velN, 0);
}

struct StandInCase {
    const char* name;
    gpsboard::NavPvtFields fields;
    uint8_t fixOkBit;
    uint32_t pAccCm;
};

class NavPvtStandIn : public ::testing::TestWithParam<StandInCase> {};

TEST_P(NavPvtStandIn, SolutionFieldsReachTheRecord) {
    const auto& c = GetParam();
    const NavSolRecord sol = solutionAfter(frame(0x01, 0x07, gpsboard::navPvtPayload(c.fields)));
    ASSERT_EQ(sol.received, 1);
    EXPECT_EQ(sol.iTOW, c.fields.towMs);
    EXPECT_EQ(sol.gpsFix, c.fields.fixType);
    EXPECT_EQ(sol.flags & 0x01, c.fixOkBit);
    EXPECT_EQ(sol.numSV, c.fields.numSV);
    EXPECT_EQ(sol.pDOP, c.fields.pDop);
    EXPECT_EQ(sol.pAcc, c.pAccCm);
}

gpsboard::NavPvtFields fields(uint8_t fixType, bool fixOk, uint8_t numSV, uint32_t hAcc, uint32_t vAcc,
                              uint16_t pDop) {
    gpsboard::NavPvtFields f;
    f.towMs = 302400000;
    f.utcSeconds = 1767225600;
    f.fixType = fixType;
    f.fixOk = fixOk;
    f.numSV = numSV;
    f.llh = {48.0, 11.0, 500.0};
    f.hAccMm = hAcc;
    f.vAccMm = vAcc;
    f.pDop = pDop;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Fixes, NavPvtStandIn,
    ::testing::Values(StandInCase{"ThreeDimensional", fields(3, true, 9, 3000, 4000, 145), 1, 500},
                      StandInCase{"TimeOnly", fields(5, true, 12, 0, 0, 9999), 1, 0},
                      StandInCase{"OutsideTheMasks", fields(3, false, 4, 90000, 120000, 1300), 0, 15000},
                      StandInCase{"NoFix", fields(0, false, 0, 0, 0, 9999), 0, 0}),
    [](const ::testing::TestParamInfo<StandInCase>& info) { return std::string(info.param.name); });

// Protocol 14 receivers sent an 84-byte NAV-PVT, with pDOP elsewhere; any
// length but 92 leaves the record as it was.
TEST(NavPvtLength, OtherLengthsAreNotTakenForASolution) {
    const Bytes good = gpsboard::navPvtPayload(fields(3, true, 9, 3000, 4000, 145));
    for (size_t length : {size_t(84), size_t(91), size_t(100)}) {
        Bytes payload = good;
        payload.resize(length, 0);
        EXPECT_EQ(solutionAfter(frame(0x01, 0x07, payload)).received, 0) << length;
    }
    Bytes stream = frame(0x01, 0x07, good);
    Bytes shorter = good;
    shorter.resize(84);
    shorter[23] = 3;
    const Bytes second = frame(0x01, 0x07, shorter);
    stream.insert(stream.end(), second.begin(), second.end());
    const NavSolRecord sol = solutionAfter(stream);
    EXPECT_EQ(sol.numSV, 9);
    EXPECT_EQ(sol.pDOP, 145);
}

}  // namespace
}  // namespace kb7731
