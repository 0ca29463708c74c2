// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// What the host is told never runs ahead of the time it is given: the
// protocol counts as started, and the quality as valid, only once a pair
// has been handed over; a start that never pairs stays waiting and says why.

#include <optional>
#include <variant>

#include "scenario_rig.h"

namespace scenario {
namespace {

const char kStarted[] = "Protocol started successfully";
const char kNoTimePrefix[] = "No time pulse paired for 5 s: ";

bool isPair(const hostservices::AdjustCall& call) { return call.referenceTaiNs != 0 || call.ppsTimestampTaiNs != 0; }

// Position of the first real pair and of the first report of `message` in
// the instance's events, in arrival order.
struct FirstOf {
    std::optional<size_t> pair;
    std::optional<size_t> report;
};

FirstOf firstPairAndReport(void* handle, const std::string& message) {
    FirstOf first;
    const auto events = EventRecorder::eventsOf(handle);
    for (size_t i = 0; i < events.size(); ++i) {
        if (const auto* call = std::get_if<hostservices::AdjustCall>(&events[i])) {
            if (!first.pair && isPair(*call)) first.pair = i;
        } else if (const auto* report = std::get_if<hostservices::QualityReport>(&events[i])) {
            if (!first.report && report->message == message) first.report = i;
        }
    }
    return first;
}

std::string qualityMessages(Instance& gps) {
    std::string text = "quality reports:";
    for (const auto& report : gps.events().qualityReports()) text += "\n  " + report.message;
    return text;
}

using StartReporting = ScenarioTest;

TEST_F(StartReporting, StartedAndValidOnlyAfterTheFirstPairWasHandedOver) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(1));

    const FirstOf first = firstPairAndReport(gps->slot(), kStarted);
    ASSERT_TRUE(first.report.has_value());
    ASSERT_TRUE(first.pair.has_value());
    EXPECT_LT(*first.pair, *first.report) << "the host was told the protocol started before it had a pair";
    // The pulses the pairing keeps back while the board clock offset is
    // established were taken, not paired: the start is announced once.
    EXPECT_EQ(gps->qualityCount(kStarted), 1u);
    EXPECT_EQ(logCount("satclk: TRANSITIONING TO RUN"), 1u);
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
}

TEST_F(StartReporting, StartThatNeverPairsStaysInWaitAndTheNoTimeRuleSaysWhy) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    // TIM-TP messages flow, but the board latches no edge at all.
    gps->board().setLatchingEnabled(false);
    gps->start();
    ASSERT_TRUE(waitForLog("satclk: TRANSITIONING TO WAIT"));
    const std::string noTime = std::string(kNoTimePrefix) + "no PPS timestamp from the board";
    ASSERT_TRUE(gps->events().waitForQualityMessage(noTime, 1, kRunTimeout)) << qualityMessages(*gps);

    EXPECT_FALSE(gps->running());
    EXPECT_EQ(logCount("satclk: TRANSITIONING TO RUN"), 0u);
    EXPECT_EQ(gps->qualityCount(kStarted), 0u);
    EXPECT_TRUE(gps->pairs().empty());
    // Every quality the host was given says invalid.
    for (const auto& report : gps->events().qualityReports()) {
        EXPECT_LT(report.quality.instanceAccuracy, 0.0) << report.message;
    }

    // Latching back: the first pair starts the protocol.
    gps->board().setLatchingEnabled(true);
    ASSERT_TRUE(gps->waitForRun());
    const FirstOf first = firstPairAndReport(gps->slot(), kStarted);
    ASSERT_TRUE(first.pair.has_value());
    EXPECT_LT(*first.pair, *first.report);
    EXPECT_EQ(gps->qualityCount(kStarted), 1u);
    // The withdrawal of time ends with the start, which is reported once.
    EXPECT_EQ(gps->qualityCount("Time pulses paired again."), 0u);
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
}

using LastDocument = ScenarioTest;

TEST_F(LastDocument, AfterAStopInRunSaysNoTimeReference) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(2));
    // The documents of RUN say present while pairs flow.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return Json(gps->events().latestMetadata()).boolean("time reference present"); }, kEventTimeout));
    gps->stop();
    const Json last(gps->events().latestMetadata());
    ASSERT_TRUE(last.valid());
    EXPECT_FALSE(last.boolean("time reference present"));
}

}  // namespace
}  // namespace scenario
