#!/usr/bin/env python3
"""Compares the factory entries of the library components with their static descriptions.

The expected records come from the platform description documents when KT_PLATFORM_DOCS names
their folder; the committed extract library_descriptions.expected must then agree with them.
Without the documents the committed extract is the expectation.

With the simulator given, its --list-params lines for the platform's instances of these
components must show the same names, types, defaults, ranges and texts.

Usage: check_library_descriptions.py SOURCE_DIR FACTORY_DUMP [SIMULATOR]
"""
import glob
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import extract_library_descriptions  # noqa: E402
from program_bound import left  # noqa: E402

# The name under which the platform's library table lists a component, where it differs.
REGISTERED_AS = {"PVBusLogger": "pv::PVBusLoggerFactory"}

# Components whose descriptions another change brings (checked there).
NOT_HERE = {"LatticeInterconnect", "PVCache"}

# Where a component's factory deliberately differs from the description table: the name the
# component reads wins, so there is one name to set and to list.
# (component, parameter or "" for the target, field) -> (value the factory shows, reason)
DIFFERENCES = {
    ("FlashLoader", "Diagnostics", "name"): ("diagnostics", "the loader reads its level as 'diagnostics'"),
    ("TelnetTerminal", "start_port", "max"): ("65535", "a TCP port is at most 65535: the terminal refuses the rest"),
}

# Records a factory lists beyond the description table: (component, parameter) -> reason.
EXTRA_RECORDS = {
    ("TelnetTerminal", "listen_address"): "the terminal listens on the loopback address unless told otherwise",
}

# A placeholder stands where the component is not built yet; its own change checks the record.
PLACEHOLDER = re.compile(r"\(placeholder\)$")

TARGET_FIELDS = ["kind", "component", "category", "version", "description", "count"]
PARAM_FIELDS = ["kind", "component", "id", "name", "type", "value", "text", "min", "max", "description"]

# The platform's instances of the library components, as --list-params names them.
INSTANCES = {
    "bp.flashloader0": "FlashLoader",
    "bp.hostbridge": "HostBridge",
    "bp.smsc_91c111": "SMSC_91C111",
    "bp.terminal_0": "TelnetTerminal",
    "bp.virtiop9device": "VirtioP9Device",
    "bp.exclusive_monitor": "PVBusExclusiveMonitor",
}
# Parameters the platform keeps to itself (its filters hide them from the list).
HIDDEN = {("bp.exclusive_monitor", "log2_granule_size")}

LISTED = re.compile(r'^(\S+)\s+(bool|int|string)\s+default ("(?:[^"\\]|\\.)*"|\S+)'
                    r'(?:\s+\[(-?\d+), (-?\d+)\])?\s\s(.*)$')

ENTRY = re.compile(r'^entry "": (\S+) \((.*), version (.*)\) "((?:[^"\\]|\\.)*)", (\d+) parameters$')
PARAM = re.compile(r'^  param 0x([0-9a-f]{8}) (\S+) (string|bool|int|invalid) default "((?:[^"\\]|\\.)*)" '
                   r'(-?\d+) range (-?\d+) (-?\d+) runtime (\d+) "((?:[^"\\]|\\.)*)"$')
MAC = re.compile(r"^([0-9a-f]{2}:){5}[0-9a-f]{2}$")


def unescape(s):
    return re.sub(r"\\(n|.)", lambda m: "\n" if m.group(1) == "n" else m.group(1), s)


def committed_expectation(src):
    path = os.path.join(src, "tests", "platform", "library_descriptions.expected")
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if not line.startswith("#") and line.strip()]


def documents(src):
    folder = os.environ.get("KT_PLATFORM_DOCS")
    return sorted(glob.glob(os.path.join(folder, "*.md"))) if folder else []


def factory_lines(dump, component):
    name = REGISTERED_AS.get(component, component)
    run = subprocess.run([dump, name], capture_output=True, text=True, timeout=left())
    if run.returncode != 0:
        return None, "factory_dump %s failed: %s" % (name, run.stderr.strip())
    lines = run.stdout.splitlines()
    if not lines:
        return None, "factory_dump %s printed nothing" % name
    m = ENTRY.match(lines[0])
    if not m:
        return None, "unexpected entry line: %r" % lines[0]
    entries = sum(1 for line in lines if line.startswith("entry "))
    if entries != 1:
        return None, "%s: %d entries, expected exactly one" % (name, entries)
    out = [["target", component, m.group(2), m.group(3), unescape(m.group(4)), m.group(5)]]
    for line in lines[1:]:
        p = PARAM.match(line)
        if not p:
            return None, "unexpected parameter line: %r" % line
        if p.group(8) != "0":
            return None, "%s.%s is a run-time parameter" % (component, p.group(2))
        out.append(["param", component, str(int(p.group(1), 16)), p.group(2), p.group(3), p.group(5),
                    unescape(p.group(4)), p.group(6), p.group(7), unescape(p.group(9))])
    return out, None


def compare(expected, actual, failures):
    fields = TARGET_FIELDS if expected[0] == "target" else PARAM_FIELDS
    who = expected[1] + ("" if expected[0] == "target" else "." + expected[3])
    for k, (e, a) in enumerate(zip(expected, actual)):
        key = (expected[1], "" if expected[0] == "target" else expected[3], fields[k])
        if key in DIFFERENCES:
            e = DIFFERENCES[key][0]
        if e == "<mac>" and MAC.match(a):
            continue
        if e != a:
            failures.append("%s %s: expected %r, factory shows %r" % (who, fields[k], e, a))


def check_listing(simulator, expected, failures):
    run = subprocess.run([simulator, "--list-params"], capture_output=True, text=True, timeout=left())
    if run.returncode != 0:
        failures.append("--list-params failed: %s" % run.stderr.strip()[-300:])
        return
    listed = {}
    for line in run.stdout.splitlines():
        m = LISTED.match(line)
        if m:
            listed[m.group(1)] = m.groups()[1:]
    rows = {}
    for line in expected:
        row = line.split("\t")
        if row[0] == "param":
            rows.setdefault(row[1], {})[row[3]] = row
    for prefix, component in INSTANCES.items():
        records = rows.get(component, {})
        for path, (ptype, default, lo, hi, text) in listed.items():
            if not path.startswith(prefix + "."):
                continue
            name = path[len(prefix) + 1:]
            if (component, name) in EXTRA_RECORDS:
                continue
            key = next((k for k in DIFFERENCES if k[0] == component and k[2] == "name"
                        and DIFFERENCES[k][0] == name), None)
            row = records.get(key[1] if key else name)
            if row is None:
                failures.append("%s listed but not described" % path)
                continue
            shown = {"bool": "true" if row[5] == "1" else "false", "int": row[5]}.get(row[4], '"%s"' % row[6])
            if ptype != row[4]:
                failures.append("%s: listed as %s, described as %s" % (path, ptype, row[4]))
            elif row[6] == "<mac>":
                if not MAC.match(default.strip('"')):
                    failures.append("%s: default %s is not a MAC address text" % (path, default))
            elif default != shown:
                failures.append("%s: listed default %s, described %s" % (path, default, shown))
            described = [DIFFERENCES.get((component, row[3], f), (row[k],))[0] for k, f in ((7, "min"), (8, "max"))]
            if ptype == "int" and [lo, hi] != described:
                failures.append("%s: listed range [%s, %s], described [%s, %s]" % (path, lo, hi, *described))
            if text != row[9]:
                failures.append("%s: listed text %r, described %r" % (path, text, row[9]))
        for name in records:
            shown_name = next((DIFFERENCES[k][0] for k in DIFFERENCES if k[:2] == (component, name)
                               and k[2] == "name"), name)
            if (prefix, shown_name) not in HIDDEN and "%s.%s" % (prefix, shown_name) not in listed:
                failures.append("%s.%s not listed" % (prefix, shown_name))


def main():
    if len(sys.argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    src, dump = sys.argv[1], sys.argv[2]
    failures = []
    expected = committed_expectation(src)
    docs = documents(src)
    if docs:
        lines = []
        for path in docs:
            with open(path, encoding="utf-8") as f:
                lines.extend(f.read().splitlines())
        current = extract_library_descriptions.extract(lines)
        if current != expected:
            failures.append("library_descriptions.expected is not what the documents give; regenerate it with "
                            "extract_library_descriptions.py")
            expected = current

    skipped = 0
    by_component = {}
    for line in expected:
        row = line.split("\t")
        by_component.setdefault(row[1], []).append(row)
    for component, rows in by_component.items():
        if component in NOT_HERE:
            continue
        actual, error = factory_lines(dump, component)
        if error:
            failures.append(error)
            continue
        if PLACEHOLDER.search(actual[0][4]):
            print("skipped: %s is a placeholder" % component)
            skipped += 1
            continue
        # A component whose parameters are described elsewhere is checked for its target only.
        if len(rows) == 1 and int(rows[0][5]) > 0:
            actual = actual[:1]
        extra = [a for a in actual[1:] if (component, a[3]) in EXTRA_RECORDS]
        if extra:
            actual = [a for a in actual if a not in extra]
            actual[0][5] = str(int(actual[0][5]) - len(extra))
        if len(actual) != len(rows):
            failures.append("%s: %d records, expected %d" % (component, len(actual) - 1, len(rows) - 1))
        for e, a in zip(rows, actual):
            compare(e, a, failures)
    if len(sys.argv) == 4:
        check_listing(sys.argv[3], expected, failures)
    for f in failures:
        print("FAIL:", f)
    print("%d components checked, %d skipped, %d noted differences, %d extra records"
          % (len(by_component) - len(NOT_HERE) - skipped, skipped, len(DIFFERENCES), len(EXTRA_RECORDS)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
