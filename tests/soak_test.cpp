// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Many start/stop cycles in one process, and a few full runs with a forced
// restart each: no descriptor, thread or memory is left behind.

#include <algorithm>
#include <cstdio>

#include "scenario_rig.h"

namespace scenario {
namespace {

#ifdef SATCLK_SCENARIO_SANITIZED
constexpr int kQuickCycles = 60;
#else
constexpr int kQuickCycles = 200;
#endif
constexpr int kFullRuns = 3;
// initialise/finalise again every this many cycles: the descriptors and the
// object are made and released too.
constexpr int kReinitializeEvery = 25;

using Soak = ScenarioTest;

TEST_F(Soak, StartStopCyclesLeaveNothingBehind) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    // Metadata and event records grow with every call by design; the soak
    // measures the plug-in, so the host's record is dropped each cycle.
    EventRecorder::clear();

    const size_t fdsBase = fdCount();
    const size_t threadsBase = threadCount();
    long rssAfterWarmUp = 0;
    double maxStopMs = 0;
    std::vector<double> stopMs;

    for (int cycle = 0; cycle < kQuickCycles; ++cycle) {
        if (cycle > 0 && cycle % kReinitializeEvery == 0) {
            gps->finalize();
            ASSERT_TRUE(gps->initialize({}));
        }
        gps->start();
        // Vary the moment of the stop over the first states of a run.
        const int delays[] = {0, 0, 0, 1, 3, 10, 20};
        std::this_thread::sleep_for(std::chrono::milliseconds(delays[cycle % 7]));
        const double ms = double(gps->stop().count()) / 1000.0;
        stopMs.push_back(ms);
        maxStopMs = std::max(maxStopMs, ms);
        ASSERT_FALSE(gps->running());
        ASSERT_TRUE(threadCountSettlesAt(threadsBase)) << "cycle " << cycle << ": " << threadCount();
        ASSERT_EQ(fdCount(), fdsBase) << "cycle " << cycle;
        gps->events().clear();
        if (cycle == 9) rssAfterWarmUp = vmRssKb();
    }
    const long rssAfterQuick = vmRssKb();

    for (int run = 0; run < kFullRuns; ++run) {
        testsupport::clearLogs();
        gps->events().clear();
        gps->start();
        ASSERT_TRUE(gps->waitForRun()) << "run " << run;
        ASSERT_TRUE(gps->waitForPairs(1));
        gps->board().setBoardRequestFails(gpsboard::BoardRequest::PpsTimestamp, true);
        ASSERT_TRUE(waitForLog("satclk: Retry 1 of 10"));
        gps->board().setBoardRequestFails(gpsboard::BoardRequest::PpsTimestamp, false);
        ASSERT_TRUE(gps->waitForRun(2)) << "run " << run;
        ASSERT_TRUE(gps->waitForPairs(2));
        EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
        const double ms = double(gps->stop().count()) / 1000.0;
        maxStopMs = std::max(maxStopMs, ms);
        ASSERT_TRUE(threadCountSettlesAt(threadsBase)) << "run " << run << ": " << threadCount();
        ASSERT_EQ(fdCount(), fdsBase) << "run " << run;
    }
    gps->events().clear();
    testsupport::clearLogs();

    // A few more quick cycles: memory after them against after the warm-up.
    for (int cycle = 0; cycle < 20; ++cycle) {
        gps->start();
        gps->stop();
        gps->events().clear();
    }
    const long rssEnd = vmRssKb();
    std::sort(stopMs.begin(), stopMs.end());
    recordFigure("soak_quick_cycles", kQuickCycles, "cycles");
    recordFigure("soak_stop_median", stopMs[stopMs.size() / 2], "ms");
    recordFigure("soak_stop_max", maxStopMs, "ms");
    recordFigure("soak_rss_after_warmup", double(rssAfterWarmUp), "kB");
    recordFigure("soak_rss_after_quick_cycles", double(rssAfterQuick), "kB");
    recordFigure("soak_rss_end", double(rssEnd), "kB");
    recordFigure("soak_fds", double(fdsBase), "descriptors");
    recordFigure("soak_threads", double(threadsBase), "threads");
    // Each cycle allocates a pool, three threads' stacks and the metadata
    // text; none of it may pile up. The allowance covers allocator caching
    // (a sanitizer's quarantine holds freed blocks back by design).
    const long allowanceKb = kSanitized ? 65536 : 1536;
    EXPECT_LE(rssEnd - rssAfterWarmUp, allowanceKb);
    EXPECT_LT(maxStopMs, kSanitized ? 12000.0 : 7000.0);
}

}  // namespace
}  // namespace scenario
