// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The receiver's word on its own signals: NAV-STATUS, MON-HW, NAV-TIMELS and
// the tAcc of NAV-TIMEGPS, from the reading side of the line.

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "gpsboard/config_keys.h"
#include "gpsboard/sim_receiver.h"
#include "key_value_frames.h"
#include "receiver_fixture.h"
#include "testsupport/gpsdecode.h"

namespace gpsboard {
namespace {

using namespace std::chrono_literals;
using testing::cfgFrame;
using testing::TimedFrame;

constexpr uint16_t kNavStatus = 0x0103;
constexpr uint16_t kNavTimeLs = 0x0126;
constexpr uint16_t kMonHw = 0x0A09;
constexpr uint16_t kNavTimeGps = 0x0120;
constexpr uint16_t kNavPosLlh = 0x0102;

constexpr uint16_t kSecSig = 0x2709;
constexpr uint16_t kMonRf = 0x0A38;

uint8_t spoofDetState(const UbxFrame& f) { return (ubxU8(f.payload, 7) >> 3) & 0x03; }
uint8_t jammingState(const UbxFrame& f) { return (ubxU8(f.payload, 22) >> 2) & 0x03; }

class IntegrityMessages : public testing::ReceiverFixture {
protected:
    void TearDown() override {
        ::unlink((dir_ + "/stream.ubx").c_str());
        ReceiverFixture::TearDown();
    }


    void switchOn(uint8_t cls, uint8_t id) {
        std::vector<uint8_t> frame;
        if (receiver_->personality().keyValueInterface) {
            const auto key = uart1OutputKey(receiver_->personality().model, cls, id);
            ASSERT_TRUE(key) << "no output key";
            frame = testing::valset(testing::kRam, {{*key, 1}});
        } else {
            frame = cfgFrame(0x01, {cls, id, 1});
        }
        const auto answer = command(frame, 3s);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->key(), 0x0501);
    }
    // The first frame of `key` that `match` accepts, within the timeout.
    std::optional<UbxFrame> waitFor(uint16_t key, const std::function<bool(const UbxFrame&)>& match,
                                    std::chrono::milliseconds timeout = 4s) {
        const auto frames = client_->readUntil(
            [&](const TimedFrame& f) { return f.frame.key() == key && match(f.frame); }, timeout);
        if (frames.empty() || frames.back().frame.key() != key || !match(frames.back().frame)) return std::nullopt;
        return frames.back().frame;
    }
};

TEST_F(IntegrityMessages, OffUntilSwitchedOnThenOnceAnEpochAtTheirLengthsAsGpsdReadsThem) {
    ReceiverConfig config;
    config.integrity.spoofDetState = 2;
    config.integrity.jammingState = 2;
    config.integrity.jamInd = 77;
    config.integrity.aStatus = 4;
    config.integrity.aPower = 0;
    config.leapSeconds = 18;
    startReceiver(config);
    std::set<uint16_t> before;
    UbxStreamDecoder d(70000);
    const std::vector<uint8_t> factory = client_->readFor(1500ms);
    for (const auto& f : d.feed(factory.data(), factory.size())) before.insert(f.key());
    EXPECT_EQ(before.count(kNavStatus) + before.count(kMonHw) + before.count(kNavTimeLs), 0u);

    switchOn(0x01, 0x03);
    switchOn(0x0A, 0x09);
    switchOn(0x01, 0x26);
    const std::vector<uint8_t> raw = client_->readFor(3500ms);
    UbxStreamDecoder decoder(70000);
    std::map<uint16_t, std::vector<UbxFrame>> byKey;
    for (const auto& f : decoder.feed(raw.data(), raw.size())) byKey[f.key()].push_back(f);
    for (const uint16_t key : {kNavStatus, kMonHw, kNavTimeLs}) {
        ASSERT_GE(byKey[key].size(), 3u) << std::hex << key;
        EXPECT_LE(byKey[key].size(), 4u) << std::hex << key;
    }
    const UbxFrame& status = byKey[kNavStatus].back();
    ASSERT_EQ(status.payload.size(), 16u);
    EXPECT_EQ(spoofDetState(status), 2);
    EXPECT_EQ(ubxU8(status.payload, 4), 3);  // 3D fix, time mode disabled
    const UbxFrame& hw = byKey[kMonHw].back();
    ASSERT_EQ(hw.payload.size(), 60u);
    EXPECT_EQ(jammingState(hw), 2);
    EXPECT_EQ(ubxU8(hw.payload, 45), 77);
    EXPECT_EQ(ubxU8(hw.payload, 20), 4);
    EXPECT_EQ(ubxU8(hw.payload, 21), 0);
    const UbxFrame& ls = byKey[kNavTimeLs].back();
    ASSERT_EQ(ls.payload.size(), 24u);
    EXPECT_EQ(ubxI8(ls.payload, 9), 18);
    EXPECT_EQ(ubxI8(ls.payload, 11), 0);  // nothing announced
    EXPECT_EQ(ubxU8(ls.payload, 23), 0x01);

    // gpsd's decoder accepts every frame and reads NAV-TIMELS as we wrote it.
    const std::string file = dir_ + "/stream.ubx";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()),
                                                static_cast<std::streamsize>(raw.size()));
    if (!testsupport::gpsdecodeAvailable()) GTEST_SKIP() << testsupport::gpsdecodeMissingLine();
    const testsupport::GpsdecodeView gpsd = testsupport::gpsdecodeFile(file);
    std::set<std::pair<uint16_t, size_t>> kinds;
    for (const auto& frame : gpsd.ubxFrames) kinds.insert({uint16_t(frame[2] << 8 | frame[3]), frame.size() - 8});
    EXPECT_TRUE(kinds.count({kNavStatus, 16}));
    EXPECT_TRUE(kinds.count({kMonHw, 60}));
    EXPECT_TRUE(kinds.count({kNavTimeLs, 24}));
    size_t named = 0, leapRead = 0;
    for (const std::string& line : gpsd.dataLines) {
        named += line == "UBX-NAV-STATUS" || line == "UBX-MON-HW";
        leapRead += line.find("UBX-NAV-TIMELS: source_of_current_leapsecond=2:GPS curr_ls=18") != std::string::npos;
    }
    EXPECT_GE(named, 6u);
    EXPECT_GE(leapRead, 3u);
}

// Generation 9 and 10: SEC-SIG and MON-RF, switched on by key, carry the
// same indications; the f9t sends SEC-SIG version 1, the f10t version 2.
struct SecurityCase {
    ReceiverModel model;
    uint8_t secSigVersion;
    size_t secSigLength;
};

class SecurityMessages : public IntegrityMessages, public ::testing::WithParamInterface<SecurityCase> {};

TEST_P(SecurityMessages, CarryTheIndicationsOnTheFirstRfBlockOnceSwitchedOn) {
    const SecurityCase& c = GetParam();
    ReceiverConfig config;
    config.model = c.model;
    config.integrity.spoofDetState = 2;
    config.integrity.jammingState = 3;
    config.integrity.jamInd = 201;
    config.integrity.aStatus = 3;
    startReceiver(config);
    const std::vector<uint8_t> factory = client_->readFor(1200ms);
    UbxStreamDecoder quiet(70000);
    for (const auto& f : quiet.feed(factory.data(), factory.size())) {
        EXPECT_NE(f.key(), kSecSig);
        EXPECT_NE(f.key(), kMonRf);
    }
    switchOn(0x27, 0x09);
    switchOn(0x0A, 0x38);
    const auto sec = waitFor(kSecSig, [](const UbxFrame&) { return true; });
    ASSERT_TRUE(sec);
    ASSERT_EQ(sec->payload.size(), c.secSigLength);
    EXPECT_EQ(ubxU8(sec->payload, 0), c.secSigVersion);
    if (c.secSigVersion == 1) {
        EXPECT_EQ(ubxU8(sec->payload, 4), 0x01 | 3 << 1);  // jamming detector on, critical
        EXPECT_EQ(ubxU8(sec->payload, 8), 0x01 | 2 << 1);  // spoofing detector on, indicated
    } else {
        EXPECT_EQ(ubxU8(sec->payload, 1), 0x01 | 3 << 1 | 0x08 | 2 << 4);
        ASSERT_EQ(ubxU8(sec->payload, 3), 2);
        EXPECT_EQ(ubxU32(sec->payload, 4), 1575420u | 1u << 24);  // L1, jammed
        EXPECT_EQ(ubxU32(sec->payload, 8), 1176450u);             // L5
    }
    const auto rf = waitFor(kMonRf, [](const UbxFrame&) { return true; });
    ASSERT_TRUE(rf);
    ASSERT_EQ(rf->payload.size(), 4u + 2 * 24);
    EXPECT_EQ(ubxU8(rf->payload, 1), 2);
    EXPECT_EQ(ubxU8(rf->payload, 4 + 1) & 0x03, 3);
    EXPECT_EQ(ubxU8(rf->payload, 4 + 2), 3);  // antenna short
    EXPECT_EQ(ubxU8(rf->payload, 4 + 16), 201);
    EXPECT_EQ(ubxU8(rf->payload, 28), 1);  // second block
    EXPECT_EQ(ubxU8(rf->payload, 28 + 1) & 0x03, 1);
    EXPECT_LT(ubxU8(rf->payload, 28 + 16), 201);
    // The fault moves them as it moves NAV-STATUS and MON-HW.
    receiver_->indicateSpoofingFor(3, 2500ms);
    const auto affirmed = waitFor(kSecSig, [&](const UbxFrame& f) {
        const uint8_t state = c.secSigVersion == 1 ? (ubxU8(f.payload, 8) >> 1) & 0x07 : (ubxU8(f.payload, 1) >> 4) & 0x07;
        return state == 3;
    });
    EXPECT_TRUE(affirmed);
}

INSTANTIATE_TEST_SUITE_P(Receiver, SecurityMessages,
                         ::testing::Values(SecurityCase{ReceiverModel::F9T, 1, 12},
                                           SecurityCase{ReceiverModel::F10T, 2, 12}),
                         [](const auto& info) { return std::string(personalityOf(info.param.model).name); });

struct IndicationCase {
    const char* name;
    uint16_t key;  // the message that carries it (switched on)
    std::function<void(SimReceiver&)> fault;
    std::function<bool(const UbxFrame&)> showsFault;
};

class IndicationFaults : public IntegrityMessages, public ::testing::WithParamInterface<IndicationCase> {};

TEST_P(IndicationFaults, ShowForTheirSpanThenTheStandingValueAgain) {
    const IndicationCase& c = GetParam();
    startReceiver();
    switchOn(uint8_t(c.key >> 8), uint8_t(c.key & 0xFF));
    const auto standing = waitFor(c.key, [](const UbxFrame&) { return true; });
    ASSERT_TRUE(standing);
    EXPECT_FALSE(c.showsFault(*standing));
    c.fault(*receiver_);
    ASSERT_TRUE(waitFor(c.key, c.showsFault)) << "the fault never showed";
    ASSERT_TRUE(waitFor(c.key, [&](const UbxFrame& f) { return !c.showsFault(f); }, 6s)) << "the fault never ended";
}

INSTANTIATE_TEST_SUITE_P(
    Receiver, IndicationFaults,
    ::testing::Values(
        IndicationCase{"SpoofingMultiple", kNavStatus, [](SimReceiver& r) { r.indicateSpoofingFor(3, 2500ms); },
                       [](const UbxFrame& f) { return f.payload.size() == 16 && spoofDetState(f) == 3; }},
        IndicationCase{"JammingCritical", kMonHw, [](SimReceiver& r) { r.indicateJammingFor(3, 230, 2500ms); },
                       [](const UbxFrame& f) {
                           return f.payload.size() == 60 && jammingState(f) == 3 && ubxU8(f.payload, 45) == 230;
                       }},
        IndicationCase{"TimeAccuracy", kNavTimeGps, [](SimReceiver& r) { r.setTimeAccuracyFor(4700, 2500ms); },
                       [](const UbxFrame& f) { return f.payload.size() == 16 && ubxU32(f.payload, 12) == 4700; }},
        IndicationCase{"PositionJump", kNavPosLlh, [](SimReceiver& r) { r.jumpPositionFor(150.0, 2500ms); },
                       // 480 m above the ellipsoid by default
                       [](const UbxFrame& f) { return f.payload.size() == 28 && ubxI32(f.payload, 12) > 600000; }}),
    [](const ::testing::TestParamInfo<IndicationCase>& info) { return std::string(info.param.name); });

TEST_F(IntegrityMessages, LeapSecondIsAnnouncedUntilItsEventAndThenCounted) {
    startReceiver();
    switchOn(0x01, 0x26);
    receiver_->scheduleLeapSecond(true, 2500ms);
    const auto announced = waitFor(kNavTimeLs, [](const UbxFrame& f) { return ubxI8(f.payload, 11) == 1; });
    ASSERT_TRUE(announced);
    EXPECT_EQ(ubxU8(announced->payload, 23), 0x03);
    const int32_t toEvent = ubxI32(announced->payload, 12);
    EXPECT_GE(toEvent, 1);
    EXPECT_LE(toEvent, 4);
    const uint16_t day = ubxU16(announced->payload, 18);
    EXPECT_GE(day, 1);
    EXPECT_LE(day, 7);
    const auto after = waitFor(kNavTimeLs, [](const UbxFrame& f) { return ubxI8(f.payload, 11) == 0; }, 8s);
    ASSERT_TRUE(after);
    EXPECT_EQ(ubxI8(after->payload, 9), 19);
    EXPECT_EQ(ubxU8(after->payload, 23), 0x01);
}

}  // namespace
}  // namespace gpsboard
