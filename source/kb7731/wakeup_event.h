// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// What the protocol thread sleeps on between two state actions: anything that
// can make the state machine move (a stop request, a task's error, a task's
// flag such as "receiver initialised") posts it. A post made while the thread
// is busy is kept, so it is never lost between a test and the wait.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kb7731 {

class WakeupEvent {
public:
    using Clock = std::chrono::steady_clock;

    void post() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            posted_ = true;
        }
        posted_cv_.notify_one();
    }
    // Sleeps until a post (consuming it) or the deadline; true on a post.
    bool waitUntil(Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool posted = posted_cv_.wait_until(lock, deadline, [this] { return posted_; });
        posted_ = false;
        return posted;
    }
    // Sleeps until a post, without a timeout.
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        posted_cv_.wait(lock, [this] { return posted_; });
        posted_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_cv_;
    bool posted_ = false;
};

// An atomic flag that posts a wakeup whenever it is set to true, so that the
// protocol thread moves on at once instead of finding it at a later tick.
// Reads and writes look like those of std::atomic<bool>.
class WakingFlag {
public:
    explicit WakingFlag(WakeupEvent& wakeup) : wakeup_(wakeup) {}
    WakingFlag(const WakingFlag&) = delete;
    WakingFlag& operator=(const WakingFlag&) = delete;

    bool load() const { return value_.load(); }
    operator bool() const { return value_.load(); }
    void store(bool value) {
        value_.store(value);
        if (value) wakeup_.post();
    }
    WakingFlag& operator=(bool value) {
        store(value);
        return *this;
    }

private:
    std::atomic<bool> value_{false};
    WakeupEvent& wakeup_;
};

}  // namespace kb7731
