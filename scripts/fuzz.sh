#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer), replays the seed corpus and the kept regression
# inputs, then fuzzes every target in parallel for a bounded time. Exits
# non-zero on any finding: crash, leak, timeout, out-of-memory or a sanitizer
# report. Findings are left in build/fuzz/fuzz-artifacts/<target>/.
#
#   bash scripts/fuzz.sh                      60 s per target
#   SATCLK_FUZZ_SECONDS=300 bash scripts/fuzz.sh
#   SATCLK_FUZZ_TARGETS="fuzz_description" bash scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build/fuzz"
seconds=${SATCLK_FUZZ_SECONDS:-60}
targets=${SATCLK_FUZZ_TARGETS:-"fuzz_frame_parser fuzz_protocol_config fuzz_get_value_from_json fuzz_description"}
captures=${SATCLK_CAPTURES_DIR:-"$root/../shared/ubx-captures"}
# Only what the fuzz targets link, so that unrelated folders cannot break the run.
components="testsupport;support/kyerr;support/kyhpx;support/json;support/kydynlib;support/kydirz;support/paths;platform/kyrelocations;source/kb7731;source/satclk;fuzz"

echo "=== configure and build ($build)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSATCLK_FUZZERS=ON -DSATCLK_SANITIZE=address,undefined -DSATCLK_BENCHMARKS=OFF \
  -DSATCLK_COMPONENTS="$components" >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc)" --target $targets

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

echo "=== replay of seeds and regression inputs"
(cd "$build" && ctest -L fuzz --output-on-failure)

echo "=== seeds for fuzz_frame_parser from $captures"
if [ -d "$captures" ]; then
  python3 "$root/fuzz/make_parser_seeds.py" "$captures" "$build/fuzz-seeds/fuzz_frame_parser"
else
  echo "fuzz.sh: no captures at $captures (set SATCLK_CAPTURES_DIR); the parser starts from an empty corpus"
fi

echo "=== fuzzing for ${seconds} s per target, in parallel"
pids=()
for t in $targets; do
  corpus="$build/fuzz-corpus/$t"
  artifacts="$build/fuzz-artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  for dir in "$root/fuzz/corpus/$t" "$root/fuzz/regressions/$t" "$build/fuzz-seeds/$t"; do
    [ -d "$dir" ] && seeds+=("$dir")
  done
  dict=()
  [ "$t" != fuzz_frame_parser ] && dict=(-dict="$root/fuzz/json.dict")
  # New units go into the first directory (the working corpus in the build
  # dir); the source tree is only read.
  "$build/fuzz/$t" "$corpus" "${seeds[@]}" "${dict[@]}" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" \
    >"$build/fuzz-$t.log" 2>&1 &
  pids+=("$!")
done

status=0
results=()
i=0
for t in $targets; do
  rc=0
  wait "${pids[$i]}" || rc=$?
  i=$((i + 1))
  log="$build/fuzz-$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
  result=ok
  if [ "$rc" -ne 0 ] || grep -qE "runtime error:|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|SUMMARY: " "$log"; then
    result="FINDING (rc $rc, see $log)"
    status=1
  fi
  results+=("$(printf '%-26s %14s %10s  %s' "$t" "${execs:-?}" "${rate:-?}" "$result")")
done

echo
printf '%-26s %14s %10s  %s\n' target executions execs/s result
for line in "${results[@]}"; do echo "$line"; done
if [ "$status" -ne 0 ]; then
  echo
  echo "fuzz.sh: findings above; their inputs are in $build/fuzz-artifacts/"
  for t in $targets; do
    grep -hE "runtime error:|ERROR: |invariant failed|SUMMARY: |Test unit written" "$build/fuzz-$t.log" | head -n 5 || true
  done
fi
exit $status
