// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Stop and finalise at any moment of a run: the host thread is blocked only
// for a bounded time, and nothing of the run is left behind.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <variant>

#include "scenario_rig.h"

namespace scenario {
namespace {

struct StopCase {
    const char* name;
    int delayMs;  // after start; -1: once in RUN
    bool finalize;
};

// The state the run was in when the stop was seen, from its state lines.
std::string stateBeforeStop() {
    std::string state = "none";
    for (const auto& text : testsupport::logTexts()) {
        if (text == "satclk: STOP") break;
        if (text == "satclk: CLEAN") state = "CLEAN";
        if (text == "satclk: TRANSITIONING TO INITIALIZE") state = "INITIALIZE";
        if (text == "satclk: START" || text == "satclk: TRANSITIONING TO WAIT") state = "WAIT";
        if (text == "satclk: TRANSITIONING TO RUN") state = "RUN";
    }
    return state;
}

class StopAnyTime : public ScenarioTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopAnyTime, BlocksBrieflyAndLeavesNoThread) {
    const StopCase& c = GetParam();
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    const size_t threadsBefore = threadCount();
    const size_t fdsBefore = fdCount();
    gps->start();
    if (c.delayMs < 0) {
        ASSERT_TRUE(gps->waitForRun());
    } else {
        // Places the stop at a moment of the run; nothing is asserted on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
    }
    const auto blocked = c.finalize ? gps->finalize() : gps->stop();
    const double blockedMs = double(blocked.count()) / 1000.0;
    const std::string state = stateBeforeStop();
    recordFigure(std::string(c.finalize ? "finalize_" : "stop_") + c.name + "_" + state, blockedMs, "ms");
    // The protocol thread sees the stop at once; then the tasks' reaction: the correlation task's pause
    // (about 2 s) or a serial read (up to 5 s).
    EXPECT_LT(blocked, kSanitized ? 12s : 7s);
    EXPECT_EQ(logCount("satclk: STOP"), 1u);
    EXPECT_TRUE(threadCountSettlesAt(threadsBefore)) << threadCount() << " threads: one of the run outlived " << (c.finalize ? "finalize" : "stop");
    if (c.finalize) {
        EXPECT_EQ(*gps->slot(), nullptr);
        EXPECT_FALSE(gps->board().board().receiverEnabled()) << "finalise disables the receiver";
        EXPECT_EQ(fdCount(), fdsBefore - 3) << "board device, serial port and its stop signal closed";
    } else {
        EXPECT_FALSE(gps->running());
        EXPECT_EQ(fdCount(), fdsBefore);
        // The instance starts again after any stop.
        gps->start();
        ASSERT_TRUE(gps->waitForRun(c.delayMs < 0 ? 2 : 1));
        gps->stop();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, StopAnyTime,
    ::testing::Values(StopCase{"At0ms", 0, false}, StopCase{"At5ms", 5, false}, StopCase{"At50ms", 50, false},
                      StopCase{"At300ms", 300, false}, StopCase{"At1500ms", 1500, false},
                      StopCase{"InRun", -1, false}, StopCase{"FinalizeAt50ms", 50, true},
                      StopCase{"FinalizeAt1500ms", 1500, true}, StopCase{"FinalizeInRun", -1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A host that stops or finalises the instance from within one of its own
// service callbacks: the call is refused with its lines and returns, the run
// goes on, and a stop from the host's own thread afterwards ends it.
struct CallbackCase {
    const char* name;
    // The callback to act in: the first event of this kind for which this
    // returns true.
    std::function<bool(const hostservices::Event&)> matches;
};

class StopFromCallback : public ScenarioTest, public ::testing::WithParamInterface<CallbackCase> {};

TEST_P(StopFromCallback, IsRefusedAndTheRunGoesOn) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    std::mutex mutex;
    std::condition_variable done;
    bool acted = false, returned = false;
    hostservices::setEventListener([&](void* handle, const hostservices::Event& event) {
        if (handle != gps->slot()) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (acted || !GetParam().matches(event)) return;
            acted = true;
        }
        plugin().stop(gps->slot());
        plugin().finalize(gps->slot());
        std::lock_guard<std::mutex> lock(mutex);
        returned = true;
        done.notify_all();
    });
    gps->start();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, kRunTimeout, [&] { return returned; }))
            << (acted ? "the stop from within the callback did not return" : "the callback never came");
    }
    hostservices::setEventListener({});
    EXPECT_TRUE(waitForLog("satclk: Stop refused: called from within a host service callback of this TR"));
    EXPECT_EQ(logCount("satclk: Error while stopping TR: FAIL(-52005,"), 1u);
    EXPECT_EQ(logCount("satclk: Finalize refused: called from within a host service callback of this TR"), 1u);
    EXPECT_NE(*gps->slot(), nullptr) << "the slot must keep the object";
    EXPECT_EQ(logCount("satclk: STOP"), 0u);
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(1));
    const auto blocked = gps->stop();
    EXPECT_LT(blocked, kSanitized ? 12s : 7s);
    EXPECT_EQ(logCount("satclk: STOP"), 1u);
    EXPECT_FALSE(gps->running());
}

bool isPair(const hostservices::Event& e) {
    const auto* call = std::get_if<hostservices::AdjustCall>(&e);
    return call != nullptr && call->referenceTaiNs != 0;
}
bool isQuality(const hostservices::Event& e, const char* message) {
    const auto* report = std::get_if<hostservices::QualityReport>(&e);
    return report != nullptr && report->message == message;
}

INSTANTIATE_TEST_SUITE_P(
    Services, StopFromCallback,
    ::testing::Values(
        // On the host's own thread, inside kykelmtr_start.
        CallbackCase{"QualityDuringStart", [](const hostservices::Event& e) { return isQuality(e, "Starting TR"); }},
        // On the protocol thread, at the entry to RUN.
        CallbackCase{"QualityOnTheProtocolThread",
                     [](const hostservices::Event& e) { return isQuality(e, "Protocol started successfully"); }},
        // On the correlation task's worker.
        CallbackCase{"AdjustTimeOnAWorker", isPair},
        // On the metadata task's worker, once the run is up.
        CallbackCase{"MetadataOnAWorker",
                     [](const hostservices::Event& e) {
                         const auto* update = std::get_if<hostservices::MetadataUpdate>(&e);
                         return update != nullptr && update->json.find("\"lastSyncId\":\t1") != std::string::npos;
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// Stops at random moments of the correlation second, run after run: every
// pair the host got is exact and none is missing between the first and the
// last of a run. The services are called as the interface header promises:
// start's own calls on the host's thread, and none once stop has returned.
TEST_F(ScenarioTest, StopsAtRandomPhasesLoseOrSpoilNoPair) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    std::mutex mutex;
    bool stopped = true;
    size_t lateCalls = 0, startCallsElsewhere = 0, callsInRun = 0;
    std::thread::id hostThread = std::this_thread::get_id();
    hostservices::setEventListener([&](void* handle, const hostservices::Event&) {
        if (handle != gps->slot()) return;
        std::lock_guard<std::mutex> lock(mutex);
        if (stopped) ++lateCalls;
        // Withdrawal, "Starting TR" and the first document come from start.
        if (callsInRun++ < 3 && std::this_thread::get_id() != hostThread) ++startCallsElsewhere;
    });
    std::mt19937 random(14);
    std::uniform_int_distribution<int> phaseMs(0, 999);
    const int runs = kSanitized ? 3 : 5;
    for (int run = 0; run < runs; ++run) {
        gps->events().clear();
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopped = false;
            callsInRun = 0;
        }
        gps->start();
        ASSERT_TRUE(gps->waitForRun()) << "run " << run;
        ASSERT_TRUE(gps->waitForPairs(2)) << "run " << run;
        // Places the stop in the second; nothing is asserted on the delay.
        std::this_thread::sleep_for(std::chrono::milliseconds(phaseMs(random)));
        const auto blocked = gps->stop();
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
        }
        EXPECT_LT(blocked, kSanitized ? 12s : 7s) << "run " << run;
        const auto pairs = gps->pairs();
        EXPECT_TRUE(gps->pairsMatchTruth(pairs)) << "run " << run;
        for (size_t i = 1; i < pairs.size(); ++i) {
            const auto a = gps->board().truthForBoardTimestamp(pairs[i - 1].ppsTimestampTaiNs);
            const auto b = gps->board().truthForBoardTimestamp(pairs[i].ppsTimestampTaiNs);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(b->taiSecond, a->taiSecond + 1) << "run " << run << ": a second without its pair";
        }
    }
    hostservices::setEventListener({});
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(lateCalls, 0u) << "service calls after kykelmtr_stop returned";
    EXPECT_EQ(startCallsElsewhere, 0u) << "start's own service calls came from another thread";
}

}  // namespace
}  // namespace scenario
