#!/usr/bin/env python3
"""Compares the lines of streams.c from the platform with those from the reference board.

Usage: streams_compare.py PLATFORM_OUTPUT REFERENCE_OUTPUT

Every line must be the same, but where the architecture lets an implementation choose: a
breakpoint's mtval is the ebreak's address on the platform, 0 on the reference. A stream whose
pointer arithmetic took an access to where the two boards' memory maps differ (an access fault on
one board outside the streams' RAM and the span where nothing answers on either) is counted and
not compared: the other board's RAM or devices answer there. Exits 1 at the first stream that
differs, naming it and printing both lines, or when either output ends early.
"""
import sys

# What both boards have alike: the streams' RAM, and a span where nothing answers.
SHARED = ((0x880000000, 0x900000000), (0x2000000000, 0x3000000000))
ACCESS_FAULTS = {"1", "5", "7"}


def unshared(words):
    """Whether a stream's line is an access fault where the boards' memory maps differ."""
    if not words or words.get("cause") not in ACCESS_FAULTS:
        return False
    address = int(words["tval"], 16)
    return not any(low <= address < high for low, high in SHARED)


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
    apart = 0
    for number, (p, r) in enumerate(zip(platform, reference), 1):
        if not same(p, r) and (unshared(fields(p)) or unshared(fields(r))):
            apart += 1
        elif not same(p, r):
            print(f"line {number} differs (stream {r.split()[0] if r else '?'}):")
            print(f"  platform:  {p}")
            print(f"  reference: {r}")
            return 1
    if len(platform) != len(reference) or not reference or not reference[-1].startswith("streams "):
        print(f"the outputs end apart: {len(platform)} lines from the platform, {len(reference)} from the reference")
        print(f"  platform's last:  {platform[-1] if platform else '(none)'}")
        print(f"  reference's last: {reference[-1] if reference else '(none)'}")
        return 1
    kept_apart = f", {apart} not compared (an access where the boards' maps differ)" if apart else ""
    print(f"{len(reference) - 1 - apart} lines alike ({reference[-1]}{kept_apart})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
