// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Makes the description buffer's allocation fail on demand for one scope.

#include <atomic>
#include <cstdlib>

#include "kyerr/buffer_allocation.h"

namespace kyerr_test {

class BufferAllocationFailure {
public:
    // The first `successes` allocations still succeed, the later ones fail.
    explicit BufferAllocationFailure(int successes = 0) {
        remaining().store(successes);
        previous_ = kyerr::detail::setBufferAllocator(&allocate);
    }
    ~BufferAllocationFailure() { kyerr::detail::setBufferAllocator(previous_); }
    BufferAllocationFailure(const BufferAllocationFailure&) = delete;
    BufferAllocationFailure& operator=(const BufferAllocationFailure&) = delete;

    static int attempts() { return attemptCount().load(); }

private:
    static std::atomic<int>& remaining() {
        static std::atomic<int> value{0};
        return value;
    }
    static std::atomic<int>& attemptCount() {
        static std::atomic<int> value{0};
        return value;
    }
    static void* allocate(size_t size) {
        ++attemptCount();
        if (remaining().fetch_sub(1) > 0) return std::malloc(size);
        return nullptr;
    }
    kyerr::detail::BufferAllocateFn previous_;
};

}  // namespace kyerr_test
