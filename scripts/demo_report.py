#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
"""Narrates a demo run of trhost with the satclk plug-in, then summarises it.

--follow DIR --pid PID: prints, in plain words, what trhost and the plug-in
report while the run goes on (trhost.out and trhost.log in DIR).
--summary DIR: checks every time adjustment against the simulator's ground
truth (truth.jsonl) and prints a short summary; the picture demo-plot.svg
is trhost's (--plot).
"""

import argparse
import json
import os
import re
import statistics
import sys
import time

STATE_LINE = re.compile(r"satclk: (CLEAN|START|STOP|RESTART|FATALERROR|TRANSITIONING TO \w+|Retry \d+ of \d+)$")
STEP_LINES = (
    "Resetting GPS receiver.", "Setting default measurement rate.", "Setting message rate for",
    "Disabling SBAS.", "Setting pDop and pAcc masks.", "Setting stationary dynamic model.",
    "Setting portable dynamic model.", "Resetting self-survey.", "Starting self-survey",
)
NOTABLE = (
    "Saved json mean position", "Loaded json mean position", "Fixed position loaded",
    "without PPS timestamp", "Reached max retry", "Fatal", "Error", "Failed", "not pairing",
    "cfgMsg", "not ready", "GPS receiver identified", "Configuring the GPS receiver through",
    "did not answer MON-VER", "refused CFG-VALSET",
)
STATUS_WORDS = {
    0: "no usable receiver data yet", 1: "antenna not connected", 2: "no satellites",
    3: "1 satellite", 4: "2 satellites", 5: "3 satellites", 6: "GPS week not valid yet",
    7: "poor geometry", 9: "no valid fix", 10: "good fix", 11: "good fix, self-survey running",
}


class Narrator:
    def __init__(self):
        self.survey = None
        self.status = None
        self.pulses = 0

    def host_line(self, line):
        if line.startswith("cycle "):
            n = line.split()[1]
            what = "self-survey of the antenna position" if n == "1" else "the stored position is used"
            say(f"\n=== start {n}: {what}")
        elif line.startswith("quality: "):
            say(f"host   quality reported: {line[9:].split(' (')[0]!r}")
        elif line.startswith("adjust time: reference withdrawn"):
            say("host   time reference withdrawn (adjust time 0, 0)")
        elif line.startswith("pulse "):
            m = re.match(r"pulse (\d+) at (\S+ \S+) UTC\?? \(TAI (\d+)\.(\d{9})\): board clock offset ([+-]?\d+) ns", line)
            if m:
                self.pulses += 1
                stamp = m.group(2).split()[1]
                say(f"time   pulse {self.pulses:3d} at {stamp} UTC (TAI {m.group(3)}.{m.group(4)})"
                    f"  board clock offset {int(m.group(5)):+d} ns")
        elif line.startswith("status: "):
            status = re.search(r"\(status (\d+)\)", line)
            satellites = re.search(r"satellites (\d+)", line)
            survey = re.search(r"survey (\d+) %( \(running\))?", line)
            if status and status.group(1) != self.status:
                self.status = status.group(1)
                word = STATUS_WORDS.get(int(self.status), "")
                say(f"status receiver status {self.status} ({word}), satellites "
                    f"{satellites.group(1) if satellites else '?'}")
            if survey and survey.group(1) != self.survey:
                self.survey = survey.group(1)
                say(f"survey {self.survey} % complete{' (running)' if survey.group(2) else ''}")
        elif line.startswith(("protocol running", "stopped", "finalized", "summary", "initialized")):
            say(f"host   {line}")
        elif "failed" in line:
            say(f"host   {line}")

    def log_line(self, line):
        text = line.split("satclk: ", 1)
        if len(text) != 2:
            return
        text = "satclk: " + text[1]
        m = STATE_LINE.search(text)
        if m:
            say(f"state  {m.group(1)}")
        elif any(s in text for s in STEP_LINES):
            say(f"config {text[8:]}")
        elif any(s in text for s in NOTABLE):
            say(f"note   {text[8:]}")


def say(text):
    print(text, flush=True)


def follow(folder, pid):
    narrator = Narrator()
    files = {"out": os.path.join(folder, "trhost.out"), "log": os.path.join(folder, "trhost.log")}
    handles = {}
    pending = {"out": "", "log": ""}
    done = False
    while True:
        alive = pid_alive(pid)
        for key, path in files.items():
            if key not in handles and os.path.exists(path):
                handles[key] = open(path, "r", errors="replace")
            if key in handles:
                pending[key] += handles[key].read()
                *lines, pending[key] = pending[key].split("\n")
                for line in lines:
                    (narrator.host_line if key == "out" else narrator.log_line)(line)
        if done:
            break
        if not alive:
            done = True  # one more pass picks up the last lines
        time.sleep(0.1)


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie counts as ended.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][0] != "Z"
    except OSError:
        return False


def load_jsonl(path):
    items = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line:
                    items.append(json.loads(line))
    return items


def summary(folder, offset_ns, freq_ppb):
    events = load_jsonl(os.path.join(folder, "events.jsonl"))
    truth = {t["boardTimestampNs"]: t for t in load_jsonl(os.path.join(folder, "truth.jsonl")) if t["latched"]}
    log = open(os.path.join(folder, "trhost.log"), errors="replace").read() if os.path.exists(
        os.path.join(folder, "trhost.log")) else ""
    if not events:
        say("summary: no events recorded")
        return 1

    cycles = []
    for e in events:
        if e["type"] == "call" and e.get("function") == "kykelmtr_start":
            cycles.append({"start": e["hostTaiNs"], "run": None, "pairs": [], "stop": None})
        elif not cycles:
            continue
        elif e["type"] == "quality" and e["message"] == "Protocol started successfully" and cycles[-1]["run"] is None:
            cycles[-1]["run"] = e["hostTaiNs"]
        elif e["type"] == "adjust" and not e["withdrawn"]:
            cycles[-1]["pairs"].append(e)
        elif e["type"] == "call" and e.get("function") == "kykelmtr_stop":
            cycles[-1]["stop"] = e["hostTaiNs"]

    say("\n=== summary")
    # The receiver as the plug-in identified it, and the interface it used.
    identified = re.search(r"GPS receiver identified: module ([^,]+), firmware ([^,]+), protocol version ([^,]+),", log)
    interface = re.search(r"Configuring the GPS receiver through (CFG-VALSET|the legacy CFG messages)", log)
    say("receiver: " + (f"{identified.group(1)}, firmware {identified.group(2)}, protocol {identified.group(3)}"
                        if identified else "not identified (no MON-VER answer)")
        + (f"; configured through {interface.group(1)}" if interface else ""))
    all_pairs = [p for c in cycles for p in c["pairs"]]
    exact = off_by_second = unknown = 0
    for p in all_pairs:
        t = truth.get(p["ppsTimestampTaiNs"])
        if t is None:
            unknown += 1
            continue
        error_ps = p["referenceTaiNs"] * 1000 - t["trueEdgeTaiPs"]
        if abs(error_ps) <= 500:
            exact += 1
        elif abs(abs(error_ps) - 10**12) <= 500:
            off_by_second += 1
    for i, c in enumerate(cycles, 1):
        to_run = f"{(c['run'] - c['start']) / 1e9:.2f} s" if c["run"] else "not reached"
        say(f"start {i}: RUN after {to_run}, {len(c['pairs'])} time adjustments")
    say(f"time adjustments: {len(all_pairs)}; exact to the nanosecond against the simulator's ground truth: "
        f"{exact}; off by a second: {off_by_second}; edge not found in ground truth: {unknown}")

    offsets = [(p["hostTaiNs"], p["offsetNs"]) for p in all_pairs]
    if len(offsets) >= 2:
        xs = [(t - offsets[0][0]) / 1e9 for t, _ in offsets]
        ys = [o for _, o in offsets]
        slope = statistics.linear_regression(xs, ys).slope if hasattr(statistics, "linear_regression") else 0.0
        say(f"board clock offset: {ys[0]:+d} ns at the first pulse, {ys[-1]:+d} ns at the last; "
            f"drift {slope:+.1f} ns/s (simulator: offset {offset_ns:+d} ns at its start, {freq_ppb:+g} ppb)")

    position = os.path.join(folder, "state", "ky-vantic", "position.json")
    if os.path.exists(position):
        stored = json.load(open(position))
        say(f"stored position (ECEF cm): X {stored.get('meanX')}, Y {stored.get('meanY')}, Z {stored.get('meanZ')} "
            f"in {os.path.relpath(position)}")
    else:
        say("stored position: none")
    fixed = re.search(r"Fixed position loaded: (-?\d+) (-?\d+) (-?\d+)\.", log)
    say("second start: " + (f"fixed-position mode at {fixed.group(1)} {fixed.group(2)} {fixed.group(3)}, no survey"
                            if fixed else "did not load a stored position"))
    missed = re.findall(r"Total missed timestamps since the TR started (\d+)", log)
    say(f"pulses without a board timestamp: {len(missed)}")

    plot = os.path.join(folder, "demo-plot.svg")
    if os.path.exists(plot):
        say(f"picture: {os.path.relpath(plot)} (board clock offset, survey, starts and the spans without time)")
    ok = all_pairs and exact == len(all_pairs) and len(cycles) == 2 and fixed is not None
    say("result: " + ("the plug-in took time from the simulated board as expected" if ok
                      else "something did not go as expected; see the lines above and " + os.path.relpath(folder)))
    return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--follow", metavar="DIR")
    parser.add_argument("--pid", type=int)
    parser.add_argument("--summary", metavar="DIR")
    parser.add_argument("--offset-ns", type=int, default=0)
    parser.add_argument("--freq-ppb", type=float, default=0.0)
    args = parser.parse_args()
    import signal
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the script's trap stops trhost; we finish reading
    if args.follow:
        follow(args.follow, args.pid)
        return 0
    if args.summary:
        return summary(args.summary, args.offset_ns, args.freq_ppb)
    parser.print_help()
    return 2


if __name__ == "__main__":
    sys.exit(main())
