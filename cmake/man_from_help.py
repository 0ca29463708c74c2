#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
"""Writes a man page from a program's --help, so that the page and the help
never disagree:

    man_from_help.py --program EXE --template PAGE.1.in --output PAGE.1 --version V --date YYYY-MM-DD

The template holds the title line, NAME and SEE ALSO, and @HELP@ where the
sections taken from --help go. The help text is read by these rules:

- "Usage: ..." and the lines indented under it: SYNOPSIS;
- the paragraphs before the first heading: DESCRIPTION;
- a heading is a line at column 0 ending in ':' with an indented line
  below it. "Options", "Exit status",
  "Environment", "Files" and "Examples" become sections; any other heading
  becomes a subsection of OPTIONS;
- "  TERM  description" (two spaces, the term, two or more spaces) begins an
  item; a term alone on its line takes its description from the deeper
  indented lines below it; deeper indented lines continue the description;
- in Examples, lines indented by two are text and lines indented by four or
  more are commands, shown as they are;
- other lines are text, blank lines end paragraphs.
"""

import argparse
import re
import subprocess
import sys

SECTIONS = {"Options": "OPTIONS", "Exit status": "EXIT STATUS", "Environment": "ENVIRONMENT",
            "Files": "FILES", "Examples": "EXAMPLES"}
ITEM = re.compile(r"^  (\S(?:.*?\S)?)\s{2,}(\S.*)$")
TERM_ALONE = re.compile(r"^  (\S(?:(?!  ).)*)$")


def escape(text):
    """roff text: backslashes written \\e, a minus sign or option dash as \\-
    (a hyphen inside a word stays a hyphen)."""
    text = text.replace("\\", "\\e")
    return re.sub(r"(?<![\w])-", r"\\-", text)


def line_safe(text):
    # A line must not begin with a control character of roff.
    return "\\&" + text if text[:1] in (".", "'") else text


def term_markup(term, section):
    if section == "FILES":
        return "\\fI" + escape(term) + "\\fR"
    word, _, rest = term.partition(" ")
    return "\\fB" + escape(word) + "\\fR" + (" \\fI" + escape(rest) + "\\fR" if rest else "")


def convert(help_text):
    lines = help_text.rstrip("\n").split("\n")
    out = []
    if not lines or not lines[0].startswith("Usage: "):
        raise ValueError("the help does not begin with 'Usage: '")
    out += [".SH SYNOPSIS", ".nf", line_safe(escape(lines[0][len("Usage: "):].strip()))]
    i = 1
    while i < len(lines) and lines[i].startswith(" "):
        out.append(line_safe(escape(lines[i].strip())))
        i += 1
    out += [".fi", ".SH DESCRIPTION"]

    section = "DESCRIPTION"
    paragraph = []   # text lines being joined
    item = None      # [term, description words]
    pending_term = None

    def flush():
        nonlocal paragraph, item
        if item is not None:
            out.extend([".TP", line_safe(term_markup(item[0], section)), line_safe(escape(" ".join(item[1])))])
            item = None
        if paragraph:
            out.extend([".PP", line_safe(escape(" ".join(paragraph)))])
            paragraph = []

    literal = []

    def flush_literal():
        nonlocal literal
        if literal:
            out.extend([".PP", ".nf", ".RS 4"] + [line_safe(escape(line)) for line in literal] + [".RE", ".fi"])
            literal = []

    for n in range(i, len(lines)):
        line = lines[n]
        indent = len(line) - len(line.lstrip(" "))
        if not line.strip():
            flush_literal()
            flush()
            continue
        following = lines[n + 1] if n + 1 < len(lines) else ""
        following_indent = len(following) - len(following.lstrip(" "))
        if indent == 0 and line.endswith(":") and following_indent > 0:
            flush_literal()
            flush()
            heading = line[:-1]
            if heading in SECTIONS:
                section = SECTIONS[heading]
                out.append(".SH " + section)
            else:
                if section == "DESCRIPTION":
                    section = "OPTIONS"
                    out.append(".SH OPTIONS")
                out.append(".SS " + escape(heading))
            continue
        if section == "EXAMPLES":
            if indent >= 4:
                flush()
                literal.append(line[4:])
            else:
                flush_literal()
                paragraph.append(line.strip())
            continue
        if indent == 2 and ITEM.match(line):
            flush()
            term, text = ITEM.match(line).groups()
            item = [term, [text]]
        elif indent == 2 and TERM_ALONE.match(line) and following.strip() and following_indent >= 4:
            flush()
            item = [line.strip(), []]
        elif indent > 2 and item is not None:
            item[1].append(line.strip())
        else:
            if item is not None:
                flush()
            paragraph.append(line.strip())
    flush_literal()
    flush()
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--template", required=True)
    ap.add_argument("--output", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--date", required=True)
    args = ap.parse_args()
    done = subprocess.run([args.program, "--help"], capture_output=True, text=True, timeout=30)
    if done.returncode != 0 or not done.stdout.strip():
        sys.exit(f"{args.program} --help: exit status {done.returncode}, {len(done.stdout)} characters on stdout")
    page = open(args.template).read()
    page = page.replace("@HELP@", convert(done.stdout)).replace("@VERSION@", args.version).replace("@DATE@", args.date)
    with open(args.output, "w") as fh:
        fh.write(page)


if __name__ == "__main__":
    main()
