// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The configuration task against a receiver end of its own on a real pty:
// the MON-VER poll, the legacy sequence byte for byte on receivers of the
// generation it was written for, CFG-VALSET on generation 9 and later, what
// a refusal says and does, and a stop in the middle.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "driver_protocol.h"
#include "kyerr/exception.h"
#include "protocol_rig.h"
#include "ubx_far_end.h"

namespace kb7731 {
namespace {

using namespace std::chrono_literals;

// Payloads spelled out byte by byte, independent of the builders.
Bytes le(uint64_t value, int size) {
    Bytes b;
    for (int i = 0; i < size; ++i) b.push_back(uint8_t(value >> (8 * i)));
    return b;
}
Bytes zeros(size_t n) { return Bytes(n, 0); }
Bytes cat(std::vector<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kPoll = frame(0x0A, 0x04, {});
const Bytes kRst = frame(0x06, 0x04, {0xFF, 0xFF, 0x01, 0x00});
const Bytes kRate = frame(0x06, 0x08, {0xE8, 0x03, 0x01, 0x00, 0x01, 0x00});
Bytes msg(uint8_t c, uint8_t i, uint8_t rate = 1) { return frame(0x06, 0x01, {c, i, rate}); }
const Bytes kSbasOff = frame(0x06, 0x16, zeros(8));
Bytes nav5(std::vector<std::pair<size_t, uint8_t>> bytes) {
    Bytes p = zeros(36);
    for (auto [at, v] : bytes) p[at] = v;
    return frame(0x06, 0x24, p);
}
const Bytes kMasks = nav5({{0, 0x10}, {14, 120}, {18, 50}});
const Bytes kTmodeOff = frame(0x06, 0x3D, zeros(28));

// A key as the interface description gives it: id, value size in bytes.
struct Key {
    uint32_t id;
    int size;
    int64_t value;
};
Bytes valset(std::vector<Key> keys) {
    Bytes p = {0x00, 0x01, 0x00, 0x00};  // version 0, RAM layer
    for (const auto& k : keys) p = cat({p, le(k.id, 4), le(uint64_t(k.value), k.size)});
    return frame(0x06, 0x8A, p);
}
const Bytes kValsetRate =
    valset({{0x30210001, 2, 1000}, {0x30210002, 2, 1}, {0x20210003, 1, 1}, {0x2005000C, 1, 1}});
const Bytes kValsetPosllh = valset({{0x2091002A, 1, 1}});
const Bytes kValsetTimegps = valset({{0x20910048, 1, 1}});
const Bytes kValsetSvin = valset({{0x20910098, 1, 1}});
const Bytes kValsetTimTp = valset({{0x2091017E, 1, 1}});
const Bytes kValsetNavPvt = valset({{0x20910007, 1, 1}});  // in place of the NAV-SOL they lack
const Bytes kValsetSbas = valset({{0x10310020, 1, 0}});
const Bytes kValsetMasks = valset({{0x301100B1, 2, 120}, {0x301100B3, 2, 50}});
Bytes valsetDyn(uint8_t model) { return valset({{0x20110021, 1, model}}); }
const Bytes kValsetTmodeOff = valset({{0x20030001, 1, 0}});
// After the sequence, one message a transaction: NAV-STATUS, SEC-SIG,
// MON-RF every cycle, NAV-TIMELS every 10th.
const Bytes kValsetIntegrity = cat({valset({{0x2091001B, 1, 1}}), valset({{0x20910635, 1, 1}}),
                                    valset({{0x2091035A, 1, 1}}), valset({{0x20910061, 1, 10}})});
const std::vector<std::string> kKeyValueIntegrityLines = {
    "satclk: Setting message rate for NavStatus.", "satclk: Setting message rate for SecSig.",
    "satclk: Setting message rate for MonRf.", "satclk: Setting message rate for NavTimels."};

const Bytes kF9tVersion = monVerPayload(
    "EXT CORE 1.00 (61ce84)", "00190000",
    {"ROM BASE 0x118B2060", "FWVER=TIM 2.20", "PROTVER=29.20", "MOD=ZED-F9T", "GPS;GLO;GAL;BDS", "SBAS;QZSS"});
const Bytes kF10tByModule = monVerPayload("ROM SPG 5.10", "000A0000", {"MOD=NEO-F10T"});
const Bytes kM8tVersion =
    monVerPayload("ROM CORE 3.01 (107888)", "00080000", {"FWVER=TIM 1.10", "PROTVER=20.30", "MOD=NEO-M8T"});

const std::vector<std::string> kCommonLines = {
    "satclk: Resetting GPS receiver.",
    "satclk: Setting default measurement rate.",
    "satclk: Setting message rate for NavPosllh.",
    "satclk: Setting message rate for NavTimegps.",
    "satclk: Setting message rate for TimSvin.",
    "satclk: Setting message rate for TimTp.",
    "satclk: Setting message rate for NavPvt.",
    "satclk: Disabling SBAS.",
    "satclk: Setting pDop and pAcc masks."};

std::vector<std::string> withLines(std::vector<std::string> tail) {
    auto lines = kCommonLines;
    lines.insert(lines.end(), tail.begin(), tail.end());
    return lines;
}

// A u-blox 8 sends NAV-SOL unasked: its sequence has no NAV-PVT step.
std::vector<std::string> withLegacyLines(std::vector<std::string> tail) {
    auto lines = withLines(std::move(tail));
    lines.erase(std::remove(lines.begin(), lines.end(), "satclk: Setting message rate for NavPvt."), lines.end());
    return lines;
}

// The lines of the sequence's steps, in order, without the others.
std::vector<std::string> stepLines() {
    std::vector<std::string> steps;
    for (const auto& line : testsupport::logTexts(LOG_INFO)) {
        for (const char* start : {"satclk: Resetting ", "satclk: Setting ", "satclk: Disabling ",
                                  "satclk: Starting self-survey", "satclk: Fixed position loaded"}) {
            if (line.rfind(start, 0) == 0) steps.push_back(line);
        }
    }
    return steps;
}

std::string hex(const Bytes& bytes) {
    std::string out;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        out += b;
    }
    return out;
}

struct Modes {
    bool mobileMode = true;
    bool recalculatePosition = true;
    uint32_t surveyTime = 1200;
};

class ConfigurationRig : public ::testing::Test {
protected:
    void TearDown() override {
        far_.stop();
        protocol_.reset();
        board_.stop();
        ::unlink(enginetest::positionFilePath().c_str());
    }

    // False when the board cannot be mounted.
    bool bringUp(UbxFarEnd::Behaviour behaviour, Modes modes = {}) {
        try {
            board_.start();
        } catch (const gpsboard::MountError& e) {
            why_ = e.what();
            return false;
        }
        EXPECT_TRUE(far_.ok());
        far_.serve(std::move(behaviour));
        protocol_ = std::make_unique<DriverProtocol>(std::make_unique<DriverInterface>(board_.devicePath(), far_.path()),
                                                     modes.surveyTime, board_.devicePath(), modes.mobileMode,
                                                     modes.recalculatePosition);
        testsupport::clearLogs();
        return true;
    }

    // One run of the configuration task; the error it ended with, 0 for none.
    int32_t configure() {
        protocol_->initializationError.clear();
        initializeGpsReceiver(protocol_.get());
        if (auto error = protocol_->initializationError.get()) {
            try {
                std::rethrow_exception(error);
            } catch (const kyerr::Exception& e) {
                return e.code();
            } catch (...) {
                return 1;
            }
        }
        return 0;
    }

    // Everything the plug-in wrote so far.
    Bytes written() { return far_.writtenSoFar(10s); }

    size_t framesOf(uint8_t cls, uint8_t id) {
        size_t n = 0;
        for (const auto& f : far_.frames()) n += f.cls == cls && f.id == id;
        return n;
    }

    std::string why_;
    gpsboard::SimTimeline timeline_;
    gpsboard::SimBoard board_{timeline_};
    UbxFarEnd far_;
    std::unique_ptr<DriverProtocol> protocol_;
};

#define RIG_UP(...)                                  \
    do {                                             \
        if (!bringUp(__VA_ARGS__)) GTEST_SKIP() << why_; \
    } while (0)

// Receivers of the generation the sequence was written for get exactly that
// sequence, the one poll before it.
struct LegacyCase {
    const char* name;
    Bytes monVerAnswer;
    const char* identityLine;
};

class LegacyReceiver : public ConfigurationRig, public ::testing::WithParamInterface<LegacyCase> {};

TEST_P(LegacyReceiver, GetsThePollThenExactlyTheSpecifiedSequence) {
    RIG_UP({GetParam().monVerAnswer, {}, {}, {}});
    ASSERT_EQ(configure(), 0);
    EXPECT_TRUE(protocol_->receiverInitialized.load());
    // The sequence byte for byte, then the integrity messages a u-blox 8 is
    // asked for after it.
    const Bytes expected = cat({kPoll, kRst, kRate, msg(0x01, 0x02), msg(0x01, 0x20), msg(0x0D, 0x04),
                                msg(0x0D, 0x01), kSbasOff, kMasks, nav5({{0, 0x01}, {2, 0}}), kTmodeOff});
    const Bytes integrity = cat({msg(0x01, 0x03), msg(0x0A, 0x09), msg(0x01, 0x26, 10)});
    EXPECT_EQ(hex(written()), hex(cat({expected, integrity})));
    std::vector<std::string> lines =
        withLegacyLines({"satclk: Setting portable dynamic model.", "satclk: Resetting self-survey."});
    for (const char* name : {"NavStatus", "MonHw", "NavTimels"})
        lines.push_back(std::string("satclk: Setting message rate for ") + name + ".");
    EXPECT_EQ(stepLines(), lines);
    EXPECT_EQ(testsupport::countLogsContaining(GetParam().identityLine), 1u);
    EXPECT_EQ(testsupport::countLogsContaining("satclk: Configuring the GPS receiver through the legacy CFG messages."),
              1u);
    EXPECT_EQ(testsupport::countLogsContaining("CFG-VALSET"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, LegacyReceiver,
    ::testing::Values(LegacyCase{"Silent", {}, "satclk: GPS receiver did not answer MON-VER within 2000 ms: "
                                               "configured as a u-blox 8 or older."},
                      LegacyCase{"UBlox8Timing", kM8tVersion,
                                 "satclk: GPS receiver identified: module NEO-M8T, firmware TIM 1.10, protocol "
                                 "version 20.30, software ROM CORE 3.01 (107888), hardware 00080000."}),
    [](const auto& info) { return std::string(info.param.name); });

// Generation 9 and later: the same steps with the same lines, each through
// one acknowledged CFG-VALSET in the RAM layer; the reset stays CFG-RST.
struct KeyValueCase {
    const char* name;
    Modes modes;
    const char* storedPosition;  // null: none
    Bytes receiver;              // its MON-VER answer
    std::vector<Bytes> tail;
    std::vector<std::string> tailLines;
};

class KeyValueReceiver : public ConfigurationRig, public ::testing::WithParamInterface<KeyValueCase> {};

TEST_P(KeyValueReceiver, GetsTheSameStepsThroughValset) {
    const auto& c = GetParam();
    ::unlink(enginetest::positionFilePath().c_str());
    if (c.storedPosition) enginetest::writePositionFile(c.storedPosition);
    RIG_UP({c.receiver, {}, {}, {}}, c.modes);
    ASSERT_EQ(configure(), 0);
    EXPECT_TRUE(protocol_->receiverInitialized.load());
    std::vector<Bytes> parts = {kPoll,       kRst,         kValsetRate, kValsetPosllh, kValsetTimegps,
                                kValsetSvin, kValsetTimTp, kValsetNavPvt, kValsetSbas, kValsetMasks};
    parts.insert(parts.end(), c.tail.begin(), c.tail.end());
    parts.push_back(kValsetIntegrity);
    const Bytes expected = cat(parts);
    EXPECT_EQ(hex(written()), hex(expected));
    std::vector<std::string> lines = withLines(c.tailLines);
    lines.insert(lines.end(), kKeyValueIntegrityLines.begin(), kKeyValueIntegrityLines.end());
    EXPECT_EQ(stepLines(), lines);
    EXPECT_EQ(testsupport::countLogsContaining(
                  "satclk: Configuring the GPS receiver through CFG-VALSET (key-value interface, RAM layer only)."),
              1u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, KeyValueReceiver,
    ::testing::Values(
        KeyValueCase{"Mobile", {true, false, 600}, "{\"meanX\": 1, \"meanY\": 2, \"meanZ\": 3}", kF9tVersion,
                     {valsetDyn(0), kValsetTmodeOff},
                     {"satclk: Setting portable dynamic model.", "satclk: Resetting self-survey."}},
        // Known by its module name alone.
        KeyValueCase{"MobileGeneration10", {true, false, 600}, nullptr, kF10tByModule,
                     {valsetDyn(0), kValsetTmodeOff},
                     {"satclk: Setting portable dynamic model.", "satclk: Resetting self-survey."}},
        // Survey-in: the accuracy limit is 0.1 mm a unit in keys (30000: 3 m).
        KeyValueCase{"StationarySurvey", {false, true, 1200}, nullptr, kF9tVersion,
                     {valsetDyn(2), kValsetTmodeOff,
                      valset({{0x20030001, 1, 1}, {0x40030010, 4, 1200}, {0x40030011, 4, 30000}})},
                     {"satclk: Setting stationary dynamic model.", "satclk: Resetting self-survey.",
                      "satclk: Starting self-survey with survey time 1200s."}},
        // Fixed: ECEF in cm with no finer part, 1 m accuracy as 10000.
        KeyValueCase{"StationaryStoredPosition", {false, false, 600},
                     "{\"meanX\": 428210340, \"meanY\": -64263746, \"meanZ\": 466997423}", kF9tVersion,
                     {valsetDyn(2),
                      valset({{0x20030001, 1, 2},
                              {0x20030002, 1, 0},
                              {0x40030003, 4, 428210340},
                              {0x40030004, 4, -64263746},
                              {0x40030005, 4, 466997423},
                              {0x20030006, 1, 0},
                              {0x20030007, 1, 0},
                              {0x20030008, 1, 0},
                              {0x4003000F, 4, 10000}})},
                     {"satclk: Setting stationary dynamic model.",
                      "satclk: Fixed position loaded: 428210340 -64263746 466997423."}}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused transaction names its keys and its step; what the time depends
// on stops the reference (a configuration fault), the rest restarts it like
// any refused command. Nothing after the refused step is sent.
struct RefusalCase {
    const char* name;
    uint32_t refusedKey;
    int32_t code;
    Bytes lastWritten;
    std::vector<std::string> errorLines;
};

class RefusedKey : public ConfigurationRig, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedKey, NamesTheKeysAndTheStep) {
    const auto& c = GetParam();
    RIG_UP({kF9tVersion, {}, {c.refusedKey}, {}}, Modes{false, true, 1200});
    EXPECT_EQ(configure(), c.code);
    EXPECT_FALSE(protocol_->receiverInitialized.load());
    const Bytes bytes = written();
    ASSERT_GE(bytes.size(), c.lastWritten.size());
    EXPECT_EQ(hex(Bytes(bytes.end() - long(c.lastWritten.size()), bytes.end())), hex(c.lastWritten));
    auto errors = testsupport::logTexts(LOG_ERR);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "satclk: initializeGpsReceiver thread throws error");
    errors.pop_back();
    EXPECT_EQ(errors, c.errorLines);
    // A refusal is the sign the receiver may have changed: it is asked again.
    EXPECT_TRUE(protocol_->receiverIdentity.needsPoll());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RefusedKey,
    ::testing::Values(
        RefusalCase{"TimTpOutput", 0x2091017E, kyerr::kyhpxerr_invalidParameter, kValsetTimTp,
                    {"satclk: cfgMsg Nak received. Error.",
                     "satclk: The receiver refused CFG-VALSET at \"Setting message rate for TimTp.\": "
                     "CFG-MSGOUT-UBX_TIM_TP_UART1 = 1.",
                     "satclk: The receiver refuses CFG-MSGOUT-UBX_TIM_TP_UART1, which the time depends on: "
                     "configuration fault, not retried."}},
        RefusalCase{"SurveyAccuracyLimit", 0x40030011, kyerr::kyhpxerr_invalidParameter,
                    valset({{0x20030001, 1, 1}, {0x40030010, 4, 1200}, {0x40030011, 4, 30000}}),
                    {"satclk: cfgMsg Nak received. Error.",
                     "satclk: The receiver refused CFG-VALSET at \"Starting self-survey with survey time 1200s.\": "
                     "CFG-TMODE-MODE = 1, CFG-TMODE-SVIN_MIN_DUR = 1200, CFG-TMODE-SVIN_ACC_LIMIT = 30000.",
                     "satclk: The receiver refuses CFG-TMODE-MODE, CFG-TMODE-SVIN_MIN_DUR, CFG-TMODE-SVIN_ACC_LIMIT, "
                     "which the time depends on: configuration fault, not retried."}},
        RefusalCase{"SbasIsNotNeededForTime", 0x10310020, kyerr::kyhpxerr_communicationsFault, kValsetSbas,
                    {"satclk: cfgMsg Nak received. Error.",
                     "satclk: The receiver refused CFG-VALSET at \"Disabling SBAS.\": CFG-SIGNAL-SBAS_ENA = 0."}}),
    [](const auto& info) { return std::string(info.param.name); });

// A firmware without one of the integrity messages refuses the transaction
// switching it on: noted once in words with its key, the others are still
// asked for, and the receiver is configured (the time does not need it).
TEST_F(ConfigurationRig, ARefusedIntegrityMessageIsNotedOnceAndTheRestAskedFor) {
    RIG_UP({kF9tVersion, {}, {0x20910635}, {}});
    ASSERT_EQ(configure(), 0);
    EXPECT_TRUE(protocol_->receiverInitialized.load());
    const Bytes bytes = written();
    ASSERT_GE(bytes.size(), kValsetIntegrity.size());
    EXPECT_EQ(hex(Bytes(bytes.end() - long(kValsetIntegrity.size()), bytes.end())), hex(kValsetIntegrity));
    const char kRefused[] =
        "satclk: The receiver refused SecSig (CFG-VALSET CFG-MSGOUT-UBX_SEC_SIG_UART1); going on without it";
    EXPECT_EQ(testsupport::countLogsContaining(kRefused), 1u);
    EXPECT_TRUE(testsupport::logTexts(LOG_ERR).empty());
    protocol_->resetProtocolState();  // as a restart does: noted once for the instance
    ASSERT_EQ(configure(), 0);
    EXPECT_EQ(testsupport::countLogsContaining(kRefused), 1u);
}

// A stop in the middle ends the sequence: the steps after it are neither
// sent nor logged, and the receiver is not taken for configured.
struct StopCase {
    const char* name;
    Bytes receiver;
    size_t stopAtFrame;  // 0 is the poll, 1 the reset, ...
    std::vector<std::string> lines;
};

class StopDuringConfiguration : public ConfigurationRig, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopDuringConfiguration, EndsWithoutLoggingUnsentSteps) {
    const auto& c = GetParam();
    DriverProtocol* protocol = nullptr;
    std::atomic<bool> ready{false};
    RIG_UP({c.receiver, {}, {}, [&](const FarEndFrame&, size_t index) {
                if (index != c.stopAtFrame || !ready.load()) return;
                protocol->tasksStop = true;
                protocol->driverInterface->raiseStop();
            }},
           Modes{false, true, 1200});
    protocol = protocol_.get();
    ready = true;
    EXPECT_EQ(configure(), 0);
    EXPECT_FALSE(protocol_->receiverInitialized.load());
    EXPECT_EQ(stepLines(), c.lines);
    EXPECT_EQ(far_.frames().size(), c.stopAtFrame + 1) << "nothing written after the stop";
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, StopDuringConfiguration,
    ::testing::Values(StopCase{"Legacy", kM8tVersion, 4,
                               {"satclk: Resetting GPS receiver.", "satclk: Setting default measurement rate.",
                                "satclk: Setting message rate for NavPosllh.",
                                "satclk: Setting message rate for NavTimegps."}},
                      StopCase{"KeyValue", kF9tVersion, 7,
                               std::vector<std::string>(kCommonLines.begin(), kCommonLines.end() - 2)}),
    [](const auto& info) { return std::string(info.param.name); });

// The receiver is asked once per instance; the answer is in the metadata.
TEST_F(ConfigurationRig, AsksOnceAndPublishesWhatTheReceiverSaid) {
    RIG_UP({kF9tVersion, {}, {}, {}});
    ASSERT_EQ(configure(), 0);
    protocol_->resetProtocolState();  // as a restart does
    ASSERT_EQ(configure(), 0);
    EXPECT_EQ(framesOf(0x0A, 0x04), 1u);
    EXPECT_EQ(testsupport::countLogsContaining("satclk: GPS receiver identified: module ZED-F9T"), 1u);
    // Mobile: ten steps in keys, NAV-PVT among them, and four integrity messages.
    EXPECT_EQ(framesOf(0x06, 0x8A), 2 * (10u + 4u));
    const MetadataSnapshot s = protocol_->takeMetadataSnapshot();
    EXPECT_EQ(s.receiverModule, "ZED-F9T");
    EXPECT_EQ(s.receiverFirmware, "TIM 2.20");
    EXPECT_EQ(s.receiverProtocolVersion, "29.20");
}

// After a refusal the receiver is asked again; the same answer is not
// logged again.
TEST_F(ConfigurationRig, AsksAgainAfterARefusal) {
    RIG_UP({kF9tVersion, {}, {0x10310020}, {}});
    EXPECT_EQ(configure(), kyerr::kyhpxerr_communicationsFault);
    protocol_->resetProtocolState();
    EXPECT_EQ(configure(), kyerr::kyhpxerr_communicationsFault);
    EXPECT_EQ(framesOf(0x0A, 0x04), 2u);
    EXPECT_EQ(testsupport::countLogsContaining("satclk: GPS receiver identified:"), 1u);
}

}  // namespace
}  // namespace kb7731
