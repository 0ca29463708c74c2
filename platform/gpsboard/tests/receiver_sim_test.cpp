// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>

#include "gpsboard/sim_receiver.h"
#include "receiver_fixture.h"
#include "receiver_test_client.h"
#include "testsupport/captures.h"
#include "testsupport/command_output.h"
#include "testsupport/gpsdecode.h"
#include "testsupport/wait_until.h"

namespace gpsboard {
namespace {

using namespace std::chrono_literals;
using testing::cfgFrame;
using testing::only;
using testing::SerialClient;
using testing::TimedFrame;

// The three payload bytes are class, id and rate. Rate 0 switches the message off; the tests here
// otherwise use rate 1, one message per epoch.
std::vector<uint8_t> cfgMsg(uint8_t cls, uint8_t id, uint8_t rate) { return cfgFrame(0x01, {cls, id, rate}); }

// Builds the 28-byte time mode command. The tests use mode 0 for disabled, 1 for survey-in and 2
// for a fixed position; x, y and z are ECEF centimetres, minDur is in seconds and accLimit in
// millimetres. The field at offset 16 is the same 1000 for each caller.
std::vector<uint8_t> tmode2(uint8_t mode, uint16_t flags, int32_t x, int32_t y, int32_t z, uint32_t minDur,
                            uint32_t accLimit) {
    UbxPayloadWriter w(28);
    w.u8(0, mode).u16(2, flags).i32(4, x).i32(8, y).i32(12, z).u32(16, 1000).u32(20, minDur).u32(24, accLimit);
    return cfgFrame(0x3D, w.bytes());
}

class ReceiverTest : public testing::ReceiverFixture {
protected:
    // Hides the fixture's method of the same name to give the wait a default of two seconds. The
    // qualified call is needed, since an unqualified one would call this method again. The result
    // is empty when no answer came in time.
    std::optional<UbxFrame> command(const std::vector<uint8_t>& frame, std::chrono::milliseconds wait = 2s) {
        return ReceiverFixture::command(frame, wait);
    }
};

// Checks the untouched stream three times over: with the project's own decoder, with gpsd's, and
// with the shared script if it is installed.
TEST_F(ReceiverTest, FactoryOutputIsNavSolAndVelnedOnceASecondAndChecksumValid) {
    startReceiver();
    const std::vector<uint8_t> raw = client_->readFor(3500ms);

    std::set<uint16_t> keys;
    UbxStreamDecoder d(70000);
    size_t sols = 0;
    for (const auto& f : d.feed(raw.data(), raw.size())) {
        keys.insert(f.key());
        sols += f.key() == 0x0106;
    }
    EXPECT_EQ(keys, (std::set<uint16_t>{0x0106, 0x0112}));
    // A 3.5 s window over a one-second cycle holds three or four epochs, depending on where in the
    // second it opens.
    EXPECT_GE(sols, 3u);
    EXPECT_LE(sols, 4u);
    EXPECT_EQ(d.badChecksums(), 0u);
    // Zero skipped bytes also means that the capture starts on a frame boundary, with no stray
    // output before the first frame.
    EXPECT_EQ(d.skippedBytes(), 0u);

    // gpsd's decoder agrees: every byte belongs to a frame it accepted, and
    // the frames are the two messages at their protocol lengths.
    const std::string file = dir_ + "/stream.ubx";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // gpsdecode opens the file.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()),
                                                static_cast<std::streamsize>(raw.size()));
    ASSERT_TRUE(testsupport::gpsdecodeAvailable()) << testsupport::gpsdecodeMissingLine();
    const testsupport::GpsdecodeView gpsd = testsupport::gpsdecodeFile(file);
    std::vector<uint8_t> rejoined;
    std::set<std::pair<uint16_t, size_t>> kinds;  // class/id, payload length
    for (const auto& frame : gpsd.ubxFrames) {
        rejoined.insert(rejoined.end(), frame.begin(), frame.end());
        // Must come before the subtraction below: the size is unsigned, and a frame under 8 bytes
        // would wrap to a huge payload length.
        ASSERT_GE(frame.size(), 8u);
        // A frame carries 8 bytes around its payload: two sync, class, id, two of length and two
        // of checksum. A 60-byte NAV-SOL therefore counts as 52.
        kinds.insert({uint16_t(frame[2] << 8 | frame[3]), frame.size() - 8});
    }
    // Comparing the joined frames with the whole capture shows that gpsd dropped nothing, neither
    // between frames nor at the end.
    EXPECT_EQ(rejoined, raw);
    EXPECT_EQ(kinds, (std::set<std::pair<uint16_t, size_t>>{{0x0106, 52}, {0x0112, 36}}));

    // The shared decoder, where it sits beside the captures, as a second opinion.
    if (const std::string tools = testsupport::sharedDecoderDir(); !tools.empty()) {
        const std::string cmd = "python3 '" + tools + "/ubxscan.py' '" + file + "'";
        const testsupport::CommandOutput scan = testsupport::runCommand(cmd);
        ASSERT_TRUE(scan.ran);
        const std::string& out = scan.text;
        ASSERT_EQ(scan.status, 0) << out;
        EXPECT_NE(out.find("other bytes 0"), std::string::npos) << out;
        EXPECT_NE(out.find(", bad-checksum frames 0,"), std::string::npos) << out;
        EXPECT_NE(out.find("NAV-SOL        0x01  0x06     52"), std::string::npos) << out;
        EXPECT_NE(out.find("NAV-VELNED     0x01  0x12     36"), std::string::npos) << out;
    }
    ::unlink(file.c_str());
}

// One command with the answer it should get and a check on the receiver's settings afterwards. The
// name becomes the suffix of the generated test's name.
struct CfgCase {
    const char* name;
    std::vector<uint8_t> frame;
    bool nakSwitch;            // switch on NAK for this class/id first
    uint8_t expectedAnswerId;  // 0x01 ACK, 0x00 NAK
    std::function<bool(const ReceiverSettings&)> settingsCheck;
};

class CfgAnswer : public ReceiverTest, public ::testing::WithParamInterface<CfgCase> {};

// Follows one command through the three places where it shows: the answer on the line, the stored
// settings and the receiver's log.
TEST_P(CfgAnswer, AnswersAndStoresAsExpected) {
    const CfgCase& c = GetParam();
    startReceiver();
    // The frame starts with two sync bytes and the class, so the message id is the fourth byte.
    const uint8_t id = c.frame[3];
    if (c.nakSwitch) receiver_->setNak(0x06, id);
    const auto answer = command(c.frame);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->id, c.expectedAnswerId);
    // ACK and NAK share this payload, the class and id of the command they answer; only the
    // answer's own id tells them apart.
    EXPECT_EQ(answer->payload, (std::vector<uint8_t>{0x06, id}));
    EXPECT_TRUE(c.settingsCheck(receiver_->settings()));

    const auto log = receiver_->receivedCommands();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].id, id);
    // Cuts the 6 header bytes and 2 checksum bytes off the sent frame. The 14-byte rate command
    // leaves its 6 payload bytes.
    EXPECT_EQ(log[0].payload, std::vector<uint8_t>(c.frame.begin() + 6, c.frame.end() - 2));
    EXPECT_EQ(log[0].answer, c.expectedAnswerId ? CommandAnswer::Ack : CommandAnswer::Nak);
}

// Builds a 36-byte navigation settings command. The mask says which fields the receiver is to take
// over, so the other arguments may hold values that must be ignored.
std::vector<uint8_t> nav5(uint16_t mask, uint8_t dyn, uint16_t pDop, uint16_t pAcc) {
    UbxPayloadWriter w(36);
    w.u16(0, mask).u8(2, dyn).u16(14, pDop).u16(18, pAcc);
    return cfgFrame(0x24, w.bytes());
}

// Multi-byte fields are little-endian: F4 01 is 0x01F4, a 500 ms measurement period. Nav5Masks
// sends dynamic model 7, but mask 0x0010 leaves out the model bit 0x0001, so the model stays 0
// while both accuracy masks change. Nav5Stationary is the reverse: the model becomes 2 and
// pDopMask keeps 250 although 0 was sent. The two NAK cases, the SBAS switch and the 35-byte
// payload, must leave the settings as they were.
INSTANTIATE_TEST_SUITE_P(
    Cases, CfgAnswer,
    ::testing::Values(
        CfgCase{"Rate", cfgFrame(0x08, {0xF4, 0x01, 0x02, 0x00, 0x00, 0x00}), false, 0x01,
                [](const ReceiverSettings& s) { return s.measRateMs == 500 && s.navRate == 2 && s.timeRef == 0; }},
        CfgCase{"SbasOff", cfgFrame(0x16, std::vector<uint8_t>(8, 0)), false, 0x01,
                [](const ReceiverSettings& s) { return s.sbasMode == 0; }},
        CfgCase{"SbasNakSwitch", cfgFrame(0x16, std::vector<uint8_t>(8, 0)), true, 0x00,
                [](const ReceiverSettings& s) { return s.sbasMode == 1; }},
        CfgCase{"Nav5Masks", nav5(0x0010, 7, 120, 50), false, 0x01,
                [](const ReceiverSettings& s) { return s.pDopMask == 120 && s.pAccMaskM == 50 && s.dynModel == 0; }},
        CfgCase{"Nav5Stationary", nav5(0x0001, 2, 0, 0), false, 0x01,
                [](const ReceiverSettings& s) { return s.dynModel == 2 && s.pDopMask == 250; }},
        CfgCase{"Nav5WrongLength", cfgFrame(0x24, std::vector<uint8_t>(35, 0)), false, 0x00,
                [](const ReceiverSettings& s) { return s.dynModel == 0; }},
        CfgCase{"UnknownCfgIsAcked", cfgFrame(0x00, std::vector<uint8_t>(20, 0)), false, 0x01,
                [](const ReceiverSettings&) { return true; }},
        CfgCase{"TimeModeOff", tmode2(0, 0, 0, 0, 0, 0, 0), false, 0x01,
                [](const ReceiverSettings& s) { return s.timeMode == TimeMode::Disabled; }}),
    [](const ::testing::TestParamInfo<CfgCase>& info) { return std::string(info.param.name); });

// Switches three messages on and a factory one off, then checks the set of messages on the line
// and the contents of two of them.
TEST_F(ReceiverTest, CfgMsgSwitchesMessagesOnAndOff) {
    startReceiver();
    ASSERT_EQ(command(cfgMsg(0x01, 0x02, 1))->id, 0x01);
    ASSERT_EQ(command(cfgMsg(0x01, 0x20, 1))->id, 0x01);
    ASSERT_EQ(command(cfgMsg(0x0D, 0x01, 1))->id, 0x01);
    ASSERT_EQ(command(cfgMsg(0x01, 0x06, 0))->id, 0x01);
    EXPECT_EQ(receiver_->messageRate(0x01, 0x02), 1);
    EXPECT_EQ(receiver_->messageRate(0x01, 0x06), 0);
    // Skip past a TIM-TP, then look at the two whole seconds up to the second next one.
    waitFor(0x0D, 0x01);
    size_t timTps = 0;
    // The counter rises only for TIM-TP frames, because the && stops at any other frame. Starting
    // just after one TIM-TP and ending with the second next gives two complete cycles, so each
    // enabled message must show up.
    const auto frames = client_->readUntil(
        [&](const TimedFrame& f) { return testing::isFrame(f, 0x0D, 0x01) && ++timTps == 2; }, 4s);
    std::set<uint16_t> keys;
    for (const auto& f : frames) keys.insert(f.frame.key());
    // NAV-VELNED (0x0112) is there from the factory settings, and NAV-SOL (0x0106) must be missing
    // since its rate was set to 0.
    EXPECT_EQ(keys, (std::set<uint16_t>{0x0102, 0x0112, 0x0120, 0x0D01}));
    EXPECT_EQ(only(frames, 0x0D, 0x01).size(), 2u);

    const auto posllh = only(frames, 0x01, 0x02);
    ASSERT_FALSE(posllh.empty());
    const auto& p = posllh.back().frame.payload;
    ASSERT_EQ(p.size(), 28u);
    // The receiver was started without a config, so its position is compared with that of a
    // default one.
    const ReceiverConfig defaults;
    // Angles are sent in units of 1e-7 degree, longitude at offset 4 ahead of latitude at 8. The
    // tolerance is two such units.
    EXPECT_NEAR(ubxI32(p, 8) * 1e-7, defaults.latDeg, 2e-7);
    EXPECT_NEAR(ubxI32(p, 4) * 1e-7, defaults.lonDeg, 2e-7);
    EXPECT_NEAR(ubxI32(p, 12) / 1000.0, defaults.heightM, 0.002);
    // This second height is above mean sea level: the ellipsoid height less the geoid separation,
    // both in metres, against millimetres in the message.
    EXPECT_NEAR(ubxI32(p, 16) / 1000.0, defaults.heightM - defaults.geoidSeparationM, 0.002);

    const auto timegps = only(frames, 0x01, 0x20);
    ASSERT_FALSE(timegps.empty());
    EXPECT_EQ(timegps.back().frame.payload.size(), 16u);
    EXPECT_EQ(ubxI8(timegps.back().frame.payload, 10), 18);
    // Three valid bits: time of week 0x01, week 0x02 and leap seconds 0x04.
    EXPECT_EQ(ubxU8(timegps.back().frame.payload, 11), 0x07);
}

TEST_F(ReceiverTest, ResetIsUnansweredSilentAndRestoresFactoryState) {
    ReceiverConfig config;
    // Long enough for the 400 ms silent read below to end before the receiver is back.
    config.rebootTime = 600ms;
    startReceiver(config);
    // A message rate and the time mode are both moved off their factory values, so that the reset
    // has something to undo in each.
    ASSERT_EQ(command(cfgMsg(0x01, 0x02, 1))->id, 0x01);
    ASSERT_EQ(command(tmode2(2, 0, 100, 200, 300, 0, 0))->id, 0x01);
    ASSERT_EQ(receiver_->timeMode(), TimeMode::Fixed);

    client_->send(cfgFrame(0x04, {0xFF, 0xFF, 0x01, 0x00}));
    // A reset gets no answer to wait for, so the counter shows when it was taken. The next command
    // must not go out before that, or it could not show the loss during the reboot.
    ASSERT_TRUE(::testsupport::waitUntil([&] { return receiver_->resetCount() == 1; }, 5s));
    client_->send(cfgMsg(0x01, 0x20, 1));  // lost: the receiver is rebooting
    // Nothing at all comes while it reboots.
    const auto silent = client_->readFor(400ms);
    EXPECT_TRUE(silent.empty()) << ubxHex(silent);
    ASSERT_TRUE(::testsupport::waitUntil([&] { return !receiver_->rebooting(); }, 5s));

    const auto frames = client_->readFramesFor(2200ms);
    std::set<uint16_t> keys;
    for (const auto& f : frames) keys.insert(f.frame.key());
    EXPECT_EQ(keys, (std::set<uint16_t>{0x0106, 0x0112}));
    EXPECT_EQ(receiver_->timeMode(), TimeMode::Disabled);
    EXPECT_EQ(receiver_->messageRate(0x01, 0x02), 0);

    const auto log = receiver_->receivedCommands();
    // The four entries are the message rate, the time mode, the reset and the command lost in the
    // reboot. Lost commands are logged too, with their own answer value.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2].id, 0x04);
    EXPECT_EQ(log[2].answer, CommandAnswer::None);
    EXPECT_EQ(log[3].payload, (std::vector<uint8_t>{0x01, 0x20, 0x01}));
    EXPECT_EQ(log[3].answer, CommandAnswer::IgnoredRebooting);
}

// The plug-in's start: reset and rate unacknowledged back to back, then the
// first acknowledged command written once per read until its ACK-ACK comes.
TEST_F(ReceiverTest, ResetThenRepeatedCommandIsAnsweredOnceTheReceiverIsBack) {
    startReceiver();
    client_->send(cfgFrame(0x04, {0xFF, 0xFF, 0x01, 0x00}));
    // Sent without waiting, so that it reaches the receiver right behind the reset. E8 03 is 1000
    // ms.
    client_->send(cfgFrame(0x08, {0xE8, 0x03, 0x01, 0x00, 0x01, 0x00}));
    const auto posllhOn = cfgMsg(0x01, 0x02, 1);
    bool acked = false;
    // Up to 20 tries of 1.5 s each, about 30 s in all, for the receiver to finish its reboot with
    // the default duration.
    for (int attempt = 0; attempt < 20 && !acked; ++attempt) {
        const auto answer = command(posllhOn, 1500ms);
        acked = answer && answer->id == 0x01;
    }
    ASSERT_TRUE(acked);
    const auto log = receiver_->receivedCommands();
    // Reset, rate and at least one attempt. Attempts made during the reboot are logged as well, so
    // the count is not fixed and the acknowledged one is looked up as the last entry.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].answer, CommandAnswer::None);
    // The rate command arrives while the receiver reboots and is lost.
    EXPECT_EQ(log[1].id, 0x08);
    EXPECT_EQ(log[1].answer, CommandAnswer::IgnoredRebooting);
    EXPECT_EQ(log.back().answer, CommandAnswer::Ack);
    EXPECT_EQ(log.back().payload, (std::vector<uint8_t>{0x01, 0x02, 0x01}));
    EXPECT_EQ(receiver_->messageRate(0x01, 0x02), 1);
}

// Follows a survey from its start until it is valid, checking each status against the one before
// and against the configured antenna position.
TEST_F(ReceiverTest, SurveyInProgressesToValidAtTheTrueAntennaPosition) {
    ReceiverConfig config;
    config.surveyStartSigmaM = 10.0;
    config.surveyConvergence = 1.5;  // sigma 10 m / (1 + 1.5 dur): below 3 m from dur 2
    startReceiver(config);
    ASSERT_EQ(command(cfgMsg(0x0D, 0x04, 1))->id, 0x01);
    // Asks for at least 4 s and an accuracy of 3000 mm. By the formula above sigma is 4 m at dur 1
    // and 2.5 m at dur 2, so accuracy is reached early and the minimum duration decides when the
    // survey becomes valid.
    ASSERT_EQ(command(tmode2(1, 3, 0, 0, 0, 4, 3000))->id, 0x01);
    EXPECT_EQ(receiver_->timeMode(), TimeMode::SurveyIn);
    EXPECT_TRUE(receiver_->surveyStatus().active);

    std::vector<SurveyStatus> seen;
    client_->readUntil(
        [&](const TimedFrame& f) {
            // The size is checked before any field is read at its offset.
            if (!testing::isFrame(f, 0x0D, 0x04) || f.frame.payload.size() != 28) return false;
            const auto& p = f.frame.payload;
            SurveyStatus s;
            s.dur = ubxU32(p, 0);
            s.meanXCm = ubxI32(p, 4);
            s.meanYCm = ubxI32(p, 8);
            s.meanZCm = ubxI32(p, 12);
            s.meanVMm2 = ubxU32(p, 16);
            s.obs = ubxU32(p, 20);
            s.valid = ubxU8(p, 24);
            s.active = ubxU8(p, 25);
            seen.push_back(s);
            // Stops at the first valid status, but not before two were collected, since the checks
            // below compare neighbours.
            return s.valid && seen.size() >= 2;
        },
        10s);
    ASSERT_GE(seen.size(), 4u);
    const Ecef truth = geodeticToEcef({config.latDeg, config.lonDeg, config.heightM});
    for (size_t i = 1; i < seen.size(); ++i) {
        // One more second and one more observation per message, so no status was lost or repeated.
        EXPECT_EQ(seen[i].dur, seen[i - 1].dur + 1);
        EXPECT_EQ(seen[i].obs, seen[i - 1].obs + 1);
        EXPECT_LT(seen[i].meanVMm2, seen[i - 1].meanVMm2);
        const double err = std::sqrt(std::pow(seen[i].meanXCm / 100.0 - truth.x, 2) +
                                     std::pow(seen[i].meanYCm / 100.0 - truth.y, 2) +
                                     std::pow(seen[i].meanZCm / 100.0 - truth.z, 2));
        // The distance of the mean from the true position must equal the reported sigma. The
        // variance is in mm², so its root over 1000 is metres: about 1.43 m at dur 4. The 2 cm of
        // tolerance cover positions rounded to whole centimetres.
        EXPECT_NEAR(err, std::sqrt(seen[i].meanVMm2) / 1000.0, 0.02);
        // Valid needs both conditions; at dur 2 and 3 the accuracy is met but the status must
        // still be invalid.
        EXPECT_EQ(seen[i].valid, seen[i].dur >= 4);
        EXPECT_EQ(seen[i].active, !seen[i].valid);
    }
    const SurveyStatus done = seen.back();
    EXPECT_LT(std::sqrt(done.meanVMm2), 3000.0);

    // Surveyed in: a time-only fix at the mean, the survey no longer grows.
    const auto sol = waitFor(0x01, 0x06);
    ASSERT_FALSE(sol.empty());
    const auto& p = sol.back().frame.payload;
    // Fix type 5 is a time-only fix, which the receiver gives once its position is held; an
    // ordinary 3D fix is type 3.
    EXPECT_EQ(ubxU8(p, 10), 5);
    EXPECT_EQ(ubxI32(p, 12), done.meanXCm);
    EXPECT_EQ(ubxI32(p, 20), done.meanZCm);
    EXPECT_EQ(receiver_->surveyStatus().dur, done.dur);
}

TEST_F(ReceiverTest, FixedModeReportsTheCommandedPositionAndDisabledStopsIt) {
    startReceiver();
    ASSERT_EQ(command(cfgMsg(0x01, 0x02, 1))->id, 0x01);
    ASSERT_EQ(command(cfgMsg(0x0D, 0x04, 1))->id, 0x01);
    const Ecef fixed = geodeticToEcef({44.7654405, -68.8066651, 13.684});
    // Rounds metres to the whole centimetres the command carries. The position messages must later
    // return exactly these integers.
    const int32_t x = static_cast<int32_t>(std::lround(fixed.x * 100));
    const int32_t y = static_cast<int32_t>(std::lround(fixed.y * 100));
    const int32_t z = static_cast<int32_t>(std::lround(fixed.z * 100));
    ASSERT_EQ(command(tmode2(2, 0, x, y, z, 0, 0))->id, 0x01);
    EXPECT_EQ(receiver_->timeMode(), TimeMode::Fixed);

    auto frames = waitFor(0x0D, 0x04);
    // The first wait ends at a TIM-SVIN, and this read runs to the next one. That gives one whole
    // cycle after the mode change, so exactly one NAV-SOL and one NAV-POSLLH are expected.
    frames = client_->readUntil([](const TimedFrame& f) { return testing::isFrame(f, 0x0D, 0x04); }, 3s);
    const auto sol = only(frames, 0x01, 0x06);
    const auto llh = only(frames, 0x01, 0x02);
    ASSERT_EQ(sol.size(), 1u);
    ASSERT_EQ(llh.size(), 1u);
    EXPECT_EQ(ubxU8(sol[0].frame.payload, 10), 5);
    // Bit 0 says the fix is good. It is masked out because the other flag bits do not matter here.
    EXPECT_EQ(ubxU8(sol[0].frame.payload, 11) & 0x01, 0x01);
    EXPECT_EQ(ubxI32(sol[0].frame.payload, 12), x);
    EXPECT_EQ(ubxI32(sol[0].frame.payload, 16), y);
    EXPECT_EQ(ubxI32(sol[0].frame.payload, 20), z);
    EXPECT_NEAR(ubxI32(llh[0].frame.payload, 8) * 1e-7, 44.7654405, 2e-7);
    EXPECT_NEAR(ubxI32(llh[0].frame.payload, 4) * 1e-7, -68.8066651, 2e-7);
    // The height went through ECEF centimetres and back, so it can be off by about a centimetre.
    EXPECT_NEAR(ubxI32(llh[0].frame.payload, 12) / 1000.0, 13.684, 0.02);
    const auto svin = only(frames, 0x0D, 0x04);
    // A fixed position involves no survey, so the survey status is sent with all 28 bytes zero.
    EXPECT_EQ(svin.back().frame.payload, std::vector<uint8_t>(28, 0));

    ASSERT_EQ(command(tmode2(0, 0, 0, 0, 0, 0, 0))->id, 0x01);
    EXPECT_EQ(receiver_->timeMode(), TimeMode::Disabled);
    const auto after = waitFor(0x01, 0x06);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(ubxU8(after.back().frame.payload, 10), 3);
}

// The offset counts from the start of a second. At 300 ms the message comes 700 ms before the
// pulse it announces.
struct TimTpCase {
    const char* name;
    bool utc;
    int offsetMs;
};

class TimTpAnnouncement : public ReceiverTest, public ::testing::WithParamInterface<TimTpCase> {};

// Turns each announced time back into a TAI second and compares it with the arrival time and with
// the timeline's quantization error for that very pulse.
TEST_P(TimTpAnnouncement, AnnouncesTheNextEdgeWithTheTimelinesQErr) {
    ReceiverConfig config;
    config.timTpUtc = GetParam().utc;
    config.timTpOffset = std::chrono::milliseconds(GetParam().offsetMs);
    config.leapSeconds = 18;
    startReceiver(config);
    ASSERT_EQ(command(cfgMsg(0x0D, 0x01, 1))->id, 0x01);

    size_t count = 0;
    client_->readUntil(
        [&](const TimedFrame& f) {
            if (!testing::isFrame(f, 0x0D, 0x01)) return false;
            const auto& p = f.frame.payload;
            EXPECT_EQ(p.size(), 16u);
            const int64_t shift = GetParam().utc ? 18 : 0;
            // Week and time of week in milliseconds become a second count on the TAI scale. A UTC
            // label runs 18 s behind the GPS one, so the leap seconds are added back and both
            // variants arrive at the same pulse.
            const int64_t announced = ubxU16(p, 12) * 604800LL + ubxU32(p, 0) / 1000 + kGpsEpochTaiSeconds + shift;
            EXPECT_EQ(ubxU32(p, 0) % 1000, 0u);
            EXPECT_EQ(ubxU32(p, 4), 0u);
            // The error belongs to the pulse announced, not to the one just past; a shift by one
            // second would look up another pulse's value.
            EXPECT_EQ(ubxI32(p, 8), timeline_.qErrPs(announced));
            // Bit 0x01 marks a UTC time base and 0x02 that UTC is available, so the second bit is
            // set in both variants.
            EXPECT_EQ(ubxU8(p, 14), GetParam().utc ? 0x03 : 0x02);
            // Sent during the second before the edge it announces.
            EXPECT_EQ(static_cast<int64_t>(f.taiNs / kNsPerSecond), announced - 1);
            return ++count == 3;
        },
        6s);
    // readUntil also returns when its time is up. Without this count the test would pass if no
    // TIM-TP came and none of the checks above ran.
    EXPECT_EQ(count, 3u);
}

// 5 ms and 900 ms lie near the two ends of the second, where a rounding mistake would announce the
// wrong pulse.
INSTANTIATE_TEST_SUITE_P(Cases, TimTpAnnouncement,
                         ::testing::Values(TimTpCase{"Gps300ms", false, 300}, TimTpCase{"Utc300ms", true, 300},
                                           TimTpCase{"Gps5ms", false, 5}, TimTpCase{"Utc900ms", true, 900}),
                         [](const ::testing::TestParamInfo<TimTpCase>& info) { return std::string(info.param.name); });

TEST_F(ReceiverTest, NavigationBlockComesAtItsOffsetAndCarriesTheEpochTime) {
    ReceiverConfig config;
    config.navOffset = 50ms;
    startReceiver(config);
    const auto frames = client_->readUntil(
        [](const TimedFrame& f) { return testing::isFrame(f, 0x01, 0x06); }, 3s);
    ASSERT_FALSE(frames.empty());
    const auto& sol = frames.back();
    // The read may have ended by timeout, so the last frame is not certain to be the NAV-SOL.
    ASSERT_TRUE(testing::isFrame(sol, 0x01, 0x06));
    const auto& p = sol.frame.payload;
    const int64_t epoch = ubxI16(p, 8) * 604800LL + ubxU32(p, 0) / 1000 + kGpsEpochTaiSeconds;
    // NAV-SOL names the second it is sent in, whereas TIM-TP names the next one. Its time is GPS
    // time, so no leap seconds are added.
    EXPECT_EQ(static_cast<int64_t>(sol.taiNs / kNsPerSecond), epoch);
    EXPECT_EQ(ubxU8(p, 10), 3);
    // 0x0D is 0x01 for a good fix, 0x04 for a valid week and 0x08 for a valid time of week.
    EXPECT_EQ(ubxU8(p, 11), 0x0D);
    EXPECT_EQ(ubxU8(p, 47), ReceiverConfig{}.numSV);
    EXPECT_EQ(ubxU16(p, 44), ReceiverConfig{}.pDop);
}

TEST_F(ReceiverTest, CommandsSurviveGarbageSplitWritesAndBadChecksums) {
    startReceiver();
    auto good = cfgMsg(0x01, 0x20, 1);
    auto bad = cfgMsg(0x01, 0x02, 1);
    // Flips the last checksum byte only, so the frame is well formed in every other respect.
    bad.back() ^= 0xFF;
    // The sync byte B5 is followed by 00 instead of 62, so the receiver must give up this start
    // and still find the frames that follow.
    client_->send({'x', 0xB5, 0x00, 0x62, 0x12});
    client_->send(bad);
    // Five bytes end in the middle of the two-byte length, so the receiver has to keep its parsing
    // state from one read to the next.
    client_->send(std::vector<uint8_t>(good.begin(), good.begin() + 5));
    ::usleep(20000);
    client_->send(std::vector<uint8_t>(good.begin() + 5, good.end()));
    // Takes ACK and NAK alike, so an unexpected NAK or an answer to the bad command is not passed
    // over.
    const auto frames = client_->readUntil([](const TimedFrame& f) { return f.frame.cls == 0x05; }, 2s);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().frame.payload, (std::vector<uint8_t>{0x06, 0x01}));
    const auto log = receiver_->receivedCommands();
    // The command with the bad checksum is neither answered nor logged, unlike one that arrives
    // during a reboot.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].payload, (std::vector<uint8_t>{0x01, 0x20, 0x01}));
    EXPECT_EQ(receiver_->messageRate(0x01, 0x02), 0);
}

TEST_F(ReceiverTest, SilenceFaultStopsBothDirectionsThenTrafficResumes) {
    startReceiver();
    waitFor(0x01, 0x06);
    receiver_->silenceFor(1500ms);
    client_->send(cfgMsg(0x01, 0x02, 1));
    // Ends 200 ms before the silence does, so regular output cannot fall into the window.
    const auto during = client_->readFor(1300ms);
    EXPECT_TRUE(during.empty()) << ubxHex(during);
    EXPECT_FALSE(waitFor(0x01, 0x06, 3s).empty());
    // A command sent into the silence is lost for good; it is not kept and carried out afterwards.
    EXPECT_TRUE(receiver_->receivedCommands().empty());
    EXPECT_EQ(receiver_->messageRate(0x01, 0x02), 0);
}

TEST_F(ReceiverTest, StreamFaultsGarbageBadChecksumsAndHugeLength) {
    startReceiver();
    // NAV-VELNED is the last message of the factory cycle, so the faults are switched on between
    // two cycles and hit the next NAV-SOL and NAV-VELNED.
    waitFor(0x01, 0x12);
    receiver_->setGarbageBetweenFrames(7);
    receiver_->corruptNextChecksums(2);
    const auto raw = client_->readFor(2200ms);
    UbxStreamDecoder d(1024);
    const auto frames = d.feed(raw.data(), raw.size());
    // Two frames were corrupted; a B5 62 inside a corrupted frame's payload
    // may count as one more false start, so this is a lower bound.
    EXPECT_GE(d.badChecksums(), 2u);
    EXPECT_GE(frames.size(), 2u);  // four sent, the first two corrupted
    // Seven garbage bytes before every frame, and the two corrupted frames
    // (NAV-SOL 60 bytes, NAV-VELNED 44 bytes on the wire) skipped whole.
    EXPECT_EQ(d.skippedBytes(), 7 * (frames.size() + 2) + 60 + 44);
    // The garbage must not contain the first sync byte, or a false frame start would upset the
    // byte count above.
    for (uint8_t b : std::vector<uint8_t>(raw.begin(), raw.begin() + 7)) EXPECT_NE(b, kUbxSync1);

    receiver_->setGarbageBetweenFrames(0);
    receiver_->sendHugeLengthFrame();
    const auto raw2 = client_->readFor(1200ms);
    const std::vector<uint8_t> header{0xB5, 0x62, 0x0D, 0x01, 0xF0, 0xFF};
    ASSERT_GE(raw2.size(), header.size());
    // Only a header is sent, announcing 0xFFF0 = 65520 payload bytes that never follow.
    EXPECT_EQ(std::vector<uint8_t>(raw2.begin(), raw2.begin() + 6), header);
    UbxStreamDecoder d2(1024);
    // Decoding starts behind the bare header. The rest must be ordinary frames from the first byte
    // on, so the receiver itself carried on as usual.
    const auto after = d2.feed(raw2.data() + 6, raw2.size() - 6);
    EXPECT_EQ(d2.skippedBytes(), 0u);
    EXPECT_EQ(d2.badChecksums(), 0u);
    EXPECT_FALSE(after.empty());
}

TEST_F(ReceiverTest, UnpluggedAntennaMeansNoFixButTimTpContinues) {
    startReceiver();
    ASSERT_EQ(command(cfgMsg(0x0D, 0x01, 1))->id, 0x01);
    waitFor(0x0D, 0x01);
    receiver_->unplugAntennaFor(2500ms);
    EXPECT_FALSE(timeline_.antennaConnected());
    // Stays within the 2.5 s without antenna, so each NAV-SOL read here must report no satellites
    // and no fix.
    const auto frames = client_->readFramesFor(1900ms);
    const auto sols = only(frames, 0x01, 0x06);
    ASSERT_FALSE(sols.empty());
    for (const auto& s : sols) {
        EXPECT_EQ(ubxU8(s.frame.payload, 47), 0);
        EXPECT_EQ(ubxU8(s.frame.payload, 10), 0);
        EXPECT_EQ(ubxU8(s.frame.payload, 11) & 0x01, 0);
    }
    // The pulse announcements do not depend on the fix and go on without an antenna.
    EXPECT_GE(only(frames, 0x0D, 0x01).size(), 1u);
    ASSERT_TRUE(::testsupport::waitUntil([&] { return timeline_.antennaConnected(); }, 5s));
    const auto back = waitFor(0x01, 0x06);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(ubxU8(back.back().frame.payload, 47), ReceiverConfig{}.numSV);
}

TEST_F(ReceiverTest, LeapSecondsNotValidSwitchClearsOnlyTheLeapBitUntilSwitchedBack) {
    ReceiverConfig config;
    config.timTpUtc = true;
    config.rebootTime = 100ms;
    startReceiver(config);
    // Used again after the reset, which drops both rates. A failing ASSERT in this lambda leaves
    // only the lambda, and the test goes on.
    const auto enable = [&] {
        ASSERT_EQ(command(cfgMsg(0x01, 0x20, 1))->id, 0x01);
        ASSERT_EQ(command(cfgMsg(0x0D, 0x01, 1))->id, 0x01);
    };
    // The valid byte of the next NAV-TIMEGPS (read after the switch, so sent
    // a whole epoch later), with its leapS and the TIM-TP flags around it.
    const auto nextTimegps = [&](uint8_t expectedValid) {
        const auto frames = waitFor(0x01, 0x20);
        ASSERT_FALSE(frames.empty());
        ASSERT_TRUE(testing::isFrame(frames.back(), 0x01, 0x20));
        const auto& p = frames.back().frame.payload;
        ASSERT_EQ(p.size(), 16u);
        EXPECT_EQ(ubxU8(p, 11), expectedValid);
        // The number of leap seconds stays at 18 even while its valid bit is off.
        EXPECT_EQ(ubxI8(p, 10), 18);
        const auto tp = waitFor(0x0D, 0x01);
        ASSERT_FALSE(tp.empty());
        ASSERT_TRUE(testing::isFrame(tp.back(), 0x0D, 0x01));
        EXPECT_EQ(ubxU8(tp.back().frame.payload, 14), 0x03);
    };
    enable();
    nextTimegps(0x07);
    receiver_->setLeapSecondsValid(false);
    nextTimegps(0x03);
    // A second message shows that the switch lasts and does not affect just one frame.
    nextTimegps(0x03);

    // A reset brings back the factory rates, not the leap seconds.
    client_->send(cfgFrame(0x04, {0xFF, 0xFF, 0x01, 0x00}));
    ASSERT_TRUE(::testsupport::waitUntil([&] { return receiver_->resetCount() == 1; }, 5s));
    // Commands are ignored during the reboot, so the rates can be set again only once it is over.
    ASSERT_TRUE(::testsupport::waitUntil([&] { return !receiver_->rebooting(); }, 5s));
    enable();
    nextTimegps(0x03);

    receiver_->setLeapSecondsValid(true);
    nextTimegps(0x07);
}

// Around a leap second a UTC TIM-TP labels each pulse with the offset that
// will hold at it, while NAV-TIMEGPS moves leapS on at the epoch of the
// event, or an epoch later for an inserted second.
TEST_F(ReceiverTest, LeapSecondsRepeatOrSkipAUtcLabelAndNavTimegpsFollows) {
    // Runs both directions, each with a receiver of its own that starts at 18 leap seconds.
    for (const bool insert : {true, false}) {
        SCOPED_TRACE(insert ? "inserted" : "deleted");
        ReceiverConfig config;
        config.timTpUtc = true;
        startReceiver(config);
        ASSERT_EQ(command(cfgMsg(0x01, 0x20, 1))->id, 0x01);
        ASSERT_EQ(command(cfgMsg(0x0D, 0x01, 1))->id, 0x01);
        // The frames up to a TIM-TP, the event, and the frames after it.
        auto frames = waitFor(0x0D, 0x01);
        receiver_->scheduleLeapSecond(insert, 500ms);
        const auto after = client_->readFramesFor(4500ms);
        frames.insert(frames.end(), after.begin(), after.end());
        std::vector<int64_t> labelSteps;
        std::vector<int> navLeaps;
        int64_t lastLabel = -1;
        for (const auto& f : frames) {
            if (testing::isFrame(f, 0x0D, 0x01)) {
                // The cast comes first so that the product is computed in 64 bits: a week number
                // times 604800 soon exceeds 32 bits.
                const int64_t label = int64_t(ubxU16(f.frame.payload, 12)) * 604800 + ubxU32(f.frame.payload, 0) / 1000;
                // The first label has no predecessor, which the -1 marks. With an inserted second
                // the UTC offset grows by one just as time moves on by one, so the label repeats
                // and the step is 0; with a deleted one the step is 2.
                if (lastLabel >= 0) labelSteps.push_back(label - lastLabel);
                lastLabel = label;
            } else if (testing::isFrame(f, 0x01, 0x20)) {
                navLeaps.push_back(ubxI8(f.frame.payload, 10));
            }
        }
        // Exactly one step of 0 (inserted) or 2 (deleted); the rest are 1.
        EXPECT_EQ(std::count(labelSteps.begin(), labelSteps.end(), insert ? 0 : 2), 1);
        // Together with the line above this rules out any other step, such as a lost message or a
        // second jump.
        EXPECT_EQ(std::count(labelSteps.begin(), labelSteps.end(), 1), int64_t(labelSteps.size()) - 1);
        ASSERT_FALSE(navLeaps.empty());
        EXPECT_EQ(navLeaps.front(), 18);
        EXPECT_EQ(navLeaps.back(), insert ? 19 : 17);
        EXPECT_EQ(receiver_->leapSeconds(), insert ? 19 : 17);
        // The client is closed before its receiver goes away, and the next round starts both
        // afresh.
        client_.reset();
        receiver_.reset();
    }
}

TEST_F(ReceiverTest, TimTpCarriesQErrInvalidAndRefInfoWhenSet) {
    startReceiver();
    ASSERT_EQ(command(cfgMsg(0x0D, 0x01, 1))->id, 0x01);
    receiver_->setQErrInvalid(true);
    receiver_->setTimTpRefInfo(0x21);
    // The first TIM-TP may still be from before the switches, so it is skipped and the next one is
    // checked.
    waitFor(0x0D, 0x01);
    const auto tp = waitFor(0x0D, 0x01);
    ASSERT_FALSE(tp.empty());
    const auto& p = tp.back().frame.payload;
    // Masked, because the time base bits share this byte.
    EXPECT_EQ(ubxU8(p, 14) & 0x10, 0x10);
    EXPECT_EQ(ubxU8(p, 15), 0x21);
}

TEST_F(ReceiverTest, DroppedPpsEdgesAreNotLatched) {
    startReceiver();
    timeline_.latchedTimestampAt(nowTaiNs());
    receiver_->dropPpsEdges(1);
    ASSERT_TRUE(::testsupport::waitUntil(
        [&] {
            // The timestamp itself is not used. The timeline is asked again on each round until
            // its record holds two edges.
            timeline_.latchedTimestampAt(nowTaiNs());
            return timeline_.groundTruth().size() >= 2;
        },
        5s, 50ms));
    const auto truth = timeline_.groundTruth();
    // One edge was to be dropped: the first in the record is marked as not latched, and the next
    // is latched again.
    EXPECT_FALSE(truth[0].latched);
    EXPECT_TRUE(truth[1].latched);
}

TEST_F(ReceiverTest, HangupWithoutReopenEndsTheLine) {
    startReceiver();
    waitFor(0x01, 0x06);
    receiver_->hangUp(false);
    pollfd p{client_->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    // POLLHUP is reported whether or not it was asked for, so POLLIN alone in the request is
    // enough.
    EXPECT_TRUE(p.revents & POLLHUP);
    char c;
    // On a line that was hung up a read returns end of file, while a write fails with EIO.
    EXPECT_EQ(::read(client_->fd(), &c, 1), 0);
    EXPECT_EQ(::write(client_->fd(), "x", 1), -1);
    EXPECT_EQ(errno, EIO);
    struct stat st;
    // lstat looks at the link itself, so even a link left dangling would be noticed.
    EXPECT_NE(::lstat(receiver_->serialPath().c_str(), &st), 0);
}

TEST_F(ReceiverTest, HangupWithReopenServesAFreshPtyAtTheSamePath) {
    startReceiver();
    waitFor(0x01, 0x06);
    receiver_->hangUp(true);
    pollfd p{client_->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    // The old descriptor stays hung up for good; only opening the path again reaches the new pty.
    client_ = std::make_unique<SerialClient>(receiver_->serialPath());
    char target[256] = {};
    // readlink adds no terminating zero. The zeroed buffer and the size less one make sure that
    // there is one.
    ASSERT_GT(::readlink(receiver_->serialPath().c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), receiver_->ptySlavePath());
    EXPECT_EQ(command(cfgMsg(0x01, 0x02, 1))->id, 0x01);
    EXPECT_FALSE(waitFor(0x01, 0x02).empty());
}

TEST_F(ReceiverTest, OutputIsDroppedWhileNobodyListens) {
    startReceiver();
    // Closes the only client, so the receiver goes on with nobody at the other end.
    client_.reset();
    // Let epochs pass with the line unopened; what is read afterwards is checked, not the time.
    ::usleep(1500 * 1000);
    client_ = std::make_unique<SerialClient>(receiver_->serialPath());
    const auto frames = client_->readUntil([](const TimedFrame& f) { return testing::isFrame(f, 0x01, 0x06); }, 3s);
    ASSERT_FALSE(frames.empty());
    // The first NAV-SOL read is of the current second, not a stale one.
    const auto& p = frames.front().frame.payload;
    // Output kept from the closed time would be read first and give an earlier second than the
    // arrival time compared below.
    ASSERT_EQ(frames.front().frame.key(), 0x0106);
    const int64_t epoch = ubxI16(p, 8) * 604800LL + ubxU32(p, 0) / 1000 + kGpsEpochTaiSeconds;
    EXPECT_EQ(static_cast<int64_t>(frames.front().taiNs / kNsPerSecond), epoch);
}

TEST_F(ReceiverTest, UnpluggedPortComesBackBehindItsLink) {
    startReceiver();
    waitFor(0x01, 0x06);
    receiver_->unplugPortFor(600ms);
    struct stat st;
    EXPECT_NE(::lstat(receiver_->serialPath().c_str(), &st), 0) << "the link goes with the port";
    // The link's return is the sign that the port can be opened again; opening earlier would fail
    // on a missing path.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return ::lstat(receiver_->serialPath().c_str(), &st) == 0; }, 5s, 10ms));
    client_ = std::make_unique<SerialClient>(receiver_->serialPath());
    EXPECT_FALSE(waitFor(0x01, 0x06).empty());
}

TEST_F(ReceiverTest, NoiseCarriesBytesButNoFrameAndNoCommand) {
    startReceiver();
    waitFor(0x01, 0x06);
    receiver_->sendNoiseFor(2500ms);
    // This read and the 500 ms wait for an answer below together take about 2 s, inside the 2.5 s
    // of noise.
    const std::vector<uint8_t> raw = client_->readFor(1500ms);
    EXPECT_GT(raw.size(), 50u);
    UbxStreamDecoder d(70000);
    EXPECT_TRUE(d.feed(raw.data(), raw.size()).empty());
    // Without the first sync byte no decoder can even begin a frame in the noise.
    EXPECT_EQ(std::count(raw.begin(), raw.end(), kUbxSync1), 0);
    // Emptied so that whatever the log holds below can only come from the command sent next.
    receiver_->clearReceivedCommands();
    client_->send(cfgMsg(0x01, 0x02, 1));
    EXPECT_TRUE(only(waitFor(0x05, 0x01, 500ms), 0x05, 0x01).empty());
    EXPECT_TRUE(receiver_->receivedCommands().empty()) << "the command was noise to the receiver";
    // Frames again once the noise is over.
    EXPECT_FALSE(only(waitFor(0x01, 0x06, 4s), 0x01, 0x06).empty());
}

TEST_F(ReceiverTest, IgnoredCommandsAreLoggedNeitherAppliedNorAnswered) {
    startReceiver();
    receiver_->setIgnoreCommands(true);
    // The wait has to run out in full, since the missing answer is what is tested.
    EXPECT_FALSE(command(cfgMsg(0x0D, 0x01, 1), 1500ms).has_value());
    EXPECT_EQ(receiver_->messageRate(0x0D, 0x01), 0);
    const auto commands = receiver_->receivedCommands();
    ASSERT_EQ(commands.size(), 1u);
    // The command is logged although it was ignored, which sets this apart from silence and noise,
    // where nothing is logged.
    EXPECT_EQ(commands[0].answer, CommandAnswer::None);
    EXPECT_FALSE(waitFor(0x01, 0x06).empty()) << "the output goes on";
    receiver_->setIgnoreCommands(false);
    EXPECT_EQ(command(cfgMsg(0x0D, 0x01, 1))->id, 0x01);
}

TEST_F(ReceiverTest, CorruptedLengthLeavesPayloadAndChecksum) {
    startReceiver();
    waitFor(0x01, 0x06);
    receiver_->corruptNextLength();
    const std::vector<uint8_t> raw = client_->readFor(1500ms);
    // NAV-SOL's header with both length bytes overwritten, so it announces 65535 bytes in place of
    // 52.
    const uint8_t header[] = {kUbxSync1, kUbxSync2, 0x01, 0x06, 0xFF, 0xFF};
    const auto at = std::search(raw.begin(), raw.end(), std::begin(header), std::end(header));
    ASSERT_NE(at, raw.end());
    // The whole frame of 60 bytes must have been captured before it is copied out below.
    ASSERT_GE(raw.end() - at, 6 + 52 + 2);
    // The same frame with its true length has a good checksum.
    std::vector<uint8_t> repaired(at, at + 6 + 52 + 2);
    // Puts back the true length, 52 as a little-endian pair. The checksum covers the length bytes,
    // so the frame can decode only if the checksum was made before they were changed.
    repaired[4] = 52;
    repaired[5] = 0;
    UbxStreamDecoder d(70000);
    EXPECT_EQ(d.feed(repaired.data(), repaired.size()).size(), 1u) << "the checksum is of the true length";
    EXPECT_EQ(d.badChecksums(), 0u);
}

// A client that leaves the speed at zero (hangs the line up) gets nothing
// from a receiver with a strict line; at the receiver's speed it gets frames.
TEST_F(ReceiverTest, StrictLineServesOnlyAClientAtItsSpeed) {
    ReceiverConfig config;
    config.strictLine = true;
    startReceiver(config);  // the client's all-zero termios: speed 0
    EXPECT_FALSE(receiver_->lineAccepted());
    EXPECT_TRUE(client_->readFor(1500ms).empty());
    termios t{};
    ASSERT_EQ(::tcgetattr(client_->fd(), &t), 0);
    ::cfmakeraw(&t);
    ::cfsetospeed(&t, B9600);
    ::cfsetispeed(&t, B9600);
    // TCSANOW applies the speed at once, so the receiver's view can be checked on the next line.
    ASSERT_EQ(::tcsetattr(client_->fd(), TCSANOW, &t), 0);
    EXPECT_TRUE(receiver_->lineAccepted());
    EXPECT_FALSE(waitFor(0x01, 0x06).empty());
    ::cfsetospeed(&t, B115200);
    ::cfsetispeed(&t, B115200);
    ASSERT_EQ(::tcsetattr(client_->fd(), TCSANOW, &t), 0);
    EXPECT_FALSE(receiver_->lineAccepted()) << "another speed frames nothing either";
}

// The offsets are checked in the constructor, so no client or running receiver is needed.
TEST(ReceiverConfigCheck, RejectsOffsetsOutsideTheSecond) {
    SimTimeline timeline;
    ReceiverConfig config;
    config.timTpOffset = 1001ms;
    EXPECT_THROW(SimReceiver(timeline, config), std::invalid_argument);
    config.timTpOffset = 1000ms;  // at the very pulse it announces
    EXPECT_NO_THROW(SimReceiver(timeline, config));
    // Back to a valid value, so that the next throw can come only from the navigation offset.
    config.timTpOffset = 300ms;
    // Zero is already outside the allowed range: the navigation block may not come at the pulse
    // itself.
    config.navOffset = 0ms;
    EXPECT_THROW(SimReceiver(timeline, config), std::invalid_argument);
}

}  // namespace
}  // namespace gpsboard
