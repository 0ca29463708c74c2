#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
"""A program's --help, --version and the man page made from its help:

    man_page_test.py --program EXE --page PAGE.1 --exit-statuses 0,1,2 [--max-width N] [--no-run-arg ARG...]

--help and --version answer on standard output with status 0; the page has
every section an operator looks for, every option of the help with its
description and every exit status; man renders it without a warning; and
every option the help lists is one the program takes (it does not answer
"unknown option")."""

import argparse
import re
import shutil
import subprocess
import sys

failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=30)


def help_options(text):
    """The options of the help's option sections: (name, takes a value)."""
    options = []
    for line in text.splitlines():
        m = re.match(r"^  (--[a-z][a-z0-9-]*)( [A-Z][A-Za-z0-9.,_=|\[\]-]*)?(\s{2,}|$)", line)
        if m:
            options.append((m.group(1), m.group(2) is not None))
    return options


def page_items(page, section):
    """The .TP items of one .SH section: {term text: description}."""
    body = re.search(r"^\.SH " + re.escape(section) + r"\n(.*?)(?=^\.SH |\Z)", page, re.S | re.M)
    if not body:
        return {}
    items = {}
    lines = body.group(1).splitlines()
    for i, line in enumerate(lines):
        if line == ".TP" and i + 2 < len(lines):
            term = re.sub(r"\\f[BIR]", "", lines[i + 1]).replace("\\-", "-").replace("\\&", "")
            items[term] = lines[i + 2]
    return items


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--page", required=True)
    ap.add_argument("--exit-statuses", required=True, help="comma-separated, e.g. 0,1,2,3,4")
    ap.add_argument("--max-width", type=int, default=0, help="the help's widest line; 0: not checked")
    ap.add_argument("--no-run-arg", action="append", default=[],
                    help="added to every acceptance run so that the program never starts its work")
    args = ap.parse_args()
    name = args.program.rsplit("/", 1)[-1]

    helped = run([args.program, "--help"])
    check(helped.returncode == 0, f"{name} --help exit status {helped.returncode}")
    check(helped.stdout.startswith("Usage: ") and helped.stderr == "",
          f"{name} --help on standard output, nothing on standard error ({helped.stderr!r})")
    if args.max_width:
        wide = [line for line in helped.stdout.splitlines() if len(line) > args.max_width]
        check(not wide, f"{name} --help fits {args.max_width} columns: {wide[:3]}")
    version = run([args.program, "--version"])
    check(version.returncode == 0 and re.fullmatch(re.escape(name) + r" \(satclk\) \d+\.\d+\.\d+\n", version.stdout)
          is not None, f"{name} --version: {version.returncode} {version.stdout!r}")

    page = open(args.page).read()
    for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"):
        check(re.search(r"^\.SH " + section + r"$", page, re.M) is not None, f"{name}(1) has {section}")
    check(re.search(r'^\.TH \S+ 1 "\d{4}-\d\d-\d\d" "satclk \d', page, re.M) is not None,
          f"{name}(1) dated and versioned")

    options = help_options(helped.stdout)
    check(len(options) >= 5, f"{name}: {len(options)} options found in the help")
    described = {term.split(" ")[0]: text for term, text in page_items(page, "OPTIONS").items()}
    for option, _ in options:
        check(option in described and len(described[option].strip()) > 10,
              f"{name}(1) describes {option}: {described.get(option, '(missing)')[:60]!r}")
    statuses = page_items(page, "EXIT STATUS")
    for status in args.exit_statuses.split(","):
        check(status in statuses and statuses[status].strip(), f"{name}(1) exit status {status}")
    check(len(page_items(page, "FILES")) >= 1, f"{name}(1) names its files")
    check(re.search(r"^\.SH EXAMPLES\n.*?^\.nf$", page, re.S | re.M) is not None, f"{name}(1) shows a command")

    if shutil.which("man"):
        rendered = subprocess.run(["man", "--warnings=all", "-l", args.page], capture_output=True, text=True,
                                  env={"MANWIDTH": "80", "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}, timeout=60)
        check(rendered.returncode == 0 and rendered.stderr.strip() == "",
              f"man renders {name}(1) without warnings: {rendered.stderr.strip()[:300]!r}")

    # Every option in the help is one the parser takes.
    for option, valued in options:
        if option in ("--help", "--version"):
            continue
        tried = run([args.program, option] + (["0"] if valued else []) + args.no_run_arg)
        check("unknown option" not in tried.stderr and tried.returncode != 0,
              f"{name} takes {option} (exit {tried.returncode}: {tried.stderr.strip()[:80]!r})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
