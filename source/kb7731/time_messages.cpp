// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "time_messages.h"

namespace kb7731 {

void TimeMessageQueue::push(const TimeMessage& message) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ == messages_.size()) {
            first_ = (first_ + 1) % messages_.size();
            --count_;
        }
        messages_[(first_ + count_) % messages_.size()] = message;
        ++count_;
    }
    pushed_.notify_all();
}

bool TimeMessageQueue::pop(TimeMessage& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0) return false;
    out = messages_[first_];
    first_ = (first_ + 1) % messages_.size();
    --count_;
    return true;
}

void TimeMessageQueue::waitForMessage(Clock::time_point deadline) const {
    std::unique_lock<std::mutex> lock(mutex_);
    pushed_.wait_until(lock, deadline, [&] { return count_ > 0 || interrupted_; });
}

void TimeMessageQueue::interrupt() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        interrupted_ = true;
    }
    pushed_.notify_all();
}

void TimeMessageQueue::publishLine(const LineFigures& figures) {
    std::lock_guard<std::mutex> lock(mutex_);
    line_ = figures;
}

LineFigures TimeMessageQueue::line() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return line_;
}

void TimeMessageQueue::setQuietCheck(Clock::time_point at) {
    std::lock_guard<std::mutex> lock(mutex_);
    quietCheck_ = at;
}

TimeMessageQueue::Clock::time_point TimeMessageQueue::quietCheck() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return quietCheck_;
}

void TimeMessageQueue::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    first_ = 0;
    count_ = 0;
    interrupted_ = false;
    line_ = LineFigures{};
    quietCheck_ = {};
}

}  // namespace kb7731
