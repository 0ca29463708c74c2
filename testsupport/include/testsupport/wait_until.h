// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Polls a condition until it holds or a generous deadline passes. Tests wait
// for events with this instead of sleeping a fixed time.

#include <chrono>
#include <thread>

namespace testsupport {

template <typename Predicate>
bool waitUntil(Predicate&& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(30),
               std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace testsupport
