// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "testsupport/syslog_capture.h"
#include "testsupport/wait_until.h"

namespace kb7731 {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPoolTest, IdlePoolCallsStopHookOnceAndReturns) {
    std::atomic<int> hookCalls{0};
    { ThreadPool pool(3, [&] { ++hookCalls; }); }
    EXPECT_EQ(hookCalls.load(), 1);
}

TEST(ThreadPoolTest, PostedTasksRunOnWorkerThreads) {
    std::atomic<int> ran{0};
    std::promise<std::thread::id> where;
    ThreadPool pool(2, [] {});
    pool.post([&] { where.set_value(std::this_thread::get_id()); });
    for (int i = 0; i < 10; ++i) pool.post([&] { ++ran; });
    auto id = where.get_future();
    ASSERT_EQ(id.wait_for(10s), std::future_status::ready);
    EXPECT_NE(id.get(), std::this_thread::get_id());
    EXPECT_TRUE(testsupport::waitUntil([&] { return ran.load() == 10; }, 10s));
}

TEST(ThreadPoolTest, TaskStillQueuedAtStopIsNeverRun) {
    std::atomic<bool> release{false};
    std::atomic<bool> blockerStarted{false};
    std::atomic<bool> queuedRan{false};
    {
        // One worker, busy until the stop hook releases it: the second task
        // is still queued when the queue is stopped.
        ThreadPool pool(1, [&] { release = true; });
        pool.post([&] {
            blockerStarted = true;
            while (!release.load()) std::this_thread::sleep_for(1ms);
        });
        pool.post([&] { queuedRan = true; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return blockerStarted.load(); }, 10s));
    }
    EXPECT_FALSE(queuedRan.load());
}

TEST(ThreadPoolTest, DestructorWaitsForLoopingTasksThatTheHookStops) {
    std::atomic<bool> stopFlag{false};
    std::atomic<int> running{0};
    std::atomic<int> returned{0};
    {
        ThreadPool pool(3, [&] { stopFlag = true; });
        for (int i = 0; i < 3; ++i) {
            pool.post([&] {
                ++running;
                while (!stopFlag.load()) std::this_thread::sleep_for(1ms);
                std::this_thread::sleep_for(20ms);
                ++returned;
            });
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return running.load() == 3; }, 10s));
    }
    EXPECT_EQ(returned.load(), 3);
}

TEST(ThreadPoolTest, FailingThreadCreationJoinsTheWorkersAlreadyStarted) {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    int calls = 0;
    auto starter = [&](std::function<void()> body) {
        if (++calls == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread([&, body] {
            ++started;
            body();
            ++finished;
        });
    };
    EXPECT_THROW(ThreadPool(3, [] {}, starter), std::system_error);
    // Both workers that did start have returned from the queue and been
    // joined before the constructor let the error go.
    EXPECT_EQ(started.load(), 2);
    EXPECT_EQ(finished.load(), 2);
}

TEST(ThreadPoolTest, EscapingExceptionIsLoggedAndTheWorkerKeepsServing) {
    testsupport::clearLogs();
    std::atomic<bool> later{false};
    ThreadPool pool(1, [] {});
    pool.post([] { throw std::runtime_error("boom"); });
    pool.post([&] { later = true; });
    EXPECT_TRUE(testsupport::waitUntil([&] { return later.load(); }, 10s));
    EXPECT_EQ(testsupport::countLogsContaining("satclk: Worker thread caught an unexpected exception: boom"), 1u);
}

}  // namespace
}  // namespace kb7731
