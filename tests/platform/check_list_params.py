#!/usr/bin/env python3
"""Checks the simulator's --list-params output against list_params.expected: every "param"
line is listed with that type and default, and no "absent" path is listed.
Usage: check_list_params.py EXPECTED ACTUAL"""

import re
import sys


def main(expected_path, actual_path):
    listed = {}
    for line in open(actual_path, encoding="utf-8"):
        m = re.match(r'^(\S+)\s+(\S+)\s+default ("[^"]*"|\S+)', line)
        if m:
            listed[m.group(1)] = (m.group(2), m.group(3))
    problems = []
    for line in open(expected_path, encoding="utf-8"):
        if line.startswith("#") or not line.strip():
            continue
        kind, path, *rest = line.rstrip("\n").split(" ", 3)
        if kind == "absent":
            if path in listed:
                problems.append("listed but hidden: %s" % path)
        elif path not in listed:
            problems.append("missing: %s" % path)
        elif listed[path] != (rest[0], rest[1]):
            problems.append("%s: expected %s %s, listed %s %s" % (path, rest[0], rest[1], *listed[path]))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
