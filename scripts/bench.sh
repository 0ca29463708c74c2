#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
# Builds the benchmarks (Release, build/bench), runs every figure of what the
# plug-in costs its host and prints one table: figure, value, anchor, goal.
#
#   scripts/bench.sh            full run (about 20 minutes)
#   scripts/bench.sh --quick    short windows and few cycles (about 5 minutes)
#   scripts/bench.sh --before REF [--quick]
#       also builds the plug-in of git revision REF (build/bench-before) and
#       runs the steady-state and start/stop figures for it too, in the same
#       session, and prints them side by side: before (REF) and after (this
#       tree).
#
# Needs root for the FUSE board stand-in, gpsd (package gpsd) and gpsdecode
# (package gpsd-clients).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"
quick=0
before_ref=""
while (( $# )); do
  case "$1" in
    --quick) quick=1 ;;
    --before) before_ref="$2"; shift ;;
    *) echo "bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

if (( quick )); then
  steady_seconds=10; run_cycles=3; churn_cycles=50; stream_mb=64; min_time=0.2
else
  steady_seconds=60; run_cycles=20; churn_cycles=1000; stream_mb=64; min_time=1
fi

components="testsupport;support/kyerr;support/kyhpx;support/json;support/kydynlib;support/kydirz;support/paths;source/kb7731;source/satclk;platform/kyrelocations;platform/hostservices;platform/trhost;platform/gpsboard;benchmarks"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSATCLK_BENCHMARKS=ON \
  -DSATCLK_COMPONENTS="$components" >/dev/null
cmake --build "$build" -j"$(nproc)" --target satclk trhost gpsboard-sim kyrelocations \
  satclk_parse_bench satclk_engine_bench satclk-hostbench >/dev/null

before_plugin=""
if [[ -n "$before_ref" ]]; then
  before_build="$root/build/bench-before"
  rm -rf "$before_build/src"
  mkdir -p "$before_build/src"
  git -C "$root" archive "$before_ref" | tar -x -C "$before_build/src"
  cmake -S "$before_build/src" -B "$before_build/build" -DCMAKE_BUILD_TYPE=Release -DSATCLK_BENCHMARKS=OFF \
    -DSATCLK_COMPONENTS="$components" >/dev/null
  cmake --build "$before_build/build" -j"$(nproc)" --target satclk >/dev/null
  before_plugin="$before_build/build/source/satclk/libsatclk.so"
fi

for tool in gpsd gpsdecode; do
  command -v "$tool" >/dev/null || echo "bench.sh: $tool not found; its anchor will be missing" >&2
done

work="$(mktemp -d "${TMPDIR:-/tmp}/satclk-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
out="$work/results"
mkdir -p "$out"

echo "bench.sh: 1/4 parsing" >&2
SATCLK_BENCH_STREAM_MB=$stream_mb "$build/benchmarks/satclk_parse_bench" \
  --benchmark_min_time=$min_time --benchmark_out="$out/parse.json" --benchmark_out_format=json >/dev/null
echo "bench.sh: 2/4 metadata refresh and correlation cycle" >&2
"$build/benchmarks/satclk_engine_bench" \
  --benchmark_min_time=$min_time --benchmark_out="$out/engine.json" --benchmark_out_format=json >/dev/null
echo "bench.sh: 3/4 steady state at 1 Hz, ${steady_seconds} s beside gpsd" >&2
"$build/benchmarks/satclk-hostbench" steady --sim "$build/platform/gpsboard/gpsboard-sim" \
  --trhost "$build/platform/trhost/trhost" --plugin "$build/source/satclk/libsatclk.so" \
  --reloc-dir "$build/platform/kyrelocations" --work "$work/steady" --seconds $steady_seconds >"$out/steady.txt"
echo "bench.sh: 4/4 start/stop over $run_cycles cycles per state, memory over $churn_cycles cycles" >&2
"$build/benchmarks/satclk-hostbench" cycles --plugin "$build/source/satclk/libsatclk.so" \
  --run-cycles $run_cycles --churn-cycles $churn_cycles --reboot-ms 300 >"$out/cycles.txt"
if [[ -n "$before_plugin" ]]; then
  echo "bench.sh: before ($before_ref): steady state and start/stop" >&2
  "$build/benchmarks/satclk-hostbench" steady --sim "$build/platform/gpsboard/gpsboard-sim" \
    --trhost "$build/platform/trhost/trhost" --plugin "$before_plugin" \
    --reloc-dir "$build/platform/kyrelocations" --work "$work/steady-before" --seconds $steady_seconds >"$out/steady-before.txt"
  "$build/benchmarks/satclk-hostbench" cycles --plugin "$before_plugin" \
    --run-cycles $run_cycles --churn-cycles 20 --reboot-ms 300 >"$out/cycles-before.txt"
fi

python3 - "$out" "$quick" "$before_ref" <<'PY'
import json, sys, os
out, quick, before_ref = sys.argv[1], sys.argv[2] == "1", sys.argv[3]

def bench(name):
    with open(os.path.join(out, name)) as f:
        return {b["name"].split("/")[0]: b for b in json.load(f)["benchmarks"] if b.get("run_type") != "aggregate"}

def results(name):
    r = {}
    with open(os.path.join(out, name)) as f:
        for line in f:
            p = line.split()
            if len(p) == 3 and p[0] == "RESULT":
                r[p[1]] = float(p[2])
    return r

parse, engine = bench("parse.json"), bench("engine.json")
steady, cycles = results("steady.txt"), results("cycles.txt")
rows = []
# The program of build/bench that measures each figure (bench.sh runs them all).
MEASURED_BY = (("1", "satclk_parse_bench"), ("2", "satclk-hostbench steady"), ("3", "satclk-hostbench cycles"),
               ("4 peak", "satclk-hostbench steady"), ("4 RSS", "satclk-hostbench cycles --churn-cycles"),
               ("4 alloc", "satclk_engine_bench"), ("5", "satclk_engine_bench"))
def row(fig, value, anchor, verdict):
    command = next(c for prefix, c in reversed(MEASURED_BY) if fig.startswith(prefix))
    rows.append((fig, value, anchor, verdict, command))

mbs = lambda b: b["bytes_per_second"] / 1e6
p, plain = mbs(parse["BM_ReceiverStateParse"]), mbs(parse["BM_PlainFramingLoop"])
g = parse.get("BM_GpsdecodeWholeProcess")
stream_mb = parse["BM_ReceiverStateParse"]["stream_MB"]
if g and "bytes_per_second" in g:
    gd = mbs(g)
    row("1 parse %.0f MB, 256-byte chunks" % stream_mb, "%.0f MB/s" % p, "gpsdecode %.1f MB/s; plain loop %.0f MB/s" % (gd, plain),
        "%.1fx gpsdecode, %.0f%% of plain; goal >=100 MB/s %s, >=25x %s" % (p / gd, 100 * p / plain,
        "met" if p >= 100 else "NOT met", "met" if p / gd >= 25 else "NOT met"))
else:
    row("1 parse", "%.0f MB/s" % p, "plain loop %.0f MB/s; gpsdecode missing" % plain, "goal >=100 MB/s %s" % ("met" if p >= 100 else "NOT met"))

cpu, wk = steady["steady.plugin_cpu_percent"], steady["steady.plugin_wakeups_per_s"]
net = steady.get("steady.plugin_wakeups_net_per_s", wk)
gcpu, gwk = steady["steady.gpsd_cpu_percent"], steady["steady.gpsd_wakeups_per_s"]
row("2 steady 1 Hz, %.0f s, %d plug-in threads" % (steady["steady.seconds"], steady["steady.plugin_threads"]),
    "%.3f %% CPU, %.0f wakeups/s (%.0f less %.0f board requests)" % (cpu, net, wk, steady.get("steady.board_requests_per_s", 0)),
    "gpsd -b: %.3f %% CPU, %.1f wakeups/s (%d fix reports after)" % (gcpu, gwk, steady["steady.gpsd_fix_reports"]),
    "%.0fx gpsd CPU, %.0fx wakeups; goal <=0.2 %% %s, <=30/s %s" % (cpu / gcpu if gcpu else 0, net / gwk if gwk else 0,
    "met" if cpu <= 0.2 else "NOT met", "met" if net <= 30 else "NOT met"))
i = 0
while "steady.plugin_thread%d_cpu_percent" % i in steady:
    row("2   plug-in thread %d" % i, "%.3f %% CPU, %.1f wakeups/s" % (steady["steady.plugin_thread%d_cpu_percent" % i], steady["steady.plugin_thread%d_wakeups_per_s" % i]), "", "")
    i += 1
if "steady.anchor_sleep10ms_cpu_percent" in steady:
    row("2   floor: bare 10 ms + 50 ms sleepers", "%.3f %% CPU, %.0f wakeups/s" % (steady["steady.anchor_sleep10ms_cpu_percent"] + steady["steady.anchor_sleep50ms_cpu_percent"], steady["steady.anchor_sleep10ms_wakeups_per_s"] + steady["steady.anchor_sleep50ms_wakeups_per_s"]), "same window, this machine", "cost of the polling alone")
if "steady.anchor_metadata_floor_cpu_percent" in steady:
    row("2   floor: 50 ms wakeup + 2 FUSE board requests", "%.3f %% CPU, %.0f switches/s" % (steady["steady.anchor_metadata_floor_cpu_percent"], steady["steady.anchor_metadata_floor_wakeups_per_s"]), "same window, this machine", "the metadata task's least cost on this board")
row("2   trhost main thread (host)", "%.3f %% CPU" % steady["steady.trhost_main_cpu_percent"], "", "host side, not the plug-in")

if "lifecycle.start_to_run_median_s" in cycles:
    run_med, run_max = cycles["lifecycle.start_to_run_median_s"], cycles["lifecycle.start_to_run_max_s"]
    st_med, st_max = cycles["lifecycle.stop_median_s"], cycles["lifecycle.stop_max_s"]
    n = int(cycles["lifecycle.cycles"])
    row("3 start to RUN, %d cycles, 300 ms reboot" % n, "median %.2f s, max %.2f s" % (run_med, run_max), "goal 2.5 s",
        "met" if run_max <= 2.5 else "NOT met (max)")
    row("3 stop from RUN, %d cycles" % n, "median %.3f s, max %.3f s" % (st_med, st_max), "goal 0.05 s", "met" if st_max <= 0.05 else "NOT met (max)")
for key, label in [("stop.wait", "3 stop from WAIT"), ("stop.initialize", "3 stop from INITIALIZE"),
                   ("stop.initialize_silent", "3 stop from INITIALIZE, silent receiver"),
                   ("stop.finalize_after_stop", "3 finalize right after a stop")]:
    if cycles.get(key + "_n", 0) > 0:
        mx = cycles[key + "_max_s"]
        row("%s, %d cycles" % (label, cycles[key + "_n"]), "median %.3f s, max %.3f s" % (cycles[key + "_median_s"], mx),
            "goal 0.05 s", "met" if mx <= 0.05 else "NOT met (max)")
if "lifecycle.early_stop_median_s" in cycles:
    row("3 stop before RUN (quick cycles)", "median %.2f s, max %.2f s" % (cycles["lifecycle.early_stop_median_s"], cycles["lifecycle.early_stop_max_s"]), "", "")

row("4 peak RSS, trhost + plug-in", "%d kB" % steady["memory.trhost_peak_rss_kb"], "", "")
growth = cycles["memory.rss_growth_percent"]
row("4 RSS after %d vs 10 cycles" % cycles["memory.churn_cycles"], "%d kB vs %d kB (%+.2f %%)" % (cycles["memory.rss_after_all_kb"], cycles["memory.rss_after_10_kb"], growth),
    "", "goal within 1 %% %s" % ("met" if abs(growth) <= 1 else "NOT met"))
r = engine["BM_RefreshMetadata"]
row("4 allocations per metadata refresh", "%.0f (%.0f bytes)" % (r["allocs_per_op"], r["alloc_bytes_per_op"]), "", "bounded: same every refresh")

q = engine["BM_BoardAntennaQuery"]
row("5 refreshMetadata", "%.1f us (CPU %.1f us)" % (r["real_time"], r["cpu_time"]), "board query %.1f us (CPU %.1f us); 2 per refresh" % (q["real_time"], q["cpu_time"]), "")
c, t = engine["BM_CorrelationCycle"], engine["BM_TimTpFrameParse"]
row("5 correlation cycle work", "%.1f us (CPU %.1f us), %.3f allocs" % (c["real_time"], c["cpu_time"], c["allocs_per_op"]),
    "3 board queries; TIM-TP parse inside %.2f us" % t["real_time"], "")

head = ("figure", "value", "anchor", "ratio / goal", "measured by")
w = [max(len(x[i]) for x in rows + [head]) for i in range(5)]
fmt = "| %-*s | %-*s | %-*s | %-*s | %-*s |"
print(fmt % (w[0], head[0], w[1], head[1], w[2], head[2], w[3], head[3], w[4], head[4]))
print("|" + "|".join("-" * (x + 2) for x in w) + "|")
for x in rows:
    print(fmt % (w[0], x[0], w[1], x[1], w[2], x[2], w[3], x[3], w[4], x[4]))

if before_ref:
    sb, cb = results("steady-before.txt"), results("cycles-before.txt")
    side = []
    def both(fig, f, anchor="", goal=""):
        try:
            b = f(sb, cb)
        except KeyError:
            b = "n/a"
        try:
            a = f(steady, cycles)
        except KeyError:
            a = "n/a"
        side.append((fig, b, a, anchor, goal))
    both("2 plug-in CPU, % of a core", lambda s, c: "%.3f %%" % s["steady.plugin_cpu_percent"],
         "gpsd %.3f %%" % gcpu, "<= 0.2 %")
    both("2 plug-in wakeups/s, less board requests", lambda s, c: "%.1f (%.0f - %.0f)" % (
         s["steady.plugin_wakeups_net_per_s"], s["steady.plugin_wakeups_per_s"], s["steady.board_requests_per_s"]),
         "gpsd %.1f" % gwk, "<= 30")
    both("2   ratio to gpsd (CPU, wakeups)", lambda s, c: "%.0fx, %.0fx" % (s["steady.plugin_cpu_percent"] / gcpu,
         s["steady.plugin_wakeups_net_per_s"] / gwk))
    i = 0
    while "steady.plugin_thread%d_cpu_percent" % i in steady or "steady.plugin_thread%d_cpu_percent" % i in sb:
        k = "steady.plugin_thread%d" % i
        both("2   thread %d (raw switches)" % i, lambda s, c, k=k: "%.3f %%, %.1f/s" % (s[k + "_cpu_percent"], s[k + "_wakeups_per_s"]))
        i += 1
    both("3 start to RUN", lambda s, c: "median %.2f s, max %.2f s" % (c["lifecycle.start_to_run_median_s"], c["lifecycle.start_to_run_max_s"]),
         "", "unchanged or shorter")
    both("3 stop from RUN, random phase", lambda s, c: "median %.3f s, max %.3f s" % (c["lifecycle.stop_median_s"], c["lifecycle.stop_max_s"]),
         "", "<= 0.05 s")
    for key, label in [("stop.wait", "3 stop from WAIT"), ("stop.initialize", "3 stop from INITIALIZE"),
                       ("stop.initialize_silent", "3 stop from INITIALIZE, silent receiver"),
                       ("stop.finalize_after_stop", "3 finalize right after a stop")]:
        both(label, lambda s, c, key=key: "median %.3f s, max %.3f s (n %d)" % (c[key + "_median_s"], c[key + "_max_s"], c[key + "_n"]),
             "", "<= 0.05 s")
    print()
    hdr = ("figure", "before (%s)" % before_ref, "after (this tree)", "anchor", "goal")
    w = [max(len(x[i]) for x in side + [hdr]) for i in range(5)]
    fmt = "| %-*s | %-*s | %-*s | %-*s | %-*s |"
    print(fmt % (w[0], hdr[0], w[1], hdr[1], w[2], hdr[2], w[3], hdr[3], w[4], hdr[4]))
    print("|" + "|".join("-" * (x + 2) for x in w) + "|")
    for x in side:
        print(fmt % (w[0], x[0], w[1], x[1], w[2], x[2], w[3], x[3], w[4], x[4]))
PY
echo
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "date: $(date -u +%Y-%m-%dT%H:%MZ)  mode: $([[ $quick == 1 ]] && echo quick || echo full)"
