#!/usr/bin/env python3
"""The card image of mmc_shapes.c: made, and compared byte for byte with the program's model.

  mmc_shapes_image.py prepare IMAGE SIZE TYPE   a sparse image of SIZE bytes: the pattern of tag 0
      in the first and last 2048 blocks of the card's capacity, zeros between, and 0xA5 in the
      bytes past the capacity (which the card never serves)
  mmc_shapes_image.py check IMAGE SIZE TYPE UART   the image against the "W block count tag" runs
      the program printed: every block of them holds its tag's pattern, the pattern blocks no run
      names still hold tag 0's, every other byte of the capacity is zero, the bytes past it are
      still 0xA5 and the file still has SIZE bytes. Exit code 1 with the first differences.
TYPE is sd or sdhc: an SD card serves the whole 512-byte blocks of the image, an SDHC card its
whole 512 KiB units.
"""
import os
import struct
import sys

PREFILL = 2048
BLOCK = 512


def mix(tag, block, i):
    x = ((tag * 0x9E3779B1) ^ (block * 0x85EBCA77) ^ ((i + 1) * 0xC2B2AE3D)) & 0xFFFFFFFF
    x ^= x >> 15
    x = (x * 0x2C1B3C6D) & 0xFFFFFFFF
    x ^= x >> 12
    x = (x * 0x297A2D39) & 0xFFFFFFFF
    x ^= x >> 15
    return x


def pattern(tag, block):
    return struct.pack("<128I", *(mix(tag, block, i) for i in range(128)))


def capacity(size, kind):
    return size // BLOCK if kind == "sd" else size // 0x80000 * 1024


def prefill_blocks(cap):
    return sorted(set(range(min(PREFILL, cap))) | set(range(max(0, cap - PREFILL), cap)))


def prepare(path, size, kind):
    cap = capacity(size, kind)
    with open(path, "wb") as f:
        f.truncate(size)
        for b in prefill_blocks(cap):
            f.seek(b * BLOCK)
            f.write(pattern(0, b))
        if size > cap * BLOCK:
            f.seek(cap * BLOCK)
            f.write(b"\xa5" * (size - cap * BLOCK))


def data_extents(fd, size):
    at = 0
    while at < size:
        try:
            start = os.lseek(fd, at, os.SEEK_DATA)
        except OSError:
            return
        end = os.lseek(fd, start, os.SEEK_HOLE)
        yield start, min(end, size)
        at = end


def check(path, size, kind, uart):
    cap = capacity(size, kind)
    tags = {b: 0 for b in prefill_blocks(cap)}
    runs = 0
    with open(uart, "rb") as f:
        for line in f:
            if line.startswith(b"W "):
                block, count, tag = (int(v) for v in line.split()[1:4])
                for b in range(block, block + count):
                    tags[b] = tag
                runs += 1
    problems = []
    if os.path.getsize(path) != size:
        problems.append("the image has %d bytes, not %d" % (os.path.getsize(path), size))
    seen = set()
    with open(path, "rb") as f:
        fd = f.fileno()
        for start, end in data_extents(fd, min(size, cap * BLOCK)):
            first, last = start // BLOCK, (end + BLOCK - 1) // BLOCK
            f.seek(first * BLOCK)
            for b in range(first, last):
                got = f.read(BLOCK)
                want = pattern(tags[b], b) if b in tags else bytes(BLOCK)
                seen.add(b)
                if got != want:
                    problems.append("block %d differs from %s" % (b, "tag %d" % tags[b] if b in tags else "zeros"))
        for b in sorted(set(tags) - seen):
            problems.append("block %d of tag %d is a hole" % (b, tags[b]))
        if size > cap * BLOCK:
            f.seek(cap * BLOCK)
            if f.read(size - cap * BLOCK) != b"\xa5" * (size - cap * BLOCK):
                problems.append("the bytes past the capacity changed")
    for p in problems[:20]:
        print(p)
    if problems:
        print("%d differences" % len(problems))
        return 1
    print("image matches the model: %d runs written, %d blocks of pattern or data" % (runs, len(tags)))
    return 0


def main():
    what, path, size, kind = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    if what == "prepare":
        prepare(path, size, kind)
        return 0
    return check(path, size, kind, sys.argv[5])


if __name__ == "__main__":
    sys.exit(main())
