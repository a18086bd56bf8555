#!/usr/bin/env python3
"""Extracts from the platform description documents what a debugger must see of every generated
component type, in the line format of `zumo_dump --describe`, written apart from the code so the
two can be compared. Usage: extract_debug_tables.py DOCUMENT... > debug_tables.expected

Lines per type: "adapter" (target name, version, the extended-features register number, no
program counter, no profiling, memory spaces), "etfr" (the ETFR register: number, group, display,
attribute, width, description, value), "bindings" (device registers, integer and text
parameters), "zumo" (the debug map of an instance named after its type, every sub-instance
present, keys in byte order) and "proxies" (the sub-instances given a parameter proxy, in
visiting order).
"""

import re
import sys

from extract_platform_tables import cells, quote, section


def names_in(text):
    return re.findall(r'"([^"]+)"', text)


def main(paths):
    text = "".join(open(p, encoding="utf-8").read() + "\n" for p in paths)
    lines = text.splitlines()

    types = None
    for l in lines:
        m = re.match(r"^- Generated component classes `Component__<Name>`, one per generated component type: (.*)$", l)
        if m:
            types = re.findall(r"`(\w+)`", m.group(1).split(". Each")[0])
            break
    t = {n: {"version": "11.28.23", "etfr": 0, "spaces": 0} for n in types}

    # The adapter's target features.
    adapter = section(lines, "Generated component debug adapter")
    for l in adapter:
        m = re.match(r"^- nExtendedTargetFeaturesRegNum is .* It is 1 in the (\d+) components [^:]*: (.*)\. It is 0", l)
        if m:
            ones = re.findall(r"`(\w+)`", m.group(2))
            assert len(ones) == int(m.group(1)), ones
            for n in ones:
                t[n]["etfr"] = 1
        m = re.match(r"^\| `Component__(\w+)_Zumo` \| \"(\w+)\" \| (.*?) \| ([01]) \| (.*) \|$", l)
        if m:
            name = m.group(1)
            assert m.group(2) == name
            t[name]["version"] = "" if m.group(3) == "empty" else m.group(3).strip('"')
            t[name]["etfr"] = int(m.group(4))
            if "memory space" in m.group(5):
                t[name]["spaces"] = 1

    # ETFR, the last register of every table.
    etfr = {}
    in_table = False
    for l in section(lines, "Register table records and builder frame"):
        if l.startswith("*The ETFR register.*"):
            in_table = True
        elif in_table and l.startswith("| `"):
            c = cells(l)
            etfr[c[0].strip("`")] = c[1]
        elif in_table and etfr and not l.startswith("|"):
            break
    number = lambda v: int(re.match(r"^(\d+)", v).group(1))

    # Bindings a debugger can count: device registers, integer and text parameters.
    for l in section(lines, "Member-callback binders"):
        m = re.match(r"^\| `Component__(\w+)` \| (none|\d+) \| (none|\d+) \| (none|\d+) \|$", l)
        if m:
            t[m.group(1)]["bindings"] = [0 if x == "none" else int(x) for x in m.groups()[1:]]

    # The card lists its registers with no access functions of their own (plain values read and
    # written in place), so the binders table counts none of them: they are still device registers.
    card = [m.group(1) for m in (re.match(r'^\| \d+ \| "(\w+)" \| \d+ \| \d+ \|', l)
                                 for l in section(lines, "MMC card register description")) if m]
    if t["MMC"]["bindings"][0] == 0:
        t["MMC"]["bindings"][0] = len([n for n in card if n != "ETFR"])

    # Declared sub-instance names, against which the map table's names are matched.
    declared = {}
    for l in section(lines, "Sub-instance control wiring and configure"):
        m = re.match(r"^\| `Component__(\w+)` \| \d+ \| (.*) \|$", l)
        if m and m.group(2) != "listed below":
            declared[m.group(1)] = names_in(m.group(2))

    # The debug map: who is visited, whether entered, who gets a proxy.
    zumo = section(lines, "Zumo map population of generated components")
    listed = {}
    for l in zumo:
        m = re.match(r"^`Component__(\w+)` visits its (\d+) sub-instances in this order: (.*)\. All", l)
        if m:
            listed[(m.group(1), "subs")] = names_in(m.group(3))
            assert len(listed[(m.group(1), "subs")]) == int(m.group(2))
        m = re.match(r"^It creates a parameter proxy for these (\d+), in this order: (.*)\.$", l)
        if m:
            listed[("BasePlatformPeripherals", "proxies")] = names_in(m.group(2))
            assert len(listed[("BasePlatformPeripherals", "proxies")]) == int(m.group(1))
    for l in zumo:
        if not l.startswith("| `Component__"):
            continue
        c = cells(l)
        owners = re.findall(r"`Component__(\w+)`", c[0])
        for n in owners:
            subs = listed.get((n, "subs")) if "listed below" in c[1] else names_in(c[1])
            proxies = listed.get((n, "proxies")) if "listed below" in c[3] else names_in(c[3])

            # The map table shortens two names; take the declared name that begins with each.
            def full(s):
                if s in declared.get(n, [s]):
                    return s
                match = [d for d in declared[n] if d.startswith(s)]
                assert len(match) == 1, (n, s)
                return match[0]

            subs = [full(s) for s in subs]
            proxies = [full(s) for s in proxies]
            keys = [n] + ([n + "." + s for s in subs] if c[2] == "yes" else [])
            t[n]["zumo"] = sorted(keys)
            t[n]["proxies"] = proxies

    for n in sorted(types):
        d = t[n]
        registers, integer, text_params = d["bindings"]
        print("type %s" % n)
        print("adapter %s %s etfr %d pc 0xffffffff profiling 0 spaces %d" % (quote(n), quote(d["version"]), d["etfr"],
                                                                          d["spaces"]))
        print("etfr number %d group %s display %d attribute %d bits %d %s value %s" % (
            registers, etfr["group"], number(etfr["display"]), number(etfr["attribute"]), number(etfr["bitsWide"]),
            etfr["description"], quote("")))
        print("bindings registers %d integer %d text %d" % (registers, integer, text_params))
        print("zumo " + " ".join(d["zumo"]))
        print(" ".join(["proxies"] + d["proxies"]))


if __name__ == "__main__":
    main(sys.argv[1:])
