#!/usr/bin/env python3
"""A program shows one frame buffer, loaded with its image, on the colour LCD in every pixel
format in turn (formats.c); on virtual X displays of depth 24 and 16 sampled pixels of the board
window equal the colours the controller's register rules give for the frame's bytes and palette
(1 to 8 bit palettes in both pixel and byte orders, 1:5:5:5, 5:6:5 and 4:4:4, 24 bits, RGB and
BGR), doubled for the frame narrower than 300 pixels (at depth 16 the first five formats). A click
on a user switch moves the program on.
Usage: lcd_formats_test.py SIMULATOR PROGRAM_DIR X_WINDOW_TOOL
"""

import os
import random
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "programs"))
sys.path.insert(0, here)
from board_display import BoardOnDisplay, click_until, display_lost, left, wait_for  # noqa: E402
from formats_frame import FRAME_BYTES, words  # noqa: E402

TFT, BGR, BEBO, BEPO = 0x20, 0x100, 0x200, 0x400
FORMATS = [(5 << 1, 320), (5 << 1 | BGR, 320), (6 << 1, 320), (3 << 1, 320), (5 << 1, 240),
           (0 << 1, 320), (1 << 1 | BEPO, 320), (2 << 1, 320), (2 << 1 | BEPO, 320), (3 << 1 | BEBO, 320),
           (3 << 1 | BGR, 320), (4 << 1, 320), (4 << 1 | BGR, 320), (7 << 1 | BGR, 320)]
# On the 16-bit display the first ones (24 bits both ways, 5:6:5, a palette, doubling) are enough.
FORMATS_AT_16 = 5
HEIGHT = 240
SWITCH0 = (110, 2, 7)  # user switch 0 in the window: x, its upper half (on) and lower half (off)

all_words = words(FRAME_BYTES // 4 + 128)
frame = b"".join(w.to_bytes(4, "little") for w in all_words[:FRAME_BYTES // 4])
palette = all_words[FRAME_BYTES // 4:]


def widen(v, bits):
    # A channel of fewer bits scaled to 8 with its top bits repeated below.
    v &= (1 << bits) - 1
    out = v << (8 - bits)
    out |= out >> bits
    out |= out >> (2 * bits)
    return out & 0xFF


def colour(control, width, x, y):
    code = (control >> 1) & 7
    bpp = [1, 2, 4, 8, 16, 24, 16, 16][code]
    line_bytes = width * 4 if bpp == 24 else bpp * width // 8
    line = frame[y * line_bytes:(y + 1) * line_bytes]
    if bpp <= 8:
        bit = x * bpp
        byte = bit // 8
        if control & BEBO:
            byte = (byte & ~3) + 3 - (byte & 3)
        within = bit % 8
        shift = 8 - within - bpp if control & BEPO else within
        index = (line[byte] >> shift) & ((1 << bpp) - 1)
        entry = (palette[index // 2] >> (16 * (index & 1))) & 0x7FFF
        r, g, b = widen(entry, 5), widen(entry >> 5, 5), widen(entry >> 10, 5)
    elif bpp == 16:
        v = line[2 * x] | line[2 * x + 1] << 8
        if code == 6:
            r, g, b = widen(v, 5), widen(v >> 5, 6), widen(v >> 11, 5)
        elif code == 7:
            r, g, b = widen(v, 4), widen(v >> 4, 4), widen(v >> 8, 4)
        else:
            r, g, b = widen(v, 5), widen(v >> 5, 5), widen(v >> 10, 5)
    else:
        r, g, b = line[4 * x], line[4 * x + 1], line[4 * x + 2]
    if control & BGR:
        r, b = b, r
    return r << 16 | g << 8 | b


def shown(rgb, depth):
    # What a 16-bit visual keeps of a colour: 5, 6 and 5 bits.
    return rgb & 0xF8FCF8 if depth == 16 else rgb


def run(sim, programs, tool, depth, tmp):
    problems = []
    out_path = os.path.join(tmp, "out%d" % depth)
    board = BoardOnDisplay(sim, os.path.join(programs, "formats.elf"), "board-formats", out_path, tool, depth)
    env, sim_proc, x, said = board.env, board.sim, board.x, board.said

    def window():
        # Found by its title each time: a new picture size makes a new window.
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^board-formats$"],
                               capture_output=True, text=True, env=env).stdout.split()
        return found[-1] if found else x("find", "board-formats").strip()

    try:
        # Tried once more when it never shows (the run ended or lost its display).
        if not board.window_came_up(window):
            names = subprocess.run(["xdotool", "search", "--name", "."], capture_output=True, text=True,
                                   env=env).stdout.split()
            return ["depth %d: no board window (windows with names: %s)" % (depth, names)]
        rng = random.Random(depth)
        for k, (control, width) in enumerate(FORMATS if depth == 24 else FORMATS[:FORMATS_AT_16]):
            if not wait_for(lambda: said("format %d shown" % k)):
                return problems + ["depth %d: format %d was never shown" % (depth, k)]
            zoom = 2 if width < 300 else 1
            points = [(0, 0), (width - 1, HEIGHT - 1), (width - 1, 0), (0, HEIGHT - 1)]
            points += [(rng.randrange(width), rng.randrange(HEIGHT)) for _ in range(60)]
            want = ["0x%06X" % shown(colour(control, width, px, py), depth) for px, py in points]

            def matches():
                w = window()
                size = x("size", w).split()
                if len(size) != 2:
                    matches.got = [], []
                    return False
                h = int(size[1])
                top = h - HEIGHT * zoom
                spots = ["%d,%d" % (px * zoom + dx, top + py * zoom + dy) for px, py in points
                         for dx, dy in ((0, 0), (zoom - 1, zoom - 1))]
                got = x("pixels", w, *spots).split()
                matches.got = got[::2], got[1::2]
                return matches.got[0] == want and matches.got[1] == want

            if not wait_for(matches):
                wrong = [(points[i], want[i], matches.got[0][i] if i < len(matches.got[0]) else None)
                         for i in range(len(points)) if i >= len(matches.got[0]) or matches.got[0][i] != want[i]]
                problems.append("depth %d format %d (control 0x%x, width %d): %d of %d samples differ, first %s"
                                % (depth, k, control, width, len(wrong), len(points), wrong[:3]))
            # The next format: user switch 0 flipped, on after an even format, off after an odd one.
            # Clicked again until the program moves on: the next format, or its end after the last.
            following = "format %d shown" % (k + 1)
            click_until(env, window, SWITCH0[0], SWITCH0[1 + k % 2],
                        (lambda: said(following)) if k + 1 < len(FORMATS) else (lambda: sim_proc.poll() is not None))
        if depth != 24:
            return problems
        try:
            code = sim_proc.wait(timeout=left())
            if code != 0 or not said("formats done"):
                problems.append("depth %d: the program ended with exit code %d" % (depth, code))
        except subprocess.TimeoutExpired:
            problems.append("depth %d: the program did not finish" % depth)
        return problems
    finally:
        board.close()


def main(sim, programs, tool):
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        for depth in (24, 16):
            found = run(sim, programs, tool, depth, tmp)
            # Other programs on this host may use a display of the same number just before ours
            # (seen as windows of a second client on a fresh server): a window never seen or a
            # display lost is tried once more; a wrong picture never is.
            if (len(found) == 1 and "no board window" in found[0]) or \
                    (found and display_lost(os.path.join(tmp, "out%d" % depth))):
                print("retrying depth %d: %s" % (depth, found[0]))
                found = run(sim, programs, tool, depth, tmp)
            problems += found
            if problems:
                print(open(os.path.join(tmp, "out%d" % depth)).read()[-2000:])
    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
