// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The configuration sequence as the simulated receiver received it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol_rig.h"
#include "receiver_configuration.h"

namespace enginetest {
namespace {

struct Command {
    uint8_t cls;
    uint8_t id;
    std::vector<uint8_t> payload;
    bool operator==(const Command& o) const { return cls == o.cls && id == o.id && payload == o.payload; }
};

std::ostream& operator<<(std::ostream& os, const Command& c) {
    char head[16];
    std::snprintf(head, sizeof head, "%02X %02X:", c.cls, c.id);
    os << head;
    for (uint8_t b : c.payload) {
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02X", b);
        os << byte;
    }
    return os;
}

// Independent of the builders: payloads spelled out byte by byte.
std::vector<uint8_t> zeros(size_t n) { return std::vector<uint8_t>(n, 0); }
Command rst() { return {0x06, 0x04, {0xFF, 0xFF, 0x01, 0x00}}; }
Command rate() { return {0x06, 0x08, {0xE8, 0x03, 0x01, 0x00, 0x01, 0x00}}; }
Command msg(uint8_t c, uint8_t i, uint8_t rate = 1) { return {0x06, 0x01, {c, i, rate}}; }
Command sbasOff() { return {0x06, 0x16, zeros(8)}; }
Command masks() {
    auto p = zeros(36);
    p[0] = 0x10;
    p[14] = 120;
    p[18] = 50;
    return {0x06, 0x24, p};
}
Command dynModel(uint8_t model) {
    auto p = zeros(36);
    p[0] = 0x01;
    p[2] = model;
    return {0x06, 0x24, p};
}
Command tmodeOff() { return {0x06, 0x3D, zeros(28)}; }
Command surveyIn(uint32_t seconds) {
    auto p = zeros(28);
    p[0] = 1;
    p[2] = 3;
    for (int i = 0; i < 4; ++i) p[20 + i] = uint8_t(seconds >> (8 * i));
    p[24] = 0xB8;  // 3000 mm
    p[25] = 0x0B;
    return {0x06, 0x3D, p};
}
Command fixed(int32_t x, int32_t y, int32_t z) {
    auto p = zeros(28);
    p[0] = 2;
    const int32_t values[] = {x, y, z};
    for (int v = 0; v < 3; ++v) {
        for (int i = 0; i < 4; ++i) p[4 + 4 * v + i] = uint8_t(uint32_t(values[v]) >> (8 * i));
    }
    p[16] = 0xE8;  // 1000 mm
    p[17] = 0x03;
    return {0x06, 0x3D, p};
}

// After the sequence: the receiver's word on spoofing, jamming and leap
// seconds.
std::vector<Command> integrityRequests() { return {msg(0x01, 0x03), msg(0x0A, 0x09), msg(0x01, 0x26, 10)}; }

// The one MON-VER poll, then the sequence for a u-blox 8 timing receiver.
std::vector<Command> commonPrefix() {
    return {{0x0A, 0x04, {}}, rst(), rate(), msg(0x01, 0x02), msg(0x01, 0x20), msg(0x0D, 0x04), msg(0x0D, 0x01), sbasOff(), masks()};
}

// What the receiver got, with the repeats of one command (written once per
// attempt until acknowledged) folded into one.
std::vector<Command> distinctCommands(gpsboard::SimReceiver& receiver) {
    std::vector<Command> out;
    for (const auto& c : receiver.receivedCommands()) {
        Command command{c.cls, c.id, c.payload};
        if (out.empty() || !(out.back() == command)) out.push_back(command);
    }
    return out;
}

struct SequenceCase {
    const char* name;
    bool mobileMode;
    bool recalculatePosition;
    const char* storedPosition;  // null: no file
    std::vector<Command> tail;
    std::vector<std::string> logged;
    std::vector<std::string> notLogged;
    uint32_t surveyTime = 1200;
};

class ConfigurationSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(ConfigurationSequenceTest, ReceiverGetsExactlyTheseCommands) {
    const auto& c = GetParam();
    ::unlink(positionFilePath().c_str());
    if (c.storedPosition != nullptr) writePositionFile(c.storedPosition);
    testsupport::clearLogs();

    RigOptions options;
    options.mobileMode = c.mobileMode;
    options.recalculatePosition = c.recalculatePosition;
    options.selfSurveyTime = c.surveyTime;
    ProtocolRig rig(options);
    ENGINE_BRING_UP(rig);
    rig.start();
    ASSERT_TRUE(rig.waitForState(kb7731::WAIT));
    rig.protocol->stop();

    auto expected = commonPrefix();
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    const std::vector<Command> received = distinctCommands(rig.receiver());
    // The sequence byte for byte, then the integrity requests.
    ASSERT_GE(received.size(), expected.size());
    EXPECT_EQ(std::vector<Command>(received.begin(), received.begin() + long(expected.size())), expected);
    EXPECT_EQ(std::vector<Command>(received.begin() + long(expected.size()), received.end()), integrityRequests());
    for (const auto& line : c.logged) {
        EXPECT_EQ(testsupport::countLogsContaining(line), 1u) << line;
    }
    for (const auto& line : c.notLogged) {
        EXPECT_EQ(testsupport::countLogsContaining(line), 0u) << line;
    }
    if (c.storedPosition != nullptr && !c.mobileMode) {
        EXPECT_TRUE(rig.protocol->positionSaved.load());
    }
    ::unlink(positionFilePath().c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ConfigurationSequenceTest,
    ::testing::Values(
        SequenceCase{"Mobile", true, false, "{\"meanX\": 1, \"meanY\": 2, \"meanZ\": 3}",
                     {dynModel(0), tmodeOff()},
                     {"satclk: Setting portable dynamic model.", "satclk: Resetting self-survey."},
                     {"satclk: Fixed position loaded", "satclk: Loaded json mean position", "self-survey with"}},
        SequenceCase{"StationaryRecalculate", false, true, nullptr,
                     {dynModel(2), tmodeOff(), surveyIn(1200)},
                     {"satclk: Setting stationary dynamic model.", "satclk: Resetting self-survey.",
                      "satclk: Starting self-survey with survey time 1200s."},
                     {"satclk: Fixed position loaded"}},
        // The largest survey time is logged as the number it is.
        SequenceCase{"StationaryLongestSurvey", false, true, nullptr,
                     {dynModel(2), tmodeOff(), surveyIn(4294967295u)},
                     {"satclk: Starting self-survey with survey time 4294967295s."},
                     {"survey time -1s"},
                     4294967295u},
        SequenceCase{"StationaryStoredPosition", false, false,
                     "{\"meanX\": 428210340, \"meanY\": 64263746, \"meanZ\": 466997423}",
                     {dynModel(2), fixed(428210340, 64263746, 466997423)},
                     {"satclk: Fixed position loaded: 428210340 64263746 466997423."},
                     {"satclk: Resetting self-survey.", "self-survey with"}}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

TEST(ConfigurationSequence, AReceiverWithoutAnIntegrityMessageIsNotedOnceAndConfiguredOn) {
    testsupport::clearLogs();
    RigOptions options;
    options.receiver.missingMessages = {0x0A09};  // no MON-HW in this firmware
    ProtocolRig rig(options);
    ENGINE_BRING_UP(rig);
    rig.start();
    ASSERT_TRUE(rig.waitForState(kb7731::RUN));
    rig.protocol->stop();
    EXPECT_EQ(testsupport::countLogsContaining(
                  "satclk: The receiver refused MonHw (CFG-MSG 0x0a 0x09); going on without it"),
              1u);
    EXPECT_EQ(testsupport::countLogsContaining("cfgMsg Nak received"), 0u);
    EXPECT_EQ(testsupport::countLogsContaining("satclk: RESTART"), 0u);
    EXPECT_EQ(rig.receiver().messageRate(0x01, 0x03), 1);
    EXPECT_EQ(rig.receiver().messageRate(0x0A, 0x09), 0);
    EXPECT_EQ(rig.receiver().messageRate(0x01, 0x26), 10);
    const std::vector<Command> received = distinctCommands(rig.receiver());
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(std::vector<Command>(received.end() - 3, received.end()), integrityRequests());
}

TEST(ConfigurationSequence, RecalculatePositionRemovesTheStoredFile) {
    writePositionFile("{\"meanX\": 1, \"meanY\": 2, \"meanZ\": 3}");
    RigOptions options;
    options.mobileMode = false;
    options.recalculatePosition = true;
    ProtocolRig rig(options);
    ENGINE_BRING_UP(rig);
    // Constructing the protocol already reset it.
    EXPECT_FALSE(positionFileExists());
}

}  // namespace
}  // namespace enginetest
