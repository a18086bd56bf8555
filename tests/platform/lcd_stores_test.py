#!/usr/bin/env python3
"""A program shows colour bars on the colour LCD, then at each click on user switch 0 stores into
the frame buffer with its core (a pixel word, a lone byte, doublewords over the last line, the
last pixel of a page) while the controller keeps drawing frames; on a virtual X display the board
window shows each store once the program says so, and every other sampled pixel keeps its bar.
Usage: lcd_stores_test.py SIMULATOR PROGRAM_DIR X_WINDOW_TOOL
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_display import BoardOnDisplay, click_until, left, wait_for  # noqa: E402

WIDTH, HEIGHT = 320, 240
BARS = [0x0000FF, 0x00FF00, 0xFF0000, 0x40C080]  # frame words, red in bits 7:0
SWITCH0 = (110, 2, 7)  # user switch 0 in the window: x, its upper half (on) and lower half (off)


def shown(word):
    # The window's 0xRRGGBB of a 24-bit frame word.
    return (word & 0xFF) << 16 | (word & 0xFF00) | (word >> 16) & 0xFF


def run(sim, programs, tool):
    frame = {}  # (x, y) -> word, where it differs from the bars

    def word(x, y):
        return frame.get((x, y), BARS[x // (WIDTH // 4)])

    stores = [
        lambda: frame.update({(10, 10): 0xFFFFFF}),
        lambda: frame.update({(300, 100): BARS[3] & ~0xFF00}),
        lambda: frame.update({(x, HEIGHT - 1): 0x808080 for x in range(WIDTH)}),
        lambda: frame.update({(63, 3): 0x00FFFF}),
    ]
    # The stored pixels, their neighbours, and corners and bar edges that no store touches.
    points = [(10, 10), (11, 10), (10, 11), (300, 100), (299, 100), (300, 101), (0, HEIGHT - 1),
              (WIDTH - 1, HEIGHT - 1), (160, HEIGHT - 1), (160, HEIGHT - 2), (63, 3), (62, 3), (64, 3),
              (0, 4), (0, 0), (WIDTH - 1, 0), (79, 50), (80, 50), (239, 200), (240, 200)]
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        out_path = os.path.join(tmp, "out")
        board = BoardOnDisplay(sim, os.path.join(programs, "lcd_stores.elf"), "board-stores", out_path, tool)
        env, sim_proc, x, said = board.env, board.sim, board.x, board.said

        def window():
            return x("find", "board-stores").strip()

        def matches():
            w = window()
            size = x("size", w).split()
            if len(size) != 2:
                matches.got = []
                return False
            top = int(size[1]) - HEIGHT
            matches.got = x("pixels", w, *["%d,%d" % (px, top + py) for px, py in points]).split()
            return matches.got == ["0x%06X" % shown(word(px, py)) for px, py in points]

        try:
            if not board.window_came_up(window):
                problems.append("no board window")
            elif not wait_for(lambda: said("bars shown")):
                problems.append("the bars were never shown")
            elif not wait_for(matches):
                problems.append("the bars: got %s" % matches.got)
            else:
                for step, store in enumerate(stores):
                    if not click_until(env, window, SWITCH0[0], SWITCH0[1 + step % 2],
                                       lambda: said("store %d shown" % step)):
                        problems.append("store %d was never made" % step)
                        break
                    store()
                    # The window may present a drawn frame a little later; a store the controller
                    # missed never shows, since unchanged frames draw nothing.
                    if not wait_for(matches):
                        want = ["0x%06X" % shown(word(px, py)) for px, py in points]
                        wrong = [(points[i], want[i], g) for i, g in enumerate(matches.got) if g != want[i]]
                        problems.append("store %d: samples differ: %s" % (step, wrong or matches.got))
                        break
                if not problems:
                    click_until(env, window, SWITCH0[0], SWITCH0[1 + len(stores) % 2],
                                lambda: sim_proc.poll() is not None)
                    code = sim_proc.wait(timeout=left())
                    if code != 0 or not said("stores done"):
                        problems.append("the program ended with exit code %d" % code)
        except subprocess.TimeoutExpired:
            problems.append("the program did not finish")
        finally:
            board.close()
            if problems:
                print(open(out_path).read()[-2000:])
                if board.display_lost():
                    return ["display lost"]
    return problems


def main(sim, programs, tool):
    problems = run(sim, programs, tool)
    # Other programs on this host may use a display of the same number just before ours: a window
    # never seen or a display lost is tried once more; a wrong picture never is.
    if problems in (["no board window"], ["display lost"]):
        print("retrying: %s" % problems[0])
        problems = run(sim, programs, tool)
    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
