#!/usr/bin/env python3
"""Compares the lines of streams.c from the platform with those from the reference board.

Usage: streams_compare.py PLATFORM_OUTPUT REFERENCE_OUTPUT

Every line must be the same, but where the architecture lets an implementation choose: a
breakpoint's mtval is the ebreak's address on the platform, 0 on the reference. Exits 1 at the
first stream that differs, naming it and printing both lines, or when either output ends early.
"""
import sys


def fields(line):
    words = line.split()
    return dict(zip(words[1::2], words[2::2])) if len(words) % 2 == 1 else None


def same(platform, reference):
    if platform == reference:
        return True
    p, r = fields(platform), fields(reference)
    if not p or not r or set(p) != set(r) or "fs-after" not in p:
        return False
    if p["tval"] != r["tval"] and not (p["cause"] == "3" and r["tval"] == "0" and p["tval"] == p["epc"]):
        return False
    return all(p[k] == r[k] for k in p if k != "tval") and platform.split()[0] == reference.split()[0]


def main():
    with open(sys.argv[1], errors="replace") as f:
        platform = [line.rstrip("\r\n") for line in f]
    with open(sys.argv[2], errors="replace") as f:
        reference = [line.rstrip("\r\n") for line in f if not line.startswith("qemu-system-riscv64: warning")]
    for number, (p, r) in enumerate(zip(platform, reference), 1):
        if not same(p, r):
            print(f"line {number} differs (stream {r.split()[0] if r else '?'}):")
            print(f"  platform:  {p}")
            print(f"  reference: {r}")
            return 1
    if len(platform) != len(reference) or not reference or not reference[-1].startswith("streams "):
        print(f"the outputs end apart: {len(platform)} lines from the platform, {len(reference)} from the reference")
        print(f"  platform's last:  {platform[-1] if platform else '(none)'}")
        print(f"  reference's last: {reference[-1] if reference else '(none)'}")
        return 1
    print(f"{len(reference) - 1} lines alike ({reference[-1]})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
