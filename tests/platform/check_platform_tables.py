#!/usr/bin/env python3
"""Compares what the generated component types show (factory_dump --describe) with what the
platform description says (platform_tables.expected, made by extract_platform_tables.py).

Usage: check_platform_tables.py EXPECTED ACTUAL PENDING

A "?" field in EXPECTED matches anything. PENDING names what this build does not provide yet:
"sub TYPE" (the type's sub-instances) and "entry TYPE PATH" (that entry and those below it).
Exit status 1 with one line per difference.
"""

import re
import sys


def tokens(line):
    return re.findall(r'"(?:[^"\\]|\\.)*"|\S+', line)


def blocks(path):
    out = {}
    current = None
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if not line or line.startswith("#"):
            continue
        if line.startswith("type "):
            current = line.split()[1]
            out[current] = []
            continue
        if current is None:
            raise SystemExit("%s: a line before the first type: %s" % (path, line))
        out[current].append(line)
    return out


def same(expected, actual):
    e, a = tokens(expected), tokens(actual)
    return len(e) == len(a) and all(x == "?" or x == y for x, y in zip(e, a))


def main(expected_path, actual_path, pending_path):
    expected, actual = blocks(expected_path), blocks(actual_path)
    pending_subs, pending_entries = set(), []
    for line in open(pending_path, encoding="utf-8"):
        f = line.split("#")[0].split()
        if f and f[0] == "sub":
            pending_subs.add(f[1])
        elif f and f[0] == "entry":
            pending_entries.append((f[1], f[2]))
    problems = []
    if sorted(expected) != sorted(actual):
        problems.append("types differ: expected %s, got %s" % (sorted(expected), sorted(actual)))
    for name in sorted(set(expected) & set(actual)):
        exp, act = expected[name], actual[name]

        def kind(lines, k):
            return [l for l in lines if l.split(" ", 1)[0] == k]

        for k in ("target", "param", "port", "sub"):
            e, a = kind(exp, k), kind(act, k)
            if k == "sub" and name in pending_subs:
                continue
            if len(e) != len(a):
                problems.append("%s: %d %s lines expected, %d found" % (name, len(e), k, len(a)))
            for x, y in zip(e, a):
                if not same(x, y):
                    problems.append("%s: expected\n    %s\n  found\n    %s" % (name, x, y))
        e = kind(exp, "entry")
        if not e:
            continue
        hidden = [p for t, p in pending_entries if t == name]
        e = [l for l in e if not any(tokens(l)[1] == p or tokens(l)[1].startswith(p + ".") for p in hidden)]
        a = {tokens(l)[1]: tokens(l) for l in kind(act, "entry")}
        if [tokens(l)[1] for l in e] != [tokens(l)[1] for l in kind(act, "entry")]:
            problems.append("%s: entries expected %s, found %s" % (
                name, [tokens(l)[1] for l in e], [tokens(l)[1] for l in kind(act, "entry")]))
            continue
        for line in e:
            t = tokens(line)
            found = a[t[1]]
            for i in range(2, len(t), 2):
                k, v = t[i], t[i + 1]
                got = found[found.index(k) + 1]
                if got != v:
                    problems.append("%s: entry %s: %s %s expected, %s found" % (name, t[1], k, v, got))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
