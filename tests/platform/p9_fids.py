#!/usr/bin/env python3
# The host tree of p9fids.elf, made the same way on each call: "tree" with 1,110 nested
# directories (t0..t9 three deep) holding 12 small files each (12,000) and, in every hundredth
# directory, a file of a 255-byte name and two symbolic links (one inside the share, one pointing
# out of it); "open" with 4,000 files of 64 bytes; "big" with 30,000 empty files; and under "long"
# a chain of 15 directories of 255-byte names holding "end", whose path in the share is near
# PATH_MAX. Every time is set before 2020, so two calls give trees that differ only in their inode
# numbers. The three counts can be given smaller.
# Usage: p9_fids.py DIR [FILES_PER_DIRECTORY [OPEN_FILES [BIG_ENTRIES]]]
import os, sys

STAMP = 1500000000


def body(i, n):
    return bytes((i * 131 + k * 7) & 0xFF for k in range(n))


def make(root, per, opened, entries):
    os.makedirs(root)
    count = 0
    for a in range(10):
        for b in range(10):
            for c in range(10):
                d = os.path.join(root, "tree", "t%d" % a, "t%d" % b, "t%d" % c)
                os.makedirs(d)
                for f in range(per):
                    with open(os.path.join(d, "f%d" % f), "wb") as out:
                        out.write(body(count, (count * 37) % 3000))
                    count += 1
                if (a * 100 + b * 10 + c) % 100 == 0:
                    with open(os.path.join(d, ("n%d" % c) * 1 + "x" * (255 - 2)), "wb") as out:
                        out.write(body(count, 300))
                    os.symlink("f0", os.path.join(d, "inside"))
                    os.symlink("../../../../../../../etc/passwd", os.path.join(d, "outside"))
    os.makedirs(os.path.join(root, "open"))
    for i in range(opened):
        with open(os.path.join(root, "open", "f%04d" % i), "wb") as out:
            out.write(body(i, 64))
    big = os.path.join(root, "big")
    os.makedirs(big)
    for i in range(entries):
        open(os.path.join(big, "entry_%05d" % i), "w").close()
    # The long chain is made from inside, one level at a time: its full path is too long for
    # the host's path calls.
    top = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    os.mkdir("long", dir_fd=top)
    at = os.open("long", os.O_RDONLY | os.O_DIRECTORY, dir_fd=top)
    levels = []
    for level in range(15):
        name = chr(ord("a") + level) * 255
        os.mkdir(name, dir_fd=at)
        levels.append(at)
        at = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=at)
    fd = os.open("end", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=at)
    os.write(fd, b"the end of a long path\n")
    os.close(fd)
    os.utime("end", (STAMP, STAMP), dir_fd=at)
    for level, parent in reversed(list(enumerate(levels))):
        os.close(at)
        os.utime(chr(ord("a") + level) * 255, (STAMP, STAMP), dir_fd=parent)
        at = parent
    os.close(at)
    os.close(top)
    for dirpath, dirnames, filenames in os.walk(root, topdown=False):
        for name in filenames + dirnames:
            p = os.path.join(dirpath, name)
            if len(p) < 3000:
                os.utime(p, (STAMP, STAMP), follow_symlinks=False)
    os.utime(root, (STAMP, STAMP))


if __name__ == "__main__":
    counts = [int(a) for a in sys.argv[2:5]]
    make(sys.argv[1], *(counts + [12, 4000, 30000][len(counts):]))
