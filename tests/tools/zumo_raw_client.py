#!/usr/bin/env python3
"""A raw-socket client of the component debug protocol, written apart from the C++ codec so the
two can check each other. Subcommands:

  session PORT RAMFILE   discovery, a target's calls and callbacks against a test simulator
  hostile PORT           malformed and oversized frames; the server must survive them
  shutdown PORT FLAG     asks for the end (FLAG 1) or detaches (FLAG 0) through call 161
  ping PORT              selects cpu0 and asks its mode
  silent PORT SECONDS    connects to the target, asks a call that needs the simulation thread,
                         says "asked" and stays without reading (for kill tests)
  state PORT INSTANCE    the target's mode and program counter (hex), "MODE PC"
  breakpoints PORT INSTANCE
                         the target's own breakpoint list, one "ID ADDRESS ENABLED" line each
                         (address in hex), as a second client beside a debugger sees it
  memory PORT INSTANCE ADDRESS COUNT
                         COUNT bytes of the target's memory from ADDRESS, in hex, one line
  core PORT INSTANCE IMAGE FILE
                         an ELF core of the stopped target for gdb: its pc and x1..x31, and the
                         memory of the image's loadable segments as the target holds it now
  crowd PORT COUNT KIND  COUNT clients at once, against a server at its open-file limit: each
                         hears the handshake or "server full" (the constant plus one), none is
                         left without an answer; KIND idle: clients that never send a thing, and
                         a debugger that comes after them is served; KIND busy: each asks for
                         the features first, and the first of them is still served at the end
  unread PORT REQUESTS   a client that asks for REQUESTS memory reads of 64 KiB and reads none
                         of the answers is dropped by the server before it queues them all

Exit status 0 when every check held; failures are printed."""

import socket
import subprocess
import struct
import sys
import time

from program_bound import left, within

HANDSHAKE = 0x4B5A4F31
FAILS = []


def check(cond, what):
    if not cond:
        FAILS.append(what)
        print("FAIL: " + what)


def u32(*values):
    return b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in values)


def u64(v):
    return struct.pack("<Q", v)


def cstr(text):
    return text.encode() + b"\0"


def counted(text):
    data = text.encode() + b"\0"
    return u32(len(data)) + data


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError("answer cut short at %d of %d" % (self.at + n, len(self.data)))
        part = self.data[self.at:self.at + n]
        self.at += n
        return part

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def text(self):
        end = self.data.index(b"\0", self.at)
        value = self.data[self.at:end].decode(errors="replace")
        self.at = end + 1
        return value

    def counted(self):
        n = self.u32()
        return self.take(n)[:-1].decode(errors="replace")

    def done(self):
        return self.at == len(self.data)


class Connection:
    def __init__(self, port, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=left())
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        first = self.frame()
        self.handshake = struct.unpack("<II", first)
        self.sequence = 0
        self.wrapped = False
        self.callbacks = []

    def raw(self, data):
        self.sock.sendall(data)

    def send(self, payload):
        self.sock.sendall(u32(len(payload)) + payload)

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            self.sock.settimeout(left())
            part = self.sock.recv(n - len(data))
            if not part:
                raise EOFError("connection closed")
            data += part
        return data

    def frame(self):
        n = struct.unpack("<I", self.recv_exact(4))[0]
        return self.recv_exact(n)

    def select(self, instance):
        self.send(u32(7) + cstr(instance))
        return struct.unpack("<II", self.frame())

    def call(self, ctype, args=b""):
        """Sends a call; returns the answer's body after kind and type. Callbacks that come first
        are kept in self.callbacks and answered by answer_callback."""
        if self.wrapped:
            self.send(u32(3, self.sequence, 0, ctype) + args)
        else:
            self.send(u32(0, ctype) + args)
        while True:
            reply = self.frame()
            r = Reader(reply)
            kind = r.u32()
            seq = None
            if kind == 3 and self.wrapped:
                seq = r.u32()
                kind = r.u32()
            rtype = r.u32()
            if kind == 1:
                self.callbacks.append((seq, rtype, reply[r.at:]))
                self.answer_callback(seq, rtype, reply[r.at:])
                continue
            check(kind == 0 and rtype == ctype, "answer header %d/%d for call %d" % (kind, rtype, ctype))
            if self.wrapped:
                check(seq == self.sequence, "answer sequence %s for %d" % (seq, self.sequence))
                self.sequence += 1
            return reply[r.at:]

    def answer_callback(self, seq, ctype, body):
        r = Reader(body)
        answer = None
        if ctype == 2:  # output: take all of it
            r.u32()
            count = r.u32()
            answer = u32(count)
        elif ctype in (0, 3):
            answer = u32(0)
        elif ctype == 1:
            answer = u32(0)
        if answer is not None:
            head = u32(3, seq) if seq is not None else b""
            self.send(head + u32(2, ctype) + answer)

    def wait_callback(self, ctype):
        """The next callback of the type, or None when the bound ran out first."""
        while within():
            for c in self.callbacks:
                if c[1] == ctype:
                    self.callbacks.remove(c)
                    return c
            try:
                reply = self.frame()
            except socket.timeout:
                break
            r = Reader(reply)
            kind = r.u32()
            seq = None
            if kind == 3:
                seq = r.u32()
                kind = r.u32()
            rtype = r.u32()
            if kind == 1:
                self.callbacks.append((seq, rtype, reply[r.at:]))
                self.answer_callback(seq, rtype, reply[r.at:])
        return None

    def announce(self):
        command = cstr("QODI_VERSION 7.2")
        body = self.call(6, u32(len(command)) + command + u32(100))
        check(body == u32(0), "the version bypass answers its status alone")
        self.wrapped = True


def discovery(port):
    c = Connection(port)
    check(c.handshake[0] == HANDSHAKE, "handshake constant")
    c.send(u32(0, 9))
    r = Reader(c.frame())
    check((r.u32(), r.u32()) == (0, 9), "features header")
    features = r.counted()
    c.send(u32(0, 4))
    r = Reader(c.frame())
    check((r.u32(), r.u32()) == (0, 4), "simulation info header")
    r.u32()
    texts = [r.text() for _ in range(5)]
    check(r.u32() != 0, "simulation info says it has targets")
    c.send(u32(0, 6, 0))
    r = Reader(c.frame())
    check(r.u32() == 0 and r.u32() in (2, 6, 8), "target list header")
    pid = r.u32()
    texts = [r.text() for _ in range(5)]
    targets = []
    for _ in range(r.u32()):
        t = {"id": r.u32(), "targetName": r.text(), "instanceName": r.text(), "version": r.text(),
             "description": r.text(), "componentType": r.text(), "parameters": r.u32(),
             "executesSoftware": r.u8(), "isHardwareModel": r.u32(), "systemName": r.text(), "path": r.counted()}
        targets.append(t)
    check(r.done(), "target list ends with its last target")
    c.sock.close()
    return features, pid, targets


def reg_info(r):
    info = {"name": r.text(), "description": r.text(), "number": r.u32(), "bits": r.u32()}
    r.u32()
    kind = r.u32()
    if kind == 1:
        r.u32()
    display = r.u32()
    if display == 5:
        for _ in range(r.u32()):
            r.text()
    if display == 4:
        r.text()
    r.take(4 + 4 + 1 + 1 + 4 + 4 + 4)
    return info


def register_groups(c, desired=8):
    """(group id, name) of the target's register groups."""
    body = Reader(c.call(27, u32(0, desired)))
    n = body.u32()
    check(body.u32() == 0, "register groups status")
    groups = []
    for _ in range(n):
        gid = body.u32()
        body.text()
        body.u32()
        groups.append((gid, body.text()))
        body.u8()
    return groups


def bpt_request(addr, space=0, enabled=1, kind=0):
    """A ZumoBptRequest_t at version 7.2, field by field: 1094 bytes."""
    data = u32(0, space) + u64(addr)                 # address: overlay, space, addr
    data += u64(1)                                   # sizeOfAddressRange
    data += u32(enabled)
    data += b"\0" * 1024                             # conditions
    data += b"\1"                                    # useFormalCondition
    data += u32(0) + u64(0) + u32(0, 0, 32)          # formal condition
    data += u32(kind, 0, 0)                          # type, regNumber, temporary
    data += b"\0"                                    # triggerType
    data += u32(0)                                   # continueExecution
    return data


def session(port, ramfile):
    features, pid, targets = discovery(port)
    check("SUPPORTS_ZUMO20_FACTORY" in features, "features offer the broker channel")
    check(pid > 1, "target list carries a process id")
    names = [t["instanceName"] for t in targets]
    check("Dorn_Kestr_Plxv8R.cpu0" in names, "cpu0 listed: %s" % names)
    check(all(t["systemName"] == "Dorn_Kestr_Plxv8R" for t in targets), "system name")
    check(all(t["id"] == port for t in targets), "target ids are the server's port")
    check(any(t["executesSoftware"] for t in targets), "cores run software")

    c = Connection(port)
    check(c.select("Dorn_Kestr_Plxv8R.cpu0") == (7, 0), "instance accepted")
    c.announce()
    body = Reader(c.call(14))
    mode = body.u32()
    check(body.u32() == 0 and body.done(), "get mode")
    check(mode == 0, "waiting for the debugger: stopped, got %d" % mode)

    # Memory holds the RAM file.
    program = open(ramfile, "rb").read()
    body = Reader(c.call(25, u32(0, 0) + u64(0) + u32(len(program), 1) + b"\0"))
    n = body.u32()
    data = body.take(n)
    check(body.u32() == 0 and body.done(), "memory read status and end")
    check(data == program, "memory read gives the RAM file")

    # Register numbers from the map, then a register read.
    groups = register_groups(c)
    body = Reader(c.call(28, u32(groups[0][0], 0, 16)))
    n = body.u32()
    check(body.u32() == 0, "register map status")
    regs = [reg_info(body) for _ in range(n)]
    check(body.done(), "register map ends with its last record")
    byname = {r["name"]: r["number"] for r in regs}
    check("PC" in byname and "R0" in byname, "registers listed: %s" % sorted(byname))
    reg = u32(byname["PC"]) + b"\0" * 16 + struct.pack("<H", 0) + b"\0" + u32(0)
    body = Reader(c.call(31, u32(1) + reg + b"\0"))
    check(body.u32() == 1, "one register read")
    body.u32()
    pc = struct.unpack("<Q", body.take(16)[:8])[0]
    body.take(2 + 1 + 4)
    check(body.u32() == 0 and pc == 0, "PC 0 before the run, got %d" % pc)

    # A client that never announces its version speaks the oldest one, whose register records
    # are 20 bytes (number and value): forty of them in one read are all answered.
    old = Connection(port)
    check(old.select("Dorn_Kestr_Plxv8R.cpu0") == (7, 0), "instance accepted at the oldest version")
    body = Reader(old.call(31, u32(40) + (u32(byname["PC"]) + b"\0" * 16) * 40 + b"\0"))
    n = body.u32()
    values = [struct.unpack("<I16s", body.take(20)) for _ in range(min(n, 40))]
    check(n == 40 and body.u32() == 0 and body.done(), "forty registers read at the oldest version, got %d" % n)
    check(all(v == (byname["PC"], b"\0" * 16) for v in values), "each the PC, 0 before the run")
    old.sock.close()

    # A program breakpoint, its record back, and the clear.
    request = bpt_request(12)
    check(len(request) == 1094, "breakpoint request is 1094 bytes")
    body = Reader(c.call(8, request))
    bpt = body.u32()
    check(body.u32() == 0, "breakpoint set")
    body = Reader(c.call(138, u32(bpt)))
    back = body.take(1094)
    check(body.u32() == 0 and back[:16] == request[:16], "breakpoint read back")

    # Callbacks: mode changes and output; the core stops at the breakpoint.
    flags = bytes([1] * 16)
    check(c.call(4, flags) == u32(0), "callback registered")
    check(c.call(17) == u32(0), "continue")
    got = c.wait_callback(5)
    check(got is not None and Reader(got[2]).u32() == 1, "mode change to run")
    outputs = b""
    while len(outputs) < 3:
        cb = c.wait_callback(2)
        if not cb:
            break
        r = Reader(cb[2])
        r.u32()
        outputs += r.take(r.u32())
    check(outputs == b"hi\n", "output through the callback: %r" % outputs)
    hit = c.wait_callback(5)
    check(hit is not None and Reader(hit[2]).u32() == 2, "breakpoint hit mode")
    check(c.call(9, u32(bpt)) == u32(0), "breakpoint cleared")
    check(c.call(9, u32(bpt)) != u32(0), "a cleared breakpoint is gone")
    check(c.call(5) == u32(0), "callback removed")
    c.sock.close()


def expect_closed(conn, what):
    try:
        conn.sock.settimeout(left())
        data = conn.sock.recv(1)
        check(data == b"", what)
    except OSError:
        pass


def hostile(port):
    # Before an instance is chosen only discovery is served: anything else closes.
    c = Connection(port)
    c.send(u32(0, 25) + b"junk")
    expect_closed(c, "a call before the instance connect closes the connection")
    # A count far beyond the limit.
    c = Connection(port)
    c.raw(u32(0x7FFFFFFF) + b"xx")
    expect_closed(c, "an oversized count closes the connection")
    # An instance name without its zero byte is refused but the channel stays.
    c = Connection(port)
    c.send(u32(7) + b"Dorn_Kestr_Plxv8R.cpu0")
    check(struct.unpack("<II", c.frame()) == (7, 3), "unterminated instance name refused")
    c.sock.close()

    c = Connection(port)
    c.select("Dorn_Kestr_Plxv8R.cpu0")
    c.announce()
    # Short arguments: status 3 with the full layout.
    body = Reader(c.call(25, u32(0, 0)))
    check(body.u32() == 0 and body.u32() == 3 and body.done(), "short memory read: no units, status 3")
    # Units times size past any answer: no units and status 9.
    body = Reader(c.call(25, u32(0, 0) + u64(0) + u32(0xFFFFFFFF, 0xFFFFFFFF) + b"\0"))
    check(body.u32() == 0 and body.u32() == 9 and body.done(), "huge memory read: status 9")
    # A register count far beyond the frame.
    body = Reader(c.call(31, u32(1000000000) + b"\0"))
    check(body.u32() == 0 and body.u32() == 3, "huge register count refused")
    # A list asked with four billion entries is cut, not allocated.
    body = Reader(c.call(7, u32(0, 0xFFFFFFFF)))
    n = body.u32()
    body.take(n * 1098)
    check(body.u32() == 0 and body.done(), "breakpoint list answered")
    # Bypass with a response larger than any answer: refused, status only.
    command = cstr("GetProfiledRegs")
    body = c.call(6, u32(len(command)) + command + u32(0xFFFFFFFF))
    check(body == u32(3), "huge bypass response refused")
    # Unknown call type, a callback kind and an unknown kind to the server.
    check(c.call(137) == u32(2), "unknown call type: status 2")
    c.send(u32(3, 999, 1, 5, 0, 0))
    c.send(u32(3, 999, 9, 5))
    c.send(b"")
    # Still serving.
    body = Reader(c.call(14))
    body.u32()
    check(body.u32() == 0 and body.done(), "the connection still serves after hostile frames")
    # Frames that arrive together, an empty one among them, and one that comes a byte at a time
    # are all answered, in order.
    first = c.sequence

    def answered(i):
        r = Reader(c.frame())
        check((r.u32(), r.u32(), r.u32(), r.u32()) == (3, first + i, 0, 14), "answer %d of frames sent together" % i)
        r.u32()
        check(r.u32() == 0 and r.done(), "get mode answer %d of frames sent together" % i)

    payloads = [u32(3, first + i, 0, 14) for i in range(4)]
    c.raw(b"".join(u32(len(p)) + p for p in payloads[:3]) + u32(0))
    for i in range(3):
        answered(i)
    for byte in u32(len(payloads[3])) + payloads[3]:
        c.raw(bytes([byte]))
        time.sleep(0.002)
    answered(3)
    c.sequence = first + 4
    c.sock.close()


def shutdown(port, flag):
    c = Connection(port)
    c.select("Dorn_Kestr_Plxv8R.cpu0")
    c.announce()
    c.send(u32(3, c.sequence, 0, 161, flag))
    # The request is not answered; the answer to one sent after it (or the end of the
    # connection) shows that the server has dealt with it.
    c.send(u32(3, c.sequence + 1, 0, 14))
    try:
        c.frame()
    except (EOFError, OSError):
        pass
    c.sock.close()


def ping(port):
    c = Connection(port)
    check(c.select("Dorn_Kestr_Plxv8R.cpu0") == (7, 0), "instance accepted")
    c.announce()
    body = Reader(c.call(14))
    body.u32()
    check(body.u32() == 0 and body.done(), "the server answers")
    c.sock.close()


def silent(port, seconds):
    c = Connection(port)
    c.select("Dorn_Kestr_Plxv8R.cpu0")
    c.announce()
    c.call(4, bytes([1] * 16))
    c.send(u32(3, c.sequence, 0, 17))
    print("asked", flush=True)
    time.sleep(float(seconds))


def state(port, instance):
    c = Connection(port)
    check(c.select(instance) == (7, 0), "instance %s accepted" % instance)
    c.announce()
    body = Reader(c.call(14))
    mode = body.u32()
    check(body.u32() == 0, "get mode")
    pc = None
    for gid, _ in register_groups(c):
        body = Reader(c.call(28, u32(gid, 0, 64)))
        n = body.u32()
        status = body.u32()
        regs = [reg_info(body) for _ in range(n)] if status == 0 else []
        for r in regs:
            if r["name"].lower() == "pc":
                reg = u32(r["number"]) + b"\0" * 16 + struct.pack("<H", 0) + b"\0" + u32(0)
                answer = Reader(c.call(31, u32(1) + reg + b"\0"))
                check(answer.u32() == 1, "one register read")
                answer.u32()
                pc = struct.unpack("<Q", answer.take(16)[:8])[0]
                break
        if pc is not None:
            break
    check(pc is not None, "a PC register")
    c.sock.close()
    print("%d 0x%x" % (mode, pc or 0))


def breakpoints(port, instance):
    c = Connection(port)
    check(c.select(instance) == (7, 0), "instance %s accepted" % instance)
    c.announce()
    found = []
    while True:
        body = Reader(c.call(7, u32(len(found), 16)))
        n = body.u32()
        for _ in range(n):
            bpt = body.u32()
            body.u32()
            body.u32()
            address = body.u64()
            body.u64()
            enabled = body.u32()
            body.take(1094 - 28)
            found.append((bpt, address, enabled))
        status = body.u32()
        check(status == 0 and body.done(), "breakpoint list status %d" % status)
        if n < 16 or status != 0:
            break
    c.sock.close()
    for bpt, address, enabled in found:
        print("%d 0x%x %d" % (bpt, address, enabled))


def read_memory(c, address, count):
    """COUNT bytes from ADDRESS of memory space 0, read in pieces of at most 4 KiB."""
    data = b""
    while len(data) < count:
        n = min(4096, count - len(data))
        body = Reader(c.call(25, u32(0, 0) + u64(address + len(data)) + u32(n, 1) + b"\0"))
        got = body.u32()
        part = body.take(got)
        status = body.u32()
        check(status == 0 and got == n and body.done(), "memory read at 0x%x: status %d, %d of %d"
              % (address + len(data), status, got, n))
        if status != 0 or got != n:
            break
        data += part
    return data


def memory(port, instance, address, count):
    c = Connection(port)
    check(c.select(instance) == (7, 0), "instance %s accepted" % instance)
    c.announce()
    data = read_memory(c, address, count)
    c.sock.close()
    print(data.hex())


def registers_by_name(c):
    """{name: value} of every register of the target's groups, read one by one."""
    values = {}
    for gid, _ in register_groups(c):
        body = Reader(c.call(28, u32(gid, 0, 256)))
        n = body.u32()
        status = body.u32()
        for r in [reg_info(body) for _ in range(n)] if status == 0 else []:
            if r["name"] in values or r["bits"] > 64:
                continue
            reg = u32(r["number"]) + b"\0" * 16 + struct.pack("<H", 0) + b"\0" + u32(0)
            answer = Reader(c.call(31, u32(1) + reg + b"\0"))
            if answer.u32() != 1:
                continue
            answer.u32()
            values[r["name"].lower()] = struct.unpack("<Q", answer.take(16)[:8])[0]
    return values


def core(port, instance, image, path):
    elf = open(image, "rb").read()
    check(elf[:4] == b"\x7fELF" and elf[4] == 2, "a 64-bit ELF image")
    flags = struct.unpack_from("<I", elf, 48)[0]
    phoff, = struct.unpack_from("<Q", elf, 32)
    phentsize, phnum = struct.unpack_from("<HH", elf, 54)
    ranges = []
    for i in range(phnum):
        ptype, _, _, vaddr, _, _, memsz = struct.unpack_from("<IIQQQQQ", elf, phoff + i * phentsize)
        if ptype == 1 and memsz:
            ranges.append((vaddr, memsz))
    c = Connection(port)
    check(c.select(instance) == (7, 0), "instance %s accepted" % instance)
    c.announce()
    regs = registers_by_name(c)
    segments = [(a, read_memory(c, a, n)) for a, n in ranges]
    c.sock.close()
    abi = ["zero", "ra", "sp", "gp", "tp", "t0", "t1", "t2", "s0", "s1"] + ["a%d" % i for i in range(8)] + \
        ["s%d" % i for i in range(2, 12)] + ["t%d" % i for i in range(3, 7)]
    check("pc" in regs, "a pc register")
    gregs = [regs.get("pc", 0)] + [regs.get("x%d" % i, regs.get(abi[i], 0)) for i in range(1, 32)]
    # The Linux prstatus of a 64-bit target: 112 bytes of process fields, the registers, 8 more.
    status = b"\0" * 112 + struct.pack("<32Q", *gregs) + b"\0" * 8
    note = struct.pack("<III", 5, len(status), 1) + b"CORE\0\0\0\0" + status
    count = 1 + len(segments)
    offset = 64 + count * 56
    headers = struct.pack("<IIQQQQQQ", 4, 0, offset, 0, 0, len(note), 0, 1)
    offset += len(note)
    for address, data in segments:
        headers += struct.pack("<IIQQQQQQ", 1, 7, offset, address, 0, len(data), len(data), 1)
        offset += len(data)
    ident = b"\x7fELF" + bytes([2, 1, 1]) + b"\0" * 9
    header = ident + struct.pack("<HHIQQQIHHHHHH", 4, 243, 1, 0, 64, 0, flags, 64, 56, count, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(header + headers + note + b"".join(data for _, data in segments))


def first_answer(conn_sock):
    """The first frame's two words from a fresh socket, or None when none comes."""
    data = b""
    conn_sock.settimeout(left())
    try:
        while len(data) < 12:
            part = conn_sock.recv(12 - len(data))
            if not part:
                break
            data += part
    except OSError:
        pass
    return struct.unpack("<II", data[4:12]) if len(data) == 12 else None


def crowd(port, count, kind):
    socks = []
    answers = {"handshake": 0, "full": 0, "none": 0}
    first = None
    for i in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=left())
        socks.append(s)
        answer = first_answer(s)
        if answer is None:
            answers["none"] += 1
        elif answer[0] == HANDSHAKE:
            answers["handshake"] += 1
            if kind == "busy":
                s.sendall(u32(8) + u32(0, 9))
                reply = s.recv(4096)
                check(len(reply) >= 8, "client %d: the features request is answered" % i)
                if first is None:
                    first = s
        elif answer[0] == HANDSHAKE + 1:
            answers["full"] += 1
        else:
            answers["none"] += 1
    print("crowd %s: %s" % (kind, answers))
    check(answers["none"] == 0, "every client hears the handshake or 'server full': %s" % answers)
    if kind == "idle":
        # Idle clients make room: a debugger that comes now is served.
        check(answers["full"] == 0, "idle clients make room for the next: %s" % answers)
        ping(port)
    else:
        check(answers["full"] > 0, "busy clients at the limit: the newcomers hear 'server full': %s" % answers)
        check(first is not None, "the first busy client was accepted")
        if first is not None:
            first.sendall(u32(8) + u32(0, 9))
            first.settimeout(left())
            check(len(first.recv(4096)) >= 8, "the first busy client is still served")
    for s in socks:
        s.close()


def tcp_state(local_port, remote_port):
    """The state code of the server's side of a connection in /proc/net/tcp, or None."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, remote, state = fields[1], fields[2], fields[3]
            if int(local.split(":")[1], 16) == local_port and int(remote.split(":")[1], 16) == remote_port:
                return state
    return None


def unread(port, requests):
    c = Connection(port)
    c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    check(c.select("Dorn_Kestr_Plxv8R.cpu0") == (7, 0), "instance accepted")
    c.announce()
    mine = c.sock.getsockname()[1]
    for i in range(requests):
        c.send(u32(3, c.sequence + i, 0, 25) + u32(0, 0) + u64(0) + u32(0x10000, 1) + b"\0")
    # The server's side leaves ESTABLISHED (01) once it drops the client: wait for that, with one
    # generous bound.
    state = tcp_state(port, mine)
    while state == "01" and within():
        time.sleep(0.1)
        state = tcp_state(port, mine)
    check(state != "01", "a client that reads nothing is dropped before %d answers of 64 KiB are queued" % requests)
    got = 0
    c.sock.settimeout(left())
    try:
        while True:
            part = c.sock.recv(1 << 20)
            if not part:
                break
            got += len(part)
    except OSError:
        pass
    print("unread: %d bytes reached the client" % got)
    check(got < requests * 0x10000, "not every answer was queued for the client (%d bytes)" % got)


def run_client(main):
    """Runs a client's main and exits: status 1 when a check failed or main raised (printed)."""
    try:
        main()
    except (ValueError, EOFError, OSError, subprocess.CalledProcessError) as e:
        FAILS.append(str(e))
        print("FAIL: %s" % e)
    sys.exit(1 if FAILS else 0)


def main():
    cmd, port = sys.argv[1], int(sys.argv[2])
    try:
        if cmd == "session":
            session(port, sys.argv[3])
        elif cmd == "hostile":
            hostile(port)
        elif cmd == "shutdown":
            shutdown(port, int(sys.argv[3]))
        elif cmd == "ping":
            ping(port)
        elif cmd == "silent":
            silent(port, sys.argv[3])
        elif cmd == "state":
            state(port, sys.argv[3])
        elif cmd == "breakpoints":
            breakpoints(port, sys.argv[3])
        elif cmd == "memory":
            memory(port, sys.argv[3], int(sys.argv[4], 0), int(sys.argv[5], 0))
        elif cmd == "core":
            core(port, sys.argv[3], sys.argv[4], sys.argv[5])
        elif cmd == "crowd":
            crowd(port, int(sys.argv[3]), sys.argv[4])
        elif cmd == "unread":
            unread(port, int(sys.argv[3]))
    except (ValueError, EOFError, OSError) as e:
        FAILS.append(str(e))
        print("FAIL: " + str(e))
    sys.exit(1 if FAILS else 0)


if __name__ == "__main__":
    main()
