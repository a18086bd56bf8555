#!/usr/bin/env python3
"""Extracts the interconnect register file's debug table from the platform description
documents, one register a line in table order: "position name offset description". Usage:
extract_lattice_registers.py DOCUMENT... > lattice_registers.expected

The offsets and descriptions come from the document's tables (the control and identification
rows, the slave-interface and event-counter member tables, the cycle-counter rows); the names
and their order are checked against its list of all names.
"""

import re
import sys

from extract_platform_tables import cells, quote, section


def number(text):
    # The document writes one offset as "0d110" where the table is hexadecimal.
    return int(re.sub(r"^0d", "0x", text.strip()), 16)


def main(paths):
    text = "".join(open(p, encoding="utf-8").read() + "\n" for p in paths)
    lines = section(text.splitlines(), "Interconnect register description")
    rows = []
    tables = []
    current = None
    for l in lines:
        if l.startswith("|"):
            if current is None:
                current = []
                tables.append(current)
            current.append(cells(l))
        else:
            current = None
    all_names = None
    for l in lines:
        m = re.match(r"^All 79 names in table order: (.*)\.$", l)
        if m:
            all_names = [n.strip() for n in m.group(1).split(",")]

    def body(table):
        return [r for r in table[2:]]

    # Control and identification block, then the cycle counter: position, names, offsets, text.
    for table in tables:
        head = table[0]
        if head[:2] == ["Position", "`name`"]:
            for r in body(table):
                names = [n.strip() for n in r[1].split(",")]
                offsets = [number(o) for o in r[2].split(",")]
                first = int(r[0].split()[0])
                for k, (n, o) in enumerate(zip(names, offsets)):
                    rows.append((first + k, n, o, r[3].strip('"')))
    # Slave interfaces: the member table, interfaces named in its last column.
    for table in tables:
        if table[0][:3] == ["Member", "Offset in the block", "`description`"] and len(table[0]) == 4:
            members = body(table)
            for i in range(5):
                for r in members:
                    lo, hi = (int(x) for x in r[3].split(" to "))
                    if lo <= i <= hi:
                        rows.append((None, r[0] + str(i), 0x1000 * (i + 1) + number(r[1]), r[2].strip('"')))
        elif table[0][:3] == ["Member", "Offset in the block", "`description`"]:
            for c in range(4):
                for r in body(table):
                    rows.append((None, r[0] + str(c), 0xA000 + 0x1000 * c + number(r[1]), r[2].strip('"')))
    rows.sort(key=lambda r: r[2])
    names = [r[1] for r in rows]
    if all_names is None or names != all_names[:-1] or all_names[-1] != "ETFR":
        sys.exit("the register tables and the list of names disagree")
    for position, r in enumerate(rows):
        if r[0] is not None and r[0] != position:
            sys.exit("position of %s is %d, listed at %d" % (r[1], position, r[0]))
        print("%d %s 0x%04x %s" % (position, r[1], r[2], quote(r[3])))


if __name__ == "__main__":
    main(sys.argv[1:])
