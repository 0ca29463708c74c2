#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
"""Every source file of satclk begins with its licence and copyright lines.

    python3 scripts/spdx.py [ROOT]         lists the files that lack them (exit 1 if any)
    python3 scripts/spdx.py --add [ROOT]   adds them where they are missing

Source files are the C and C++ sources and headers, the linker version
script, Python, shell and CMake files, the man page templates and every
script that starts with #!. The lines come first, after a #! line.
Fuzz inputs, data templates and documents are not source files."""

import os
import subprocess
import sys

LICENCE = "SPDX-License-Identifier: Apache-2.0"
COPYRIGHT = "Copyright 2026 the satclk developers"
# How a comment line is written, by file name ending.
COMMENTS = {
    (".cpp", ".h", ".c", ".cc", ".hpp"): ("// ", ""),
    (".map",): ("/* ", " */"),
    (".py", ".sh", ".cmake", "CMakeLists.txt", ".sh.in"): ("# ", ""),
    (".1.in",): ('.\\" ', ""),
}
# Generated into packages or read as data: not sources.
DATA = ("packaging/changelog.in", "packaging/satclk.pc.in")
LOOKED_AT = 6  # lines at the top where the two lines must be


def tracked_files(root):
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True, capture_output=True).stdout
        return [name for name in out.decode().split("\0") if name and os.path.isfile(os.path.join(root, name))]
    except (OSError, subprocess.CalledProcessError):
        names = []
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith((".git", "build", "out"))]
            names += [os.path.relpath(os.path.join(folder, f), root) for f in files]
        return names


def comment_style(root, name):
    if name in DATA:
        return None
    for endings, style in COMMENTS.items():
        if name.endswith(endings):
            return style
    with open(os.path.join(root, name), "rb") as fh:
        if fh.read(2) == b"#!":
            return ("# ", "")
    return None


def has_lines(text):
    head = text.splitlines()[:LOOKED_AT]
    return any(LICENCE in line for line in head) and any("Copyright" in line for line in head)


def add_lines(path, style):
    opening, closing = style
    with open(path) as fh:
        text = fh.read()
    block = f"{opening}{LICENCE}{closing}\n{opening}{COPYRIGHT}{closing}\n"
    if text.startswith("#!"):
        first, _, rest = text.partition("\n")
        text = first + "\n" + block + rest
    else:
        text = block + text
    with open(path, "w") as fh:
        fh.write(text)


def main(argv):
    add = "--add" in argv
    rest = [a for a in argv if a != "--add"]
    root = rest[0] if rest else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    lacking = []
    for name in sorted(tracked_files(root)):
        style = comment_style(root, name)
        if style is None:
            continue
        path = os.path.join(root, name)
        with open(path, errors="replace") as fh:
            if has_lines(fh.read()):
                continue
        if add:
            add_lines(path, style)
            print(f"spdx: added the licence lines to {name}")
        else:
            lacking.append(name)
    for name in lacking:
        print(f"spdx: {name} lacks '{LICENCE}' and a copyright line in its first {LOOKED_AT} lines")
    if lacking:
        print(f"spdx: {len(lacking)} files; python3 scripts/spdx.py --add adds them")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
