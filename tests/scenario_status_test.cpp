// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// What the host is told never runs ahead of the time it is given: the
// protocol counts as started, and the quality as valid, only once a pair
// has been handed over; a start that never pairs stays waiting and says why.

#include <optional>
#include <variant>

#include "gpsboard/sim_timeline.h"
#include "scenario_rig.h"
#include "scenario_status.h"

namespace scenario {
namespace {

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
    // The documents of RUN say present while pairs flow.
    ASSERT_TRUE(runUntilTimeReferencePresent(*gps));
    gps->stop();
    const Json last(gps->events().latestMetadata());
    ASSERT_TRUE(last.valid());
    EXPECT_FALSE(last.boolean("time reference present"));
}

// The count the plug-in's lines give last, or -1 when none gave one.
long lastMissedCount() {
    const std::string total = "Total missed timestamps since the TR started ";
    long count = -1;
    for (const auto& line : testsupport::capturedLogs()) {
        const size_t at = line.text.find(total);
        if (at != std::string::npos) count = std::stol(line.text.substr(at + total.size()));
    }
    return count;
}

int64_t wholeSecondsBetween(uint64_t fromTaiNs, uint64_t toTaiNs) {
    return int64_t(toTaiNs / 1000000000) - int64_t(fromTaiNs / 1000000000);
}

using MissedPulseLine = ScenarioTest;

// Ground truth: the stand-in pulses every whole second of its timeline;
// each one from the start to the stop that the host got no pair for is
// missed, whether it was dropped, lost to a silent receiver and its
// restart, or passed while the receiver was being configured.
TEST_F(MissedPulseLine, CountsEveryPulseWithoutAPairFromStartToStopThroughARestart) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    testsupport::clearLogs();
    const uint64_t startedAt = gpsboard::nowTaiNs();
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(3));
    gps->board().dropPpsEdges(2);
    ASSERT_TRUE(waitForLog("Received GPS TIM-TP packet without PPS timestamp"));
    ASSERT_TRUE(gps->waitForPairs(gps->pairs().size() + 2));
    // Silent for 7 s: the reception gives up after 5 s and the run restarts.
    gps->receiver().silenceFor(7s);
    ASSERT_TRUE(waitForLog("satclk: RESTART"));
    ASSERT_TRUE(gps->waitForRun(2));
    ASSERT_TRUE(gps->waitForPairs(gps->pairs().size() + 3));
    const uint64_t stopCalledAt = gpsboard::nowTaiNs();
    gps->stop();
    const uint64_t stoppedAt = gpsboard::nowTaiNs();

    const int64_t pairs = int64_t(gps->pairs().size());
    const int64_t fewest = wholeSecondsBetween(startedAt, stopCalledAt) - pairs;
    const int64_t most = wholeSecondsBetween(startedAt, stoppedAt) - pairs;
    const long counted = lastMissedCount();
    recordFigure("missed_pulses_counted", double(counted), "pulses");
    recordFigure("missed_pulses_true", double(most), "pulses");
    ASSERT_GE(counted, 0) << "no line gave the count";
    // One pulse either way: where in its second the start came.
    EXPECT_GE(counted, fewest - 1);
    EXPECT_LE(counted, most + 1);
    EXPECT_GE(fewest, 9) << "the dropped edges and the silence cost at least nine pulses";
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
}

}  // namespace
}  // namespace scenario
