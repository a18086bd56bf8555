# Writes the colour LCD formats program's frame: 320 x 240 pixels of 32 bits (enough bytes for
# every depth), then its 128 palette words, all from the generator below, which the test
# repeats to know each pixel.
import struct
import sys

FRAME_BYTES = 320 * 240 * 4


def words(count, state=0x2545F491):
    out = []
    for _ in range(count):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out.append(state)
    return out


if __name__ == "__main__":
    w = words(FRAME_BYTES // 4 + 128)
    with open(sys.argv[1], "wb") as f:
        f.write(struct.pack("<%dI" % len(w), *w))
