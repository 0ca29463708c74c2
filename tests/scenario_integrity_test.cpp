// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// A sky that lies: the receiver indicates spoofing or jamming, its time
// accuracy estimate moves, a leap second is announced. Ground truth: the
// epochs the stand-in flagged, against the pairs and quality reports the
// host received, in the order it received them.

#include <syslog.h>
#include <termios.h>

#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <variant>

#include "gpsboard/sim_timeline.h"
#include "scenario_rig.h"

namespace scenario {
namespace {

constexpr int64_t kNs = 1000000000;
const char kSpoofing[] = "GNSS spoofing indicated by the receiver";
const char kJamming[] = "GNSS jamming indicated by the receiver";
const char kRestored[] = "GNSS integrity restored";

// The epochs whose navigation block went out while a fault set at nowNs
// lasted `period` (the block leaves navOffset after its edge).
struct FlaggedEpochs {
    int64_t first, last;  // TAI seconds
};
FlaggedEpochs flaggedEpochs(uint64_t fromNs, std::chrono::milliseconds period, std::chrono::milliseconds navOffset) {
    const int64_t offset = int64_t(navOffset.count()) * 1000000;
    const int64_t until = int64_t(fromNs) + int64_t(period.count()) * 1000000;
    const int64_t first = (int64_t(fromNs) - offset + kNs - 1) / kNs;
    const int64_t last = (until - offset - 1) / kNs;
    return {first, last};
}

int64_t pulseSecond(const hostservices::AdjustCall& call) { return int64_t((call.referenceTaiNs + kNs / 2) / kNs); }

struct WithholdCase {
    const char* name;
    std::function<void(gpsboard::SimReceiver&, std::chrono::milliseconds)> fault;
    std::chrono::milliseconds period;
    const char* reason;
    // Indications before time is withheld: the pulse after the epoch of the
    // last of them is the first one withheld.
    int64_t indicationsToWithhold;
    // The receiver it happens on; none: the suite's (scenarioReceiver()).
    // A generation 9 or 10 receiver says it in SEC-SIG and MON-RF as well.
    std::optional<gpsboard::ReceiverModel> receiver = std::nullopt;
    // Stationary at the stored position, the receiver's own (fixed mode).
    bool fixedPosition = false;
    std::set<uint16_t> lacks = {};  // messages its firmware does not have
    // A paced line at this speed without NMEA (B0: the rig's line). At 4800
    // baud a generation 9 or 10 receiver is asked for the integrity messages
    // every 4 cycles: the indications come that far apart, and the hold ends
    // 30 s after the last message that carried one, up to 3 s before the end
    // of the fault.
    speed_t lineSpeed = B0;
    int64_t holdEndsEarlier = 0;  // seconds
};

// The receiver's true position as the stored position file holds it (cm).
void storeTruePosition(const gpsboard::ReceiverConfig& receiver) {
    const gpsboard::Ecef e = gpsboard::geodeticToEcef({receiver.latDeg, receiver.lonDeg, receiver.heightM});
    const auto cm = [](double m) { return std::to_string(std::llround(m * 100.0)); };
    writePositionFile("{\"meanX\": " + cm(e.x) + ", \"meanY\": " + cm(e.y) + ", \"meanZ\": " + cm(e.z) + "}");
}

PluginSettings fixedAtTheStoredPosition() {
    PluginSettings settings;
    settings.mobileMode = false;
    settings.recalculatePosition = false;
    return settings;
}

void PrintTo(const WithholdCase& c, std::ostream* os) { *os << c.name; }

class SkyIndications : public ScenarioTest, public ::testing::WithParamInterface<WithholdCase> {};

TEST_P(SkyIndications, WithholdEveryPairWhileTheyHoldAndRecoverThirtySecondsAfter) {
    const WithholdCase& c = GetParam();
    auto config = defaultBoardConfig();
    if (c.receiver) config.receiver.model = *c.receiver;
    config.receiver.missingMessages = c.lacks;
    if (c.lineSpeed != B0) {
        config.receiver.realisticLine(c.lineSpeed);
        config.receiver.factoryNmea = false;
    }
    if (c.fixedPosition) storeTruePosition(config.receiver);
    ADD_INSTANCE(gps, config);
    ASSERT_TRUE(gps->initialize(c.fixedPosition ? fixedAtTheStoredPosition() : PluginSettings{}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    if (c.fixedPosition) {
        ASSERT_EQ(logCount("satclk: Fixed position loaded"), 1u);
    }
    ASSERT_TRUE(gps->waitForPairs(3));

    const uint64_t from = gpsboard::nowTaiNs();
    c.fault(gps->receiver(), c.period);
    const FlaggedEpochs flagged = flaggedEpochs(from, c.period, config.receiver.navOffset);
    ASSERT_TRUE(gps->events().waitForQualityMessage(c.reason, 1, kEventTimeout));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return Json(gps->events().latestMetadata()).string("integrity verdict") == "withheld"; }, 5s));
    EXPECT_EQ(Json(gps->events().latestMetadata()).string("integrity reason"), c.reason);
    ASSERT_TRUE(gps->events().waitForQualityMessage(kRestored, 1, kEventTimeout + 40s));
    const size_t pairsAtRelease = gps->pairs().size();
    ASSERT_TRUE(gps->waitForPairs(pairsAtRelease + 3));

    // In the host's order: no pair between the invalid report and the
    // release, and none for a pulse from the one after the deciding
    // indication until 30 s after the last one.
    bool withheld = false;
    size_t pairsWhileWithheld = 0;
    std::vector<std::string> reports;
    for (const auto& event : EventRecorder::eventsOf(gps->slot())) {
        if (const auto* report = std::get_if<hostservices::QualityReport>(&event)) {
            reports.push_back(report->message);
            if (report->message == c.reason) withheld = true;
            if (report->message == kRestored) {
                withheld = false;
                EXPECT_DOUBLE_EQ(report->quality.instanceAccuracy, 1e-7);
            }
        } else if (const auto* call = std::get_if<hostservices::AdjustCall>(&event)) {
            if (withheld && call->referenceTaiNs != 0) ++pairsWhileWithheld;
        }
    }
    EXPECT_EQ(pairsWhileWithheld, 0u);
    EXPECT_EQ(reports, (std::vector<std::string>{"Starting TR", "Protocol started successfully", c.reason, kRestored}));
    const int64_t firstWithheld = flagged.first + c.indicationsToWithhold;
    const int64_t lastWithheld = flagged.last + 30 - c.holdEndsEarlier;
    for (const auto& pair : gps->pairs()) {
        const int64_t s = pulseSecond(pair);
        EXPECT_FALSE(s >= firstWithheld && s <= lastWithheld)
            << "pulse " << s << " paired; withheld from " << firstWithheld << " to " << lastWithheld;
    }
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
    EXPECT_EQ(logCount(std::string("satclk: ") + c.reason + "; time is withheld until none is indicated for 30 s"), 1u);
    EXPECT_EQ(logCount("satclk: No GNSS spoofing or jamming indicated for 30 s; time is used again"), 1u);
    EXPECT_EQ(Json(gps->events().latestMetadata()).string("integrity verdict"), "trusted");
    EXPECT_GE(Json(gps->events().latestMetadata()).number("integrity withheld seconds"), 30.0);
    EXPECT_EQ(logCount("satclk: RESTART"), 0u);
    EXPECT_EQ(logCount("satclk: The GPS serial line at 4800 baud leaves little room: integrity messages every 4 s"),
              c.lineSpeed == B4800 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Receiver, SkyIndications,
    ::testing::Values(
        WithholdCase{"SpoofingIndicatedThreeSecondsInARow",
                     [](gpsboard::SimReceiver& r, std::chrono::milliseconds d) { r.indicateSpoofingFor(2, d); }, 5s,
                     kSpoofing, 3},
        WithholdCase{"MultipleSpoofingIndicationsOnce",
                     [](gpsboard::SimReceiver& r, std::chrono::milliseconds d) { r.indicateSpoofingFor(3, d); }, 1s,
                     kSpoofing, 1},
        WithholdCase{"JammingCritical",
                     [](gpsboard::SimReceiver& r, std::chrono::milliseconds d) { r.indicateJammingFor(3, 240, d); },
                     4s, kJamming, 3},
        WithholdCase{"SpoofingIndicatedThreeSecondsInARowOnF9t",
                     [](gpsboard::SimReceiver& r, std::chrono::milliseconds d) { r.indicateSpoofingFor(2, d); }, 5s,
                     kSpoofing, 3, gpsboard::ReceiverModel::F9T},
        WithholdCase{"SpoofingAffirmedOnceOnF9t",
                     [](gpsboard::SimReceiver& r, std::chrono::milliseconds d) { r.indicateSpoofingFor(3, d); }, 1s,
                     kSpoofing, 1, gpsboard::ReceiverModel::F9T},
        WithholdCase{"JammingCriticalOnF9t",
                     [](gpsboard::SimReceiver& r, std::chrono::milliseconds d) { r.indicateJammingFor(3, 240, d); },
                     4s, kJamming, 3, gpsboard::ReceiverModel::F9T},
        WithholdCase{"JammingCriticalOnF10t",
                     [](gpsboard::SimReceiver& r, std::chrono::milliseconds d) { r.indicateJammingFor(3, 240, d); },
                     4s, kJamming, 3, gpsboard::ReceiverModel::F10T},
        // Without NAV-STATUS, SEC-SIG alone says it.
        WithholdCase{"SpoofingIndicatedOnF9tWithoutNavStatus",
                     [](gpsboard::SimReceiver& r, std::chrono::milliseconds d) { r.indicateSpoofingFor(2, d); }, 5s,
                     kSpoofing, 3, gpsboard::ReceiverModel::F9T, false, {0x0103}},
        // On a slow line three messages in a row, 4 s apart: told up to
        // 12 s after the fault began.
        WithholdCase{"SpoofingIndicatedThreeMessagesInARowOnF9tAt4800",
                     [](gpsboard::SimReceiver& r, std::chrono::milliseconds d) { r.indicateSpoofingFor(2, d); }, 14s,
                     kSpoofing, 12, gpsboard::ReceiverModel::F9T, false, {}, B4800, 3},
        WithholdCase{"JammingCriticalThreeMessagesInARowOnF10tAt4800",
                     [](gpsboard::SimReceiver& r, std::chrono::milliseconds d) { r.indicateJammingFor(3, 240, d); },
                     14s, kJamming, 12, gpsboard::ReceiverModel::F10T, false, {}, B4800, 3},
        // In fixed-position mode, one indication together with what the
        // receiver cannot fake alone: the position 150 m off the fixed one,
        // or a survey-in it started without a command.
        WithholdCase{"OneSpoofingIndicationWithThePositionOffTheFixedOne",
                     [](gpsboard::SimReceiver& r, std::chrono::milliseconds d) {
                         r.jumpPositionFor(150.0, d);
                         r.indicateSpoofingFor(2, 1s);
                     },
                     3s, "GNSS spoofing indicated by the receiver with the receiver's position 150 m from the fixed "
                         "position", 1, std::nullopt, true},
        WithholdCase{"JammingWarningWithAnUncommandedSurvey",
                     [](gpsboard::SimReceiver& r, std::chrono::milliseconds d) {
                         r.restartSurveyUncommanded();
                         r.indicateJammingFor(2, 150, d);
                     },
                     2s, "GNSS jamming indicated by the receiver with a survey-in started again without a command", 1,
                     std::nullopt, true}),
    [](const ::testing::TestParamInfo<WithholdCase>& info) { return std::string(info.param.name); });

// Pairs of consecutive pulses: a run of time without a gap.
bool everyPulsePairedBetween(const std::vector<hostservices::AdjustCall>& pairs, size_t from) {
    for (size_t i = from + 1; i < pairs.size(); ++i)
        if (pulseSecond(pairs[i]) != pulseSecond(pairs[i - 1]) + 1) return false;
    return true;
}

using SkyScenario = ScenarioTest;

// Fixed-position mode: what the receiver cannot fake alone, without a
// spoofing or jamming indication, is a warning (a line, the document's
// word) and time goes on.
struct ConsistencyCase {
    const char* name;
    std::function<void(gpsboard::SimReceiver&)> fault;
    const char* line;
    const char* reason;
};

void PrintTo(const ConsistencyCase& c, std::ostream* os) { *os << c.name; }

class Consistency : public ScenarioTest, public ::testing::WithParamInterface<ConsistencyCase> {};

TEST_P(Consistency, IsAWarningWhileEveryPulseIsPaired) {
    const ConsistencyCase& c = GetParam();
    auto config = defaultBoardConfig();
    storeTruePosition(config.receiver);
    ADD_INSTANCE(gps, config);
    ASSERT_TRUE(gps->initialize(fixedAtTheStoredPosition()));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_EQ(logCount("satclk: Fixed position loaded"), 1u);
    ASSERT_TRUE(gps->waitForPairs(3));
    EXPECT_EQ(logCount("satclk: Integrity warning"), 0u);
    const size_t before = gps->pairs().size();
    c.fault(gps->receiver());
    ASSERT_TRUE(waitForLog(c.line));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            const Json doc(gps->events().latestMetadata());
            return doc.string("integrity verdict") == "warning" && doc.string("integrity reason") == c.reason;
        },
        5s));
    ASSERT_TRUE(gps->waitForPairs(before + 8));
    EXPECT_TRUE(everyPulsePairedBetween(gps->pairs(), before - 1));
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
    EXPECT_EQ(logCount(c.line), 1u);
    EXPECT_EQ(logCount("time is withheld"), 0u);
    EXPECT_EQ(gps->events().qualityReports().size(), 2u);  // Starting TR, Protocol started successfully
}

INSTANTIATE_TEST_SUITE_P(
    FixedPosition, Consistency,
    ::testing::Values(
        ConsistencyCase{"PositionOffTheFixedOne", [](gpsboard::SimReceiver& r) { r.jumpPositionFor(150.0, 20s); },
                        "satclk: Integrity warning: the receiver's position 150 m from the fixed position",
                        "the receiver's position 150 m from the fixed position"},
        ConsistencyCase{"SurveyStartedWithoutACommand", [](gpsboard::SimReceiver& r) { r.restartSurveyUncommanded(); },
                        "satclk: Integrity warning: the survey-in started again without a command",
                        "a survey-in started again without a command"}),
    [](const ::testing::TestParamInfo<ConsistencyCase>& info) { return std::string(info.param.name); });

// A firmware without one of the integrity messages: the refusal is noted
// once in words, the others are still used, and time is paired.
struct LackingCase {
    const char* name;
    gpsboard::ReceiverModel receiver;
    uint16_t message;
    const char* line;
};

void PrintTo(const LackingCase& c, std::ostream* os) { *os << c.name; }

class LackingFirmware : public ScenarioTest, public ::testing::WithParamInterface<LackingCase> {};

TEST_P(LackingFirmware, IsNotedOnceAndPaired) {
    const LackingCase& c = GetParam();
    auto config = defaultBoardConfig();
    config.receiver.model = c.receiver;
    config.receiver.missingMessages = {c.message};
    ADD_INSTANCE(gps, config);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(3));
    EXPECT_EQ(logCount(std::string("satclk: ") + c.line + "; going on without it"), 1u);
    EXPECT_EQ(logCount("; going on without it"), 1u);
    EXPECT_EQ(logCount("satclk: RESTART"), 0u);
    EXPECT_EQ(gps->receiver().messageRate(uint8_t(c.message >> 8), uint8_t(c.message & 0xFF)), 0);
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
    EXPECT_EQ(Json(gps->events().latestMetadata()).string("integrity verdict"), "trusted");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, LackingFirmware,
    ::testing::Values(
        LackingCase{"NavStatusOnM8t", gpsboard::ReceiverModel::M8T, 0x0103,
                    "The receiver refused NavStatus (CFG-MSG 0x01 0x03)"},
        LackingCase{"MonHwOnM8t", gpsboard::ReceiverModel::M8T, 0x0A09, "The receiver refused MonHw (CFG-MSG 0x0a 0x09)"},
        LackingCase{"NavTimelsOnM8t", gpsboard::ReceiverModel::M8T, 0x0126,
                    "The receiver refused NavTimels (CFG-MSG 0x01 0x26)"},
        LackingCase{"NavStatusOnF9t", gpsboard::ReceiverModel::F9T, 0x0103,
                    "The receiver refused NavStatus (CFG-VALSET CFG-MSGOUT-UBX_NAV_STATUS_UART1)"},
        LackingCase{"SecSigOnF9t", gpsboard::ReceiverModel::F9T, 0x2709,
                    "The receiver refused SecSig (CFG-VALSET CFG-MSGOUT-UBX_SEC_SIG_UART1)"},
        LackingCase{"MonRfOnF10t", gpsboard::ReceiverModel::F10T, 0x0A38,
                    "The receiver refused MonRf (CFG-VALSET CFG-MSGOUT-UBX_MON_RF_UART1)"},
        LackingCase{"NavTimelsOnF10t", gpsboard::ReceiverModel::F10T, 0x0126,
                    "The receiver refused NavTimels (CFG-VALSET CFG-MSGOUT-UBX_NAV_TIMELS_UART1)"}),
    [](const ::testing::TestParamInfo<LackingCase>& info) { return std::string(info.param.name); });

TEST_F(SkyScenario, AFlagThatFlapsOnceAMinuteWithholdsNothing) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(3));
    const size_t before = gps->pairs().size();
    for (int flap = 0; flap < 2; ++flap) {
        if (flap > 0) {
            ASSERT_TRUE(gps->waitForPairs(gps->pairs().size() + 59, 120s));
        }
        const size_t seen = logCount("satclk: NAV-STATUS indicates spoofing (spoofDetState 2), 1 in a row");
        gps->receiver().indicateSpoofingFor(2, 1s);  // one navigation epoch
        ASSERT_TRUE(waitForLog("satclk: NAV-STATUS indicates spoofing (spoofDetState 2), 1 in a row", seen + 1));
    }
    ASSERT_TRUE(gps->waitForPairs(gps->pairs().size() + 3));
    EXPECT_EQ(gps->qualityCount(kSpoofing), 0u);
    EXPECT_EQ(logCount("time is withheld"), 0u);
    EXPECT_TRUE(everyPulsePairedBetween(gps->pairs(), before - 1));
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
    EXPECT_EQ(Json(gps->events().latestMetadata()).string("integrity verdict"), "trusted");
}

TEST_F(SkyScenario, AJammingWarningIsALineAndTheDocumentsWordWhileTimeFlows) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(3));
    const size_t before = gps->pairs().size();
    gps->receiver().indicateJammingFor(2, 130, 6s);
    ASSERT_TRUE(waitForLog("satclk: GNSS jamming warning from the receiver (jammingState 2, jamInd 130); time is "
                           "still used"));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            const Json doc(gps->events().latestMetadata());
            return doc.number("jamming state") == 2 && doc.number("jamming indicator") == 130 &&
                   doc.string("integrity verdict") == "warning" &&
                   doc.string("integrity reason") == "GNSS jamming warning from the receiver";
        },
        5s));
    ASSERT_TRUE(gps->waitForPairs(before + 8));
    EXPECT_TRUE(everyPulsePairedBetween(gps->pairs(), before - 1));
    EXPECT_EQ(gps->qualityCount(kJamming), 0u);
    EXPECT_EQ(gps->events().qualityReports().size(), 2u);  // Starting TR, Protocol started successfully
}

TEST_F(SkyScenario, TheValidReportCarriesTheReceiversAccuracyByDecade) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(2));
    gps->receiver().setTimeAccuracyFor(4200, 600s);
    const char kChanged[] = "Receiver time accuracy estimate changed";
    ASSERT_TRUE(gps->events().waitForQualityMessage(kChanged, 1, kEventTimeout));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return Json(gps->events().latestMetadata()).number("time accuracy") == 4200; }, 5s));
    // Steady at 4.2 us: no further report.
    ASSERT_TRUE(gps->waitForPairs(gps->pairs().size() + 12));
    EXPECT_EQ(gps->qualityCount(kChanged), 1u);
    const auto reports = gps->events().qualityReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().message, kChanged);
    EXPECT_DOUBLE_EQ(reports.back().quality.instanceAccuracy, 4.2e-6);
}

TEST_F(SkyScenario, AnAnnouncedLeapSecondIsInTheDocumentUntilItsEvent) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    const uint64_t before = gpsboard::nowTaiNs();
    // NAV-TIMELS comes every 10 s.
    gps->receiver().scheduleLeapSecond(true, 25s);
    const uint64_t after = gpsboard::nowTaiNs();
    // The event (the first second with the new offset, after the inserted
    // one) on the GPS scale.
    const int64_t earliest = int64_t((before + 25 * uint64_t(kNs)) / kNs) + 2 - 19;
    const int64_t latest = int64_t((after + 25 * uint64_t(kNs)) / kNs) + 2 - 19;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return Json(gps->events().latestMetadata()).number("leap second pending") == 1; }, kEventTimeout));
    const std::string event = Json(gps->events().latestMetadata()).string("leap second event");
    const int64_t eventSecond = int64_t(std::stoull(event) / uint64_t(kNs));
    EXPECT_GE(eventSecond, earliest);
    EXPECT_LE(eventSecond, latest);
    EXPECT_EQ(std::stoull(event) % uint64_t(kNs), 0u);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return Json(gps->events().latestMetadata()).number("leap second pending") == 0; }, kEventTimeout));
    EXPECT_EQ(Json(gps->events().latestMetadata()).string("leap second event"), "0");
    EXPECT_TRUE(gps->running());
}

}  // namespace
}  // namespace scenario
