#!/usr/bin/env python3
"""Sets a breakpoint that lets the core run on (continueExecution) on the timer handler of
programs/tick_drift.c over the simulator's debug server, and runs the program: every tick stops
the core's slice before the handler's first instruction, reports the hit and runs on. The
program itself checks that mtime keeps to the simulated time through those stops (its exit code,
checked by step_stops_test.sh); here the hits are checked to be reported.

  breakpoint_tick_client.py PORT IMAGE

Exit status 0 when every check held; failures are printed."""

import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tools"))
sys.path.insert(0, here)
import zumo_raw_client as z  # noqa: E402
from zumo_raw_client import Reader, check, u32  # noqa: E402
from single_step_client import CONTINUE, MODE_BPT, bind, core_zero, disassembly  # noqa: E402


def main():
    port, image = int(sys.argv[1]), sys.argv[2]
    _, symbols = disassembly(image)
    check("on_tick" in symbols, "on_tick in the disassembly")
    c, core = bind(port, core_zero(port))
    request = bytearray(z.bpt_request(symbols.get("on_tick", 0)))
    request[-4:] = u32(1)  # continueExecution: report the hit and run on
    body = Reader(c.call(8, bytes(request)))
    body.u32()
    check(body.u32() == 0, "breakpoint on on_tick set")
    check(c.call(CONTINUE) == u32(0), "run")
    check(core.wait_mode((MODE_BPT,)) == MODE_BPT, "a hit on on_tick reported")
    c.sock.close()


if __name__ == "__main__":
    z.run_client(main)
