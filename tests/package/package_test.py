#!/usr/bin/env python3
"""The Debian packages as a user gets them: built by cpack from this build,
unpacked with dpkg-deb -x into a temporary root (nothing is installed on the
machine), then checked: the plug-in's place and its eight entry points, no
path of the build machine anywhere, and the unpacked trhost running the
unpacked plug-in against the unpacked simulator until at least three pulses
are paired exactly against the simulator's ground truth.

Exit 0 pass, 1 fail, 77 skipped (no FUSE here and CI not set)."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
ENTRY_POINTS = {
    "kykelmtr_getAPIVersion", "kykelmtr_getName", "kykelmtr_getParameterValidationData",
    "kykelmtr_initialize", "kykelmtr_start", "kykelmtr_stop", "kykelmtr_finalize",
    "kytrtest_protocolIsRunning",
}
PACKAGES = ("satclk", "satclk-dev", "satclk-tools")
failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


def build_packages(args, out):
    # The package's own prefix and stripping come from the CPack configuration.
    run([args.cpack, "--config", os.path.join(args.build_dir, "CPackConfig.cmake"), "-B", out])
    debs = {}
    for name in os.listdir(out):
        if name.endswith(".deb"):
            debs[run(["dpkg-deb", "-f", os.path.join(out, name), "Package"]).strip()] = os.path.join(out, name)
    return debs


def elf_files(root):
    for folder, _, files in os.walk(root):
        for f in files:
            path = os.path.join(folder, f)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as fh:
                if fh.read(4) == b"\x7fELF":
                    yield path


def check_contents(args, debs, root):
    for p in PACKAGES:
        check(p in debs, f"package {p} built")
    if failures:
        return None
    fields = {p: {k: run(["dpkg-deb", "-f", debs[p], k]).strip() for k in ("Version", "Depends", "Maintainer")}
              for p in PACKAGES}
    for p in PACKAGES:
        check(fields[p]["Version"] == args.version, f"{p} version {fields[p]['Version']} is {args.version}")
        check(bool(fields[p]["Maintainer"]), f"{p} has a maintainer")
        run(["dpkg-deb", "-x", debs[p], root])
    check("fuse3" in fields["satclk-tools"]["Depends"], "satclk-tools depends on fuse3")
    check("libc6" in fields["satclk"]["Depends"], f"satclk's dependencies computed: {fields['satclk']['Depends']}")

    plugin = os.path.join(root, args.timereferences_dir.lstrip("/"), "libsatclk.so")
    if not check(os.path.isfile(plugin), f"plug-in at /{args.timereferences_dir.lstrip('/')}/libsatclk.so"):
        return None
    exported = set(run(["nm", "-D", "--defined-only", "--format=just-symbols", plugin]).split())
    check(exported == ENTRY_POINTS, f"plug-in exports exactly the eight entry points (extra "
          f"{sorted(exported - ENTRY_POINTS)}, missing {sorted(ENTRY_POINTS - exported)})")

    tools = {t: os.path.join(root, "usr/bin", t) for t in ("trhost", "gpsboard-sim")}
    for t, path in tools.items():
        check(os.access(path, os.X_OK), f"{t} in /usr/bin")
        check(os.path.isfile(os.path.join(root, "usr/share/man/man1", t + ".1.gz")), f"man page {t}(1)")
    reloc_dir = os.path.join(root, args.tools_lib_dir.lstrip("/"))
    check(os.path.isfile(os.path.join(reloc_dir, "libkyrelocations.so.0")), "relocation stand-in installed")
    check(os.path.isfile(os.path.join(root, "usr/include/satclk/trplugin.h")), "header satclk/trplugin.h")
    pc = [os.path.join(folder, f) for folder, _, files in os.walk(root) for f in files if f == "satclk.pc"]
    if check(len(pc) == 1, "one satclk.pc"):
        text = open(pc[0]).read()
        check("timereferencesdir=${prefix}/" + args.timereferences_dir.split("usr/", 1)[-1] in text
              and "prefix=/usr" in text, "satclk.pc names /usr and the time-reference directory")

    # No path of this build machine: no RPATH or RUNPATH at all, and neither
    # the source nor the build directory in any installed byte.
    marks = {os.path.realpath(args.source_dir).encode(), os.path.realpath(args.build_dir).encode()}
    for elf in elf_files(root):
        dynamic = run(["readelf", "-d", elf])
        check("RPATH" not in dynamic and "RUNPATH" not in dynamic, f"no RPATH/RUNPATH in {os.path.relpath(elf, root)}")
    holding = []
    for folder, _, files in os.walk(root):
        for f in files:
            path = os.path.join(folder, f)
            if os.path.isfile(path) and not os.path.islink(path):
                data = open(path, "rb").read()
                holding += [f"{os.path.relpath(path, root)} ({m.decode()})" for m in marks if m in data]
    check(not holding, "no build path in any installed file" + (f": {holding}" if holding else ""))
    return {"plugin": plugin, "reloc_dir": reloc_dir, **tools}


def read_jsonl(path):
    items = []
    if os.path.exists(path):
        with open(path) as fh:
            for line in fh:
                line = line.strip()
                if line:
                    try:
                        items.append(json.loads(line))
                    except json.JSONDecodeError:
                        pass  # a line being written
    return items


def exact_pairs(events, truth):
    edges = {t["boardTimestampNs"]: t for t in truth if t.get("latched")}
    pairs = [e for e in events if e.get("type") == "adjust" and not e.get("withdrawn")]
    exact = [p for p in pairs if p["ppsTimestampTaiNs"] in edges
             and abs(p["referenceTaiNs"] * 1000 - edges[p["ppsTimestampTaiNs"]]["trueEdgeTaiPs"]) <= 500]
    return pairs, exact


def run_unpacked(args, installed, work):
    board = os.path.join(work, "board")
    state = os.path.join(work, "state")
    os.makedirs(board)
    os.makedirs(state)
    # Only the unpacked tree: trhost --state-dir finds the relocation stand-in
    # in its installed folder beside it and keeps the stored position in the
    # work folder, not /var/lib.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "KYRELOC_sharedstatedir")}
    truth = os.path.join(work, "truth.jsonl")
    sim_out = open(os.path.join(work, "sim.out"), "w+")
    sim_err = open(os.path.join(work, "sim.err"), "w+")
    sim = subprocess.Popen([installed["gpsboard-sim"], "--mount", board, "--truth", truth,
                            "--board-offset", "1234567", "--freq-error", "150"],
                           stdout=sim_out, stderr=sim_err, env=env)
    host = None
    try:
        deadline = time.monotonic() + 20
        lines = []
        while time.monotonic() < deadline and sim.poll() is None:
            sim_out.seek(0)
            lines = sim_out.read().splitlines()
            if len(lines) >= 2:
                break
            time.sleep(0.1)
        if len(lines) < 2:
            sim_err.seek(0)
            reason = sim_err.read().strip()
            if os.environ.get("CI") != "true" and ("fuse" in reason.lower() or "mount" in reason.lower()):
                print(f"skipped: the simulated board cannot mount here ({reason})")
                return SKIPPED
            check(False, f"unpacked gpsboard-sim started: {reason}")
            return 1
        config = os.path.join(work, "instance.json")
        with open(config, "w") as fh:
            json.dump({"gpsDeviceInterface": lines[0], "gpsSerialPort": lines[1], "gpsSelfSurveyTime": 2,
                       "mobileMode": False, "recalculatePosition": False}, fh)
        events = os.path.join(work, "events.jsonl")
        host_log = open(os.path.join(work, "trhost.log"), "w")
        host = subprocess.Popen([installed["trhost"], "--plugin", installed["plugin"], "--config", config,
                                 "--duration", str(args.max_seconds), "--events", events, "--quiet",
                                 "--state-dir", state],
                                stdout=host_log, stderr=subprocess.STDOUT, env=env)
        # Stop as soon as three pulses are paired (SIGINT: stop, finalise, exit 0).
        deadline = time.monotonic() + args.max_seconds + 30
        while time.monotonic() < deadline and host.poll() is None:
            _, exact = exact_pairs(read_jsonl(events), read_jsonl(truth))
            if len(exact) >= 3:
                host.send_signal(2)
                break
            time.sleep(0.2)
        rc = host.wait(timeout=60)
        host = None
        check(rc == 0, f"unpacked trhost exit status {rc}")
        pairs, exact = exact_pairs(read_jsonl(events), read_jsonl(truth))
        check(len(exact) >= 3 and len(exact) == len(pairs),
              f"{len(exact)} of {len(pairs)} time adjustments exact against the ground truth (at least 3)")
        if failures:
            print(open(os.path.join(work, "trhost.log")).read()[-3000:])
        return 0 if not failures else 1
    finally:
        if host is not None and host.poll() is None:
            host.kill()
            host.wait()
        if sim.poll() is None:
            sim.terminate()
            try:
                sim.wait(timeout=20)
            except subprocess.TimeoutExpired:
                sim.kill()
                sim.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpack", required=True)
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--source-dir", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--timereferences-dir", required=True, help="relative to /, e.g. usr/lib/<arch>/...")
    ap.add_argument("--tools-lib-dir", required=True)
    ap.add_argument("--max-seconds", type=int, default=30)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="satclk-package-")
    try:
        debs = build_packages(args, os.path.join(work, "packages"))
        installed = check_contents(args, debs, os.path.join(work, "root"))
        if installed is None or failures:
            return 1
        rc = run_unpacked(args, installed, os.path.join(work, "run"))
        if rc == SKIPPED:
            return SKIPPED
        return 1 if failures else 0
    except subprocess.CalledProcessError as e:
        print(f"FAIL  {' '.join(e.cmd)} exited {e.returncode}:\n{e.stdout}\n{e.stderr}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
