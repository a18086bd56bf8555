#!/usr/bin/env python3
"""The window tests' virtual display stays up once started: run on a single processor, where the
server is often interrupted between writing its display number and the newline after it, each of
several servers at depth 24 and 16 still answers a client and still runs.
Usage: board_display_test.py X_WINDOW_TOOL
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_display import start_display  # noqa: E402

STARTS = 10


def said(log):
    # The server's own messages, without the lines for each display number it found taken.
    return " ".join(line.strip() for line in open(log) if line.strip() and "_XSERVTrans" not in line)


def main(tool):
    # One processor of those this test may use: the server and this script take turns on it.
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        for i in range(STARTS):
            depth = 24 if i % 2 == 0 else 16
            log = os.path.join(tmp, "xvfb%d" % i)
            try:
                xvfb, number = start_display(depth, log)
            except RuntimeError as e:
                problems.append("start %d: %s" % (i, e))
                continue
            try:
                # A round trip to the server: a window looked for and not there (exit status 1).
                asked = subprocess.run([tool, "find", "no such window"], capture_output=True, text=True,
                                       env=dict(os.environ, DISPLAY=":" + number))
                if asked.returncode != 1 or asked.stderr or xvfb.poll() is not None:
                    problems.append("start %d (display :%s, depth %d): the client got status %d (%s), the server %s: %s"
                                    % (i, number, depth, asked.returncode, asked.stderr.strip(),
                                       "runs" if xvfb.poll() is None else "ended with %d" % xvfb.poll(),
                                       said(log)))
            finally:
                xvfb.kill()
                xvfb.wait()
    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
