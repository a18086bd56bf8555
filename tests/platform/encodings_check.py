#!/usr/bin/env python3
"""Checks what programs/encodings.c printed on the platform.

Usage: encodings_check.py PLATFORM_OUTPUT [REFERENCE_OUTPUT]

Without a reference, the rules every board must keep: no 16-bit word gives another trap than the
architecture's ('x') or switches FS on ('f'); every reserved 16-bit shape is illegal with FS off
and on; every compressed floating-point word (c.fld, c.fsd, c.fldsp, c.fsdsp) is illegal with FS
off and runs with it on; every word of the table is illegal with FS off and leaves FS off. With a
reference (the same program on another board), the outputs must also be the same line for line.
"""
import sys


def reserved(h):
    quadrant, f3 = h & 3, h >> 13
    return (quadrant == 0 and f3 == 4) or (quadrant == 1 and (h & 0xFC40) == 0x9C40)


def compressed_float(h):
    return (h & 3) in (0, 2) and (h >> 13) in (1, 5)


def main():
    with open(sys.argv[1], errors="replace") as f:
        lines = [line.rstrip("\r\n") for line in f]
    problems = []
    results = {}
    table = []
    for line in lines:
        words = line.split()
        if len(words) == 4 and words[0] == "fs" and len(words[3]) == 48:
            fs, row = int(words[1]), int(words[2], 16)
            for h, letter in zip((k for k in range(row, row + 64) if k & 3 != 3), words[3]):
                results[(fs, h)] = letter
        elif len(words) > 3 and words[0] == "fs" and words[3] == "cause":
            problems.append("another trap: " + line)
        elif " fs " in line and "fs-after" in line:
            table.append(line)
    if len(results) != 2 * 49152:
        problems.append(f"{len(results)} results of 16-bit words, not {2 * 49152}")
    for (fs, h), letter in sorted(results.items()):
        if letter in "xf":
            problems.append(f"{h:04x} with FS {fs}: '{letter}'")
        elif reserved(h) and letter != "i":
            problems.append(f"{h:04x} (reserved) with FS {fs}: '{letter}', not illegal")
        elif compressed_float(h) and letter != ("i" if fs == 0 else "r"):
            problems.append(f"{h:04x} (floating point) with FS {fs}: '{letter}'")
    for line in table:
        name, rest = line.split(" fs ", 1)
        if rest.startswith("0 ") and rest != "0 illegal fs-after 0":
            problems.append(f"{name} with FS off: {rest[2:]}")
    if not table or lines[-1:] != ["done"]:
        problems.append("the output ends early")
    if len(sys.argv) > 2:
        with open(sys.argv[2], errors="replace") as f:
            reference = [line.rstrip("\r\n") for line in f if not line.startswith("qemu-system-riscv64: warning")]
        for number, (p, r) in enumerate(zip(lines, reference), 1):
            if p != r:
                problems.append(f"line {number}: '{p}' where the reference prints '{r}'")
                break
        if len(lines) != len(reference):
            problems.append(f"{len(lines)} lines, the reference {len(reference)}")
    for p in problems[:20]:
        print(p)
    if len(problems) > 20:
        print(f"... {len(problems) - 20} more")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
