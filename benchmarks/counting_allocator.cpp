// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Replacement allocation functions for the engine benchmark. Kept in their
// own file so that the compiler cannot pair an inlined new with free.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "counting_allocator.h"

// Counts the allocations made by the benchmark thread while counting is on;
// other threads (the board's FUSE loop, the receiver) are not counted.

namespace {
thread_local bool tCounting = false;
thread_local uint64_t tAllocations = 0;
thread_local uint64_t tBytes = 0;

inline void noteAllocation(size_t n) {
    if (tCounting) {
        ++tAllocations;
        tBytes += n;
    }
}
}  // namespace

namespace satclk_bench {
void setCounting(bool on) { tCounting = on; }
uint64_t countedAllocations() { return tAllocations; }
uint64_t countedBytes() { return tBytes; }
}  // namespace satclk_bench

#ifdef SATCLK_BENCH_COUNT_MALLOC
// cJSON and the C library allocate through malloc; a sanitizer build keeps
// its own malloc and counts operator new only.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
extern "C" void* malloc(size_t n) {
    noteAllocation(n);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
    noteAllocation(n * size);
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) {
    noteAllocation(n);
    return __libc_realloc(p, n);
}
extern "C" void free(void* p) { __libc_free(p); }
void* operator new(size_t n) {
    void* p = malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
#else
void* operator new(size_t n) {
    noteAllocation(n);
    void* p = malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
#endif
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return operator new(n, std::nothrow); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
