#!/usr/bin/env python3
"""A debugger on one of two busy cores (programs/busy_order.c with CORES 2), over the debug server.

  busy_step_client.py PORT IMAGE STEPS

Core 1 stops at a breakpoint on its timer's handler (on_timer) while core 0 computes beside it,
then takes STEPS single steps: each runs one instruction of core 1, to where the disassembly says.
It runs on to its next interrupt's handler, core 0 running its slices on the way, then the
breakpoint goes and the program runs to its end. Exit status 0 when every check held; failures
are printed."""

import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tools"))
sys.path.insert(0, here)
import zumo_raw_client as z  # noqa: E402
from zumo_raw_client import Reader, check, u32  # noqa: E402
from single_step_client import (CONTINUE, MODE_BPT, MODE_RUN, MODE_STOP,  # noqa: E402
                                bind, checked_steps, core_zero, disassembly)

STOP = 18


def to_handler(c, core, handler, what):
    """Runs until core stops at handler, by a breakpoint there that then goes."""
    body = Reader(c.call(8, z.bpt_request(handler)))
    bpt = body.u32()
    check(body.u32() == 0, "breakpoint for %s set" % what)
    check(c.call(CONTINUE) == u32(0), "run to %s" % what)
    check(core.wait_mode((MODE_BPT,)) == MODE_BPT, "core 1 stopped at %s" % what)
    check(core.wait_mode((MODE_STOP,)) == MODE_STOP, "the simulation stops after the hit at %s" % what)
    check(core.pc() == handler, "core 1's pc at the handler for %s" % what)
    check(c.call(9, u32(bpt)) == u32(0), "breakpoint for %s cleared" % what)


def main():
    port, image, steps = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    code, symbols = disassembly(image)
    check("on_timer" in symbols and "work" in symbols, "on_timer and work in the disassembly")
    zero = core_zero(port)
    c, core = bind(port, zero[:-1] + "1")
    other, first = bind(port, zero)

    to_handler(c, core, symbols["on_timer"], "the first interrupt")
    start = first.count()
    check(start > 0, "core 0 has run")

    checked, _ = checked_steps(c, core, code, steps)
    check(checked >= steps // 2, "%d of %d steps checked against the disassembly" % (checked, steps))
    # A step is a cycle of the simulation's time: core 0 runs when its slice falls due. The next
    # interrupt's handler is thousands of cycles on, and core 0 runs its slices on the way there.
    stepped = first.count()
    to_handler(c, core, symbols["on_timer"], "the next interrupt")
    check(first.count() > stepped, "core 0 ran on to core 1's next interrupt")
    print("%d steps of core 1, %d of them checked against the disassembly; core 0 ran %d instructions "
          "during them and %d to the next interrupt" % (steps, checked, stepped - start, first.count() - stepped))

    # A stop asked for while both cores compute finds core 1 between its slices, waiting for its
    # turn beside core 0: its steps still run one instruction each.
    check(c.call(CONTINUE) == u32(0), "run on")
    check(core.wait_mode((MODE_RUN,)) == MODE_RUN, "running")
    check(c.call(STOP) == u32(0), "stop")
    check(core.wait_mode((MODE_STOP,)) == MODE_STOP, "stopped")
    stopped = first.count()
    check(stopped > stepped, "core 0 ran before the stop")
    # A step that finds the timer's interrupt due ends at the handler, nothing run.
    _, taken = checked_steps(c, core, code, steps, "step after the stop", symbols["on_timer"])
    check(taken <= 1, "%d steps after the stop took the interrupt" % taken)

    check(c.call(CONTINUE) == u32(0), "run to the end")
    other.sock.close()
    c.sock.close()


if __name__ == "__main__":
    z.run_client(main)
