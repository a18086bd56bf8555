#!/usr/bin/env python3
"""Single steps a program core of a running simulator over its debug server, checked against the
image's disassembly from the bare-metal toolchain's objdump.

  single_step_client.py PORT IMAGE STEPS

First every core must read as it starts (the pc at the image's entry). Stops core 0 at a
breakpoint on main, clears it, then steps STEPS instructions. Before each step
the instruction at the pc is looked up in the disassembly and the pc it leads to is worked out
from it and the registers it reads (branch operands, the jump register, mepc); after the step the
pc must be that one, and the core's instruction count one more. Then the program runs to its end.
Exit status 0 when every check held; failures are printed."""

import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import zumo_raw_client as z  # noqa: E402
from zumo_raw_client import Reader, check, u32  # noqa: E402

SINGLESTEP, CONTINUE, GET_INSTRUCTION_COUNT, GET_PC, GET_DISASSEMBLY = 15, 17, 113, 115, 158
MODE_STOP, MODE_RUN, MODE_BPT = 0, 1, 2
CB_MODE_CHANGE = 5
MASK = (1 << 64) - 1


def disassembly(image):
    """address -> (length in bytes, mnemonic, operands), canonical names (no aliases)."""
    text = subprocess.run(["riscv64-unknown-elf-objdump", "-d", "-M", "no-aliases", image],
                          check=True, capture_output=True, text=True).stdout
    code = {}
    symbols = {}
    for line in text.splitlines():
        m = re.match(r"^([0-9a-f]+) <([^>]+)>:$", line)
        if m:
            symbols[m.group(2)] = int(m.group(1), 16)
            continue
        m = re.match(r"^\s*([0-9a-f]+):\s+([0-9a-f]+)\s+(\S+)\s*([^#<]*)", line)
        if m:
            operands = [o.strip() for o in m.group(4).split(",") if o.strip()]
            code[int(m.group(1), 16)] = (len(m.group(2)) // 2, m.group(3), operands)
    return code, symbols


def llvm_mapped(maps):
    """Whether the process whose maps file this is has the host's LLVM library mapped; None when
    the file cannot be read or the model library is not loaded yet (nothing to tell then)."""
    try:
        with open(maps) as f:
            text = f.read()
    except OSError:
        return None
    if "/libqelctmodel" not in text:
        return None
    return "/libLLVM" in text


def signed(v):
    v &= MASK
    return v - (1 << 64) if v >> 63 else v


BRANCHES = {
    "beq": lambda a, b: a == b, "bne": lambda a, b: a != b,
    "blt": lambda a, b: signed(a) < signed(b), "bge": lambda a, b: signed(a) >= signed(b),
    "bltu": lambda a, b: a < b, "bgeu": lambda a, b: a >= b,
}


class Core:
    def __init__(self, conn, names):
        self.c = conn
        self.names = names

    def register(self, name):
        reg = u32(self.names[name]) + b"\0" * 16 + b"\0\0" + b"\0" + u32(0)
        body = Reader(self.c.call(31, u32(1) + reg + b"\0"))
        check(body.u32() == 1, "one register read: " + name)
        body.u32()
        value = int.from_bytes(body.take(16)[:8], "little")
        body.take(2 + 1 + 4)
        check(body.u32() == 0, "register read status: " + name)
        return value

    def x(self, name):
        return 0 if name == "zero" else self.register(name)

    def pc(self):
        return Reader(self.c.call(GET_PC)).u64()

    def count(self):
        body = Reader(self.c.call(GET_INSTRUCTION_COUNT))
        n = body.u64()
        check(body.u32() == 0, "instruction count status")
        return n

    def wait_mode(self, wanted):
        """Mode-change callbacks until one of wanted; the mode, or None after ten seconds."""
        while True:
            cb = self.c.wait_callback(CB_MODE_CHANGE)
            if cb is None:
                return None
            mode = Reader(cb[2]).u32()
            if mode in wanted:
                return mode

    def next_pc(self, pc, insn):
        """Where the instruction at pc leads, or None when the disassembly cannot say (traps)."""
        length, op, args = insn
        after = pc + length
        target = lambda text: int(text, 16)
        if op in BRANCHES:
            return target(args[2]) if BRANCHES[op](self.x(args[0]), self.x(args[1])) else after
        if op in ("c.beqz", "c.bnez"):
            zero = self.x(args[0]) == 0
            return target(args[1]) if zero == (op == "c.beqz") else after
        if op == "jal":
            return target(args[-1])
        if op in ("c.j", "c.jal"):
            return target(args[0])
        if op == "jalr":
            m = re.match(r"(-?\w+)\((\w+)\)", args[-1])
            return (self.x(m.group(2)) + int(m.group(1), 0)) & MASK & ~1
        if op in ("c.jr", "c.jalr"):
            return self.x(args[0]) & ~1
        if op == "mret":
            return self.register("mepc")
        if op in ("ecall", "ebreak", "c.ebreak"):
            return None
        return after


def bind(port, instance):
    """A connection to the instance that hears its mode changes, and its Core, with the register
    numbers by name from every group's map."""
    c = z.Connection(port)
    check(c.select(instance) == (7, 0), "instance accepted")
    c.announce()
    check(c.call(4, bytes([1] * 16)) == u32(0), "callbacks registered")
    names = {}
    for gid, _ in z.register_groups(c, 16):
        body = Reader(c.call(28, u32(gid, 0, 64)))
        n = body.u32()
        check(body.u32() == 0, "register map status")
        for _ in range(n):
            info = z.reg_info(body)
            names[info["name"]] = info["number"]
    return c, Core(c, names)


def checked_step(c, core, code, label, handler=None):
    """One single step of core from its pc over connection c, checked against the disassembly
    code: one instruction counted, and the pc where it leads. A step that ends at handler with
    nothing counted has taken an interrupt instead. Returns "checked", "unchecked" (a trap: the
    disassembly cannot say where it leads), "interrupt", or None when the pc is not an
    instruction of the image."""
    pc, count = core.pc(), core.count()
    insn = code.get(pc)
    check(insn is not None, "%s: pc %#x is an instruction of the image" % (label, pc))
    if insn is None:
        return None
    expected = core.next_pc(pc, insn)
    check(c.call(SINGLESTEP, u32(1) + b"\0\0") == u32(0), "%s accepted" % label)
    # A step runs the simulation, then stops it.
    check(core.wait_mode((MODE_RUN,)) == MODE_RUN, "%s runs" % label)
    check(core.wait_mode((MODE_STOP,)) == MODE_STOP, "%s ends with a stop" % label)
    after, counted = core.pc(), core.count()
    if handler is not None and after == handler and counted == count:
        return "interrupt"
    check(counted == count + 1, "%s at %#x (%s): count %d -> %d" % (label, pc, insn[1], count, counted))
    if expected is None:
        return "unchecked"
    check(after == expected, "%s at %#x (%s %s): pc %#x, disassembly says %#x"
          % (label, pc, insn[1], ",".join(insn[2]), after, expected))
    return "checked"


def checked_steps(c, core, code, steps, label="step", handler=None):
    """Up to steps single steps (checked_step), to the first failure: how many of them were
    checked against the disassembly, and how many took an interrupt."""
    checked = taken = 0
    for step in range(steps):
        done = checked_step(c, core, code, "%s %d" % (label, step), handler)
        if done is None:
            break
        checked += done == "checked"
        taken += done == "interrupt"
        if z.FAILS:
            break
    return checked, taken


def core_zero(port):
    """The instance name of the cluster's core 0 (empty when there is none)."""
    _, _, targets = z.discovery(port)
    cores = [t["instanceName"] for t in targets if t["instanceName"].endswith("cluster0.cpu0")]
    check(len(cores) == 1, "one core 0 among %s" % [t["instanceName"] for t in targets])
    return cores[0] if cores else ""


def main():
    port, image, steps = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    code, symbols = disassembly(image)
    check("main" in symbols, "main in the disassembly")

    features, pid, targets = z.discovery(port)
    cores = [t["instanceName"] for t in targets if t["instanceName"].endswith("cluster0.cpu0")]
    check(len(cores) == 1, "one core 0 among %s" % [t["instanceName"] for t in targets])

    # Before the first instant every core reads as it will start: at the image's entry, with its
    # hart number in a0 and mhartid (core 2 waits for its software interrupt, core 0 runs first).
    with open(image, "rb") as f:
        entry = int.from_bytes(f.read(32)[24:32], "little")
    for hart in (2, 0):
        other = z.Connection(port)
        check(other.select(cores[0][:-1] + str(hart)) == (7, 0), "core %d accepted" % hart)
        other.announce()
        regs = z.registers_by_name(other)
        other.sock.close()
        check(regs.get("pc") == entry, "core %d before the run: pc %s, the image's entry is %#x"
              % (hart, hex(regs["pc"]) if "pc" in regs else None, entry))
        check(regs.get("a0") == hart and regs.get("mhartid") == hart,
              "core %d before the run: a0 %s, mhartid %s" % (hart, regs.get("a0"), regs.get("mhartid")))
    c, core = bind(port, cores[0])
    check(all(r in core.names for r in ("ra", "pc", "mepc")), "registers by name: %s" % sorted(core.names))

    # Stopped at main by a breakpoint, which then goes.
    body = Reader(c.call(8, z.bpt_request(symbols["main"])))
    bpt = body.u32()
    check(body.u32() == 0, "breakpoint at main set")
    check(c.call(CONTINUE) == u32(0), "run")
    # The hit, then the simulation's stop.
    check(core.wait_mode((MODE_BPT,)) == MODE_BPT, "stopped at the breakpoint")
    check(core.wait_mode((MODE_STOP,)) == MODE_STOP, "the simulation stops after the hit")
    check(core.pc() == symbols["main"], "pc at main")
    check(c.call(9, u32(bpt)) == u32(0), "breakpoint cleared")

    checked, _ = checked_steps(c, core, code, steps)
    check(checked >= steps // 2, "%d of %d steps checked against the disassembly" % (checked, steps))
    print("%d steps from main, %d of them checked against the disassembly" % (steps, checked))

    # The core's disassembly of main, asked for the first time: the host's LLVM library is mapped
    # into the simulator only now, and the instructions are objdump's.
    maps = "/proc/%d/maps" % pid
    check(llvm_mapped(maps) is False, "LLVM not mapped before the first disassembly")
    body = Reader(c.call(GET_DISASSEMBLY, u32(0) + z.u64(symbols["main"]) + u32(0, 16)))
    at = symbols["main"]
    for i in range(body.u32()):
        body.u32()
        address = body.u64()
        opcodes, text = body.counted(), body.counted()
        insn = code.get(at)
        check(address == at and insn is not None and len(opcodes) // 2 == insn[0]
              and text.split()[:1] == [insn[1]],
              "instruction %d of main at %#x: '%s %s', objdump says %s" % (i, address, opcodes, text, insn))
        if insn is None:
            break
        at += insn[0]
    check(at > symbols["main"] + 16, "main disassembled")
    body.u32(), body.u64()
    check(body.u32() == 0, "disassembly status")
    check(llvm_mapped(maps) is True, "LLVM mapped after the first disassembly")

    # The program goes on to its end.
    check(c.call(CONTINUE) == u32(0), "run to the end")
    c.sock.close()


if __name__ == "__main__":
    z.run_client(main)
