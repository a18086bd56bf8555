#!/usr/bin/env python3
"""Extracts from the platform description documents what the simulator's --list-params must
show of the parameters the composites change, apart from the generator: the top's own
parameters, the base peripherals' own ones as the top's filter shows them, the published filter
entries under their instance paths, and (as "absent" lines) every hidden entry.

Usage: extract_list_params.py DOCUMENT... > list_params.expected
Lines: "param PATH TYPE DEFAULT" (bool defaults true/false, integers in decimal, texts quoted)
or "absent PATH".
"""

import re
import sys


def section(lines, title):
    start = next(i for i, l in enumerate(lines) if l.startswith("# ") and l.endswith(": " + title))
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("# ")), len(lines))
    return lines[start + 1:end]


def cells(line):
    out, cur, tick, quote = [], "", False, False
    for ch in line.strip()[1:-1]:
        if ch == "`":
            tick = not tick
        if ch == '"' and not tick:
            quote = not quote
        if ch == "|" and not tick and not quote:
            out.append(cur.strip())
            cur = ""
            continue
        cur += ch
    out.append(cur.strip())
    return out


def number(text):
    v = int(text, 0)
    return v - (1 << 64) if v >= 1 << 63 else v


def shown(kind, value, text):
    if kind == "string":
        return '"%s"' % text
    if kind == "bool":
        return "true" if value else "false"
    return str(value)


def default_of(cell, kind):
    """'1143 / "0x00000477"', '"text"', '0x40000, text "0x40000"', '"4"', '"0x1" (1)', 'empty'."""
    cell = cell.strip()
    m = re.match(r'^(\S+) / "(.*)"$', cell) or re.match(r'^(\S+), text "(.*)"$', cell)
    if m:
        return number(m.group(1)), m.group(2)
    if re.match(r"^\S+, empty text$", cell):
        return number(cell.split(",")[0]), ""
    if cell == "empty":
        return 0, ""
    m = re.match(r'^"(.*)"(?: \((-?\d+)\))?$', cell)
    text = m.group(1)
    if m.group(2):
        return int(m.group(2)), text
    if kind == "bool":
        return (1 if text in ("true", "1") else 0), text
    if kind == "int":
        return int(text, 0), text
    return 0, text


def main(paths):
    lines = "\n".join(open(p, encoding="utf-8").read() for p in paths).splitlines()
    kinds = {"1": "string", "2": "bool", "3": "int"}
    out = []

    # Own parameters of the top and of the base peripherals.
    own = {}
    for title, who in (("Composition and published parameters of the top platform", "top"),
                       ("Composition and published parameters of the base platform peripherals", "bp")):
        for l in section(lines, title):
            if re.match(r"^\| `[^`]+` \| 0x1", l):
                c = cells(l)
                name = c[0].strip("`")
                value, text = default_of(c[3], c[2])
                own.setdefault(who, []).append((name, c[2], value, text))

    # Filter entries: key -> (hidden, kind, value, text), per instance path.
    filters = {}
    top = section(lines, "Parameter overrides of the top platform")
    inst = None
    for l in top:
        m = re.match(r"^Filter of `(\w+)`", l)
        if m:
            inst = m.group(1)
        if not inst or not l.startswith("| `"):
            continue
        c = cells(l)
        keys = re.findall(r"`([^`]+)`", c[0])
        if len(c) == 7:
            kind = c[2].split(" ")[0]
            value, text = default_of(c[4], kind)
            ids = c[1]
            per_core = "+ 6N" in ids
            for n in range(4) if per_core else [None]:
                key = keys[0].replace("cpu0.", "cpu%d." % n) if per_core else keys[0]
                filters.setdefault(inst, {})[key] = (not ids.startswith("0x1"), kind, value, text)
        elif len(c) == 4:  # the debug ROM's summary rows: all hidden
            if len(keys) == 2:
                for n in range(32):
                    filters.setdefault(inst, {})["entry_%d" % n] = (True, "int", 0, "0x0")
            else:
                filters.setdefault(inst, {})[keys[0]] = (True, "int", 0, "0x0")
    for title in ("Parameter overrides of the base platform memories",
                  "Parameter overrides of the base platform clocks, timers and counters",
                  "Parameter overrides of the base platform bus, security, virtio and board devices"):
        body = section(lines, title)
        sets, assign, current = {}, [], None
        for l in body:
            m = re.match(r"^\*\*(.*) record set\*\*", l)
            if m:
                current = m.group(1).lower()
            if re.match(r"^\| `\w+` \| `\w+` \| ", l):
                c = cells(l)
                assign.append((c[0].strip("`"), c[2]))
            elif current and re.match(r"^\| `[^`]+` \| 0x", l):
                c = cells(l)
                kind = kinds[c[2]]
                value, text = default_of(c[4], kind)
                sets.setdefault(current, []).append((c[0].strip("`"), c[1], kind, value, text))
        for name, setname in assign:
            base = setname.split(",")[0].lower()
            for key, ident, kind, value, text in sets[base]:
                filters.setdefault("bp." + name, {})[key] = (not ident.startswith("0x1"), kind, value, text)

    for name, kind, value, text in own["top"]:
        out.append("param %s %s %s" % (name, kind, shown(kind, value, text)))
    bp = filters.pop("bp")
    for name, kind, value, text in own["bp"]:
        if name in bp:
            hidden, kind, value, text = bp[name]
            if hidden:
                out.append("absent bp.%s" % name)
                continue
        out.append("param bp.%s %s %s" % (name, kind, shown(kind, value, text)))
    for inst in sorted(filters):
        for key in sorted(filters[inst]):
            hidden, kind, value, text = filters[inst][key]
            path = inst + "." + key
            out.append("absent " + path if hidden else "param %s %s %s" % (path, kind, shown(kind, value, text)))
    # A hidden entry whose path the top's own parameter also has ("cluster0.NUM_CORES") is
    # shown as the top's.
    params = {l.split()[1] for l in out if l.startswith("param ")}
    out = [l for l in out if not (l.startswith("absent ") and l.split()[1] in params)]
    print("# Made by extract_list_params.py from the platform description documents; do not edit.")
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1:])
