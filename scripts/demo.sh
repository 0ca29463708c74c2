#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
# The main job: installs what is missing, builds, and runs the satclk plug-in
# in the trhost host stand-in against the simulated timing board and receiver.
#
# Two starts of one instance: the first surveys the antenna position and
# stores it, the second loads it and goes straight to fixed-position mode.
# The stored position lives under out/demo/state (trhost --state-dir, through
# the relocation stand-in), never in /var/lib. Ends by itself, or cleanly on Ctrl-C.
#
# The receiver keeps a u-blox 8's datasheet times: each start of the plug-in
# cold-starts it, about 29 s without time before the first fix. Its survey-in
# converges as a real one does, only faster than in the field (the mean's
# error halves in 6 s, not in 3 min), so that the demo's survey ends in time.
#
# Settings (environment): SATCLK_DEMO_SURVEY (s, default 8),
# SATCLK_DEMO_DURATION (s per start, default 50), SATCLK_DEMO_OFFSET_NS
# (board clock offset, default 1234567), SATCLK_DEMO_FREQ_PPB (board clock
# frequency error, default 150), SATCLK_DEMO_DIR (output folder).
#
# Usage: scripts/demo.sh [--receiver m8t|f9t|f10t]
#   --receiver  the receiver the simulator plays (gpsboard-sim --receiver;
#               default m8t, a u-blox 8 timing receiver)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

receiver=m8t
while [ $# -gt 0 ]; do
  case "$1" in
    --receiver) [ $# -ge 2 ] || { echo "demo: --receiver needs m8t, f9t or f10t" >&2; exit 2; }
                receiver=$2; shift 2 ;;
    --receiver=*) receiver=${1#--receiver=}; shift ;;
    *) echo "demo: unknown argument: $1 (usage: scripts/demo.sh [--receiver m8t|f9t|f10t])" >&2; exit 2 ;;
  esac
done
case "$receiver" in
  m8t|f9t|f10t) ;;
  *) echo "demo: --receiver must be m8t, f9t or f10t: $receiver" >&2; exit 2 ;;
esac

survey=${SATCLK_DEMO_SURVEY:-8}
duration=${SATCLK_DEMO_DURATION:-50}
offset=${SATCLK_DEMO_OFFSET_NS:-1234567}
freq=${SATCLK_DEMO_FREQ_PPB:-150}
out=${SATCLK_DEMO_DIR:-$root/out/demo}
build=$root/build/default

bash scripts/install-deps.sh demo
echo "demo: building the plug-in and the stand-ins (build/default) ..."
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target satclk trhost gpsboard-sim kyrelocations >/dev/null

rm -rf "$out"
mkdir -p "$out/board" "$out/state"

sim_pid=""
host_pid=""
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    kill -INT "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'echo; echo "demo: interrupted, stopping cleanly"; exit 130' INT TERM

"$build/platform/gpsboard/gpsboard-sim" --mount "$out/board" --receiver "$receiver" \
  --board-offset "$offset" --freq-error "$freq" --reboot-time 300 \
  --realistic-receiver --survey-convergence 0.5 \
  --truth "$out/truth.jsonl" >"$out/gpsboard-sim.out" 2>"$out/gpsboard-sim.err" &
sim_pid=$!

for _ in $(seq 100); do
  [ "$(wc -l <"$out/gpsboard-sim.out")" -ge 2 ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$(wc -l <"$out/gpsboard-sim.out")" -lt 2 ]; then
  echo "demo: the simulated board did not start:" >&2
  cat "$out/gpsboard-sim.err" >&2
  exit 1
fi
device=$(sed -n 1p "$out/gpsboard-sim.out")
serial=$(sed -n 2p "$out/gpsboard-sim.out")

cat >"$out/instance.json" <<JSON
{
  "gpsDeviceInterface": "$device",
  "gpsSerialPort": "$serial",
  "gpsSelfSurveyTime": $survey,
  "mobileMode": false,
  "recalculatePosition": false
}
JSON

echo "demo: simulated board $device, receiver on $serial"
echo "demo: board clock offset ${offset} ns, frequency error ${freq} ppb; self-survey ${survey} s; two starts of ${duration} s"
echo

"$build/platform/trhost/trhost" --plugin "$build/source/satclk/libsatclk.so" \
  --config "$out/instance.json" --duration "$duration" --cycles 2 --pause 1 \
  --state-dir "$out/state" --status-interval 1 --metrics "$out/satclk.prom" --plot "$out/demo-plot.svg" \
  --metadata-out "$out/metadata.json" --events "$out/events.jsonl" \
  >"$out/trhost.out" 2>"$out/trhost.log" &
host_pid=$!

python3 scripts/demo_report.py --follow "$out" --pid "$host_pid" \
  --offset-ns "$offset" --freq-ppb "$freq"
status=0
wait "$host_pid" || status=$?
host_pid=""
# The simulator writes its ground truth every half second: stopped first, it
# has written the edge of the host's last pair too.
kill -TERM "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
python3 scripts/demo_report.py --summary "$out" --offset-ns "$offset" --freq-ppb "$freq" || status=1
exit $status
