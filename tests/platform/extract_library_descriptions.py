#!/usr/bin/env python3
"""Extracts the static descriptions of the library components from the platform description
documents: one target line per component and one line per parameter record, tab separated.

    target  NAME  CATEGORY  VERSION  DESCRIPTION  COUNT
    param   NAME  ID  PARAMETER  TYPE  DEFAULT_VALUE  DEFAULT_TEXT  MIN  MAX  DESCRIPTION

Components whose parameters are described elsewhere get their target line only. A default text
that the factory makes at run time is written as <mac>.

Usage: extract_library_descriptions.py DOC.md...
"""
import re
import sys

HEADING = "Static descriptions of the library components"

# The sentences between the tables that give ranges or default texts for a whole component.
RANGE_RULES = {
    # component: {type: (min, max)}, with per-parameter exceptions
    "MemoryMappedCounterModule": ({"int": (0, 4294967295), "bool": (0, 1)}, {"diagnostics": (0, 4)}),
}
DEFAULT_TEXT_FOR_ALL = {"FlashLoader": "(none)"}


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def unquote(text):
    text = text.strip()
    if text == "empty":
        return ""
    if len(text) >= 2 and text[0] == '"' and text[-1] == '"':
        return text[1:-1]
    return text


def section(lines):
    start = None
    for i, line in enumerate(lines):
        if line.startswith("# ") and line.endswith(": " + HEADING):
            start = i
        elif start is not None and line.startswith("# "):
            return lines[start:i]
    if start is None:
        raise SystemExit("no section '%s' in the documents" % HEADING)
    return lines[start:]


def extract(lines):
    out = []
    part = section(lines)  # the lines of the one section
    i = 0
    targets = []
    params_of = {}
    current = None
    while i < len(part):
        line = part[i]
        m = re.match(r"^`([A-Za-z0-9_:]+)` \(", line)
        if m:
            current = m.group(1)
        if line.startswith("| `targetName`"):
            i += 2
            while i < len(part) and part[i].startswith("|"):
                c = cells(part[i])
                count = c[4].split()[0]
                elsewhere = "(" in c[4]  # a count whose records another table gives
                targets.append((unquote(c[0]), unquote(c[1]), unquote(c[2]), unquote(c[3]), count, elsewhere))
                i += 1
            continue
        if line.startswith("| Parameter |") and current:
            header = cells(line)
            i += 2
            rows = []
            while i < len(part) and part[i].startswith("|"):
                c = dict(zip(header, cells(part[i])))
                rows.append(c)
                i += 1
            params_of[current] = rows
            current = None
            continue
        i += 1

    for name, category, version, description, count, elsewhere in targets:
        out.append("\t".join(["target", name, category, version, description, count]))
        if elsewhere:
            continue
        rows = params_of.get(name, [])
        if len(rows) != int(count):
            raise SystemExit("%s: %d parameter rows for a count of %s" % (name, len(rows), count))
        rules, exceptions = RANGE_RULES.get(name, ({}, {}))
        for c in rows:
            pname = c["Parameter"].strip("`")
            ptype = c["Type"]
            default = c["Default"]
            text = DEFAULT_TEXT_FOR_ALL.get(name, "")
            if ptype == "string":
                value = "0"
                text = "<mac>" if default.startswith("a MAC address") else unquote(default)
            elif ptype == "bool":
                value = {"true": "1", "false": "0"}[default]
            else:
                value = str(int(default, 0))
            if "Range" in c:
                lo, hi = [int(x, 0) for x in c["Range"].split(" to ")]
            elif pname in exceptions:
                lo, hi = exceptions[pname]
            else:
                lo, hi = rules[ptype]
            out.append("\t".join(["param", name, c["Id"], pname, ptype, value, text, str(lo), str(hi),
                                  unquote(c["Description"])]))
    return out


def main():
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    lines = []
    for path in sys.argv[1:]:
        with open(path, encoding="utf-8") as f:
            lines.extend(f.read().splitlines())
    for line in extract(lines):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
