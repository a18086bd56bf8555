#!/usr/bin/env python3
"""Single steps core 0 of a running simulator over its debug server with a breakpoint in the way,
as a debugger steps through a loop that holds one (programs/debug.S: tick is called three times).

  breakpoint_step_client.py PORT IMAGE

With a breakpoint on tick, core 0 is stepped from its entry. Every step runs one instruction
(the core's count one more), the one that reaches tick too, and that step reports the breakpoint
before its stop, as a run reaching it would; the step from tick runs tick's first instruction
rather than stopping there again. At tick's second arrival a run from there goes on to the
breakpoint's next hit, one round of the loop later. The program then runs to its end. Exit status
0 when every check held; failures are printed."""

import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tools"))
sys.path.insert(0, here)
import zumo_raw_client as z  # noqa: E402
from zumo_raw_client import Reader, check, u32  # noqa: E402
from single_step_client import (CONTINUE, MODE_BPT, MODE_RUN, MODE_STOP, SINGLESTEP,  # noqa: E402
                                bind, core_zero, disassembly)

ROUND = 6  # instructions of one round of the loop: auipc, jalr, tick's addi and ret, addi, bnez


def modes_until_stop(core):
    """The mode changes up to the stop (None where ten seconds went by first)."""
    modes = []
    while not modes or modes[-1] not in (MODE_STOP, None):
        modes.append(core.wait_mode((MODE_RUN, MODE_BPT, MODE_STOP)))
    return modes


def main():
    port, image = int(sys.argv[1]), sys.argv[2]
    code, symbols = disassembly(image)
    check("tick" in symbols, "tick in the disassembly")
    tick = symbols["tick"]

    c, core = bind(port, core_zero(port))

    body = Reader(c.call(8, z.bpt_request(tick)))
    bpt = body.u32()
    check(body.u32() == 0, "breakpoint at tick set")

    arrivals = 0
    for n in range(40):
        pc, count = core.pc(), core.count()
        expected = core.next_pc(pc, code[pc]) if pc in code else None
        check(c.call(SINGLESTEP, u32(1) + b"\0\0") == u32(0), "step %d accepted" % n)
        modes = modes_until_stop(core)
        after, counted = core.pc(), core.count()
        check(counted == count + 1, "step %d at %#x runs one instruction: count %d -> %d" % (n, pc, count, counted))
        check(expected is None or after == expected, "step %d at %#x: pc %#x, the disassembly says %#x"
              % (n, pc, after, expected or 0))
        want = [MODE_RUN, MODE_BPT, MODE_STOP] if after == tick else [MODE_RUN, MODE_STOP]
        check(modes == want, "step %d to %#x: mode changes %s, want %s" % (n, after, modes, want))
        if after == tick:
            arrivals += 1
            if arrivals == 2:
                break
        if z.FAILS:
            break
    check(arrivals == 2, "the steps reached tick twice")

    if not z.FAILS:
        # A run from the breakpoint the last step reached stops at its next hit, a round later.
        count = core.count()
        check(c.call(CONTINUE) == u32(0), "run from tick")
        check(modes_until_stop(core) == [MODE_RUN, MODE_BPT, MODE_STOP], "the run stops at the breakpoint's next hit")
        check(core.pc() == tick, "the run stops at tick: pc %#x" % core.pc())
        check(core.count() == count + ROUND, "the run goes a round of the loop: count %d -> %d" % (count, core.count()))

    check(c.call(9, u32(bpt)) == u32(0), "breakpoint cleared")
    check(c.call(CONTINUE) == u32(0), "run to the end")
    c.sock.close()


if __name__ == "__main__":
    z.run_client(main)
