// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Faults a running reference meets: the antenna, missing pulses, a silent or
// refusing receiver, a failing board, a hung-up line, a damaged position file
// and a damaged byte stream.

#include <syslog.h>

#include <cstdlib>
#include <functional>

#include "scenario_link_dir.h"
#include "scenario_refusals.h"
#include "scenario_rig.h"
#include "scenario_status.h"

namespace scenario {
namespace {

using RunningFaults = ScenarioTest;

TEST_F(RunningFaults, AntennaLostAndRegainedWithdrawsOnceAndReportsTheReconnection) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(2));
    EXPECT_EQ(gps->withdrawals(), 1u);  // the one of start

    gps->receiver().unplugAntennaFor(3500ms);
    ASSERT_TRUE(gps->events().waitForQualityMessage("Antenna disconnected.", 1, kEventTimeout));
    const size_t pairsWhileUnplugged = gps->pairs().size();
    ASSERT_TRUE(gps->events().waitForQualityMessage("Antenna reconnected and protocol started successfully.", 1,
                                                    kEventTimeout));
    ASSERT_TRUE(gps->waitForPairs(pairsWhileUnplugged + 3));

    EXPECT_EQ(gps->withdrawals(), 2u);
    EXPECT_EQ(gps->qualityCount("Antenna disconnected."), 1u);
    EXPECT_EQ(gps->qualityCount("Antenna reconnected and protocol started successfully."), 1u);
    // The withdrawal comes before the quality report, the reconnection after.
    std::vector<std::string> order;
    for (const auto& event : EventRecorder::eventsOf(gps->slot())) {
        if (const auto* call = std::get_if<hostservices::AdjustCall>(&event)) {
            if (call->referenceTaiNs == 0) order.push_back("withdraw");
        } else if (const auto* report = std::get_if<hostservices::QualityReport>(&event)) {
            order.push_back(report->message);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"withdraw", "Starting TR", kStarted, "withdraw",
                                               "Antenna disconnected.",
                                               "Antenna reconnected and protocol started successfully."}));
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
    EXPECT_TRUE(gps->running());
    EXPECT_EQ(logCount("satclk: RESTART"), 0u);
}

TEST_F(RunningFaults, MissingPulsesAreCountedAndNeverPairedOffByASecond) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(2));
    gps->board().dropPpsEdges(2);
    ASSERT_TRUE(waitForLog("satclk: Received GPS TIM-TP packet without PPS timestamp.", 2));
    const size_t pairsAfterMiss = gps->pairs().size();
    ASSERT_TRUE(gps->waitForPairs(pairsAfterMiss + 3));

    // One warning per dropped edge, counting on from the pulses the start-up
    // went without a pair (which the first pair totalled).
    const auto warnings = testsupport::logTexts(LOG_WARNING);
    ASSERT_GE(warnings.size(), 2u);
    const std::string line =
        "satclk: Received GPS TIM-TP packet without PPS timestamp. Total missed timestamps since the TR started ";
    ASSERT_EQ(warnings[0].rfind(line, 0), 0u) << warnings[0];
    const long first = std::stol(warnings[0].substr(line.size()));
    for (size_t i = 0; i < warnings.size(); ++i) {
        EXPECT_EQ(warnings[i], line + std::to_string(first + long(i)) + ".");
    }
    recordFigure("missed_for_two_dropped_edges", double(warnings.size()), "warnings");
    // No pair names a dropped edge; every pair is exact.
    const auto pairs = gps->pairs();
    EXPECT_TRUE(gps->pairsMatchTruth(pairs));
    size_t dropped = 0;
    for (const auto& edge : gps->board().groundTruth()) {
        if (edge.latched) continue;
        ++dropped;
        for (const auto& pair : pairs) {
            EXPECT_NE((pair.referenceTaiNs + 500000000) / 1000000000, uint64_t(edge.taiSecond));
        }
    }
    EXPECT_EQ(dropped, 2u);
    EXPECT_TRUE(gps->running());
}

// A fault that makes the protocol restart and then goes away: the run starts
// again from CLEAN and reaches RUN, and a later fault counts from 1 again.
struct RestartCase {
    const char* name;
    bool beforeStart;  // inject before start (commands) or in RUN
    std::function<void(Instance&)> inject;
    std::function<void(Instance&)> clear;
    const char* line;  // the fault's own log line; none: the receiver's refusal of SBAS off
};

class RestartableFault : public ScenarioTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RestartableFault, RestartsWithTheRetryLineAndRunsAgain) {
    const RestartCase& c = GetParam();
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    if (c.beforeStart) c.inject(*gps);
    gps->start();
    if (!c.beforeStart) {
        ASSERT_TRUE(gps->waitForRun());
        ASSERT_TRUE(gps->waitForPairs(1));
        c.inject(*gps);
    }
    ASSERT_TRUE(waitForLog("satclk: Retry 1 of 10"));
    c.clear(*gps);
    const size_t runsBefore = c.beforeStart ? 0 : 1;
    ASSERT_TRUE(gps->waitForRun(runsBefore + 1));
    // No line of its own: the receiver's line for a refused SBAS step.
    EXPECT_TRUE(waitForLog(c.line != nullptr ? std::string(c.line) : sbasRefusalLine(gps->receiver())));
    EXPECT_GE(logCount("satclk: RESTART"), 1u);
    EXPECT_EQ(logCount("Fatal"), 0u);
    EXPECT_EQ(logCount("satclk: FATALERROR"), 0u);
    EXPECT_GE(gps->qualityCount(kFailed), 1u);
    EXPECT_GE(logCount("satclk: CLEAN"), 2u);
    const size_t pairsNow = gps->pairs().size();
    ASSERT_TRUE(gps->waitForPairs(pairsNow + 2));
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));

    // A restart after RUN counts from 1 again.
    testsupport::clearLogs();
    gps->board().setBoardRequestFails(gpsboard::BoardRequest::PpsTimestamp, true);
    ASSERT_TRUE(waitForLog("satclk: Retry 1 of 10"));
    gps->board().setBoardRequestFails(gpsboard::BoardRequest::PpsTimestamp, false);
    ASSERT_TRUE(gps->waitForRun(runsBefore + 2));
    EXPECT_EQ(logCount("satclk: Retry 1 of 10"), 1u);
    EXPECT_EQ(logCount("satclk: Retry 2 of 10"), 0u);
    EXPECT_TRUE(gps->running());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RestartableFault,
    ::testing::Values(
        RestartCase{"NakOfSbas", true, [](Instance& g) { refuseSbasOff(g.receiver()); },
                    [](Instance& g) { g.receiver().clearNaks(); }, nullptr},
        RestartCase{"PpsRequestEio", false,
                    [](Instance& g) { g.board().setBoardRequestFails(gpsboard::BoardRequest::PpsTimestamp, true); },
                    [](Instance& g) { g.board().setBoardRequestFails(gpsboard::BoardRequest::PpsTimestamp, false); },
                    "satclk: Error 5 while getting the ptp timestamp"},
        RestartCase{"AntennaRequestEio", false,
                    [](Instance& g) { g.board().setBoardRequestFails(gpsboard::BoardRequest::AntennaStatus, true); },
                    [](Instance& g) {
                        g.board().setBoardRequestFails(gpsboard::BoardRequest::AntennaStatus, false);
                    },
                    "satclk: Error 5 while getting GPS antenna connection status"},
        RestartCase{"ReceiverSilent", false, [](Instance& g) { g.receiver().silenceFor(6s); },
                    [](Instance&) {}, "satclk: GPS serial port not ready to read data"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunningFaults, HungUpSerialLineRestartsUntilTheRetriesRunOut) {
    const LinkDir links("satclk-hangup");
    ASSERT_FALSE(links.path().empty());
    gpsboard::SimulatedGpsBoardConfig config = defaultBoardConfig();
    config.receiver.linkDir = links.path();
    ADD_INSTANCE(gps, config);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(1));
    // A line that never comes back: every restart tries the path again.
    gps->receiver().hangUp(false);
    // Nine pauses between the restarts, about two and a half minutes.
    ASSERT_TRUE(waitForLog("satclk: Reached max retry attempts. Stopping protocol.", 1, kSanitized ? 300s : 240s));
    ASSERT_TRUE(waitForLog("satclk: STOP"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !gps->running(); }, 5s));
    EXPECT_EQ(logCount("satclk: Retry 10 of 10"), 1u);
    EXPECT_EQ(logCount("satclk: RESTART"), 10u);
    EXPECT_EQ(gps->qualityCount(kFailed), 10u);
    EXPECT_EQ(logCount("Fatal"), 0u);
    EXPECT_GE(logCount("satclk: Cannot open GPS serial port " + links.path() +
                       "/ttyGPS0: No such file or directory"),
              9u);
    const auto blocked = gps->stop();
    EXPECT_LT(blocked, 1s) << "the run had ended";
}

struct DamagedFile {
    const char* name;
    const char* content;
    const char* fatalLine;  // start of the one fatal line
};

class DamagedPositionFile : public ScenarioTest, public ::testing::WithParamInterface<DamagedFile> {};

TEST_P(DamagedPositionFile, IsOneFatalErrorAndTheRunStops) {
    ADD_INSTANCE(gps);
    writePositionFile(GetParam().content);
    ASSERT_TRUE(gps->initialize(stationarySettings()));
    gps->start();
    ASSERT_TRUE(waitForLog("satclk: STOP"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !gps->running(); }, 5s));
    EXPECT_EQ(logCount(GetParam().fatalLine), 1u);
    EXPECT_EQ(logCount("satclk: Fatal"), 1u);
    EXPECT_EQ(logCount("satclk: FATALERROR"), 1u);
    EXPECT_EQ(logCount("satclk: initializeGpsReceiver thread throws error"), 1u);
    EXPECT_EQ(logCount("satclk: RESTART"), 0u);
    EXPECT_EQ(logCount("satclk: Starting self-survey"), 0u);
    EXPECT_EQ(gps->qualityCount(kFailed), 1u);
    EXPECT_EQ(gps->qualityCount(kStarted), 0u);
    EXPECT_TRUE(gps->pairs().empty());
    // The order the host sees: the fatal line, then the state lines.
    const auto texts = testsupport::logTexts();
    size_t fatal = texts.size(), state = texts.size(), stop = texts.size();
    for (size_t i = 0; i < texts.size(); ++i) {
        if (texts[i].rfind(GetParam().fatalLine, 0) == 0) fatal = i;
        if (texts[i] == "satclk: FATALERROR") state = i;
        if (texts[i] == "satclk: STOP") stop = i;
    }
    EXPECT_LT(fatal, state);
    EXPECT_LT(state, stop);
    EXPECT_EQ(readWholeFile(positionFilePath()), GetParam().content) << "left for the operator";
    gps->stop();
}

INSTANTIATE_TEST_SUITE_P(Contents, DamagedPositionFile,
                         ::testing::Values(
                             DamagedFile{"NotJson", "{\"meanX\": 12, \"meanY\": ", "satclk: Fatal protocol error -52005 "},
                             DamagedFile{"Blanks", "  \n ", "satclk: Fatal protocol error -52005 "},
                             DamagedFile{"StringMember", "{\"meanX\": \"12\", \"meanY\": 1, \"meanZ\": 2}",
                                         "satclk: Fatal protocol error -52004 "},
                             // The numeric cast's own error, a standard exception.
                             DamagedFile{"OutOfRange", "{\"meanX\": 2147483648, \"meanY\": 1, \"meanZ\": 2}",
                                         "satclk: Fatal error in main protocol loop: bad numeric conversion: "
                                         "positive overflow"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Damage in the byte stream: decoding picks up again and the pairs go on.
struct StreamCase {
    const char* name;
    std::function<void(gpsboard::SimReceiver&)> damage;
    std::function<void(gpsboard::SimReceiver&)> repair;
};

class DamagedStream : public ScenarioTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(DamagedStream, DecodingResumesAndPairsContinue) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(2));
    const uint64_t framesBefore = gps->receiver().framesSent();
    GetParam().damage(gps->receiver());
    ASSERT_TRUE(testsupport::waitUntil([&] { return gps->receiver().framesSent() > framesBefore + 20; },
                                       kEventTimeout));
    const size_t pairsDuring = gps->pairs().size();
    ASSERT_TRUE(gps->waitForPairs(pairsDuring + 3));
    GetParam().repair(gps->receiver());
    const size_t pairsAfter = gps->pairs().size();
    ASSERT_TRUE(gps->waitForPairs(pairsAfter + 2));
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
    EXPECT_TRUE(gps->running());
    EXPECT_EQ(logCount("satclk: RESTART"), 0u);
    EXPECT_EQ(logCount("Fatal"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedStream,
    ::testing::Values(StreamCase{"GarbageBetweenFrames", [](gpsboard::SimReceiver& r) { r.setGarbageBetweenFrames(40); },
                                 [](gpsboard::SimReceiver& r) { r.setGarbageBetweenFrames(0); }},
                      StreamCase{"BadChecksums", [](gpsboard::SimReceiver& r) { r.corruptNextChecksums(12); },
                                 [](gpsboard::SimReceiver&) {}},
                      // A header declaring 65520 bytes, more than any receiver
                      // sends, among frames with long gaps of noise: on a
                      // paced line (38400 baud) as much as it carries beside
                      // the six frames a second, not more.
                      StreamCase{"HugeDeclaredLength",
                                 [](gpsboard::SimReceiver& r) {
                                     r.sendHugeLengthFrame();
                                     r.setGarbageBetweenFrames(defaultBoardConfig().receiver.pacedLine ? 300 : 1500);
                                 },
                                 [](gpsboard::SimReceiver& r) { r.setGarbageBetweenFrames(0); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scenario
