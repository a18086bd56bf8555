#!/usr/bin/env python3
"""Resets the system through a running simulator's debug server, as a debugger's Reset does.

  debugger_reset_client.py PORT IMAGE RESETS

Sets a breakpoint on the image's marker() in core 0, runs to it, resets the system and runs to
it again, RESETS times: each stop must be at the marker (the breakpoint outlives the resets), and
after each reset core 0's pc, a0 and interrupt registers must read as before the first run (no
interrupt pending from before the reset). Then clears the breakpoint and lets the program run to
its end. Exit status 0 when every check
held; failures are printed."""

import os
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import zumo_raw_client as z  # noqa: E402
from zumo_raw_client import Reader, check, u32  # noqa: E402

RESET, CONTINUE, GET_PC = 16, 17, 115
BPT_SET, BPT_CLEAR = 8, 9
MODE_STOP, MODE_BPT = 0, 2
CB_MODE_CHANGE = 5


def symbol(image, name):
    text = subprocess.run(["riscv64-unknown-elf-nm", image], check=True, capture_output=True, text=True).stdout
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16)
    raise ValueError("no %s in %s" % (name, image))


def wait_mode(c, wanted):
    """Mode-change callbacks until one of wanted; the mode, or None after ten seconds."""
    while True:
        cb = c.wait_callback(CB_MODE_CHANGE)
        if cb is None:
            return None
        mode = Reader(cb[2]).u32()
        if mode in wanted:
            return mode


def main():
    port, image, resets = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    marker = symbol(image, "marker")
    _, _, targets = z.discovery(port)
    cores = [t["instanceName"] for t in targets if t["instanceName"].endswith("cluster0.cpu0")]
    check(len(cores) == 1, "one core 0 among %s" % [t["instanceName"] for t in targets])
    c = z.Connection(port)
    check(c.select(cores[0]) == (7, 0), "instance accepted")
    c.announce()
    check(c.call(4, bytes([1] * 16)) == u32(0), "callbacks registered")
    watched = ("pc", "a0", "mstatus", "mie", "mip")
    regs = z.registers_by_name(c)
    start = {name: regs.get(name) for name in watched}
    check(None not in start.values(), "core 0's registers before the run: %s" % start)
    body = Reader(c.call(BPT_SET, z.bpt_request(marker)))
    bpt = body.u32()
    check(body.u32() == 0, "breakpoint on marker set")
    for run in range(resets + 1):
        check(c.call(CONTINUE) == u32(0), "run %d" % run)
        check(wait_mode(c, (MODE_BPT,)) == MODE_BPT, "run %d stops at the breakpoint" % run)
        check(wait_mode(c, (MODE_STOP,)) == MODE_STOP, "run %d: the simulation stops" % run)
        pc = Reader(c.call(GET_PC)).u64()
        check(pc == marker, "run %d: pc %#x, marker at %#x" % (run, pc, marker))
        if z.FAILS:
            break
        if run < resets:
            check(c.call(RESET, u32(0)) == u32(0), "reset %d" % run)
            regs = z.registers_by_name(c)
            after = {name: regs.get(name) for name in watched}
            check(after == start, "after reset %d core 0 reads %s, before the first run %s" % (run, after, start))
    check(c.call(BPT_CLEAR, u32(bpt)) == u32(0), "breakpoint cleared")
    check(c.call(CONTINUE) == u32(0), "run to the end")
    c.sock.close()


if __name__ == "__main__":
    z.run_client(main)
