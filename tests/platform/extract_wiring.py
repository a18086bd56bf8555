#!/usr/bin/env python3
"""Extracts from the platform description documents every connection and decoder window the
composites make, in the line format of `factory_dump --wiring`, written apart from the wiring
code so the two can be compared. Usage: extract_wiring.py DOCUMENT... > wiring.expected

Lines, in the order the connections are made per component type:
  TYPE: FROM -> TO
  TYPE: window DECODER START END TARGETSTART TARGETEND -> TO
Rows written with an index range (name[0..223]) or with i (name[i], 36 tick ports) are
expanded; windows at uart_base take its default 0x1C090000.
"""

import re
import sys

UART_BASE = 0x1C090000
TICK_PORTS = 36


def section(lines, number):
    start = next(i for i, l in enumerate(lines) if l.startswith("# Part %s:" % number))
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("# ")), len(lines))
    return lines[start + 1:end]


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def number(text):
    text = text.strip()
    m = re.match(r"^uart_base(?: \+ (0x[0-9A-Fa-f]+))?$", text)
    if m:
        return (UART_BASE + int(m.group(1) or "0", 16)) & 0xFFFFFFFF
    return int(text, 0)


def expand(a, b):
    """One table row to its connections: index ranges pair up, i runs over the tick ports."""
    ra = re.match(r"^(.*)\[(\d+)\.\.(\d+)\]$", a)
    rb = re.match(r"^(.*)\[(\d+)\.\.(\d+)\]$", b)
    if ra and rb:
        n = int(ra.group(3)) - int(ra.group(2)) + 1
        return [("%s[%d]" % (ra.group(1), int(ra.group(2)) + k), "%s[%d]" % (rb.group(1), int(rb.group(2)) + k))
                for k in range(n)]
    if a.endswith("[i]") and b.endswith("[i]"):
        return [(a[:-3] + "[%d]" % k, b[:-3] + "[%d]" % k) for k in range(TICK_PORTS)]
    return [(a, b)]


def rows(body, type_name, default_decoder, out):
    header = None
    for line in body:
        if not line.startswith("|"):
            header = None if not line.strip() else header
            continue
        c = cells(line)
        if c[0] in ("from", "window"):
            header = c
            continue
        if set(line.replace("|", "").strip()) <= set("- "):
            continue
        if header is None:
            continue
        if header[0] == "from":
            for a, b in expand(c[0], c[1]):
                out.append("%s: %s -> %s" % (type_name, a, b))
        elif header[0] == "window":
            if "decoder" in header:
                decoder, rest = c[1], c[2:]
            else:
                decoder, rest = default_decoder, c[1:]
            start, end, tstart, tend = (number(x) for x in rest[:4])
            out.append("%s: window %s 0x%x 0x%x 0x%x 0x%x -> %s" % (type_name, decoder, start, end, tstart, tend,
                                                                    rest[4]))


def main(paths):
    text = "".join(open(p, encoding="utf-8").read() + "\n" for p in paths)
    lines = text.splitlines()
    out = []

    def from_first_group(body):
        first = next(i for i, l in enumerate(body) if l.startswith("Group 1"))
        last = next((i for i, l in enumerate(body) if l.startswith("**State and lifecycle**")), len(body))
        return body[first:last]

    rows(from_first_group(section(lines, "16.102")), "Dorn_Kestr_Plxv8R", None, out)
    rows(from_first_group(section(lines, "16.101")), "BasePlatformPeripherals", "pvbusdecoder", out)

    small = section(lines, "16.103")
    current, body = None, []
    for line in small + ["**State and lifecycle**"]:
        m = re.match(r"^`Component__(\w+)`\. Sub-instances", line)
        if m or line.startswith("**State and lifecycle**"):
            if current:
                rows(body, current, None, out)
            current, body = (m.group(1) if m else None), []
            continue
        if current:
            body.append(line)
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1:])
