// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// A host that misuses the entry points: a start from within one of its own
// service callbacks, and start, stop and finalise of one instance from two
// host threads at once. Each call that cannot be served is refused with a
// status and a line; the host is never ended and nothing races.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <variant>

#include "scenario_rig.h"

namespace scenario {
namespace {

bool isQuality(const hostservices::Event& e, const char* message) {
    const auto* report = std::get_if<hostservices::QualityReport>(&e);
    return report != nullptr && report->message == message;
}
bool isPair(const hostservices::Event& e) {
    const auto* call = std::get_if<hostservices::AdjustCall>(&e);
    return call != nullptr && call->referenceTaiNs != 0;
}

struct CallbackCase {
    const char* name;
    std::function<bool(const hostservices::Event&)> matches;
};

class StartFromCallback : public ScenarioTest, public ::testing::WithParamInterface<CallbackCase> {};

// The start inside start's own callback used to launch a second protocol
// thread onto the first: std::terminate.
TEST_P(StartFromCallback, IsRefusedWithAStatusAndALine) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    std::mutex mutex;
    std::condition_variable done;
    bool acted = false, returned = false;
    int32_t code = 0;
    hostservices::setEventListener([&](void* handle, const hostservices::Event& event) {
        if (handle != gps->slot()) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (acted || !GetParam().matches(event)) return;
            acted = true;
        }
        hostservices::HostStatus status;
        plugin().start(gps->slot(), status.record());
        std::lock_guard<std::mutex> lock(mutex);
        code = status.code();
        returned = true;
        done.notify_all();
    });
    gps->start();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, kRunTimeout, [&] { return returned; }))
            << (acted ? "the start from within the callback did not return" : "the callback never came");
    }
    hostservices::setEventListener({});
    EXPECT_EQ(code, -52005);
    EXPECT_EQ(logCount("satclk: Start refused: called from within a host service callback of this TR"), 1u);
    EXPECT_EQ(logCount("satclk: Error while starting TR: FAIL(-52005,"), 1u);
    // One run, the one the host started from its own thread.
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(1));
    EXPECT_EQ(logCount("satclk: CLEAN"), 1u);
    EXPECT_EQ(gps->qualityCount("Starting TR"), 1u);
    gps->stop();
    EXPECT_EQ(logCount("satclk: STOP"), 1u);
    EXPECT_FALSE(gps->running());
}

INSTANTIATE_TEST_SUITE_P(
    Services, StartFromCallback,
    ::testing::Values(
        CallbackCase{"QualityDuringStart", [](const hostservices::Event& e) { return isQuality(e, "Starting TR"); }},
        CallbackCase{"QualityOnTheProtocolThread",
                     [](const hostservices::Event& e) { return isQuality(e, "Protocol started successfully"); }},
        CallbackCase{"AdjustTimeOnAWorker", isPair}),
    [](const auto& info) { return std::string(info.param.name); });

// A second start that comes before the run's own thread has begun finds the
// first run's thread joinable: it must see a live run and refuse, not take
// the new thread for the ended one and wait for it for ever (a host hung in
// its start). The window is the new thread's first steps, so the test asks
// often; on a host that hangs here ctest's timeout ends it.
TEST_F(ScenarioTest, StartAgainRightAfterAStartIsRefusedWhileTheRunBegins) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    const int rounds = kSanitized ? 10 : 40;
    for (int i = 0; i < rounds; ++i) {
        hostservices::HostStatus first, second;
        plugin().start(gps->slot(), first.record());
        plugin().start(gps->slot(), second.record());
        ASSERT_EQ(first.code(), 0) << "round " << i;
        ASSERT_EQ(second.code(), -52005) << "round " << i;
        plugin().stop(gps->slot());
        ASSERT_FALSE(gps->running()) << "round " << i;
    }
    EXPECT_EQ(logCount("satclk: Error while starting TR: FAIL(-52005,"), size_t(rounds));
    EXPECT_EQ(logCount("satclk: STOP"), size_t(rounds));
}

// Two host threads drive one instance at once, each start, stop, start,
// stop..., then both finalise it. Every call either does its work or is
// refused with its line; exactly one finalise destroys the object; no thread
// of the plug-in is left. Under TSan this is the race check.
TEST_F(ScenarioTest, TwoHostThreadsStartStopAndFinaliseOneInstance) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    const size_t threadsBefore = threadCount();
    const int rounds = kSanitized ? 6 : 12;
    std::atomic<int> started{0}, startRefused{0}, otherCodes{0};
    std::atomic<bool> go{false};
    auto host = [&](unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> pauseMs(0, 40);
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < rounds; ++i) {
            hostservices::HostStatus status;
            plugin().start(gps->slot(), status.record());
            if (status.code() == 0) {
                ++started;
            } else if (status.code() == -52005) {
                ++startRefused;
            } else {
                ++otherCodes;
            }
            // Spreads the calls over the phases of a start; not asserted on.
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));
            plugin().stop(gps->slot());
        }
        plugin().finalize(gps->slot());
    };
    std::thread first(host, 1), second(host, 2);
    go = true;
    first.join();
    second.join();

    EXPECT_EQ(otherCodes.load(), 0);
    EXPECT_EQ(started.load() + startRefused.load(), 2 * rounds);
    EXPECT_GE(started.load(), 1);
    EXPECT_EQ(*gps->slot(), nullptr) << "one of the finalise calls destroys the object";
    // Each refusal has its line; a start that found a live run refuses as
    // before, so the refusal lines may be fewer than the refused starts.
    const size_t busyLines = logCount("is in progress on another thread");
    EXPECT_LE(logCount("satclk: Start refused: a start, stop or finalize of this TR is in progress on another "
                       "thread"),
              size_t(startRefused.load()));
    // A start after the other thread's finalise finds the slot empty: that
    // refusal has the empty slot's line instead.
    EXPECT_EQ(logCount("satclk: Error while starting TR: FAIL(-52005,") +
                  logCount("satclk: NULL client data returned from kelm while starting TR"),
              size_t(startRefused.load()));
    recordFigure("lifecycle_calls_refused", double(busyLines), "calls");
    // Every run that began ended before its finalise returned.
    EXPECT_EQ(logCount("satclk: STOP"), size_t(started.load()));
    EXPECT_TRUE(threadCountSettlesAt(threadsBefore)) << threadCount() << " threads";
}

// Finalise racing a start: whichever comes second is refused (or finds the
// slot empty); nothing is used after it was freed.
TEST_F(ScenarioTest, FinaliseDuringAStartOnAnotherThreadIsRefusedOrComesAfter) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    std::mutex mutex;
    std::condition_variable cv;
    bool inStart = false, finalised = false;
    // The start is held inside its first service call until the finalise
    // from the other thread has returned.
    hostservices::setEventListener([&](void* handle, const hostservices::Event& event) {
        if (handle != gps->slot() || !isQuality(event, "Starting TR")) return;
        std::unique_lock<std::mutex> lock(mutex);
        inStart = true;
        cv.notify_all();
        cv.wait_for(lock, kEventTimeout, [&] { return finalised; });
    });
    std::thread other([&] {
        {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait_for(lock, kEventTimeout, [&] { return inStart; });
        }
        plugin().finalize(gps->slot());
        std::lock_guard<std::mutex> lock(mutex);
        finalised = true;
        cv.notify_all();
    });
    gps->start();
    other.join();
    hostservices::setEventListener({});
    EXPECT_TRUE(inStart);
    EXPECT_EQ(logCount("satclk: Finalize refused: a start, stop or finalize of this TR is in progress on another "
                       "thread"),
              1u);
    ASSERT_NE(*gps->slot(), nullptr) << "the refused finalise leaves the object";
    ASSERT_TRUE(gps->waitForRun());
    gps->finalize();
    EXPECT_EQ(*gps->slot(), nullptr);
}

// The running test asked on one host thread while another finalises the
// instance: it answers from the object or not at all, never from freed
// memory (ASan sees a read of the freed object).
TEST_F(ScenarioTest, RunningTestDuringAFinaliseOnAnotherThread) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    std::atomic<bool> finalised{false};
    std::atomic<size_t> answers{0};
    std::thread asker([&] {
        while (!finalised.load()) {
            (void)plugin().protocolIsRunning(gps->slot());
            ++answers;
        }
    });
    gps->finalize();
    finalised = true;
    asker.join();
    EXPECT_EQ(*gps->slot(), nullptr);
    EXPECT_FALSE(gps->running());
    EXPECT_GT(answers.load(), 0u);
    recordFigure("running_answers_during_finalise", double(answers.load()), "calls");
}

}  // namespace
}  // namespace scenario
