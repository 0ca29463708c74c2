// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Shared by the fuzz targets: an invariant check that stops the run with a
// message libFuzzer shows next to the input that broke it.

#include <cstdio>
#include <cstdlib>

#define SATCLK_FUZZ_CHECK(condition)                                                      \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__,     \
                         #condition);                                                     \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)
