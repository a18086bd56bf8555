"""The one bound of a Python test program or helper, as tests/tools/program_bound.h is for the
C++ test programs: every wait ends by it, none before. It ends 540 s after the program started
(a little under ctest's 600 s), or, for a helper of a test script, once the seconds the script
had left have passed (start(seconds))."""
import time

deadline = time.monotonic() + 540


def start(seconds):
    """The bound ends that many seconds from now: what a calling script has left of its own."""
    global deadline
    deadline = time.monotonic() + float(seconds)


def within():
    return time.monotonic() < deadline


def left():
    """The seconds left of the bound, for a call's own time-out."""
    return max(0.001, deadline - time.monotonic())
