// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Cost of a directory lookup and of building the program paths, which the
// plug-in does each time it needs the stored position's path.

#include <benchmark/benchmark.h>

#include "kydirz/stdpath.h"
#include "kypaths/program_paths.h"

static void BM_GetSharedStateDir(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kydirz::get_sharedstatedir());
}
BENCHMARK(BM_GetSharedStateDir);

static void BM_ProgramPathsWithTests(benchmark::State& state) {
    for (auto _ : state) {
        kypaths::ProgramPaths paths(false);
        benchmark::DoNotOptimize(paths.positionFile);
    }
}
BENCHMARK(BM_ProgramPathsWithTests);

BENCHMARK_MAIN();
