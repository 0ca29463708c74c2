#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
# Installs what is missing, builds satclk three times (plain, AddressSanitizer
# with UndefinedBehaviorSanitizer, ThreadSanitizer) and runs the whole test
# suite in each build; the default build also runs the scenario suites but
# the slow ones again against the generation 9 and 10 receivers. Exits non-zero on any
# failure or sanitizer report.
#
#   bash scripts/test.sh            all three builds
#   SATCLK_BUILDS="default" bash scripts/test.sh   only some of them
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh test

jobs=$(nproc)
builds=${SATCLK_BUILDS:-"default asan tsan"}

configure() {
  local name=$1; shift
  cmake -S "$root" -B "$root/build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

status=0
for build in $builds; do
  case "$build" in
    # The default build adds every scenario case again per receiver
    # (label receiver-<name>); only the fast suites of those are run below.
    default) configure default -DSATCLK_BENCHMARKS=ON -DSATCLK_SCENARIO_RECEIVERS="m8t;f9t;f10t" ;;
    asan)    configure asan -DSATCLK_SANITIZE=address,undefined -DSATCLK_BENCHMARKS=OFF ;;
    tsan)    configure tsan -DSATCLK_SANITIZE=thread -DSATCLK_BENCHMARKS=OFF ;;
    *) echo "unknown build $build" >&2; exit 2 ;;
  esac
  echo "=== build $build"
  cmake --build "$root/build/$build" -j "$jobs"
  echo "=== test $build"
  if ! (cd "$root/build/$build" && ctest --output-on-failure -j "$jobs" --timeout 600 -LE '^receiver-'); then
    status=1
  fi
  # The slow suites keep to the u-blox 8 (they take many minutes); the
  # rest, the line and realistic-receiver suites with them, run against the
  # generation 9 and 10 receivers too.
  if [ "$build" = default ]; then
    echo "=== test $build: scenario suites but the slow ones against f9t and f10t"
    if ! (cd "$root/build/$build" && ctest --output-on-failure -j "$jobs" --timeout 600 --no-tests=error \
        -L '^receiver-' -LE '^slow$'); then
      status=1
    fi
  fi
done
exit $status
