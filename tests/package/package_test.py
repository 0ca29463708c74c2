#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
"""The Debian packages as a user gets them: built by cpack from this build,
unpacked with dpkg-deb -x into a temporary root (nothing is installed on the
machine), then checked: the control fields, the plug-in's place and its
eight entry points, pkg-config answering with the unpacked tree's real
directories (and `cmake --install --prefix` with its own), the documents
Debian wants (compressed, dated from the source, the same bytes when built
again), no path of the build machine anywhere, and the unpacked trhost
running the unpacked plug-in against the unpacked simulator until at least
three pulses are paired exactly against the simulator's ground truth.

Exit 0 pass, 1 fail, 77 skipped (no FUSE here and CI not set)."""

import argparse
import email.utils
import gzip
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
    # The package's own prefix and stripping come from the CPack configuration;
    # the archives' file times from the source's date, as package.sh gives it.
    env = dict(os.environ, SOURCE_DATE_EPOCH=args.source_date_epoch)
    run([args.cpack, "--config", os.path.join(args.build_dir, "CPackConfig.cmake"), "-B", out], env=env)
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
    names = ("Version", "Depends", "Maintainer", "Homepage", "Multi-Arch")
    fields = {p: {k: run(["dpkg-deb", "-f", debs[p], k]).strip() for k in names} for p in PACKAGES}
    for p in PACKAGES:
        check(fields[p]["Version"] == args.version, f"{p} version {fields[p]['Version']} is {args.version}")
        check(bool(fields[p]["Maintainer"]), f"{p} has a maintainer")
        check(fields[p]["Homepage"] == args.homepage, f"{p} Homepage {fields[p]['Homepage']!r}")
        run(["dpkg-deb", "-x", debs[p], root])
    check("fuse3" in fields["satclk-tools"]["Depends"], "satclk-tools depends on fuse3")
    check("libc6" in fields["satclk"]["Depends"], f"satclk's dependencies computed: {fields['satclk']['Depends']}")
    check(f"satclk (= {args.version})" in fields["satclk-dev"]["Depends"].split(", "),
          f"satclk-dev depends on satclk of its own version: {fields['satclk-dev']['Depends']!r}")
    # Installable beside the same packages of other architectures: the
    # plug-in and the development files; the tools' programs are not.
    for p, multiarch in (("satclk", "same"), ("satclk-dev", "same"), ("satclk-tools", "no")):
        check(fields[p]["Multi-Arch"] == multiarch, f"{p} Multi-Arch {fields[p]['Multi-Arch']!r}")
    check_documents(args, root)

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
        check(os.path.dirname(pc[0]) == os.path.join(root, args.pkgconfig_dir.lstrip("/")),
              f"satclk.pc in {args.pkgconfig_dir}")
        check_pkg_config(args, root, os.path.dirname(pc[0]), "/usr")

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


def pkg_config(pc_dir, sysroot, *query):
    # Only the tree under test: no system or user .pc files.
    env = dict(os.environ, PKG_CONFIG_LIBDIR=pc_dir, PKG_CONFIG_PATH="", PKG_CONFIG_SYSROOT_DIR=sysroot)
    return run(["pkg-config", *query, "satclk"], env=env).strip()


def check_pkg_config(args, root, pc_dir, prefix):
    """satclk.pc as a host's build asks it: with the tree as the system root,
    its directories must be the tree's real ones, holding the plug-in and the
    header; without, they must name the installation's prefix."""
    plain = pkg_config(pc_dir, "", "--variable=timereferencesdir")
    check(plain == prefix.rstrip("/") + "/" + args.timereferences_dir.split("usr/", 1)[-1],
          f"satclk.pc of prefix {prefix}: timereferencesdir {plain}")
    plugins = pkg_config(pc_dir, root, "--variable=timereferencesdir")
    check(os.path.isfile(os.path.join(plugins, "libsatclk.so")),
          f"pkg-config's timereferencesdir holds libsatclk.so: {plugins}")
    cflags = pkg_config(pc_dir, root, "--cflags")
    include = cflags[2:] if cflags.startswith("-I") else ""
    check(os.path.isfile(os.path.join(include, "satclk", "trplugin.h")),
          f"pkg-config's --cflags find satclk/trplugin.h: {cflags}")
    if include:
        # A host's source compiles against the header as installed.
        with tempfile.TemporaryDirectory() as scratch:
            source = os.path.join(scratch, "host.c")
            with open(source, "w") as fh:
                fh.write("#include <satclk/trplugin.h>\nint main(void) { return 0; }\n")
            compiled = subprocess.run(["cc", "-std=c11", "-Wall", "-Werror", *cflags.split(), "-c", source,
                                       "-o", os.path.join(scratch, "host.o")], capture_output=True, text=True)
            check(compiled.returncode == 0, f"a C file including satclk/trplugin.h compiles: {compiled.stderr}")


def check_documents(args, root):
    """What Debian wants beside every package's files: a machine-readable
    copyright file naming the licence, a compressed changelog dated from the
    source (never the build time), the operator guide compressed."""
    for p in PACKAGES:
        doc = os.path.join(root, "usr/share/doc", p)
        copyright = open(os.path.join(doc, "copyright")).read() if os.path.isfile(os.path.join(doc, "copyright")) else ""
        check(copyright.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
              and "\nLicense: Apache-2.0\n" in copyright, f"{p}: machine-readable copyright file, Apache-2.0")
        changelog = os.path.join(doc, "changelog.gz")
        if check(os.path.isfile(changelog), f"{p}: changelog.gz"):
            text = gzip.open(changelog, "rt").read()
            trailer = [line for line in text.splitlines() if line.startswith(" -- ")]
            date = email.utils.parsedate_to_datetime(trailer[0].split("  ", 1)[1]) if trailer else None
            check(date is not None and int(date.timestamp()) == int(args.source_date_epoch),
                  f"{p}: changelog dated from the source ({trailer}, source date {args.source_date_epoch})")
    guide = os.path.join(root, "usr/share/doc/satclk/operator-guide.md.gz")
    if check(os.path.isfile(guide), "operator guide compressed in /usr/share/doc/satclk"):
        check(gzip.open(guide, "rt").read().startswith("# satclk operator's guide"), "operator guide readable")


def check_prefix_install(args, work):
    """`cmake --install --prefix P`, as somebody installs by hand: satclk.pc
    names P and its directories, not the prefix the build was configured with."""
    prefix = os.path.join(work, "by-hand")
    for component in ("satclk", "dev"):
        run(["cmake", "--install", args.build_dir, "--component", component, "--prefix", prefix])
    pc_dir = os.path.join(prefix, args.pkgconfig_dir.split("usr/", 1)[-1])
    check_pkg_config(args, "", pc_dir, prefix)


def check_reproducible(args, debs, work):
    """Built again, the packages are the same bytes."""
    again = build_packages(args, os.path.join(work, "again"))
    for p in PACKAGES:
        same = p in again and open(debs[p], "rb").read() == open(again[p], "rb").read()
        check(same, f"{p}: built twice, the same bytes")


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
    ap.add_argument("--pkgconfig-dir", required=True)
    ap.add_argument("--source-date-epoch", required=True)
    ap.add_argument("--homepage", required=True)
    ap.add_argument("--max-seconds", type=int, default=30)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="satclk-package-")
    try:
        debs = build_packages(args, os.path.join(work, "packages"))
        installed = check_contents(args, debs, os.path.join(work, "root"))
        if installed is None or failures:
            return 1
        check_prefix_install(args, work)
        check_reproducible(args, debs, work)
        if failures:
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
