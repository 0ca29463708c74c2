// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The protocol thread's state machine driven in-process against the FUSE
// board and the simulated receiver.

#include <syslog.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kyerr/exception.h"
#include "protocol_rig.h"

namespace enginetest {
namespace {

using kb7731::ProtocolState;

// Only whole lines equal to the text are counted, so "Retry 1 of 10" is not found inside a longer
// line. Messages with a variable tail are checked with countLogsContaining instead.
size_t count(const std::string& line) {
    const auto texts = testsupport::logTexts();
    return size_t(std::count(texts.begin(), texts.end(), line));
}

// The log capture is shared by the tests of the process. Without the clearing in SetUp, lines from
// an earlier test would upset the exact counts and let waitForLog return too early.
class ProtocolStateMachineTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::clearLogs(); }
};

TEST_F(ProtocolStateMachineTest, StartReachesRunAndReportsSuccess) {
    ProtocolRig rig;
    ENGINE_BRING_UP(rig);
    EXPECT_FALSE(rig.protocol->protocolIsRunning());
    rig.start();
    ASSERT_TRUE(rig.waitForState(kb7731::RUN));
    EXPECT_TRUE(rig.protocol->protocolIsRunning());
    // The state and the report are awaited separately, because reaching RUN does not by itself
    // show that the listener already has the success message.
    ASSERT_TRUE(rig.events().waitForQualityMessage("Protocol started successfully", 1, 10s));

    const auto reports = rig.events().qualityReports();
    // An assertion, not an expectation: entries 0 and 1 are read below and a shorter list would be
    // indexed out of range.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[0].message, "Starting TR");
    EXPECT_DOUBLE_EQ(reports[0].quality.instanceAccuracy, -2.0);
    EXPECT_EQ(reports[1].message, "Protocol started successfully");
    EXPECT_DOUBLE_EQ(reports[1].quality.instanceAccuracy, 1e-7);
    EXPECT_DOUBLE_EQ(reports[1].quality.fixedAccuracy1, 2.5e-8);
    EXPECT_DOUBLE_EQ(reports[1].quality.fixedAccuracy2, 1e-7);
    // Start withdrew the reference first.
    const auto adjusts = rig.events().adjustCalls();
    ASSERT_FALSE(adjusts.empty());
    EXPECT_EQ(adjusts[0].referenceTaiNs, 0u);
    EXPECT_EQ(adjusts[0].ppsTimestampTaiNs, 0u);

    const std::vector<std::string> expectedOrder = {
        "satclk: CLEAN", "satclk: TRANSITIONING TO INITIALIZE", "satclk: START", "satclk: TRANSITIONING TO WAIT",
        "satclk: TRANSITIONING TO RUN"};
    auto texts = testsupport::logTexts(LOG_INFO);
    auto at = texts.begin();
    // Each search begins where the last line was found, so the lines must appear in this order
    // while others may stand between them. Once a line is missing, the position stays at the end
    // and the lines after it fail as well.
    for (const auto& line : expectedOrder) {
        at = std::find(at, texts.end(), line);
        EXPECT_NE(at, texts.end()) << line;
    }
    rig.protocol->stop();
    // No wait is needed here: the state must already be END when stop returns.
    EXPECT_EQ(rig.protocol->currentState(), kb7731::END);
    EXPECT_FALSE(rig.protocol->protocolIsRunning());
}

TEST_F(ProtocolStateMachineTest, SilentReceiverRestartsTheRun) {
    ProtocolRig rig;
    ENGINE_BRING_UP(rig);
    rig.start();
    ASSERT_TRUE(rig.waitForState(kb7731::RUN));
    // Longer than the 5 s read wait of the reception task.
    rig.receiver().silenceFor(5500ms);
    ASSERT_TRUE(testsupport::waitForLog("satclk: Retry 1 of 10", 1, 20s));
    EXPECT_EQ(count("satclk: RESTART"), 1u);
    EXPECT_EQ(count("satclk: packetParserThread throws error"), 1u);
    // A silent receiver counts as a fault worth retrying, so the run restarts without passing
    // through the fatal path.
    EXPECT_EQ(testsupport::countLogsContaining("Fatal"), 0u);
    ASSERT_TRUE(rig.events().waitForQualityMessage("Protocol failed unexpectedly", 1, 5s));
    // The new run configures the receiver again and gets back to RUN.
    ASSERT_TRUE(rig.events().waitForQualityMessage("Protocol started successfully", 2, 30s));
    // CLEAN is logged once for each run, the first and the restarted one. A restart therefore
    // begins at the same state as a start.
    EXPECT_EQ(count("satclk: CLEAN"), 2u);
    rig.protocol->stop();
}

// Short pauses keep the ten restarts quick; the pauses keep their shape.
const kb7731::RestartPauses kQuickPauses{100ms, 400ms};

TEST_F(ProtocolStateMachineTest, TenRestartsInARowEndTheRun) {
    ProtocolRig rig;
    ENGINE_BRING_UP(rig);
    // Set before start so that the first restart already uses the short pauses. They double from
    // 100 ms to 200 ms and 400 ms, then stay at 400 ms.
    rig.protocol->restartPauses = kQuickPauses;
    rig.receiver().setNak(0x06, 0x16);  // SBAS off is refused: a communication fault
    rig.start();
    ASSERT_TRUE(testsupport::waitForLog("satclk: Reached max retry attempts. Stopping protocol.", 1, 120s));
    ASSERT_TRUE(rig.waitForState(kb7731::END, 10s));
    // No attempt gets as far as RUN, so the retry count is not reset and each number from 1 to 10
    // is logged once.
    for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(count("satclk: Retry " + std::to_string(i) + " of 10"), 1u) << i;
    }
    EXPECT_EQ(count("satclk: Retry 11 of 10"), 0u);
    // Ten errors go with nine restarts: the first start and each restart fail once, and the tenth
    // failure ends the run.
    EXPECT_EQ(count("satclk: initializeGpsReceiver thread throws error"), 10u);
    EXPECT_EQ(count("satclk: cfgMsg Nak received. Error."), 10u);
    EXPECT_EQ(count("satclk: STOP"), 1u);
    EXPECT_EQ(testsupport::countLogsContaining("Fatal"), 0u);
    // A growing pause before each of the nine restarts that follow; none
    // after the tenth, which ends the run.
    std::vector<std::string> pauses;
    for (const auto& text : testsupport::logTexts(LOG_INFO)) {
        // Searching backwards from position 0 tests for a prefix. The prefix is 22 characters
        // long, so the rest is just the pause, such as "0.1 s".
        if (text.rfind("satclk: Restarting in ", 0) == 0) pauses.push_back(text.substr(22));
    }
    EXPECT_EQ(pauses, (std::vector<std::string>{"0.1 s", "0.2 s", "0.4 s", "0.4 s", "0.4 s", "0.4 s", "0.4 s",
                                                "0.4 s", "0.4 s"}));
    // The position masks never went out: the sequence ended at the NAK.
    for (const auto& command : rig.receiver().receivedCommands()) {
        EXPECT_FALSE(command.cls == 0x06 && command.id == 0x24);
    }
    EXPECT_FALSE(rig.protocol->protocolIsRunning());
    rig.protocol->stop();  // joins the ended thread at once
}

TEST_F(ProtocolStateMachineTest, RestartAfterRunCountsFromOneAgain) {
    ProtocolRig rig;
    ENGINE_BRING_UP(rig);
    rig.receiver().setNak(0x06, 0x16);
    rig.start();
    // The default pauses apply here: the second is 2 s, which leaves time to clear the NAK before
    // the receiver is configured again.
    ASSERT_TRUE(testsupport::waitForLog("satclk: Retry 2 of 10", 1, 60s));
    rig.receiver().clearNaks();
    ASSERT_TRUE(rig.events().waitForQualityMessage("Protocol started successfully", 1, 60s));
    ASSERT_TRUE(rig.waitForState(kb7731::RUN));
    // A board that fails the PPS request: the correlation task raises a
    // communication fault.
    rig.board().setRequestFails(gpsboard::BoardRequest::PpsTimestamp, true);
    ASSERT_TRUE(testsupport::waitForLog("satclk: correlateGpsTimestamp thread throws error", 1, 20s));
    rig.board().setRequestFails(gpsboard::BoardRequest::PpsTimestamp, false);
    ASSERT_TRUE(rig.events().waitForQualityMessage("Protocol started successfully", 2, 60s));
    // The first "Retry 1" comes from the refused configuration, the second from the board fault
    // after RUN. A count carried over from the two earlier failures would have logged "Retry 3" at
    // the board fault.
    EXPECT_GE(count("satclk: Retry 1 of 10"), 2u);
    EXPECT_EQ(count("satclk: Retry 3 of 10"), 0u);
    rig.protocol->stop();
}

TEST_F(ProtocolStateMachineTest, OtherErrorIsFatalAndEndsTheRun) {
    // A stored position that is not JSON: the load raises a JSON error.
    writePositionFile("{ this is not json");
    RigOptions options;
    // With mobile mode and recalculation both off, the run depends on the stored position and so
    // loads the broken file.
    options.mobileMode = false;
    options.recalculatePosition = false;
    ProtocolRig rig(options);
    ENGINE_BRING_UP(rig);
    rig.start();
    ASSERT_TRUE(rig.waitForState(kb7731::END, 60s));
    EXPECT_EQ(count("satclk: initializeGpsReceiver thread throws error"), 1u);
    // Matched as a part of the line, because the error's own JSON text follows the opening brace.
    EXPECT_EQ(testsupport::countLogsContaining("satclk: Fatal protocol error -52005 in main protocol loop: {"), 1u);
    EXPECT_EQ(count("satclk: FATALERROR"), 1u);
    EXPECT_EQ(count("satclk: STOP"), 1u);
    // An error that is not a communication fault gets no retry: the run goes through FATALERROR
    // and STOP to END after a single attempt.
    EXPECT_EQ(count("satclk: RESTART"), 0u);
    EXPECT_TRUE(rig.events().waitForQualityMessage("Protocol failed unexpectedly", 1, 5s));
    rig.protocol->stop();
    ::unlink(positionFilePath().c_str());
}

TEST(RestartPausesTest, DoubleFromTheFirstUpToTheLongest) {
    const kb7731::RestartPauses pauses;  // as a run uses them
    const std::vector<int64_t> expectedMs = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000, 30000};
    // Restarts are numbered from one, hence the index one lower. The fifth pause is 16000 ms;
    // doubling again would give 32000 ms, which the limit cuts to 30000 ms.
    for (uint32_t restart = 1; restart <= expectedMs.size(); ++restart) {
        EXPECT_EQ(pauses.before(restart).count(), expectedMs[restart - 1]) << restart;
    }
    // Together they outlast a fault of a minute, then one of two.
    int64_t sum = 0;
    // The first six pauses add up to 1 + 2 + 4 + 8 + 16 + 30 = 61 s, just over the minute.
    for (uint32_t restart = 1; restart <= 6; ++restart) sum += pauses.before(restart).count();
    EXPECT_GT(sum, 60000);
    // Doubling 999 times would overflow any integer type, so the limit must also hold for a
    // restart number far beyond those a run reaches.
    EXPECT_EQ(pauses.before(1000).count(), 30000);
}

TEST_F(ProtocolStateMachineTest, StopEndsARestartPauseAtOnce) {
    ProtocolRig rig;
    ENGINE_BRING_UP(rig);
    // Both values are ten minutes, so the very first pause is far longer than the 30 s allowed for
    // the stop below.
    rig.protocol->restartPauses = {std::chrono::minutes(10), std::chrono::minutes(10)};
    rig.receiver().setNak(0x06, 0x16);
    rig.start();
    ASSERT_TRUE(testsupport::waitForLog("satclk: Restarting in 600.0 s", 1, 60s));
    const auto t0 = std::chrono::steady_clock::now();
    rig.protocol->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s) << "the stop waited out the pause";
    EXPECT_EQ(rig.protocol->currentState(), kb7731::END);
    // A single CLEAN shows that the interrupted pause did not go on to begin another run.
    EXPECT_EQ(count("satclk: CLEAN"), 1u);
    EXPECT_EQ(count("satclk: STOP"), 1u);
}

// A task's error is acted on while the protocol sleeps between actions: the
// run restarts although nothing else happens.
TEST_F(ProtocolStateMachineTest, TaskErrorInRunIsActedOnAtOnce) {
    ProtocolRig rig;
    ENGINE_BRING_UP(rig);
    rig.start();
    ASSERT_TRUE(rig.waitForState(kb7731::RUN));
    // Clears the lines of the start-up, so the counts below cover only what follows the injected
    // error.
    testsupport::clearLogs();
    try {
        KYERR_RAISE_SYNC(kyhpxerr_osFault, {{"func", "test"}});
    } catch (...) {
        // The exception can be captured only while it is being handled, so it is stored from
        // inside the handler. The test thread thereby leaves an error in the slot as a task would.
        rig.protocol->metadataError.store(std::current_exception());
    }
    // This error is of the fatal kind: the run ends in END by itself, before stop is called.
    ASSERT_TRUE(testsupport::waitForLog("satclk: FATALERROR", 1, 10s));
    ASSERT_TRUE(rig.waitForState(kb7731::END, 30s));
    EXPECT_EQ(testsupport::countLogsContaining("satclk: Fatal protocol error -52008 in main protocol loop: {"), 1u);
    EXPECT_EQ(count("satclk: STOP"), 1u);
    rig.protocol->stop();
}

// One state to stop in; the name becomes the last part of the test's name, so it must be unique
// and made of letters, digits or underscores.
struct StopCase {
    const char* name;
    ProtocolState stopIn;
};

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class StopTest : public ProtocolStateMachineTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, StopEndsTheRunWithThePoolJoined) {
    const size_t threadsBefore = threadCount();
    ProtocolRig rig;
    ENGINE_BRING_UP(rig);
    // Counted after bring-up and before start, so threads belonging to the rig itself are in the
    // baseline and only those created by start must be gone after stop.
    const size_t threadsWithRig = threadCount();
    // Without the antenna the correlation task takes no TIM-TP: WAIT holds.
    if (GetParam().stopIn == kb7731::WAIT) rig.timeline().setAntennaConnected(false);
    rig.start();
    ASSERT_TRUE(rig.waitForState(GetParam().stopIn));
    rig.protocol->stop();
    EXPECT_EQ(rig.protocol->currentState(), kb7731::END);
    EXPECT_EQ(count("satclk: STOP"), 1u);
    // Protocol thread and the three workers are gone.
    EXPECT_EQ(threadCount(), threadsWithRig);
    (void)threadsBefore;
}

INSTANTIATE_TEST_SUITE_P(States, StopTest,
                         ::testing::Values(StopCase{"Initialize", kb7731::INITIALIZE}, StopCase{"Wait", kb7731::WAIT},
                                           StopCase{"Run", kb7731::RUN}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(ProtocolStateMachineTest, StartWhileRunningIsRefusedAndLeavesTheRunAlone) {
    ProtocolRig rig;
    ENGINE_BRING_UP(rig);
    rig.start();
    ASSERT_TRUE(rig.waitForState(kb7731::RUN));
    // Zero stays in place if start does not throw, and the comparison with the expected code then
    // fails.
    int32_t code = 0;
    std::string text;
    try {
        rig.start();
    } catch (const kyerr::Exception& e) {
        code = e.code();
        text = e.what();
    }
    EXPECT_EQ(code, kyerr::kyhpxerr_invalidParameter);
    EXPECT_NE(text.find("\"kysync_debug\":{\"func\":\"start\"}"), std::string::npos) << text;
    EXPECT_TRUE(rig.protocol->protocolIsRunning());
    // Still one CLEAN: the refused start neither restarted the run nor began a second one beside
    // it.
    EXPECT_EQ(count("satclk: CLEAN"), 1u);
    rig.protocol->stop();
}

TEST_F(ProtocolStateMachineTest, StartAfterTheRunEndedByItselfStartsAfresh) {
    ProtocolRig rig;
    ENGINE_BRING_UP(rig);
    rig.protocol->restartPauses = kQuickPauses;
    rig.receiver().setNak(0x06, 0x16);
    rig.start();
    ASSERT_TRUE(rig.waitForState(kb7731::END, 120s));
    // Without this the second run would be refused in the same way and use up its retries too.
    rig.receiver().clearNaks();
    rig.start();  // no stop in between: the ended thread is joined
    ASSERT_TRUE(rig.waitForState(kb7731::RUN));
    rig.protocol->stop();
}

TEST_F(ProtocolStateMachineTest, TwoInstancesRunAtOnce) {
    ProtocolRig first;
    ProtocolRig second;
    ENGINE_BRING_UP(first);
    ENGINE_BRING_UP(second);
    first.start();
    second.start();
    ASSERT_TRUE(first.waitForState(kb7731::RUN));
    ASSERT_TRUE(second.waitForState(kb7731::RUN));
    // The first call is the withdrawal with zero stamps, so three calls give at least two real
    // stamps to check for each instance.
    ASSERT_TRUE(first.events().waitForAdjustCalls(3, 10s));
    ASSERT_TRUE(second.events().waitForAdjustCalls(3, 10s));
    // Each instance reports under its own handle with its own board's stamps.
    for (auto* rig : {&first, &second}) {
        const auto calls = rig->events().adjustCalls();
        // Begins at 1 to skip that withdrawal, whose zero stamp belongs to no pulse of the
        // timeline.
        for (size_t i = 1; i < calls.size(); ++i) {
            EXPECT_TRUE(rig->timeline().truthForBoardTimestamp(calls[i].ppsTimestampTaiNs).has_value());
        }
    }
    first.protocol->stop();
    // Stopping one instance must not end the other, which would happen if they shared their
    // threads or their state.
    EXPECT_TRUE(second.protocol->protocolIsRunning());
    second.protocol->stop();
}

}  // namespace
}  // namespace enginetest
