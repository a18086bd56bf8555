#!/usr/bin/env python3
"""Reads and writes the card's, the system registers' and the system controller's registers over
a running simulator's debug server, as a debugger does, before the program on core 0 has run;
then lets the program run. The program prints the card's identification as the card sends it,
so a CID word written here must come back in its output.

  card_registers_client.py PORT

Exit status 0 when every check held; failures are printed."""

import os
import struct
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import zumo_raw_client as z  # noqa: E402
from zumo_raw_client import Reader, check, u32  # noqa: E402

REG_GET_MAP, REG_WRITE, REG_READ, CONTINUE = 28, 30, 31, 17
TOP = "Dorn_Kestr_Plxv8R."


def record(number, value=0):
    return u32(number) + struct.pack("<Q", value) + b"\0" * 8 + struct.pack("<H", 0) + b"\0" + u32(0)


class Target:
    def __init__(self, port, name):
        self.name = name
        self.c = z.Connection(port)
        check(self.c.select(TOP + name) == (7, 0), "%s accepted" % name)
        self.c.announce()
        self.regs = {}
        for gid, group in z.register_groups(self.c):
            if group != "Default":
                continue
            body = Reader(self.c.call(REG_GET_MAP, u32(gid, 0, 64)))
            n = body.u32()
            check(body.u32() == 0, "%s: register map status" % name)
            for _ in range(n):
                info = z.reg_info(body)
                self.regs[info["name"]] = info
        self.order = sorted(self.regs, key=lambda k: self.regs[k]["number"])

    def read(self, reg):
        body = Reader(self.c.call(REG_READ, u32(1) + record(self.regs[reg]["number"]) + b"\1"))
        check(body.u32() == 1, "%s: one register read" % reg)
        body.u32()
        value = struct.unpack("<Q", body.take(16)[:8])[0]
        body.take(2 + 1 + 4)
        check(body.u32() == 0, "%s: read status" % reg)
        return value

    def write(self, reg, value):
        body = Reader(self.c.call(REG_WRITE, u32(1) + record(self.regs[reg]["number"], value) + b"\1"))
        return body.u32(), body.u32()  # registers written, status


def main(port):
    card = Target(port, "bp.mmc")
    check(card.order == ["OCR_REG", "CID_REG0", "CID_REG1", "CID_REG2", "CID_REG3", "CSD_REG0", "CSD_REG1",
                         "CSD_REG2", "CSD_REG3", "RCA_REG", "DSR_REG", "BLOCKLEN_REG", "STATUS_REG",
                         "BLOCK_COUNT_REG"], "card registers in order: %s" % card.order)
    check(card.regs["RCA_REG"]["bits"] == 16 and card.regs["OCR_REG"]["bits"] == 32, "card register widths")
    cid = [card.read("CID_REG%d" % k) for k in range(4)]
    check(cid == [0x02000051, 0x454C6D6D, 0x6301CA4D, 0x00011B00],
          "CID from the parameters: %s" % [hex(v) for v in cid])
    check(card.read("OCR_REG") == 0x40FFFF80, "OCR of an SDHC card without the busy bit")
    check(card.read("BLOCKLEN_REG") == 512, "block length after reset")
    check(card.write("CID_REG3", 0x12345678) == (1, 0), "CID_REG3 written")
    check(card.read("CID_REG3") == 0x12345678, "CID_REG3 reads what was written")
    check(card.write("RCA_REG", 0x00012345) == (1, 0), "RCA_REG written")
    check(card.read("RCA_REG") == 0x2345, "RCA_REG keeps 16 bits")
    check(card.write("RCA_REG", 0) == (1, 0), "RCA_REG back to 0")

    regs = Target(port, "bp.vx_sysregs")
    check(len(regs.order) == 21 and regs.order[0] == "SYS_ID" and regs.order[-1] == "SYS_CFGSTAT",
          "system registers listed: %s" % regs.order)
    check(regs.read("SYS_ID") == 0x00201100, "SYS_ID as the bus reads it")
    check(regs.read("SYS_MCI") == 1, "card detect with an image")
    check(regs.write("SYS_LED", 0x1234) == (1, 0) and regs.read("SYS_LED") == 0x34, "SYS_LED keeps its byte")
    written, status = regs.write("SYS_24MHZ", 5)
    check(status != 0, "SYS_24MHZ refuses a write")

    ctrl = Target(port, "bp.ks110_sysctrl")
    check(len(ctrl.order) == 32, "system controller registers listed: %d" % len(ctrl.order))
    check([ctrl.read("SCTaymID%d" % k) for k in range(4)] == [0x0D, 0xF0, 0x05, 0xB1], "identification bytes")
    check(ctrl.regs["SCIMCTRL"]["bits"] == 8 and ctrl.regs["SCITIR0"]["bits"] == 16, "narrow registers")

    core = z.Connection(port)
    check(core.select(TOP + "cluster0.cpu0") == (7, 0), "cpu0 accepted")
    core.announce()
    check(core.call(CONTINUE) == u32(0), "continue")
    for t in (card, regs, ctrl):
        t.c.sock.close()
    return 1 if z.FAILS else 0


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1])))
