# Writes the HD picture program's frame: 1920 x 1080 little-endian 32-bit pixels (red in bits
# 23:16), four bars of 480 pixels: red, green, blue and (0x80, 0xC0, 0x40).
import struct
import sys

width, height = 1920, 1080
bars = [0xFF0000, 0x00FF00, 0x0000FF, 0x80C040]
row = b"".join(struct.pack("<I", c) * (width // 4) for c in bars)
with open(sys.argv[1], "wb") as f:
    f.write(row * height)
