// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gpsboard/config_keys.h"
#include "gpsboard/mon_ver.h"
#include "personality_rig.h"
#include "testsupport/wait_until.h"

namespace gpsboard {
namespace {

using namespace cfgkey;
using namespace testing;

// Each message has a separate output key for each port, so TIM-TP appears twice here: the UART1
// key switches what the rig hears, while the USB key must leave the UART unchanged.
constexpr uint32_t kTimTpUart1 = 0x2091017e;
constexpr uint32_t kTimTpUsb = 0x20910180;
constexpr uint32_t kTimSvinUart1 = 0x20910098;
constexpr uint32_t kNavPvtUart1 = 0x20910007;
constexpr uint32_t kNavPosllhUart1 = 0x2091002a;
// kL2c and kL5 tell the key-value models apart: F9T takes the first and refuses the second, F10T
// the reverse. That makes each one a ready-made unknown key for the other model.
constexpr uint32_t kL2c = 0x10310003;
constexpr uint32_t kL5 = 0x10310004;

// An empty payload turns a legacy command into a poll of that message, which the answer table uses
// to show that F10T refuses polls as well as settings.
std::vector<uint8_t> legacy(uint8_t id, const std::vector<uint8_t>& payload) { return cfgFrame(id, payload); }
// The three-byte form of CFG-MSG names no port and sets the rate on the port it arrives at, so on
// F9T it ends up in the UART1 key.
std::vector<uint8_t> cfgMsg(uint8_t cls, uint8_t id, uint8_t rate) { return legacy(0x01, {cls, id, rate}); }
// Survey-in (mode 1) with a minimum duration of 60 s at offset 20 and an accuracy limit of 3000 mm
// at offset 24.
std::vector<uint8_t> tmode2SurveyIn() {
    UbxPayloadWriter w(28);
    w.u8(0, 1).u16(2, 3).u32(20, 60).u32(24, 3000);
    return legacy(0x3D, w.bytes());
}
// Fields are little-endian: 0xE8, 0x03 is 0x03E8, a measurement period of 1000 ms. Then come one
// navigation solution per measurement and time reference 1.
std::vector<uint8_t> cfgRate() { return legacy(0x08, {0xE8, 0x03, 0x01, 0x00, 0x01, 0x00}); }
// The first of the eight zero bytes is the mode, whose cleared enable bit turns SBAS off.
std::vector<uint8_t> cfgSbasOff() { return legacy(0x16, std::vector<uint8_t>(8, 0)); }
// The mask 0x0001 at offset 0 applies the dynamic model alone, so the rest of the 36 bytes changes
// nothing. Model 2 is stationary, the value later found in kNavDynModel.
std::vector<uint8_t> cfgNav5Stationary() {
    UbxPayloadWriter w(36);
    w.u16(0, 0x0001).u8(2, 2);
    return legacy(0x24, w.bytes());
}
std::vector<uint8_t> monVerPoll() { return encodeUbx(kClsMon, kMonVer, {}); }

// Reads a fixed-width text field and cuts it at the first NUL. A field that fills its width has no
// NUL; find() then returns npos and the whole width is kept. The caller must make sure that at +
// width lies within the payload, as nothing is checked here.
std::string field(const std::vector<uint8_t>& p, size_t at, size_t width) {
    std::string s(p.begin() + static_cast<std::ptrdiff_t>(at), p.begin() + static_cast<std::ptrdiff_t>(at + width));
    return s.substr(0, s.find('\0'));
}

// hwVersion is compared with the fixed field of the answer; the other three are looked for among
// the extension strings behind the prefixes PROTVER=, MOD= and FWVER=.
struct MonVerCase {
    ReceiverModel model;
    std::string hwVersion, protver, module, firmware;
};

class MonVer : public ::testing::TestWithParam<MonVerCase> {};

// MON-VER holds 30 bytes of software version, 10 bytes of hardware version, then any number of
// 30-byte extension strings. A poll outside the CFG class is answered by the message itself, so an
// ACK or NAK must not accompany it.
TEST_P(MonVer, PollIsAnsweredWithTheReceiversVersionsAndNoAcknowledgement) {
    const MonVerCase& c = GetParam();
    PersonalityRig rig(c.model);
    rig.send(monVerPoll());
    std::vector<UbxFrame> before;
    const auto ver = rig.next(kClsMon, kMonVer, &before);
    ASSERT_TRUE(ver);
    const std::vector<uint8_t>& p = ver->payload;
    // These two checks must stop the test before field() runs, since they keep its reads inside
    // the payload. A 100-byte payload passes, (100 - 40) % 30 being 0, and gives extensions at 40
    // and 70.
    ASSERT_GE(p.size(), 40u);
    ASSERT_EQ((p.size() - 40) % 30, 0u);
    EXPECT_EQ(field(p, 30, 10), c.hwVersion);
    std::vector<std::string> ext;
    for (size_t at = 40; at < p.size(); at += 30) ext.push_back(field(p, at, 30));
    auto has = [&](const std::string& s) { return std::find(ext.begin(), ext.end(), s) != ext.end(); };
    EXPECT_TRUE(has("PROTVER=" + c.protver)) << ::testing::PrintToString(ext);
    EXPECT_TRUE(has("MOD=" + c.module)) << ::testing::PrintToString(ext);
    EXPECT_TRUE(has("FWVER=" + c.firmware)) << ::testing::PrintToString(ext);

    // The next command's answer is the first one since the poll.
    std::vector<UbxFrame> after;
    // Whether this command is taken or refused does not matter, so its result is not compared with
    // kAck. Its answer only closes the span in which a stray acknowledgement of the poll would
    // show up in "after".
    ASSERT_TRUE(rig.command(cfgMsg(0x01, 0x12, 1), &after));
    // Class 0x05 is acknowledgement: id 0x01 is ACK and 0x00 is NAK. Both are counted on both
    // sides of the MON-VER frame, so the poll's stray answer is caught whether it comes before or
    // after it.
    EXPECT_EQ(countOf(before, 0x05, 0x01) + countOf(before, 0x05, 0x00) + countOf(after, 0x05, 0x01) +
                  countOf(after, 0x05, 0x00),
              0u);
    // The poll was sent first and so is entry 0. The CFG-MSG that followed may be logged too,
    // hence a lower bound on the size.
    const auto log = rig.receiver().receivedCommands();
    ASSERT_GE(log.size(), 1u);
    EXPECT_EQ(log[0].cls, kClsMon);
    EXPECT_EQ(log[0].answer, CommandAnswer::Answered);
}

INSTANTIATE_TEST_SUITE_P(Personalities, MonVer,
                         ::testing::Values(MonVerCase{ReceiverModel::M8T, "00080000", "20.30", "NEO-M8T-0", "TIM 1.10"},
                                           MonVerCase{ReceiverModel::F9T, "00190000", "29.20", "ZED-F9T", "TIM 2.20"},
                                           MonVerCase{ReceiverModel::F10T, "000A0000", "40.00", "NEO-F10T",
                                                      "TIM 1.01"}),
                         [](const auto& info) { return std::string(personalityOf(info.param.model).name); });

// Silence must not look like a lost command: the poll is still logged, with the answer None. The
// switch also works on a running receiver, without building a new rig.
TEST(MonVerSwitch, UnansweredPollsAreLoggedAndAnsweredAgainWhenSwitchedBack) {
    ReceiverConfig config;
    config.answersMonVer = false;
    PersonalityRig rig(ReceiverModel::F9T, config);
    rig.send(monVerPoll());
    // A missing answer can only be seen over a span of time, and two epochs provide it.
    std::vector<UbxFrame> epochs = rig.epochs(2);
    EXPECT_EQ(countOf(epochs, kClsMon, kMonVer), 0u);
    const auto log = rig.receiver().receivedCommands();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].answer, CommandAnswer::None);
    rig.receiver().setAnswersMonVer(true);
    rig.send(monVerPoll());
    EXPECT_TRUE(rig.next(kClsMon, kMonVer));
}

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters and digits.
struct AnswerCase {
    const char* name;
    ReceiverModel model;
    std::vector<uint8_t> frame;
    uint8_t answer;  // kAck or kNak
};

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, CommandIsAnsweredAsTheReceiverDoes) {
    PersonalityRig rig(GetParam().model);
    EXPECT_EQ(rig.command(GetParam().frame), GetParam().answer);
}

// The table sets out three command sets. M8T takes legacy commands and refuses all three key-value
// ones; F9T takes key-value commands and the deprecated legacy ones but not TMODE2; F10T refuses
// every legacy command tried. One unknown key is enough to refuse a whole VALSET: F9T knows
// kTimTpUart1, yet answers NAK when kL5 stands beside it.
INSTANTIATE_TEST_SUITE_P(
    Table, Answers,
    ::testing::Values(
        AnswerCase{"M8tTakesTmode2", ReceiverModel::M8T, tmode2SurveyIn(), kAck},
        AnswerCase{"M8tTakesCfgMsg", ReceiverModel::M8T, cfgMsg(0x0D, 0x01, 1), kAck},
        AnswerCase{"M8tRefusesValset", ReceiverModel::M8T, valset(kRam, {{kTimTpUart1, 1}}), kNak},
        AnswerCase{"M8tRefusesValget", ReceiverModel::M8T, valget(0, {kRateMeas}), kNak},
        AnswerCase{"M8tRefusesValdel", ReceiverModel::M8T, valdel(kBbr, {kRateMeas}), kNak},
        AnswerCase{"F9tRefusesTmode2", ReceiverModel::F9T, tmode2SurveyIn(), kNak},
        AnswerCase{"F9tTakesDeprecatedCfgMsg", ReceiverModel::F9T, cfgMsg(0x0D, 0x01, 1), kAck},
        AnswerCase{"F9tTakesDeprecatedCfgRate", ReceiverModel::F9T, cfgRate(), kAck},
        AnswerCase{"F9tTakesDeprecatedCfgSbas", ReceiverModel::F9T, cfgSbasOff(), kAck},
        AnswerCase{"F9tTakesDeprecatedCfgNav5", ReceiverModel::F9T, cfgNav5Stationary(), kAck},
        AnswerCase{"F9tTakesValset", ReceiverModel::F9T, valset(kRam, {{kTimTpUart1, 1}, {kL2c, 1}}), kAck},
        AnswerCase{"F9tRefusesAnUnknownKey", ReceiverModel::F9T, valset(kRam, {{kTimTpUart1, 1}, {kL5, 1}}), kNak},
        AnswerCase{"F9tRefusesAnEmptyValset", ReceiverModel::F9T, cfgKeyFrame(0x8A, {}), kNak},
        AnswerCase{"F9tTakesValdelOfBbr", ReceiverModel::F9T, valdel(kBbr, {kRateMeas}), kAck},
        AnswerCase{"F10tRefusesCfgMsg", ReceiverModel::F10T, cfgMsg(0x0D, 0x01, 1), kNak},
        AnswerCase{"F10tRefusesCfgRate", ReceiverModel::F10T, cfgRate(), kNak},
        AnswerCase{"F10tRefusesTmode2", ReceiverModel::F10T, tmode2SurveyIn(), kNak},
        AnswerCase{"F10tRefusesAPollOfALegacyMessage", ReceiverModel::F10T, legacy(0x24, {}), kNak},
        AnswerCase{"F10tTakesL5", ReceiverModel::F10T, valset(kRam, {{kL5, 1}}), kAck},
        AnswerCase{"F10tRefusesL2", ReceiverModel::F10T, valset(kRam, {{kL2c, 1}}), kNak},
        AnswerCase{"F10tHasNoUsbPort", ReceiverModel::F10T, valset(kRam, {{kTimTpUsb, 1}}), kNak}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ behaviour

class KeyBehaviour : public ::testing::TestWithParam<ReceiverModel> {};

TEST_P(KeyBehaviour, MessageOutputFollowsItsUart1Key) {
    PersonalityRig rig(GetParam());
    EXPECT_EQ(countOf(rig.epochs(2), 0x0D, 0x01), 0u);  // not at the factory
    ASSERT_EQ(rig.command(valset(kRam, {{kTimTpUart1, 1}})), kAck);
    EXPECT_TRUE(rig.next(0x0D, 0x01));
    ASSERT_EQ(rig.command(valset(kRam, {{kTimTpUart1, 0}})), kAck);
    EXPECT_EQ(countOf(rig.epochs(3), 0x0D, 0x01), 0u);
}

// Out of the box a key-value receiver sends NMEA only: no NAV-PVT or
// NAV-VELNED until asked, and never the NAV-SOL it does not have.
TEST_P(KeyBehaviour, NoUbxOutputAtTheFactoryAndNavPvtOnlyByItsKey) {
    PersonalityRig rig(GetParam());
    // Each UBX frame heard is a failure of its own, so the log names the class and id of every
    // unasked message.
    for (const UbxFrame& f : rig.epochs(2)) ADD_FAILURE() << "unasked " << int(f.cls) << " " << int(f.id);
    ASSERT_EQ(rig.command(valset(kRam, {{kNavPvtUart1, 1}})), kAck);
    const auto frames = rig.epochs(3);
    EXPECT_EQ(countOf(frames, 0x01, 0x06), 0u);
    EXPECT_EQ(countOf(frames, 0x01, 0x12), 0u);
    // Two in three epochs are enough, which leaves room for an epoch at the edge of the switch.
    EXPECT_GE(countOf(frames, 0x01, 0x07), 2u);
    ASSERT_EQ(rig.command(valset(kRam, {{kNavPvtUart1, 0}})), kAck);
    rig.epochs(1);  // what was under way when it was switched off
    EXPECT_EQ(countOf(rig.epochs(3), 0x01, 0x07), 0u);
}

// Survey-in must pass through active, then valid, and only then give a time-only fix. The 3 s
// minimum keeps the test short. The accuracy limit counts in 0.1 mm, so 30000 is 3000 mm, the
// figure that is squared below to bound the variance meanV.
TEST_P(KeyBehaviour, SurveyInKeysRunTimSvinToValidThenTimeOnlyFix) {
    PersonalityRig rig(GetParam());
    ASSERT_EQ(rig.command(valset(kRam, {{kTimSvinUart1, 1}, {kNavPvtUart1, 1}, {kTmodeMode, 1}, {kTmodeSvinMinDur, 3},
                                        {kTmodeSvinAccLimit, 30000}})),
              kAck);
    EXPECT_EQ(rig.receiver().timeMode(), TimeMode::SurveyIn);
    const auto active = rig.next(0x0D, 0x04);
    ASSERT_TRUE(active);
    EXPECT_EQ(active->payload[25], 1);  // active
    // Skips the reports of the survey still running until one has its valid flag, byte 24, set.
    // The NAV-PVT must be asked for after this, as the fix is time-only once the survey is done.
    const auto valid = rig.next([](const UbxFrame& f) { return f.cls == 0x0D && f.id == 0x04 && f.payload[24] == 1; });
    ASSERT_TRUE(valid);
    EXPECT_GE(ubxU32(valid->payload, 0), 3u);                   // dur
    EXPECT_LT(ubxU32(valid->payload, 16), 3000u * 3000u);       // meanV below the limit squared (mm^2)
    const auto pvt = rig.next(0x01, 0x07);
    ASSERT_TRUE(pvt);
    EXPECT_EQ(pvt->payload[20], 5);  // time only
}

TEST_P(KeyBehaviour, FixedModeKeysPlaceTheReceiverAtTheCentimetresAndTenthsOfMillimetres) {
    PersonalityRig rig(GetParam());
    const Ecef at = geodeticToEcef({46.5, 6.6, 400.0});
    auto cm = [](double m) { return static_cast<int64_t>(std::floor(m * 100.0)); };
    const int64_t x = cm(at.x), y = cm(at.y), z = cm(at.z);
    // The value -42 travels as the byte 214 and must be read back as signed, which the fixedYHp
    // check proves. The position accuracy is also in 0.1 mm: 10000 becomes 1000 mm in the
    // settings.
    ASSERT_EQ(rig.command(valset(kRam, {{kTmodeMode, 2},
                                        {kTmodePosType, 0},
                                        {kTmodeEcefX, static_cast<uint32_t>(x)},
                                        {kTmodeEcefY, static_cast<uint32_t>(y)},
                                        {kTmodeEcefZ, static_cast<uint32_t>(z)},
                                        {kTmodeEcefXHp, 42},
                                        {kTmodeEcefYHp, static_cast<uint8_t>(-42)},
                                        {kTmodeEcefZHp, 99},
                                        {kTmodeFixedPosAcc, 10000},
                                        {kNavPosllhUart1, 1},
                                        {kNavPvtUart1, 1}})),
              kAck);
    const ReceiverSettings s = rig.receiver().settings();
    EXPECT_EQ(s.timeMode, TimeMode::Fixed);
    EXPECT_EQ(s.fixedXCm, x);
    EXPECT_EQ(s.fixedYHp, -42);
    EXPECT_EQ(s.fixedPosAccMm, 1000u);
    const auto pvt = rig.next(0x01, 0x07);
    ASSERT_TRUE(pvt);
    EXPECT_EQ(pvt->payload[20], 5);
    // The expectation is built from the floored centimetres actually sent, not from the starting
    // point, so rounding down does not count as an error. The tolerances allow one and a half
    // units of the message's 1e-7 degree and 1 mm steps.
    const Geodetic want = ecefToGeodetic({x / 100.0 + 0.0042, y / 100.0 - 0.0042, z / 100.0 + 0.0099});
    EXPECT_NEAR(ubxI32(pvt->payload, 28) * 1e-7, want.latDeg, 1.5e-7);
    EXPECT_NEAR(ubxI32(pvt->payload, 24) * 1e-7, want.lonDeg, 1.5e-7);
    EXPECT_NEAR(ubxI32(pvt->payload, 32) / 1000.0, want.heightM, 0.0015);
    EXPECT_EQ(ubxU32(pvt->payload, 40), 600u);  // hAcc from the 1 m position accuracy
}

// Position type 1 selects the geodetic keys. Latitude and longitude are in 1e-7 degrees, so
// 465000000 is 46.5; the high-precision part is in 1e-9 degrees, so 50 adds 50e-9; the height is
// in centimetres, so 40000 is 400 m.
TEST_P(KeyBehaviour, PositionInLatitudeLongitudeAndHeightIsTakenToo) {
    PersonalityRig rig(GetParam());
    ASSERT_EQ(rig.command(valset(kRam, {{kTmodeMode, 2},
                                        {kTmodePosType, 1},
                                        {kTmodeLat, static_cast<uint32_t>(465000000)},
                                        {kTmodeLon, static_cast<uint32_t>(66000000)},
                                        {kTmodeLatHp, 50},
                                        {kTmodeHeight, 40000},
                                        {kTmodeFixedPosAcc, 10000},
                                        {kNavPvtUart1, 1}})),
              kAck);
    const auto pvt = rig.next(0x01, 0x07);
    ASSERT_TRUE(pvt);
    EXPECT_NEAR(ubxI32(pvt->payload, 28) * 1e-7, 46.5 + 50e-9, 1.5e-7);
    EXPECT_NEAR(ubxI32(pvt->payload, 24) * 1e-7, 6.6, 1.5e-7);
    EXPECT_NEAR(ubxI32(pvt->payload, 32) / 1000.0, 400.0, 0.0015);
}

TEST_P(KeyBehaviour, PdopMaskBelowTheSolutionsClearsFixOk) {
    PersonalityRig rig(GetParam());  // pDOP 1.5
    ASSERT_EQ(rig.command(valset(kRam, {{kNavPvtUart1, 1}})), kAck);
    const auto first = rig.next(0x01, 0x07);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload[21] & 1, 1);
    // The mask counts in tenths: 10 means 1.0, below the solution's 1.5. Only the fix-OK flag, bit
    // 0 of byte 21, drops; the fix type in byte 20 stays 3, so a reader must look at both.
    ASSERT_EQ(rig.command(valset(kRam, {{kNavPdop, 10}})), kAck);  // 1.0
    const auto masked = rig.next(0x01, 0x07);
    ASSERT_TRUE(masked);
    EXPECT_EQ(masked->payload[21] & 1, 0);
    EXPECT_EQ(masked->payload[20], 3);
    // Raising the PDOP mask to 12.0 in the same message takes it out of play, so the flag can now
    // stay clear only because of the accuracy mask.
    ASSERT_EQ(rig.command(valset(kRam, {{kNavPdop, 120}, {kNavPacc, 2}})), kAck);  // pAcc 2.5 m > 2 m
    const auto byAccuracy = rig.next(0x01, 0x07);
    ASSERT_TRUE(byAccuracy);
    EXPECT_EQ(byAccuracy->payload[21] & 1, 0);
    // With 50 m allowed against 2.5 m, and PDOP 1.5 under 12.0, both masks pass and the flag must
    // return.
    ASSERT_EQ(rig.command(valset(kRam, {{kNavPacc, 50}})), kAck);
    const auto ok = rig.next(0x01, 0x07);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->payload[21] & 1, 1);
}

TEST_P(KeyBehaviour, MeasurementRateSpacesTheSolutions) {
    PersonalityRig rig(GetParam());
    ASSERT_EQ(rig.command(valset(kRam, {{kRateMeas, 2000}, {kNavPvtUart1, 1}})), kAck);
    const auto a = rig.next(0x01, 0x07);
    const auto b = rig.next(0x01, 0x07);
    ASSERT_TRUE(a && b);
    // The spacing is taken from the time of week inside the messages, in milliseconds, so delays
    // in the test's own reading do not affect it.
    EXPECT_EQ(ubxU32(b->payload, 0) - ubxU32(a->payload, 0), 2000u);
    EXPECT_EQ(rig.receiver().settings().measRateMs, 2000);
}

TEST_P(KeyBehaviour, BbrSurvivesTheResetRamDoesNot) {
    PersonalityRig rig(GetParam());
    // A write to BBR alone leaves the running configuration untouched, which is why the TIM-TP
    // rate is still 0 just before the reset. It takes effect when the receiver starts again.
    ASSERT_EQ(rig.command(valset(kBbr, {{kTimTpUart1, 1}})), kAck);
    ASSERT_EQ(rig.command(valset(kRam, {{kNavPosllhUart1, 1}})), kAck);
    EXPECT_EQ(rig.receiver().messageRate(0x0D, 0x01), 0);
    rig.send(legacy(0x04, {0xFF, 0xFF, 0x01, 0x00}));
    // Both conditions are needed. Just after sending, the receiver is not yet rebooting, so that
    // test alone could pass before the reset has begun; the count alone could pass while the
    // restart is still under way.
    ASSERT_TRUE(testsupport::waitUntil([&] { return rig.receiver().resetCount() == 1 && !rig.receiver().rebooting(); }, 10s));
    EXPECT_TRUE(rig.next(0x0D, 0x01));
    // NAV-POSLLH was enabled in RAM only and is back at rate 0. Neither write named Flash, so that
    // layer must still be empty.
    EXPECT_EQ(rig.receiver().messageRate(0x01, 0x02), 0);
    EXPECT_TRUE(rig.receiver().configLayer(ConfigLayer::Flash).empty());
}

// VALGET gets two frames in reply: the values, then the ACK. "before" collects what arrives ahead
// of the ACK, so finding the values there proves the order. kRateMeas was never set, and its 1000
// shows that defaults are reported along with changed keys.
TEST_P(KeyBehaviour, ValgetAnswerPrecedesItsAcknowledgementAndCarriesTheValuesInForce) {
    PersonalityRig rig(GetParam());
    ASSERT_EQ(rig.command(valset(kRam, {{kTmodeSvinMinDur, 600}, {kNavDynModel, 2}})), kAck);
    std::vector<UbxFrame> before;
    ASSERT_EQ(rig.command(valget(0, {kTmodeSvinMinDur, kNavDynModel, kRateMeas}), &before), kAck);
    // This check also guards the lookup below, whose iterator is used without a test against
    // end().
    ASSERT_EQ(countOf(before, 0x06, 0x8B), 1u);
    const auto it = std::find_if(before.begin(), before.end(), [](const UbxFrame& f) { return f.id == 0x8B; });
    EXPECT_EQ(valgetValues(it->payload),
              (std::map<uint32_t, uint64_t>{{kTmodeSvinMinDur, 600}, {kNavDynModel, 2}, {kRateMeas, 1000}}));
    EXPECT_EQ(rig.receiver().settings().dynModel, 2);
}

// A VALSET is applied whole or not at all. The TIM-TP key stands first and is valid, yet it must
// stay at 0 when the SBAS key beside it is refused; sent alone, it is taken.
TEST_P(KeyBehaviour, NakKeyRefusesTheValsetHoldingItUntilTheNaksAreCleared) {
    PersonalityRig rig(GetParam());
    rig.receiver().setNakKey(kSignalSbas);
    EXPECT_EQ(rig.command(valset(kRam, {{kTimTpUart1, 1}, {kSignalSbas, 0}})), kNak);
    EXPECT_EQ(rig.receiver().messageRate(0x0D, 0x01), 0) << "nothing of the refused message applied";
    EXPECT_EQ(rig.command(valset(kRam, {{kTimTpUart1, 1}})), kAck);
    rig.receiver().clearNaks();
    EXPECT_EQ(rig.command(valset(kRam, {{kSignalSbas, 0}})), kAck);
    EXPECT_EQ(rig.receiver().settings().sbasMode, 0);
}

// The grid is UTC from the factory; TIM-TP counts on the grid's scale (18 s
// behind GPS on UTC) and names a GNSS grid in refInfo.
TEST_P(KeyBehaviour, TimTpFollowsTheTimeGridWhichIsUtcFromTheFactory) {
    PersonalityRig rig(GetParam());
    std::vector<UbxFrame> answer;
    ASSERT_EQ(rig.command(valget(0, {kTpTimegridTp1}), &answer), kAck);
    const auto it = std::find_if(answer.begin(), answer.end(), [](const UbxFrame& f) { return f.id == 0x8B; });
    ASSERT_NE(it, answer.end());
    EXPECT_EQ(valgetValues(it->payload), (std::map<uint32_t, uint64_t>{{kTpTimegridTp1, 0}}));
    ASSERT_EQ(rig.command(valset(kRam, {{kTimTpUart1, 1}, {kNavPvtUart1, 1}})), kAck);
    struct Grid {
        uint8_t grid;  // 0: the factory's
        bool utc;
        uint8_t gnss;  // refInfo bits 0-3
        int64_t behindGpsMs;
    };
    for (const Grid g : {Grid{0, true, 0, 18000}, Grid{1, false, 0, 0}, Grid{2, false, 1, 0}, Grid{3, false, 2, 0},
                         Grid{4, false, 3, 0}}) {
        SCOPED_TRACE(int(g.grid));
        // The factory grid is deliberately not written, so the first pass tests the default
        // itself.
        if (g.grid != 0) {
            ASSERT_EQ(rig.command(valset(kRam, {{kTpTimegridTp1, g.grid}})), kAck);
        }
        // The order of these two reads matters: TIM-TP follows the solution of its second, so
        // reading it first could pair it with another second. On UTC the difference is 1000 -
        // 18000 = -17000 ms; on the other grids it is +1000 ms.
        const auto pvt = rig.next(0x01, 0x07);
        const auto tp = rig.next(0x0D, 0x01);
        ASSERT_TRUE(pvt && tp);
        EXPECT_EQ((tp->payload[14] & 1) != 0, g.utc);
        EXPECT_EQ(tp->payload[15] & 0x0F, g.gnss);
        // Announced after the solution of its second, for the edge after it.
        EXPECT_EQ(int64_t(ubxU32(tp->payload, 0)) - int64_t(ubxU32(pvt->payload, 0)), 1000 - g.behindGpsMs);
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, KeyBehaviour, ::testing::Values(ReceiverModel::F9T, ReceiverModel::F10T),
                         [](const auto& info) { return std::string(personalityOf(info.param).name); });

// The deprecated commands have no store of their own on F9T: they write the matching keys of the
// RAM layer. Three of them are checked there, and at() throws, failing the test, if a key was
// never written.
TEST(F9tKeys, DeprecatedLegacyCommandsChangeTheKeysTheyStandFor) {
    PersonalityRig rig(ReceiverModel::F9T);
    ASSERT_EQ(rig.command(cfgMsg(0x0D, 0x01, 1)), kAck);
    ASSERT_EQ(rig.command(cfgNav5Stationary()), kAck);
    ASSERT_EQ(rig.command(cfgSbasOff()), kAck);
    EXPECT_TRUE(rig.next(0x0D, 0x01));
    const auto ram = rig.receiver().configLayer(ConfigLayer::Ram);
    EXPECT_EQ(ram.at(kTimTpUart1), 1u);
    EXPECT_EQ(ram.at(kNavDynModel), 2u);
    EXPECT_EQ(ram.at(kSignalSbas), 0u);
    EXPECT_EQ(rig.receiver().settings().sbasMode, 0);
}

// The key is valid on F9T and acknowledged, so an ACK alone does not mean that output starts on
// the port being listened to.
TEST(F9tKeys, AnotherPortsKeyLeavesTheUartAlone) {
    PersonalityRig rig(ReceiverModel::F9T);
    ASSERT_EQ(rig.command(valset(kRam, {{kTimTpUsb, 1}})), kAck);
    EXPECT_EQ(countOf(rig.epochs(3), 0x0D, 0x01), 0u);
}

// Unlike the key-value models, M8T sends UBX unasked: NAV-SOL (0x01 0x06) is on from the start,
// while NAV-PVT (0x01 0x07) is not.
TEST(M8tOutput, KeepsNavSolAndHasNoNavPvtAtTheFactory) {
    PersonalityRig rig(ReceiverModel::M8T);
    const auto frames = rig.epochs(3);
    EXPECT_GE(countOf(frames, 0x01, 0x06), 2u);
    EXPECT_EQ(countOf(frames, 0x01, 0x07), 0u);
}

}  // namespace
}  // namespace gpsboard
