// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "failing_new.h"

#include <atomic>
#include <cstddef>
#include <new>

namespace {
std::atomic<bool> failing{false};
std::atomic<int> remaining{0};
std::atomic<int> attempts{0};

// fetch_sub returns the value before the decrement: with remaining at 1, the first call passes and
// the next is refused. Attempts are counted even when no failure is active.
bool refuse() {
    ++attempts;
    return failing.load() && remaining.fetch_sub(1) <= 0;
}
}  // namespace

namespace kyhpx_test {
NothrowNewFailure::NothrowNewFailure(int successes) {
    // Stored before the flag, so an allocation that sees the flag also sees this count.
    remaining.store(successes);
    failing.store(true);
}
NothrowNewFailure::~NothrowNewFailure() { failing.store(false); }
int nothrowAttempts() { return attempts.load(); }
}  // namespace kyhpx_test

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (refuse()) return nullptr;
    // An exception leaving this noexcept function would end the process.
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (refuse()) return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}
