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
import time

WIDTH, HEIGHT = 320, 240
BARS = [0x0000FF, 0x00FF00, 0xFF0000, 0x40C080]  # frame words, red in bits 7:0
SWITCH0 = (110, 2, 7)  # user switch 0 in the window: x, its upper half (on) and lower half (off)


def shown(word):
    # The window's 0xRRGGBB of a 24-bit frame word.
    return (word & 0xFF) << 16 | (word & 0xFF00) | (word >> 16) & 0xFF


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.2)
    return predicate()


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
        fd_r, fd_w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(fd_w), "-screen", "0", "1024x768x24", "-nolisten",
                                 "tcp", "-noreset"], pass_fds=(fd_w,), stderr=subprocess.DEVNULL)
        os.close(fd_w)
        number = os.read(fd_r, 64).decode().strip()
        os.close(fd_r)
        env = dict(os.environ, DISPLAY=":" + number)
        # Leaks are not looked for in this run: the display libraries keep allocations to the end.
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
        out_path = os.path.join(tmp, "out")
        out = open(out_path, "w")
        sim_proc = subprocess.Popen(["stdbuf", "-oL", sim, "-a", os.path.join(programs, "lcd_stores.elf"),
                                     "-C", "bp.ku101_uart0.out_file=-", "-C", "bp.vx_sysregs.mmbSiteDefault=0",
                                     "-C", "bp.vis.window_title=board-stores"],
                                    stdout=out, stderr=subprocess.STDOUT, env=env)

        def x(*args):
            return subprocess.run([tool] + [str(a) for a in args], capture_output=True, text=True, env=env).stdout

        def said(text):
            return text in open(out_path).read().splitlines()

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
            if not wait_for(lambda: bool(window()), 180):
                problems.append("no board window")
            elif not wait_for(lambda: said("bars shown"), 120):
                problems.append("the bars were never shown")
            elif not wait_for(matches, 30):
                problems.append("the bars: got %s" % matches.got)
            else:
                for step, store in enumerate(stores):
                    subprocess.run(["xdotool", "mousemove", "--sync", "--window", window(), str(SWITCH0[0]),
                                    str(SWITCH0[1 + step % 2]), "click", "1"], env=env, capture_output=True)
                    if not wait_for(lambda: said("store %d shown" % step), 120):
                        problems.append("store %d was never made" % step)
                        break
                    store()
                    # The window may present a drawn frame a little later; a store the controller
                    # missed never shows, since unchanged frames draw nothing.
                    if not wait_for(matches, 20):
                        want = ["0x%06X" % shown(word(px, py)) for px, py in points]
                        wrong = [(points[i], want[i], g) for i, g in enumerate(matches.got) if g != want[i]]
                        problems.append("store %d: samples differ: %s" % (step, wrong or matches.got))
                        break
                if not problems:
                    subprocess.run(["xdotool", "mousemove", "--sync", "--window", window(), str(SWITCH0[0]),
                                    str(SWITCH0[1 + len(stores) % 2]), "click", "1"], env=env, capture_output=True)
                    code = sim_proc.wait(timeout=120)
                    if code != 0 or not said("stores done"):
                        problems.append("the program ended with exit code %d" % code)
        except subprocess.TimeoutExpired:
            problems.append("the program did not finish")
        finally:
            if sim_proc.poll() is None:
                sim_proc.kill()
                sim_proc.wait()
            out.close()
            xvfb.kill()
            xvfb.wait()
            if problems:
                print(open(out_path).read()[-2000:])
    return problems


def main(sim, programs, tool):
    problems = run(sim, programs, tool)
    # Other programs on this host may use a display of the same number just before ours: a window
    # never seen is tried once more; a wrong picture never is.
    if problems == ["no board window"]:
        print("retrying: no board window")
        problems = run(sim, programs, tool)
    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
