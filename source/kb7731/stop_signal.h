// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// A flag that sleepers can wait on: raising it ends every wait at once, so a
// task that pauses between cycles still sees a stop request within
// microseconds rather than at its next wake-up.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kb7731 {

class StopSignal {
public:
    void raise() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            raised_ = true;
        }
        changed_.notify_all();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        raised_ = false;
    }
    bool raised() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return raised_;
    }
    // Sleeps until the deadline or the raise; true when raised.
    template <typename Clock, typename Duration>
    bool waitUntil(const std::chrono::time_point<Clock, Duration>& deadline) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_until(lock, deadline, [this] { return raised_; });
    }
    template <typename Rep, typename Period>
    bool waitFor(const std::chrono::duration<Rep, Period>& timeout) const {
        return waitUntil(std::chrono::steady_clock::now() + timeout);
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool raised_ = false;
};

}  // namespace kb7731
