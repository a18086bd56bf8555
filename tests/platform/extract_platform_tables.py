#!/usr/bin/env python3
"""Extracts from the platform description documents what the generated component types must
show, in the line format of `factory_dump --describe`, written apart from the generator so the
two can be compared. Usage: extract_platform_tables.py DOCUMENT... > platform_tables.expected

Lines per type: "type", "target", one "param" per own parameter (with the member type), one
"port" per published port row, one "sub" per sub-instance in declaration order, and "entry"
lines for the factory's entries where the description lists them (path, and where given the
parameter count or names). A field the documents give only in prose is written as "?".
"""

import re
import sys

MIN, MAX = -(1 << 63), (1 << 63) - 1


def cells(line):
    # Split on '|' that is not inside backquotes.
    out, cur, tick = [], "", False
    for ch in line.strip().strip("|"):
        if ch == "`":
            tick = not tick
        if ch == "|" and not tick:
            out.append(cur.strip())
            cur = ""
            continue
        cur += ch
    out.append(cur.strip())
    return out


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def bound(text):
    text = text.strip()
    return {"min": MIN, "max": MAX}.get(text, None) if text in ("min", "max") else int(text, 0)


def section(lines, title):
    """The lines of the part whose heading ends with ": " and the title."""
    start = next(i for i, l in enumerate(lines) if l.startswith("# ") and l.endswith(": " + title))
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("# ")), len(lines))
    return lines[start + 1:end]


def main(paths):
    text = "".join(open(p, encoding="utf-8").read() + "\n" for p in paths)
    lines = text.splitlines()

    # Target records and own counts.
    types = {}
    order = []
    for l in section(lines, "Generated component factory classes"):
        m = re.match(r"^\| `(\w+)` \| \"([^\"]*)\" \| (.*) \| (\d+) \| (.*) \|$", l)
        if not m:
            continue
        name, kind, desc = m.group(1), m.group(2), m.group(3)
        if desc == "empty":
            desc = ""
        elif desc.startswith('"'):
            desc = desc[1:-1]
        else:
            desc = types[re.search(r"`(\w+)`", desc).group(1)]["description"]
        types[name] = {"kind": kind, "description": desc, "own": int(m.group(4)), "version": "11.28.23",
                       "params": [], "ports": [], "subs": [], "entries": None}
        order.append(name)

    # Member types of the parameters.
    storage = {}
    for l in section(lines, "Generated parameter table and access by identifier"):
        m = re.match(r"^\| `Component__(\w+)` \| (0x.*) \|$", l)
        if not m:
            continue
        for item in m.group(2).split("; "):
            parts = item.split(" ")
            ids, names, kind = parts[0], parts[1], parts[2]
            if "-" in ids:
                lo, hi = (int(x, 16) for x in ids.split("-"))
                for k in range(hi - lo + 1):
                    storage[(m.group(1), lo + k)] = kind
            else:
                storage[(m.group(1), int(ids, 16))] = kind

    # Own parameter records, table after each record's "targetName".
    current = None
    for i, l in enumerate(lines):
        m = re.search(r'`targetName` "(\w+)"', l)
        if m and m.group(1) in types:
            current = m.group(1)
            v = re.search(r'`version` "([^"]+)"', l)
            if v:
                types[current]["version"] = v.group(1)
        if current and re.match(r"^\| (Name|Parameter) \| Id \| Type \| Default \| Range \| Run-time \|", l):
            j = i + 2
            while j < len(lines) and lines[j].startswith("|"):
                c = cells(lines[j])
                types[current]["params"].append(param(current, c, storage))
                j += 1
            current = None

    # Ports.
    current = None
    for l in section(lines, "Ports of the generated components"):
        m = re.match(r"^`Component__(\w+)`:$", l)
        if m:
            current = m.group(1)
            continue
        m = re.match(r'^\| "([^"]+)" \| `(\w+)` \| (\w+) \| (\d+) \|$', l)
        if m and current:
            types[current]["ports"].append("port %s %s %s %s" % m.groups())

    # Sub-instances in declaration order.
    below = None
    for l in section(lines, "Sub-instance control wiring and configure"):
        m = re.match(r"^\| `Component__(\w+)` \| \d+ \| (.*) \|$", l)
        if m:
            if m.group(2) == "listed below":
                below = m.group(1)
            else:
                types[m.group(1)]["subs"] = re.findall(r'"([^"]+)"', m.group(2))
        m = re.match(r"^The \d+ sub-instances of `Component__(\w+)`, in order: (.*)$", l)
        if m:
            types[m.group(1)]["subs"] = re.findall(r'"([^"]+)"', m.group(2))

    # Entry lists where the descriptions give them.
    current = None
    for l in lines:
        m = re.search(r'`targetName` "(\w+)"', l)
        if m and m.group(1) in types:
            current = m.group(1)
        if not current:
            continue
        if l.startswith("Entry list"):
            types[current]["entries"] = entry_list(l.split(":", 1)[1])
        m = re.match(r"^Sub-instances and entry list: as for `(\w+)`", l)
        if m:
            types[current]["entries"] = types[m.group(1)]["entries"]
    for l in section(lines, "Factories of the power controller and the interconnect composites"):
        m = re.match(r"^- `(\w+)_ComponentFactoryClass`: entries in the order own, (.*)\.$", l)
        if m:
            types[m.group(1)]["entries"] = [["-"]] + [[p] for p in re.findall(r"`([^`]+)`", m.group(2))]
        m = re.match(r"^- `(\w+)_ComponentFactoryClass`: `getEntryCount` is 1", l)
        if m:
            types[m.group(1)]["entries"] = [["-"]]
        m = re.search(r"The factory's list is therefore: the own entry; then (.*)\.$", l)
        if m:
            names = re.findall(r"`([^`.]+)`", m.group(1).split("each followed")[0])
            entries = [["-"]]
            for n in names:
                entries += [[n], [n + ".timer"], [n + ".timer.thread"], [n + ".timer.thread_event"]]
            types["Base_PowerController"]["entries"] = entries

    for name in order:
        t = types[name]
        if len(t["params"]) != t["own"]:
            raise SystemExit("%s: %d parameters listed, %d counted" % (name, len(t["params"]), t["own"]))
        print("type %s" % name)
        print("target %s %s version %s parameters %d" % (quote(t["kind"]), quote(t["description"]), t["version"],
                                                          t["own"]))
        for p in t["params"]:
            print(p)
        for p in t["ports"]:
            print(p)
        for s in t["subs"]:
            print("sub %s" % s)
        for e in t["entries"] or []:
            print("entry " + " ".join(e))


def param(component, c, storage):
    name = c[0].strip("`")
    ident = int(c[1], 16)
    kind = c[2]
    default = c[3]
    value = None
    if default == "empty":
        dtext = ""
    elif default == "see below":
        dtext = None
    else:
        m = re.match(r'^"(.*)"(?: \((-?\d+)\))?$', default)
        dtext = m.group(1)
        if m.group(2):
            value = int(m.group(2))
    if value is None and dtext is not None:
        if kind == "bool":
            value = 1 if dtext in ("true", "1") else 0
        elif kind == "int":
            value = int(dtext)
        else:
            value = 0
    rng = c[4]
    if rng in ("-", "–"):
        lo, hi = MIN, MAX
    elif rng.startswith("at most "):
        lo, hi = MIN, bound(rng[8:])
    else:
        lo, hi = (bound(x) for x in re.match(r"^(\S+) to (\S+)", rng).groups())
    desc = c[6]
    desc = "?" if desc == "see below" else quote(desc[1:-1])
    return "param 0x%08x %s %s %s default %s %s range %d %d runtime %d %s" % (
        ident, name, kind, storage.get((component, ident), "none"), "?" if dtext is None else quote(dtext),
        "?" if value is None else value, lo, hi, 1 if c[5] == "yes" else 0, desc)


def entry_list(text):
    entries = []
    text = text.strip().split(". ")[0].rstrip(".")
    for item in text.split(";"):
        item = item.strip()
        if item.startswith("none"):
            for e in entries:
                if len(e) == 1:
                    e += ["count", "0"]
            continue
        if item.startswith("own entry"):
            e = ["-"]
        else:
            e = [re.match(r"^`([^`]+)`", item).group(1)]
        detail = re.search(r"\((.*)\)", item)
        if detail:
            d = detail.group(1)
            n = re.match(r"^(\d+) parameters?$", d)
            names = re.findall(r"`([^`]+)`", d)
            if n:
                e += ["count", n.group(1)]
            elif "no parameters" in d:
                e += ["count", "0"]
            elif d.startswith("each with"):
                for prev in entries[1:]:
                    prev += ["names", ",".join(names)]
                e += ["names", ",".join(names)]
            elif names:
                e += ["names", ",".join(names)]
        entries.append(e)
    return entries


if __name__ == "__main__":
    main(sys.argv[1:])
