#!/usr/bin/env python3
"""Extracts from the platform description documents the register lists a debugger must see of
the audio codec interface, the HD LCD controller and the colour LCD controller: one line per
register, "TYPE NUMBER NAME BITS ATTRIBUTE DESCRIPTION" in table order, ETFR last, written
apart from the code so the two can be compared (check_register_lists.py).
Usage: extract_register_lists.py DOCUMENT... > register_lists.expected
"""

import re
import sys

from extract_platform_tables import cells, quote, section

ETFR = ("ETFR", 0, 1, "Extended Target Features")


def aaci(lines):
    part = section(lines, "KA301 audio codec interface register description")
    block, rest = [], []
    in_block = False
    for l in part:
        if l.startswith("Entries 0 to 19"):
            in_block = True
        elif l.startswith("Entries 20 to 34"):
            in_block = False
        m = re.match(r'^\| "(\w+)"n \| B \+ 0x[0-9A-F]+ \| "([^"]*)" \|$', l)
        if in_block and m:
            block.append((m.group(1), m.group(2)))
        m = re.match(r'^\| (\d+) \| "(\w+)" \| 0x[0-9A-F]+ \| "([^"]*)" \|$', l)
        if m:
            rest.append((int(m.group(1)), m.group(2), m.group(3)))
    assert len(block) == 5, block
    assert [r[0] for r in rest] == list(range(20, 35)), rest
    regs = [(name + str(n), 32, 0, desc) for n in range(1, 5) for name, desc in block]
    regs += [(name, 32, 0, desc) for _, name, desc in rest]
    return regs + [ETFR]


def vxdsp(lines):
    regs = []
    for l in section(lines, "KH701 HD LCD controller register description"):
        m = re.match(r'^\| (\d+) \| "(\w+)" \| (\w+) \| (\d+) \| "([^"]*)" \|$', l)
        if m:
            assert int(m.group(1)) == len(regs), l
            regs.append(ETFR if m.group(2) == "ETFR" else (m.group(2), int(m.group(4)), 0, m.group(5)))
    assert len(regs) == 33, len(regs)
    return regs


def clcd(lines):
    named = {}
    for l in section(lines, "KL501 colour LCD controller register description"):
        m = re.match(r"^\| (\d+) \| `(\w+)` \| \d+ \(0x[0-9A-F]+\) \| (\d+) \| \"([^\"]*)\" \|$", l)
        if m:
            named[int(m.group(1))] = (m.group(2), int(m.group(3)), 0, m.group(4))
    desc = {}
    for l in section(lines, "KL501 palette and cursor image registers"):
        c = cells(l)
        if c and c[0] == "`description`":
            desc["LCDPalette"] = re.findall(r'"([^"]*)"', c[1])[0]
            desc["CursorImage"] = re.findall(r'"([^"]*)"', c[2])[0]
    regs = [named[k] for k in range(0, 13)]
    regs += [("LCDPalette[%d]" % i, 32, 0, desc["LCDPalette"]) for i in range(128)]
    regs += [("CursorImage[%d]" % j, 32, 0, desc["CursorImage"]) for j in range(256)]
    regs += [named[k] for k in range(397, 415)]
    assert len(regs) == 415, len(regs)
    return regs + [ETFR]


def main(paths):
    text = "".join(open(p, encoding="utf-8").read() + "\n" for p in paths)
    lines = text.splitlines()
    for name, regs in (("KA301_AACI", aaci(lines)), ("KH701_VXDSP", vxdsp(lines)), ("KL501_CLCD", clcd(lines))):
        for number, (reg, bits, attribute, desc) in enumerate(regs):
            print("%s %d %s %d %d %s" % (name, number, reg, bits, attribute, quote(desc)))


if __name__ == "__main__":
    main(sys.argv[1:])
