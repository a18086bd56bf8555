# flash_ops_image.py UART_OUTPUT IMAGE.gz: flash1's saved image against flash_ops.elf's model,
# byte for byte: the tracked windows as the model says, the rest of a block erased (0xFF) when
# the program erased it, and everything else the never-written fill pattern.
import gzip, sys
out, img = sys.argv[1], sys.argv[2]
BLK, WIN, SIZE = 0x40000, 1024, 0x4000000
data = gzip.open(img).read()
if len(data) != SIZE:
    sys.exit("image is %d bytes, not %d" % (len(data), SIZE))
fill = bytes.fromhex("1000ffe700e800e8") * (BLK // 8)
model, erased = {}, {}
for line in open(out):
    p = line.split()
    if p and p[0] == "M":
        model[(int(p[1]), int(p[2]))] = bytes.fromhex(p[3])
    if p and p[0] == "locks":
        erased = [int(x) for x in p[6:10]]
blocks = sorted({b for b, _ in model})
assert len(model) == 8 and len(erased) == 4
bad = 0
for b in range(SIZE // BLK):
    want = bytearray(fill)
    if b in blocks:
        i = blocks.index(b)
        if erased[i]:
            want = bytearray(b"\xff" * BLK)
        want[:WIN] = model[(b, 0)]
        want[BLK - WIN:] = model[(b, 1)]
    got = data[b * BLK:(b + 1) * BLK]
    if got != bytes(want):
        o = next(k for k in range(BLK) if got[k] != want[k])
        print("block %d differs first at 0x%x: %02x want %02x" % (b, b * BLK + o, got[o], want[o]))
        bad += 1
print("image", img, "differs" if bad else "matches the model", "(%d blocks differ)" % bad)
sys.exit(1 if bad else 0)
