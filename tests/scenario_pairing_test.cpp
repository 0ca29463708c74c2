// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Never a second off: the plug-in through its exports against receivers,
// boards and hosts that make pairing hard, every pair checked against the
// simulator's ground truth.

#include <syslog.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scenario_rig.h"

namespace scenario {
namespace {

constexpr int64_t kSecondNs = 1000000000;

// Pulses between consecutive pairs, from their board stamps (1 when none
// was lost).
std::vector<int64_t> pulseSteps(const std::vector<hostservices::AdjustCall>& pairs, size_t from) {
    std::vector<int64_t> steps;
    for (size_t i = from + 1; i < pairs.size(); ++i) {
        const int64_t d = int64_t(pairs[i].ppsTimestampTaiNs - pairs[i - 1].ppsTimestampTaiNs);
        steps.push_back((d + kSecondNs / 2) / kSecondNs);
    }
    return steps;
}

size_t qualityReportsStartingWith(Instance* gps, const std::string& prefix) {
    size_t n = 0;
    for (const auto& r : gps->events().qualityReports()) n += r.message.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

struct LateCase {
    const char* name;
    std::chrono::milliseconds timTpOffset;
};

class LateTimTp : public ScenarioTest, public ::testing::WithParamInterface<LateCase> {};

// A TIM-TP that comes just before its pulse, or with it, is often handled
// after the pulse: it must still name that pulse, never the next.
TEST_P(LateTimTp, IsPairedWithItsOwnPulse) {
    auto config = defaultBoardConfig();
    config.receiver.timTpOffset = GetParam().timTpOffset;
    config.timeline.boardOffsetNs = 371000123;
    ADD_INSTANCE(gps, config);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(8));
    gps->stop();
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
}

INSTANTIATE_TEST_SUITE_P(Offsets, LateTimTp,
                         ::testing::Values(LateCase{"At990ms", 990ms}, LateCase{"AtThePulse", 1000ms}),
                         [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

class PairingScenario : public ScenarioTest {
protected:
    void TearDown() override {
        hostservices::setAdjustTimeDelay(0ms);
        ScenarioTest::TearDown();
    }
};

TEST_F(PairingScenario, SlowHostLosesNoPulse) {
    hostservices::setAdjustTimeDelay(200ms);
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(2));
    const size_t from = gps->pairs().size() - 1;
    ASSERT_TRUE(gps->waitForPairs(from + 7));
    gps->stop();
    const auto pairs = gps->pairs();
    EXPECT_EQ(pulseSteps(pairs, from), std::vector<int64_t>(pairs.size() - from - 1, 1));
    EXPECT_TRUE(gps->pairsMatchTruth(pairs));
}

TEST_F(PairingScenario, OneMissedLatchCostsOneAdjustmentAndOneCount) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(3));
    const size_t from = gps->pairs().size() - 1;
    const std::string missLine = "Received GPS TIM-TP packet without PPS timestamp. Total missed timestamps";
    const size_t missedBefore = logCount(missLine);
    gps->receiver().dropPpsEdges(1);
    ASSERT_TRUE(waitForLog(missLine, missedBefore + 1));
    ASSERT_TRUE(gps->waitForPairs(from + 5));
    gps->stop();
    const auto pairs = gps->pairs();
    std::vector<int64_t> expected(pairs.size() - from - 1, 1);
    const auto steps = pulseSteps(pairs, from);
    ASSERT_EQ(std::count(steps.begin(), steps.end(), 2), 1) << "exactly one pulse skipped";
    EXPECT_EQ(std::count(steps.begin(), steps.end(), 1), int64_t(steps.size()) - 1);
    EXPECT_EQ(logCount(missLine), missedBefore + 1);
    EXPECT_TRUE(gps->pairsMatchTruth(pairs));
}

struct LeapCase {
    const char* name;
    bool insert;
};

class LeapSecond : public ScenarioTest, public ::testing::WithParamInterface<LeapCase> {};

TEST_P(LeapSecond, OnUtcTimeBaseNoPairIsOffAndPairingResumes) {
    auto config = defaultBoardConfig();
    config.receiver.timTpUtc = true;
    ADD_INSTANCE(gps, config);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(3));
    const int8_t before = gps->receiver().leapSeconds();
    const int8_t after = int8_t(before + (GetParam().insert ? 1 : -1));
    gps->receiver().scheduleLeapSecond(GetParam().insert, 1500ms);
    ASSERT_TRUE(testsupport::waitUntil([&] { return gps->receiver().leapSeconds() == after; }, kEventTimeout));
    const size_t atEvent = gps->pairs().size();
    ASSERT_TRUE(gps->waitForPairs(atEvent + 4));
    // "utc offset" (TAI - UTC) follows NAV-TIMEGPS.
    const std::string offset = std::to_string(int(after) + 19);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            Json metadata(gps->events().latestMetadata());
            return metadata.valid() && metadata.number("utc offset") == double(after + 19);
        },
        kEventTimeout))
        << "utc offset " << offset;
    gps->stop();
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
}

INSTANTIATE_TEST_SUITE_P(Events, LeapSecond,
                         ::testing::Values(LeapCase{"Inserted", true}, LeapCase{"Deleted", false}),
                         [](const ::testing::TestParamInfo<LeapCase>& info) { return std::string(info.param.name); });

TEST_F(PairingScenario, BoardClockStepIsFollowedWithoutAWrongPair) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(3));
    gps->board().timeline().stepBoardClock(3 * kSecondNs + 12345);
    ASSERT_TRUE(waitForLog("satclk: Board clock offset to the GPS time changed"));
    const size_t afterStep = gps->pairs().size();
    ASSERT_TRUE(gps->waitForPairs(afterStep + 3));
    gps->stop();
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
    EXPECT_EQ(logCount("satclk: Board clock offset to the GPS time changed"), 1u);
}

TEST_F(PairingScenario, QErrFlaggedInvalidIsTakenAsZero) {
    ADD_INSTANCE(gps);
    gps->receiver().setQErrInvalid(true);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(4));
    gps->stop();
    for (const auto& pair : gps->pairs()) {
        // The field's garbage (123 us) would show; the whole second remains,
        // within the unknown quantisation error of the true edge.
        EXPECT_EQ(pair.referenceTaiNs % uint64_t(kSecondNs), 0u) << pair.referenceTaiNs;
        const auto truth = gps->board().timeline().truthForBoardTimestamp(pair.ppsTimestampTaiNs, pair.referenceTaiNs);
        ASSERT_TRUE(truth.has_value());
        const __int128 errorPs = __int128(pair.referenceTaiNs) * 1000 - truth->trueEdgeTaiPs;
        EXPECT_LE(errorPs < 0 ? -errorPs : errorPs, __int128(20000));
    }
}

TEST_F(PairingScenario, OtherGnssTimeBaseIsWithheldAndTheQualityWithdrawn) {
    ADD_INSTANCE(gps);
    gps->receiver().setTimTpRefInfo(1);  // GLONASS
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    // Nothing is paired, so the protocol waits for time and says why.
    ASSERT_TRUE(waitForLog("satclk: TRANSITIONING TO WAIT"));
    ASSERT_TRUE(waitForLog("satclk: TIM-TP time base is GLONASS; only GPS and UTC time pulses are paired"));
    const std::string noTime = "No time pulse paired for 5 s: the time base is neither GPS nor UTC";
    ASSERT_TRUE(gps->events().waitForQualityMessage(noTime, 1, kEventTimeout));
    gps->stop();
    EXPECT_TRUE(gps->pairs().empty());
    EXPECT_EQ(logCount("satclk: TIM-TP time base is GLONASS"), 1u);
    EXPECT_EQ(gps->qualityCount(noTime), 1u);
    EXPECT_EQ(gps->qualityCount("Protocol started successfully"), 0u);
    EXPECT_EQ(logCount("satclk: TRANSITIONING TO RUN"), 0u);
}

TEST_F(PairingScenario, BoardThatStopsLatchingWithdrawsTheQualityOnceAndRestoresIt) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(2));
    gps->board().timeline().setLatchingEnabled(false);
    const std::string noTime = "No time pulse paired for 5 s: no PPS timestamp from the board";
    ASSERT_TRUE(gps->events().waitForQualityMessage(noTime, 1, kEventTimeout));
    const size_t pairsWithout = gps->pairs().size();
    gps->board().timeline().setLatchingEnabled(true);
    ASSERT_TRUE(gps->events().waitForQualityMessage("Time pulses paired again.", 1, kEventTimeout));
    ASSERT_TRUE(gps->waitForPairs(pairsWithout + 2));
    gps->stop();
    EXPECT_EQ(qualityReportsStartingWith(gps, "No time pulse paired"), 1u);
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
}

}  // namespace
}  // namespace scenario
