#!/usr/bin/env python3
"""extract_library_descriptions.py on hostile documents: each damaged description ends the
extraction with exit status 1 and one message naming the file, the line and the entry, never a
Python traceback; a sound document still gives its lines.

Usage: extract_library_descriptions_test.py
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "extract_library_descriptions.py")

GOOD = """# Part 1: Other things

# Part 2: Static descriptions of the library components

| `targetName` | `componentType` | `version` | `description` | Parameters | Factory class |
|---|---|---|---|---|---|
| "Widget" | "Other" | "1.00" | "A widget" | 2 | `WidgetFactory` |

`Widget` (two parameters):

| Parameter | Id | Type | Default | Range | Description |
|---|---|---|---|---|---|
| `size` | 0 | int | 0x10 | 0 to 255 | "Size" |
| `on` | 1 | bool | true | 0 to 1 | "Switched on" |

# Part 3: After
"""

# (what is damaged, the document's bytes, texts the one message must hold)
CASES = [
    ("a bool default neither true nor false", GOOD.replace("| bool | true |", "| bool | maybe |"),
     ["doc.md:14:", "Widget", "on", "maybe"]),
    ("a default that is no number", GOOD.replace("| 0x10 |", "| sixteen |"),
     ["doc.md:13:", "Widget", "size", "sixteen"]),
    ("a row without its Type column", GOOD.replace("| Parameter | Id | Type |", "| Parameter | Id | Kind |"),
     ["doc.md:13:", "Widget", "size", "Type"]),
    ("a range that is not LOW to HIGH", GOOD.replace("| 0 to 255 |", "| 0 - 255 |"),
     ["doc.md:13:", "Widget", "size", "0 - 255"]),
    ("a type the tool does not know", GOOD.replace("| int |", "| float |"),
     ["doc.md:13:", "Widget", "size", "float"]),
    ("a count that is no number", GOOD.replace("| 2 | `WidgetFactory`", "| two | `WidgetFactory`"),
     ["doc.md:7:", "Widget", "two"]),
    ("fewer rows than the count", GOOD.replace("| 2 | `WidgetFactory`", "| 3 | `WidgetFactory`"),
     ["doc.md:7:", "Widget", "2 parameter rows", "3"]),
    ("a target row cut short", GOOD.replace('| "A widget" | 2 | `WidgetFactory` |', ""),
     ["doc.md:7:", "target row"]),
    ("no section at all", "# Part 1: Nothing here\n", ["no section"]),
    ("a range whose end lies below its start", GOOD.replace("| 0 to 255 |", "| 255 to 0 |"),
     ["doc.md:13:", "Widget", "size", "255 to 0"]),
    ("an id that is no number", GOOD.replace("| `on` | 1 |", "| `on` | 0xZZ |"),
     ["doc.md:14:", "Widget", "on", "0xZZ"]),
    ("a default outside its range", GOOD.replace("| 0x10 | 0 to 255 |", "| 0x100 | 0 to 255 |"),
     ["doc.md:13:", "Widget", "size", "0x100", "0 to 255"]),
    ("a bool default outside its range", GOOD.replace("| true | 0 to 1 |", "| true | 0 to 0 |"),
     ["doc.md:14:", "Widget", "on", "0 to 0"]),
    ("two parameters of one name", GOOD.replace("| `on` | 1 |", "| `size` | 1 |"),
     ["doc.md:14:", "Widget", "size", "doc.md:13"]),
    ("a description's quote left open", GOOD.replace('"Switched on"', '"Switched on'),
     ["doc.md:14:", "Widget", "on", "quote"]),
    ("a target text's quote left open", GOOD.replace('"A widget"', 'A widget"'),
     ["doc.md:7:", "target row", "quote"]),
]


def run(path):
    return subprocess.run([sys.executable, TOOL, path], capture_output=True, text=True, errors="replace")


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "doc.md")
        with open(path, "w", encoding="utf-8") as f:
            f.write(GOOD)
        r = run(path)
        want = ["target\tWidget\tOther\t1.00\tA widget\t2",
                "param\tWidget\t0\tsize\tint\t16\t\t0\t255\tSize",
                "param\tWidget\t1\ton\tbool\t1\t\t0\t1\tSwitched on"]
        if r.returncode != 0 or r.stdout.splitlines() != want:
            failures.append("sound document: status %d, output %r, errors %r" % (r.returncode, r.stdout, r.stderr))

        cases = [(name, text.encode("utf-8"), texts) for name, text, texts in CASES]
        cases.append(("a byte that is not UTF-8", GOOD.replace('"Size"', '"Si\x00ze"').encode("utf-8")
                      .replace(b"\x00", b"\xff"), ["doc.md:13:", "UTF-8", "0xFF"]))
        for name, data, texts in cases:
            with open(path, "wb") as f:
                f.write(data)
            r = run(path)
            message = r.stderr.strip()
            if r.returncode != 1 or "Traceback" in r.stderr or len(message.splitlines()) != 1 or r.stdout:
                failures.append("%s: status %d, errors %r, output %r" % (name, r.returncode, r.stderr, r.stdout))
                continue
            missing = [t for t in texts if t not in message]
            if missing:
                failures.append("%s: message %r lacks %s" % (name, message, missing))

        r = run(os.path.join(tmp, "absent.md"))
        if r.returncode != 1 or "Traceback" in r.stderr or "absent.md" not in r.stderr:
            failures.append("a missing document: status %d, errors %r" % (r.returncode, r.stderr))

    for f in failures:
        print("FAIL: " + f)
    print("%d passed, %d failed" % (len(CASES) + 3 - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
