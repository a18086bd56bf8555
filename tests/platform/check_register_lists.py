#!/usr/bin/env python3
"""Compares the register lists a debugger sees of the types in EXPECTED (zumo_dump TYPE) with the
lists extracted from the platform description (register_lists.expected): number, name, width,
attribute and description of every register, in order. Exit status 1 with one line per
difference.
Usage: check_register_lists.py ZUMO_DUMP EXPECTED
"""

import re
import subprocess
import sys

ATTRIBUTES = {"read-write": 0, "read-only": 1, "write-only": 2}
LINE = re.compile(r'^\s+(\d+) (\S+)\s+(\d+) bits (\S+)\s+= .*  ("(?:[^"\\]|\\.)*")$')


def listed(zumo_dump, type_name):
    out = subprocess.run([zumo_dump, type_name], capture_output=True, text=True, check=True).stdout
    regs = []
    for l in out.splitlines():
        m = LINE.match(l)
        if m:
            regs.append("%s %s %s %s %d %s" % (type_name, m.group(1), m.group(2), m.group(3),
                                               ATTRIBUTES.get(m.group(4), -1), m.group(5)))
    return regs


def main(zumo_dump, expected_path):
    expected = {}
    for l in open(expected_path, encoding="utf-8"):
        l = l.rstrip("\n")
        if l:
            expected.setdefault(l.split(" ", 1)[0], []).append(l)
    problems = []
    for type_name, want in expected.items():
        got = listed(zumo_dump, type_name)
        if len(got) != len(want):
            problems.append("%s: %d registers listed, %d expected" % (type_name, len(got), len(want)))
        for w, g in zip(want, got):
            if w != g:
                problems.append("expected %s\n   found %s" % (w, g))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
