#!/usr/bin/env python3
# The host side of p9tree.elf: the starting tree both servers get a fresh copy of, and the trees
# compared after the runs.
# Usage: p9_tree.py make DIR
#        p9_tree.py compare PLATFORM_DIR PEER_DIR
#   make: directories w, w/a and w/b with files of the script's names (their times set before
#     2020, some of them hard links of each other as a tree copied with links has), a symbolic
#     link, "big" with 6,000 entries, "busy" with s0 to s999 (a host process changes it while the
#     guest lists it) and a chain of 40 directories under "deep".
#   compare: every entry's type, size, contents (sparse files by their data: a hole and written
#     zeros are alike), link count, link target, and its times where the script set them (before
#     2020); modes are left out (the share creates with the host's default mode). Each difference
#     is printed; exit status 1 when there is one.
import hashlib, os, random, stat, sys

SET_BEFORE = 1577836800 * 10**9


def make(root):
    r = random.Random(7)
    os.makedirs(root)
    for d in ["w", "w/a", "w/b"]:
        os.makedirs(os.path.join(root, d))
        for i in range(0, 24, 2):
            p = os.path.join(root, d, "n%d" % i)
            with open(p, "wb") as f:
                f.write(bytes(r.getrandbits(8) for _ in range(r.randrange(0, 5000))))
            os.utime(p, (1500000000 + i, 1500000000 + i))
    os.symlink("n2", os.path.join(root, "w/n3"))
    os.makedirs(os.path.join(root, "w/a/n5"))
    for a, b in [("w/n0", "w/b/n1"), ("w/a/n2", "w/a/n3"), ("w/b/n4", "w/b/n7")]:
        os.link(os.path.join(root, a), os.path.join(root, b))
    big = os.path.join(root, "big")
    os.makedirs(big)
    for i in range(6000):
        open(os.path.join(big, "entry_with_a_longish_name_%05d" % i), "w").close()
    busy = os.path.join(root, "busy")
    os.makedirs(busy)
    for i in range(1000):
        open(os.path.join(busy, "s%d" % i), "w").close()
    p = os.path.join(root, "deep")
    for i in range(1, 41):
        p = os.path.join(p, "d%d" % i)
    os.makedirs(p)


def digest(path, size):
    h = hashlib.sha1()
    fd = os.open(path, os.O_RDONLY)
    try:
        off = 0
        while off < size:
            try:
                data = os.lseek(fd, off, os.SEEK_DATA)
            except OSError:
                break
            hole = os.lseek(fd, data, os.SEEK_HOLE)
            for at in range(data, hole, 1 << 16):
                chunk = os.pread(fd, min(1 << 16, hole - at), at)
                if chunk.count(0) != len(chunk):
                    h.update(b"%d:" % at)
                    h.update(chunk)
            off = hole
    finally:
        os.close(fd)
    return h.hexdigest()


def tree(root):
    out = {}
    for top, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(top, n)
            rel = os.path.relpath(p, root)
            if rel.split("/")[0] in ("big", "busy"):
                continue
            st = os.lstat(p)
            e = {"type": stat.S_IFMT(st.st_mode), "nlink": st.st_nlink}
            if stat.S_ISREG(st.st_mode):
                e["size"] = st.st_size
                e["data"] = digest(p, st.st_size)
            if stat.S_ISLNK(st.st_mode):
                e["target"] = os.readlink(p)
            e["mtime"] = st.st_mtime_ns if st.st_mtime_ns < SET_BEFORE else "later"
            out[rel] = e
    return out


def compare(a_root, b_root):
    a, b = tree(a_root), tree(b_root)
    differences = 0
    for k in sorted(set(a) | set(b)):
        if a.get(k) != b.get(k):
            differences += 1
            print("%s: platform %s, peer %s" % (k, a.get(k), b.get(k)))
    print("%d entries, %d differ" % (len(a), differences))
    return 1 if differences else 0


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        sys.exit(compare(sys.argv[2], sys.argv[3]))
