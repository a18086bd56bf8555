#!/usr/bin/env python3
"""Single steps core 0 of a running simulator through a loop in which a machine-timer interrupt
falls due (programs/step_interrupt.S), as a debugger steps it, over the debug server.

  interrupt_step_client.py PORT IMAGE STEPS

Stops core 0 at a breakpoint on spin, clears it, then steps (at most STEPS times) until the pc
leaves the loop. Each step in the loop runs one instruction. The step that finds the interrupt
due stops where it leads: at the handler's first instruction (mtvec), with mcause and mepc as the
interrupt left them and nothing run, neither the loop's instruction nor the handler's (t2 still
0, the count the same). The next step runs the handler's first instruction. Then the program runs
to its end. Exit status 0 when every check held; failures are printed."""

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

TIMER_INTERRUPT = (1 << 63) | 7


def step(c, core, what):
    check(c.call(SINGLESTEP, u32(1) + b"\0\0") == u32(0), "%s accepted" % what)
    check(core.wait_mode((MODE_RUN,)) == MODE_RUN, "%s runs" % what)
    check(core.wait_mode((MODE_STOP,)) == MODE_STOP, "%s ends with a stop" % what)


def main():
    port, image, steps = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    code, symbols = disassembly(image)
    check("spin" in symbols and "handler" in symbols, "spin and handler in the disassembly")
    spin, handler = symbols["spin"], symbols["handler"]
    # The loop: spin's instructions up to the branch back to it.
    loop = set()
    at = spin
    while at in code:
        loop.add(at)
        if code[at][1] in ("beq", "bne", "c.beqz", "c.bnez") and int(code[at][2][-1], 16) == spin:
            break
        at += code[at][0]

    c, core = bind(port, core_zero(port))
    check(all(r in core.names for r in ("pc", "t2", "mtvec", "mepc", "mcause")),
          "registers by name: %s" % sorted(core.names))

    body = Reader(c.call(8, z.bpt_request(spin)))
    bpt = body.u32()
    check(body.u32() == 0, "breakpoint at spin set")
    check(c.call(CONTINUE) == u32(0), "run")
    check(core.wait_mode((MODE_BPT,)) == MODE_BPT, "stopped at the breakpoint")
    check(core.wait_mode((MODE_STOP,)) == MODE_STOP, "the simulation stops after the hit")
    check(c.call(9, u32(bpt)) == u32(0), "breakpoint cleared")
    check(core.register("mtvec") == handler, "mtvec holds the handler")

    left = False
    for n in range(steps):
        pc, count = core.pc(), core.count()
        step(c, core, "step %d" % n)
        after, counted = core.pc(), core.count()
        if after in loop:
            check(counted == count + 1, "step %d at %#x in the loop: count %d -> %d" % (n, pc, count, counted))
        else:
            left = True
            print("the interrupt came at step %d, at %#x" % (n, pc))
            check(after == handler, "the step that takes the interrupt stops at the handler's first instruction "
                  "%#x, not at %#x" % (handler, after))
            check(core.register("mcause") == TIMER_INTERRUPT, "mcause %#x" % core.register("mcause"))
            check(core.register("mepc") == pc, "mepc %#x, the step began at %#x" % (core.register("mepc"), pc))
            check(core.register("t2") == 0, "the handler's first instruction has not run: t2 %#x" % core.register("t2"))
            check(counted == count, "no instruction ran in the step that took the interrupt: count %d -> %d"
                  % (count, counted))
            step(c, core, "the step after the interrupt")
            check(core.pc() == handler + code[handler][0], "the next step runs the handler's first instruction: "
                  "pc %#x" % core.pc())
            check(core.register("t2") == TIMER_INTERRUPT, "t2 holds mcause after it: %#x" % core.register("t2"))
            check(core.count() == count + 1, "and counts it: %d -> %d" % (count, core.count()))
            break
        if z.FAILS:
            break
    check(left, "the interrupt came within %d steps" % steps)
    check(c.call(CONTINUE) == u32(0), "run to the end")
    c.sock.close()


if __name__ == "__main__":
    z.run_client(main)
