// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// MON-VER: its decoding, the interface a receiver is configured through,
// and the versions real receivers reported in the shared captures.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "receiver_state.h"
#include "receiver_version.h"
#include "test_frames.h"
#include "testsupport/captures.h"

namespace kb7731 {
namespace {

struct DecodeCase {
    const char* name;
    Bytes payload;
    bool decodes;
    ReceiverVersion expected;
    ConfigurationInterface interface;
};

class MonVerDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(MonVerDecodeTest, DecodesTheFieldsAndChoosesTheInterface) {
    const auto& c = GetParam();
    ReceiverVersion v;
    v.module = "untouched";
    ASSERT_EQ(decodeMonVer(c.payload.data(), uint16_t(c.payload.size()), v), c.decodes);
    if (!c.decodes) {
        EXPECT_EQ(v.module, "untouched");
        return;
    }
    EXPECT_EQ(v.software, c.expected.software);
    EXPECT_EQ(v.hardware, c.expected.hardware);
    EXPECT_EQ(v.protocolVersion, c.expected.protocolVersion);
    EXPECT_EQ(v.module, c.expected.module);
    EXPECT_EQ(v.firmware, c.expected.firmware);
    EXPECT_EQ(interfaceFor(v), c.interface);
}

const std::string k30(30, 'A');

INSTANTIATE_TEST_SUITE_P(
    Payloads, MonVerDecodeTest,
    ::testing::Values(
        DecodeCase{"Generation9Timing",
                   monVerPayload("EXT CORE 1.00 (61ce84)", "00190000",
                                 {"ROM BASE 0x118B2060", "FWVER=TIM 2.20", "PROTVER=29.20", "MOD=ZED-F9T",
                                  "GPS;GLO;GAL;BDS", "SBAS;QZSS"}),
                   true,
                   {"EXT CORE 1.00 (61ce84)", "00190000", "29.20", "ZED-F9T", "TIM 2.20"},
                   ConfigurationInterface::KeyValue},
        DecodeCase{"UBlox8Timing",
                   monVerPayload("ROM CORE 3.01 (107888)", "00080000",
                                 {"FWVER=TIM 1.10", "PROTVER=20.30", "MOD=NEO-M8T", "GPS;GLO;GAL;BDS"}),
                   true,
                   {"ROM CORE 3.01 (107888)", "00080000", "20.30", "NEO-M8T", "TIM 1.10"},
                   ConfigurationInterface::Legacy},
        // Firmware before protocol 18 separated name and value by a space.
        DecodeCase{"OlderSpaceSeparated",
                   monVerPayload("2.20 (81289)", "00080000", {"2.01 (75331)", "PROTVER 16.00", "MOD LEA-M8F-0"}),
                   true,
                   {"2.20 (81289)", "00080000", "16.00", "LEA-M8F-0", ""},
                   ConfigurationInterface::Legacy},
        // A generation 10 module is known by its name when the protocol
        // version is missing.
        DecodeCase{"Generation10ByModule", monVerPayload("ROM SPG 5.10", "000A0000", {"MOD=NEO-F10T"}), true,
                   {"ROM SPG 5.10", "000A0000", "", "NEO-F10T", ""}, ConfigurationInterface::KeyValue},
        DecodeCase{"NoExtensions", monVerPayload("7.03 (45969)", "00040007", {}), true,
                   {"7.03 (45969)", "00040007", "", "", ""}, ConfigurationInterface::Legacy},
        DecodeCase{"ProtocolNotANumber", monVerPayload("x", "y", {"PROTVER=beta"}), true,
                   {"x", "y", "beta", "", ""}, ConfigurationInterface::Legacy},
        DecodeCase{"FieldsWithoutNul", monVerPayload(k30, "0123456789", {"MOD=" + std::string(26, 'M')}), true,
                   {k30, "0123456789", "", std::string(26, 'M'), ""}, ConfigurationInterface::Legacy},
        DecodeCase{"TooShort", Bytes(39, 0x41), false, {}, ConfigurationInterface::Legacy},
        DecodeCase{"ExtensionCutShort", Bytes(40 + 29, 0x41), false, {}, ConfigurationInterface::Legacy},
        DecodeCase{"EmptyPoll", Bytes{}, false, {}, ConfigurationInterface::Legacy}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(MonVerDecode, ProtocolMajorIsTheNumberBeforeThePoint) {
    ReceiverVersion v;
    EXPECT_EQ(protocolMajor(v), -1);
    v.protocolVersion = "27.31";
    EXPECT_EQ(protocolMajor(v), 27);
    EXPECT_EQ(interfaceFor(v), ConfigurationInterface::KeyValue);
    v.protocolVersion = "26.99";
    EXPECT_EQ(interfaceFor(v), ConfigurationInterface::Legacy);
}

TEST(MonVerDecode, DescriptionNamesEveryPart) {
    const ReceiverVersion v{"EXT CORE 1.00 (61ce84)", "00190000", "29.20", "ZED-F9T", "TIM 2.20"};
    EXPECT_EQ(describeReceiver(v),
              "module ZED-F9T, firmware TIM 2.20, protocol version 29.20, software EXT CORE 1.00 (61ce84), "
              "hardware 00190000");
    EXPECT_EQ(describeReceiver(ReceiverVersion{}),
              "module not given, firmware not given, protocol version not given, software not given, "
              "hardware not given");
}

TEST(MonVerParse, TheParserKeepsTheLastAnswerUntilCleared) {
    ReceiverState state;
    ReceiverVersion v;
    EXPECT_FALSE(state.getReceiverVersion(v));
    // The poll itself (empty) tells nothing.
    Bytes poll = frame(0x0A, 0x04, {});
    state.parse(poll.data(), uint16_t(poll.size()));
    EXPECT_FALSE(state.getReceiverVersion(v));
    Bytes answer = frame(0x0A, 0x04, monVerPayload("EXT CORE 1.00", "00190000", {"PROTVER=29.20", "MOD=ZED-F9T"}));
    // Split mid-frame: MON-VER is long enough to straddle reads.
    state.parse(answer.data(), 50);
    EXPECT_FALSE(state.getReceiverVersion(v));
    state.parse(answer.data() + 50, uint16_t(answer.size() - 50));
    ASSERT_TRUE(state.getReceiverVersion(v));
    EXPECT_EQ(v.module, "ZED-F9T");
    EXPECT_EQ(v.protocolVersion, "29.20");
    state.clearRecords();
    EXPECT_FALSE(state.getReceiverVersion(v));
}

struct CaptureCase {
    const char* file;
    const char* module;
    const char* firmware;
    const char* protocolVersion;
    ConfigurationInterface interface;
};

class MonVerCaptureTest : public ::testing::TestWithParam<CaptureCase> {};

// The expected texts are those the receivers wrote, read off the captures'
// bytes; the parser must find them in the whole stream, fed in reads of a
// serial port's size.
TEST_P(MonVerCaptureTest, RealReceiverVersionsAreRead) {
    SATCLK_REQUIRE_CAPTURES();
    const auto& c = GetParam();
    std::ifstream in(testsupport::capturesDir() + "/" + c.file, std::ios::binary);
    ASSERT_TRUE(in.good()) << c.file;
    const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ReceiverState state;
    for (size_t at = 0; at < bytes.size(); at += 256) {
        const size_t n = std::min<size_t>(256, bytes.size() - at);
        state.parse(bytes.data() + at, uint16_t(n));
    }
    ReceiverVersion v;
    ASSERT_TRUE(state.getReceiverVersion(v)) << c.file;
    EXPECT_EQ(v.module, c.module);
    EXPECT_EQ(v.firmware, c.firmware);
    EXPECT_EQ(v.protocolVersion, c.protocolVersion);
    EXPECT_EQ(interfaceFor(v), c.interface);
}

INSTANTIATE_TEST_SUITE_P(
    Captures, MonVerCaptureTest,
    ::testing::Values(CaptureCase{"pyubx2/ucenter-ZEDF9P-configdebug.log", "ZED-F9P", "HPG 1.32", "27.31",
                                  ConfigurationInterface::KeyValue},
                      CaptureCase{"pyubx2/pygpsdata-ALL.log", "NEO-M9N", "SPG 4.04", "32.01",
                                  ConfigurationInterface::KeyValue},
                      CaptureCase{"gpsd/ublox8-uniqid-monhw.log", "", "SPG 3.01", "18.00",
                                  ConfigurationInterface::Legacy},
                      CaptureCase{"gpsd/ublox-lea-m8f.log", "LEA-M8F-0", "", "16.00",
                                  ConfigurationInterface::Legacy}),
    [](const ::testing::TestParamInfo<CaptureCase>& info) {
        std::string name;
        for (const char* p = info.param.file; *p; ++p) name += std::isalnum(uint8_t(*p)) ? *p : '_';
        return name;
    });

}  // namespace
}  // namespace kb7731
