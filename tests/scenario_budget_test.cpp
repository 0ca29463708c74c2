// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// A receiver that emits its frames but ignores every command: each command
// gets 60 s of wall time for its acknowledgement, however often the reads
// return. Slow by nature: the budget itself is a minute.

#include "scenario_rig.h"

namespace scenario {
namespace {

using DeafReceiver = ScenarioTest;

TEST_F(DeafReceiver, EachCommandWaitsSixtySecondsForItsAcknowledgement) {
    // Frames must keep coming: a generation 9 or 10 receiver sends none from
    // the factory, so this one has a saved NAV-PVT.
    auto config = defaultBoardConfig();
    if (scenarioReceiverIsKeyValue()) config.receiver.savedMessages = {0x0107};
    ADD_INSTANCE(gps, config);
    ASSERT_TRUE(gps->initialize({}));
    gps->receiver().setIgnoreCommands(true);
    gps->start();
    ASSERT_TRUE(waitForLog("satclk: Setting message rate for NavPosllh."));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitForLog("satclk: No cfgMsg acknowledgement from the receiver. Timeout.", 1, 120s))
        << "counted in attempts, the budget lasts about 6000 reads of the receiver's output";
    const auto waited = std::chrono::steady_clock::now() - asked;
    recordFigure("acknowledgement_budget", double(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()),
                 "ms");
    EXPECT_GE(waited, 59s) << "the whole budget is waited for";
    // Frames kept coming all the while: neither silence nor the frame check.
    EXPECT_EQ(logCount("satclk: GPS serial port not ready to read data"), 0u);
    EXPECT_EQ(logCount("satclk: No valid UBX frame"), 0u);
    EXPECT_TRUE(waitForLog("satclk: RESTART"));
    EXPECT_EQ(gps->qualityCount("Protocol started successfully"), 0u);
    // The commands were written again and again, not once a minute.
    EXPECT_GT(gps->receiver().receivedCommands().size(), 30u);
    gps->receiver().setIgnoreCommands(false);
    ASSERT_TRUE(gps->waitForRun());
    gps->stop();
}

}  // namespace
}  // namespace scenario
