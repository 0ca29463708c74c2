// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "receiver_configuration.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kb7731 {
namespace {

std::string wireHex(UbxPacket& packet) {
    std::vector<uint8_t> bytes(packet.getTotalLength());
    packet.serialize(bytes.data(), static_cast<uint16_t>(bytes.size()));
    std::string hex;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, hex.empty() ? "%02X" : " %02X", b);
        hex += byte;
    }
    return hex;
}

struct BuilderCase {
    const char* name;
    std::function<void(UbxPacket&)> build;
    // Whole frames, checksums computed independently of the packet code.
    const char* expected;
};

class BuilderTest : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(BuilderTest, BuildsTheExactFrame) {
    UbxPacket packet;
    // Start from a dirty packet: each builder must reset what was there.
    packet.setClsId(0x0D);
    packet.setMsgId(0x01);
    packet.setPayloadLength(40);
    packet.insertPayloadU32(0, 0xDEADBEEF);
    GetParam().build(packet);
    EXPECT_EQ(wireHex(packet), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, BuilderTest,
    ::testing::Values(
        BuilderCase{"CfgRst", [](UbxPacket& p) { buildCfgRst(p); }, "B5 62 06 04 04 00 FF FF 01 00 0D 5F"},
        BuilderCase{"CfgRstHot", [](UbxPacket& p) { buildCfgRst(p, kNavBbrHotStart); },
                    "B5 62 06 04 04 00 00 00 01 00 0F 66"},
        BuilderCase{"CfgRate", [](UbxPacket& p) { buildCfgRate(p); },
                    "B5 62 06 08 06 00 E8 03 01 00 01 00 01 39"},
        BuilderCase{"CfgMsgNavPosllh", [](UbxPacket& p) { buildCfgMsg(p, 0x01, 0x02, 1); },
                    "B5 62 06 01 03 00 01 02 01 0E 47"},
        BuilderCase{"CfgSbasOff", [](UbxPacket& p) { buildCfgSbasOff(p); },
                    "B5 62 06 16 08 00 00 00 00 00 00 00 00 00 24 8A"},
        BuilderCase{"CfgNav5PositionMasks", [](UbxPacket& p) { buildCfgNav5PositionMasks(p); },
                    "B5 62 06 24 24 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00 78 00 00 00 32 00 00 00 "
                    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 08 D8"},
        BuilderCase{"CfgNav5Portable", [](UbxPacket& p) { buildCfgNav5Portable(p); },
                    "B5 62 06 24 24 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 4F E8"},
        BuilderCase{"CfgNav5Stationary", [](UbxPacket& p) { buildCfgNav5Stationary(p); },
                    "B5 62 06 24 24 00 01 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 51 2C"},
        BuilderCase{"CfgTmode2Disabled", [](UbxPacket& p) { buildCfgTmode2Disabled(p); },
                    "B5 62 06 3D 1C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                    "00 00 00 00 00 00 5F 6B"},
        BuilderCase{"CfgTmode2SurveyIn600", [](UbxPacket& p) { buildCfgTmode2SurveyIn(p, 600); },
                    "B5 62 06 3D 1C 00 01 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 58 02 "
                    "00 00 B8 0B 00 00 80 A4"},
        BuilderCase{"CfgTmode2Fixed", [](UbxPacket& p) { buildCfgTmode2Fixed(p, 428210340, -56789, 475000012); },
                    "B5 62 06 3D 1C 00 02 00 00 00 A4 F8 85 19 2B 22 FF FF CC EC 4F 1C E8 03 00 00 00 00 "
                    "00 00 00 00 00 00 F4 D8"}),
    [](const ::testing::TestParamInfo<BuilderCase>& info) { return std::string(info.param.name); });

// Which reset begins the configuration: by the restarts in a row and the
// resets they sent to the receiver.
TEST(ResetChoice, HotForTheFirstTwoResetsRestartsSendColdOtherwise) {
    struct Case {
        uint8_t restarts;
        uint8_t resetsSent;
        uint16_t expected;
    };
    const Case cases[] = {
        {0, 0, kNavBbrColdStart},  // the first configuration after a start
        {1, 0, kNavBbrHotStart},   {2, 1, kNavBbrHotStart},   {3, 2, kNavBbrColdStart},
        {9, 9, kNavBbrColdStart},  // a receiver stuck through every restart
        // Failed reopens sent nothing: the receiver they never reached is
        // still owed its hot starts.
        {3, 0, kNavBbrHotStart},   {7, 1, kNavBbrHotStart},   {9, 2, kNavBbrColdStart},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resetNavBbrMask(c.restarts, c.resetsSent), c.expected)
            << int(c.restarts) << " restarts in a row, " << int(c.resetsSent) << " resets sent";
    }
}

}  // namespace
}  // namespace kb7731
