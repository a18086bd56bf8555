#!/usr/bin/env python3
"""Extracts the static descriptions of the library components from the platform description
documents: one target line per component and one line per parameter record, tab separated.

    target  NAME  CATEGORY  VERSION  DESCRIPTION  COUNT
    param   NAME  ID  PARAMETER  TYPE  DEFAULT_VALUE  DEFAULT_TEXT  MIN  MAX  DESCRIPTION

Components whose parameters are described elsewhere get their target line only. A default text
that the factory makes at run time is written as <mac>.

A document that is not UTF-8 text or a table it cannot read (among them a range whose end lies
below its start, an id or default that is no number, a default outside its range, a parameter
named twice in one component, a quote left open) ends the extraction with one line naming the
file, the line and the entry, and exit status 1.

Usage: extract_library_descriptions.py DOC.md...
"""
import re
import sys


class DescriptionError(Exception):
    """A description the extraction cannot read: the message names the file, line and entry."""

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
    opens, closes = text.startswith('"'), len(text) >= 2 and text.endswith('"')
    if opens != closes or text == '"':
        raise DescriptionError("unbalanced quote in '%s'" % text)
    return text[1:-1] if opens else text


def section(lines):
    start = None
    for i, line in enumerate(lines):
        if line.startswith("# ") and line.endswith(": " + HEADING):
            start = i
        elif start is not None and line.startswith("# "):
            return start, i
    if start is None:
        raise DescriptionError("no section '%s' in the documents" % HEADING)
    return start, len(lines)


def number(text, what):
    try:
        return int(text, 0)
    except ValueError:
        raise DescriptionError("%s '%s' is not a number" % (what, text)) from None


def parameter_line(name, c, rules, exceptions):
    """One param line from a table row (a dict of its cells by column name)."""
    missing = [k for k in ("Parameter", "Id", "Type", "Default", "Description") if k not in c]
    if missing:
        raise DescriptionError("no %s cell" % ", ".join(missing))
    pname = c["Parameter"].strip("`")
    ptype = c["Type"]
    default = c["Default"]
    text = DEFAULT_TEXT_FOR_ALL.get(name, "")
    number(c["Id"], "id")
    if ptype == "string":
        value = "0"
        text = "<mac>" if default.startswith("a MAC address") else unquote(default)
    elif ptype == "bool":
        if default not in ("true", "false"):
            raise DescriptionError("bool default '%s' is neither true nor false" % default)
        value = "1" if default == "true" else "0"
    elif ptype == "int":
        value = str(number(default, "default"))
    else:
        raise DescriptionError("type '%s' is none of string, bool, int" % ptype)
    if "Range" in c:
        bounds = c["Range"].split(" to ")
        if len(bounds) != 2:
            raise DescriptionError("range '%s' is not 'LOW to HIGH'" % c["Range"])
        lo, hi = [number(x, "range bound") for x in bounds]
        if lo > hi:
            raise DescriptionError("range '%s' ends below its start" % c["Range"])
    elif pname in exceptions:
        lo, hi = exceptions[pname]
    elif ptype in rules:
        lo, hi = rules[ptype]
    else:
        raise DescriptionError("no range for this %s parameter" % ptype)
    if ptype != "string" and not lo <= int(value) <= hi:
        raise DescriptionError("default %s lies outside its range %d to %d" % (default, lo, hi))
    return "\t".join(["param", name, c["Id"], pname, ptype, value, text, str(lo), str(hi),
                      unquote(c["Description"])])


def extract(lines, origins=None):
    """The target and param lines of the documents' lines; origins gives (file, line number) of
    each line for the messages."""
    def where(i):
        return "%s:%d" % origins[i] if origins else "line %d" % (i + 1)

    out = []
    first, last = section(lines)  # the lines of the one section
    i = first
    targets = []
    params_of = {}
    current = None
    while i < last:
        line = lines[i]
        m = re.match(r"^`([A-Za-z0-9_:]+)` \(", line)
        if m:
            current = m.group(1)
        if line.startswith("| `targetName`"):
            i += 2
            while i < last and lines[i].startswith("|"):
                c = cells(lines[i])
                if len(c) < 5 or not c[4].split():
                    raise DescriptionError("%s: target row '%s': fewer than 5 cells or no parameter count"
                                           % (where(i), lines[i].strip()))
                count = c[4].split()[0]
                elsewhere = "(" in c[4]  # a count whose records another table gives
                try:
                    texts = [unquote(x) for x in c[:4]]
                except DescriptionError as e:
                    raise DescriptionError("%s: target row '%s': %s" % (where(i), lines[i].strip(), e)) from None
                targets.append(tuple(texts) + (count, elsewhere, i))
                i += 1
            continue
        if line.startswith("| Parameter |") and current:
            header = cells(line)
            i += 2
            rows = []
            while i < last and lines[i].startswith("|"):
                rows.append((dict(zip(header, cells(lines[i]))), i))
                i += 1
            params_of[current] = rows
            current = None
            continue
        i += 1

    for name, category, version, description, count, elsewhere, at in targets:
        out.append("\t".join(["target", name, category, version, description, count]))
        if elsewhere:
            continue
        rows = params_of.get(name, [])
        try:
            expected = number(count, "parameter count")
        except DescriptionError as e:
            raise DescriptionError("%s: component %s: %s" % (where(at), name, e)) from None
        if len(rows) != expected:
            raise DescriptionError("%s: component %s: %d parameter rows for a count of %s"
                                   % (where(at), name, len(rows), count))
        rules, exceptions = RANGE_RULES.get(name, ({}, {}))
        seen = {}
        for c, row in rows:
            try:
                pname = c.get("Parameter", "?").strip("`")
                if pname in seen:
                    raise DescriptionError("a second parameter of that name (the first at %s)" % where(seen[pname]))
                seen[pname] = row
                out.append(parameter_line(name, c, rules, exceptions))
            except DescriptionError as e:
                raise DescriptionError("%s: component %s, parameter %s: %s"
                                       % (where(row), name, c.get("Parameter", "?").strip("`"), e)) from None
    return out


def main():
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    lines, origins = [], []
    try:
        for path in sys.argv[1:]:
            with open(path, "rb") as f:
                data = f.read()
            try:
                text = data.decode("utf-8")
            except UnicodeDecodeError as e:
                raise DescriptionError("%s:%d: not UTF-8 text (byte 0x%02X)"
                                       % (path, data.count(b"\n", 0, e.start) + 1, data[e.start])) from None
            for n, line in enumerate(text.splitlines(), 1):
                lines.append(line)
                origins.append((path, n))
        result = extract(lines, origins)
    except OSError as e:
        sys.stderr.write("extract_library_descriptions.py: %s: %s\n" % (e.filename, e.strerror))
        return 1
    except DescriptionError as e:
        sys.stderr.write("extract_library_descriptions.py: %s\n" % e)
        return 1
    for line in result:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
