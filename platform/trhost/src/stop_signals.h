// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// SIGINT and SIGTERM taken on a thread of their own. They are blocked in
// every thread started after this (the plug-in's among them) and waited for
// with sigwait, so that a signal never lands in a plug-in thread that is
// blocked where the signal cannot be acted on.

#include <pthread.h>

#include <atomic>
#include <functional>
#include <thread>

namespace trhost {

class StopSignals {
public:
    // Blocks the signals in the calling thread (and so in every thread it
    // starts later) and starts the waiting thread; onSignal runs on it.
    explicit StopSignals(std::function<void(int)> onSignal);
    // Ends the waiting thread.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    std::function<void(int)> onSignal_;
    // Set before the destructor wakes the waiter with a signal of the set
    // sent to that thread alone, to tell it apart from one a user sent.
    std::atomic<bool> ending_{false};
    std::thread waiter_;
};

}  // namespace trhost
