#!/usr/bin/env python3
"""Compares what a debugger sees of the generated component types (zumo_dump --describe) with
what the platform description says (debug_tables.expected, made by extract_debug_tables.py).

Usage: check_debug_tables.py EXPECTED ACTUAL PENDING

PENDING names what this build does not provide yet: "sub TYPE" (the type's sub-instances, so its
debug map and proxies) and "registers TYPE" (its device registers, so their count and ETFR's
number). Exit status 1 with one line per difference.
"""

import sys

from check_platform_tables import blocks, same, tokens


def main(expected_path, actual_path, pending_path):
    expected, actual = blocks(expected_path), blocks(actual_path)
    pending = set()
    for line in open(pending_path, encoding="utf-8"):
        f = line.split("#")[0].split()
        if len(f) >= 2 and f[0] in ("sub", "registers"):
            pending.add((f[0], f[1]))
    problems = []
    if sorted(expected) != sorted(actual):
        problems.append("types differ: expected %s, got %s" % (sorted(expected), sorted(actual)))
    for name in sorted(set(expected) & set(actual)):
        exp = {l.split(" ", 1)[0]: l for l in expected[name]}
        act = {l.split(" ", 1)[0]: l for l in actual[name]}
        for kind in ("adapter", "etfr", "bindings", "zumo", "proxies"):
            if kind in ("zumo", "proxies") and ("sub", name) in pending:
                continue
            e, a = exp.get(kind), act.get(kind)
            if e is None or a is None:
                problems.append("%s: %s line missing" % (name, kind))
                continue
            if ("registers", name) in pending and kind in ("etfr", "bindings"):
                t = tokens(e)
                t[2] = "?"  # ETFR's number and the register count
                e = " ".join(t)
            if not same(e, a):
                problems.append("%s: expected\n    %s\n  found\n    %s" % (name, e, a))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
