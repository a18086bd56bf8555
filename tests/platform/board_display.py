"""The simulator's board window on a virtual X display of its own, for the tests that look at it."""

import os
import select
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from program_bound import left, within  # noqa: E402,F401


def wait_for(predicate):
    """Whether predicate came to hold within the bound."""
    while within():
        if predicate():
            return True
        time.sleep(0.2)
    return predicate()


def display_lost(out_path):
    # The X server went away under the simulator (another program on this host may take the
    # display's number as it goes): nothing the picture can be blamed for.
    # The simulator says so as it ends.
    return any("the display's server went away" in line for line in open(out_path))


def start_display(depth, log_path):
    """Xvfb at the given depth on a display number it picks itself, its messages in log_path;
    returns the server and the number once the server accepts connections there. The server
    writes the number, then a newline, and ends when that second write finds the pipe closed: the
    number is read up to its newline."""
    fd_r, fd_w = os.pipe()
    with open(log_path, "w") as log:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(fd_w), "-screen", "0", "1024x768x%d" % depth,
                                 "-nolisten", "tcp", "-noreset"], pass_fds=(fd_w,), stderr=log)
    os.close(fd_w)
    got = b""
    with os.fdopen(fd_r, "rb", buffering=0) as pipe:
        while not got.endswith(b"\n"):
            if not within() or not select.select([pipe], [], [], left())[0]:
                break
            chunk = pipe.read(64)
            if not chunk:
                break
            got += chunk
    number = got.decode(errors="replace").strip()
    if not got.endswith(b"\n") or not number.isdigit():
        xvfb.kill()
        xvfb.wait()
        raise RuntimeError("the virtual display did not start (it reported %r): %s"
                           % (got, open(log_path).read()[-2000:]))
    return xvfb, number


class BoardOnDisplay:
    """Xvfb at the given depth, and the simulator on it running elf, its UART 0 written to
    out_path and its board window titled title; tool is the x_window_tool that reads the screen."""

    def __init__(self, sim, elf, title, out_path, tool, depth=24):
        self.xvfb, number = start_display(depth, out_path + ".xvfb")
        self.env = dict(os.environ, DISPLAY=":" + number)
        # Leaks are not looked for in this run: the display libraries keep allocations to the end.
        self.env["ASAN_OPTIONS"] = (self.env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
        self.tool = tool
        self.out_path = out_path
        self.out = open(out_path, "w")
        self.sim = subprocess.Popen(["stdbuf", "-oL", sim, "-a", elf, "-C", "bp.ku101_uart0.out_file=-",
                                     "-C", "bp.vx_sysregs.mmbSiteDefault=0", "-C", "bp.vis.window_title=" + title],
                                    stdout=self.out, stderr=subprocess.STDOUT, env=self.env)

    def x(self, *args):
        return subprocess.run([self.tool] + [str(a) for a in args], capture_output=True, text=True,
                              env=self.env).stdout

    def said(self, text):
        return text in open(self.out_path).read().splitlines()

    def display_lost(self):
        return display_lost(self.out_path)

    def window_came_up(self, window):
        """Whether window() found the board window while the run went on, within the bound. The
        simulator makes its window again for each new picture size, so a window seen once may be
        missing for a moment after: the steps after this one look it up each time. When the run
        ended first, says how."""
        seen = []

        def up():
            if window():
                seen.append(True)
                return True
            return self.sim.poll() is not None or self.display_lost()

        wait_for(up)
        if not seen and self.sim.poll() is not None:
            print("the simulator ended with exit code %d before its window showed" % self.sim.returncode)
        return bool(seen)

    def close(self):
        if self.sim.poll() is None:
            self.sim.kill()
            self.sim.wait()
        self.out.close()
        self.xvfb.kill()
        self.xvfb.wait()


def click_until(env, window, x, y, predicate):
    """Clicks the window at x, y until predicate holds: a click a loaded host loses (the pointer
    moved before the window took it) is made again after 10 s without the answer, until the
    bound. Only for clicks that set a state, such as one half of a switch, which a second click
    leaves as it is."""
    while True:
        subprocess.run(["xdotool", "mousemove", "--sync", "--window", window(), str(x), str(y), "click", "1"],
                       env=env, capture_output=True)
        again = time.monotonic() + 10
        while within() and time.monotonic() < again:
            if predicate():
                return True
            time.sleep(0.2)
        if not within():
            return predicate()
