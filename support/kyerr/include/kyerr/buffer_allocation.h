// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The allocator behind defaultReallocate. Replaceable so that tests can make
// the description buffer's allocation fail on demand; production code never
// touches it.

#include <cstddef>

namespace kyerr::detail {

using BufferAllocateFn = void* (*)(size_t size);

// Installs fn (null restores malloc); returns the previous allocator.
BufferAllocateFn setBufferAllocator(BufferAllocateFn fn);

}  // namespace kyerr::detail
