#!/usr/bin/env python3
"""Reads a window picture (binary PPM, as x_window_tool grab writes it) of a source view.

  source_picture.py band PICTURE R,G,B    "x0 y0 x1 y1" of the first band of rows holding that
                                          colour: it begins with a row of at least 20 pixels of it
                                          and goes on while rows hold at least 5 (a highlighted
                                          line, its letters in other colours, which a smoothed font
                                          spreads over most of the rows through the letters), or
                                          exit status 1 when there is none
  source_picture.py span PICTURE Y R,G,B   "x0 x1" of the longest run of that colour in row Y (a
                                          column of the view by its background)
  source_picture.py column PICTURE X R,G,B "y0 y1" of the longest run of that colour in column X
                                          (the line numbers' column, top to bottom of the view)
  source_picture.py rows PICTURE X0 X1     the middle y of each band of rows with dark pixels
                                          between X0 and X1, one a line (the line numbers; up to
                                          two rows without, where a smoothed font's thin strokes
                                          darken no pixel enough, stay inside the band)
  source_picture.py changed BEFORE AFTER  the same for the pixels that differ between two pictures
                                          of one size (a line whose looks changed)
"""
import sys


def read(path):
    data = open(path, "rb").read()
    magic, size, depth, pixels = data.split(b"\n", 3)
    if magic != b"P6" or depth != b"255":
        sys.exit("not a binary PPM of 8-bit channels: " + path)
    width, height = map(int, size.split())
    return width, height, pixels


def first_band(width, height, hit, least_after_first=20):
    rows = []
    for y in range(height):
        xs = [x for x in range(width) if hit(x, y)]
        if len(xs) >= (least_after_first if rows else 20):
            rows.append((y, xs[0], xs[-1]))
        elif rows:
            break
    if not rows:
        return None
    return min(r[1] for r in rows), rows[0][0], max(r[2] for r in rows), rows[-1][0]


def band(path, colour):
    width, height, pixels = read(path)
    want = bytes(colour)
    return first_band(width, height, lambda x, y: pixels[3 * (y * width + x):3 * (y * width + x) + 3] == want, 5)


def changed(before, after):
    width, height, old = read(before)
    if read(after)[:2] != (width, height):
        sys.exit("the pictures differ in size")
    new = read(after)[2]
    return first_band(width, height, lambda x, y: old[3 * (y * width + x):3 * (y * width + x) + 3] !=
                      new[3 * (y * width + x):3 * (y * width + x) + 3])


def span(path, y, colour):
    width, height, pixels = read(path)
    if not 0 <= y < height:
        return None
    want, best, run, end = bytes(colour), 0, 0, 0
    for x in range(width):
        run = run + 1 if pixels[3 * (y * width + x):3 * (y * width + x) + 3] == want else 0
        if run > best:
            best, end = run, x
    return (end - best + 1, end) if best else None


def column(path, x, colour):
    width, height, pixels = read(path)
    if not 0 <= x < width:
        return None
    want, best, run, end = bytes(colour), 0, 0, 0
    for y in range(height):
        run = run + 1 if pixels[3 * (y * width + x):3 * (y * width + x) + 3] == want else 0
        if run > best:
            best, end = run, y
    return (end - best + 1, end) if best else None


def rows(path, x0, x1):
    width, height, pixels = read(path)
    found, start, last = [], None, None
    for y in range(height + 1):
        dark = y < height and any(sum(pixels[3 * (y * width + x):3 * (y * width + x) + 3]) < 300
                                  for x in range(max(0, x0), min(width, x1 + 1)))
        if dark:
            if start is None:
                start = y
            last = y
        elif start is not None and (y == height or y - last > 2):
            found.append((start + last) // 2)
            start = None
    return found


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "rows":
        for y in rows(sys.argv[2], int(sys.argv[3]), int(sys.argv[4])):
            print(y)
        return
    if len(sys.argv) == 5 and sys.argv[1] in ("span", "column"):
        found = (span if sys.argv[1] == "span" else column)(sys.argv[2], int(sys.argv[3]),
                                                             [int(v) for v in sys.argv[4].split(",")])
        if not found:
            sys.exit(1)
        print("%d %d" % found)
        return
    if len(sys.argv) == 4 and sys.argv[1] in ("band", "changed"):
        if sys.argv[1] == "band":
            found = band(sys.argv[2], [int(v) for v in sys.argv[3].split(",")])
        else:
            found = changed(sys.argv[2], sys.argv[3])
        if not found:
            sys.exit(1)
        print("%d %d %d %d" % found)
        return
    sys.exit(__doc__)


if __name__ == "__main__":
    main()
