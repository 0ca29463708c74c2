// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// A receiver that never speaks: ten restarts in a row, then the run stops by
// itself. Slow by nature: each restart waits out a 5 s serial read, and the
// pauses between the restarts add about two and a half minutes.

#include "scenario_rig.h"

namespace scenario {
namespace {

using SilentReceiver = ScenarioTest;

TEST_F(SilentReceiver, TenRestartsInARowThenTheProtocolStops) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    gps->receiver().silenceFor(std::chrono::minutes(10));
    gps->start();
    ASSERT_TRUE(waitForLog("satclk: Reached max retry attempts. Stopping protocol.", 1, kSanitized ? 480s : 360s));
    ASSERT_TRUE(waitForLog("satclk: STOP"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !gps->running(); }, 5s));
    for (int retry = 1; retry <= 10; ++retry) {
        EXPECT_EQ(logCount("satclk: Retry " + std::to_string(retry) + " of 10"), 1u) << retry;
    }
    EXPECT_EQ(logCount("satclk: RESTART"), 10u);
    EXPECT_EQ(logCount("satclk: CLEAN"), 10u);
    EXPECT_EQ(logCount("satclk: GPS serial port not ready to read data"), 10u);
    EXPECT_EQ(gps->qualityCount("Protocol failed unexpectedly"), 10u);
    EXPECT_EQ(gps->qualityCount("Protocol started successfully"), 0u);
    EXPECT_TRUE(gps->pairs().empty());
    EXPECT_EQ(logCount("Fatal"), 0u);
    // The lines come in this order at the end.
    const auto texts = testsupport::logTexts();
    std::vector<std::string> tail;
    for (const auto& t : texts) {
        if (t == "satclk: Retry 10 of 10" || t == "satclk: Reached max retry attempts. Stopping protocol." ||
            t == "satclk: STOP")
            tail.push_back(t);
    }
    EXPECT_EQ(tail, (std::vector<std::string>{"satclk: Retry 10 of 10",
                                              "satclk: Reached max retry attempts. Stopping protocol.",
                                              "satclk: STOP"}));
    recordFigure("ten_restarts_until_stop", double(gps->sinceStart().count()), "ms");
    const auto blocked = gps->stop();
    EXPECT_LT(blocked, 1s) << "the run had ended";

    // The host may start it again; once the receiver speaks, it runs.
    gps->receiver().silenceFor(0ms);
    testsupport::clearLogs();
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
}

}  // namespace
}  // namespace scenario
