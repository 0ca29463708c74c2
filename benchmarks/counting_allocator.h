// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Counts the allocations made by the calling thread while an instance of
// CountAllocations lives; other threads (the board's FUSE loop, the
// receiver) are not counted.

#include <cstdint>

namespace satclk_bench {

// The calling thread's totals, and switching its counting on and off.
void setCounting(bool on);
uint64_t countedAllocations();
uint64_t countedBytes();

class CountAllocations {
public:
    CountAllocations() : allocations0_(countedAllocations()), bytes0_(countedBytes()) { setCounting(true); }
    ~CountAllocations() { setCounting(false); }
    uint64_t allocations() const { return countedAllocations() - allocations0_; }
    uint64_t bytes() const { return countedBytes() - bytes0_; }

private:
    uint64_t allocations0_, bytes0_;
};

}  // namespace satclk_bench
