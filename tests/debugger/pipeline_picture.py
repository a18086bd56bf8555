#!/usr/bin/env python3
"""Reads a window picture (binary PPM, as x_window_tool grab writes it) of a pipeline table.

  pipeline_picture.py anchors PICTURE            the top-left corner "x y" of every stage
                                                 window's drag anchor (its green arrow), by rows
  pipeline_picture.py block PICTURE X Y W H      a digest of the pixels of that rectangle
"""
import hashlib
import sys


def read(path):
    data = open(path, "rb").read()
    magic, size, depth, pixels = data.split(b"\n", 3)
    if magic != b"P6" or depth != b"255":
        sys.exit("not a binary PPM of 8-bit channels: " + path)
    width, height = map(int, size.split())
    return width, height, pixels


def anchors(path):
    width, height, pixels = read(path)
    green = set()
    for y in range(height):
        row = y * width * 3
        for x in range(width):
            r, g, b = pixels[row + 3 * x], pixels[row + 3 * x + 1], pixels[row + 3 * x + 2]
            if g > r + 40 and g > b + 40:
                green.add((x, y))
    seen, found = set(), []
    for start in sorted(green):
        if start in seen:
            continue
        seen.add(start)
        todo, points = [start], []
        while todo:
            x, y = todo.pop()
            points.append((x, y))
            for n in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                if n in green and n not in seen:
                    seen.add(n)
                    todo.append(n)
        # An arrow icon is some tens of pixels; a stray green pixel of text is not one.
        if len(points) >= 20:
            found.append((min(p[1] for p in points), min(p[0] for p in points)))
    for y, x in sorted(found):
        print(x, y)


def block(path, x, y, w, h):
    width, height, pixels = read(path)
    if x < 0 or y < 0 or w <= 0 or h <= 0 or x + w > width or y + h > height:
        sys.exit("rectangle outside the picture")
    digest = hashlib.sha1()
    for row in range(y, y + h):
        start = (row * width + x) * 3
        digest.update(pixels[start:start + 3 * w])
    print(digest.hexdigest())


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "anchors":
        anchors(sys.argv[2])
    elif len(sys.argv) == 7 and sys.argv[1] == "block":
        block(sys.argv[2], *map(int, sys.argv[3:]))
    else:
        sys.exit(__doc__)
