"""The guest side of user_net_guest_test.sh, run as root in the guest's network namespace: asks
for a lease by DHCP over a packet socket (address, router, DNS, search list and lease time
checked), pings the user-mode network's own addresses and the outside by raw ICMP, and sends a
UDP datagram of 3000 bytes (fragmented by the guest's kernel) to an echo server outside, which
must come back whole, and an empty one, whose empty echo must come back too,
asks the gateway's DNS alias, whose answer must come back from the alias, sends 2 MiB over TCP to
a server outside and gets it back whole after its half-close, is reset when a peer resets the
connection it has just accepted, and finds a connection to a closed port refused. Every frame the network sends meanwhile is captured on the interface: each must
carry sound checksums (fragments joined first), the echoed datagram must come in fragments of
1480, 1480 and 40 bytes, and a SYN to the gateway's port 80 must get RST|ACK acknowledging it.
With a folder named, a listener on port 7070 says so there by a file "listening", echoes the one
connection the host opens through its forward, whose peer must be the host's alias .253, and the
host's verdict is read back from the file "forward". Every wait ends at the latest when the
seconds given (what is left of the calling test's bound) have passed.
Usage: user_net_guest.py SECONDS SERVER_ADDRESS SERVER_PORT [INTERFACE [FOLDER]]"""
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import program_bound  # noqa: E402
from program_bound import left, within  # noqa: E402


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def ping(address, sequence):
    """(type, code) of the first ICMP answer to an echo request, or None by the bound."""
    s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    s.settimeout(0.5)
    ident = os.getpid() & 0xFFFF
    data = bytes(range(48))
    header = struct.pack("!BBHHH", 8, 0, 0, ident, sequence)
    message = struct.pack("!BBHHH", 8, 0, checksum(header + data), ident, sequence) + data
    s.sendto(message, (address, 0))
    while within():
        try:
            packet = s.recv(4096)
        except socket.timeout:
            continue
        length = (packet[0] & 15) * 4
        icmp = packet[length:]
        if checksum(icmp) != 0:
            return ("bad checksum",)
        kind, code = icmp[0], icmp[1]
        if kind == 0 and struct.unpack("!HH", icmp[4:8]) == (ident, sequence) and icmp[8:] == data:
            return (0, 0)
        if kind == 3:
            quoted = icmp[8:]
            qlength = (quoted[0] & 15) * 4
            if struct.unpack("!HH", quoted[qlength + 4:qlength + 8]) == (ident, sequence):
                return (3, code)
    return None


GATEWAY = "172.20.51.254"
SO_RCVBUFFORCE = 33  # <asm-generic/socket.h>
SOL_PACKET, PACKET_STATISTICS = 263, 6  # <linux/if_packet.h>


class Capture:
    """Every frame on the interface while it runs, with whether this side sent it."""

    def __init__(self, interface):
        self.frames = []
        self.stopping = threading.Event()
        self.socket = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
        # Room for every frame of the largest exchange (a burst of 500 fragments, its own copies
        # included) while this thread waits for the interpreter: a frame the socket drops would
        # look like one the network never sent. Root may set it past the system's limit.
        try:
            self.socket.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 64 << 20)
        except OSError:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 20)
        self.socket.bind((interface, 0))
        self.socket.settimeout(0.1)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        # Once stopping, what the socket already holds is still read: the frames of every exchange
        # that has ended are in the capture.
        while True:
            try:
                data, address = self.socket.recvfrom(70000)
            except socket.timeout:
                if self.stopping.is_set():
                    return
                continue
            self.frames.append((address[2] == socket.PACKET_OUTGOING, data))
            if self.stopping.is_set() and not within():
                return

    def stop(self):
        self.stopping.set()
        self.thread.join()

    def dropped(self):
        """Frames the socket could not keep since the last call (the kernel's count)."""
        return struct.unpack("II", self.socket.getsockopt(SOL_PACKET, PACKET_STATISTICS, 8))[1]

    def received(self):
        return [f for outgoing, f in self.frames if not outgoing]


def ipv4_of(frame):
    """(header, payload) of the IPv4 datagram in an Ethernet frame, or None."""
    if len(frame) < 34 or frame[12:14] != b"\x08\x00":
        return None
    d = frame[14:]
    length = (d[0] & 15) * 4
    total = struct.unpack("!H", d[2:4])[0]
    return d[:length], d[length:total]


def transport_sum(header, payload):
    pseudo = header[12:20] + struct.pack("!BBH", 0, header[9], len(payload))
    return checksum(pseudo + payload)


def dhcp_options(message):
    """The options after the magic cookie, values of a code that comes more than once joined."""
    options = {}
    i = 240
    while i < len(message) and message[i] != 255:
        if message[i] == 0:
            i += 1
            continue
        code, length = message[i], message[i + 1]
        options[code] = options.get(code, b"") + message[i + 2:i + 2 + length]
        i += 2 + length
    return options


def names(encoded):
    """The domain names of a search list option, compression pointers followed."""
    out = []
    i = 0
    while i < len(encoded):
        labels = []
        j, end = i, None
        while encoded[j] != 0:
            if encoded[j] >= 0xC0:
                if end is None:
                    end = j + 2
                j = (encoded[j] & 0x3F) << 8 | encoded[j + 1]
                continue
            labels.append(encoded[j + 1:j + 1 + encoded[j]].decode())
            j += 1 + encoded[j]
        out.append(".".join(labels))
        i = end if end is not None else j + 1
    return out


def dhcp(interface, capture, failures):
    """DISCOVER and REQUEST from the interface's own address, answers checked."""
    send = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    send.bind((interface, 0))
    hardware = send.getsockname()[4]
    xid = 0x5EED0000 | (os.getpid() & 0xFFFF)

    def message(kind, extra):
        bootp = struct.pack("!BBBBIHH4s4s4s4s16s64s128sI", 1, 1, 6, 0, xid, 0, 0x8000, bytes(4), bytes(4),
                            bytes(4), bytes(4), hardware, b"", b"", 0x63825363)
        bootp += bytes([53, 1, kind, 55, 6, 1, 3, 6, 15, 28, 119]) + extra + bytes([255])
        udp = struct.pack("!HHHH", 68, 67, 8 + len(bootp), 0) + bootp
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0, bytes(4), b"\xff" * 4)
        ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
        c = transport_sum(ip, udp) or 0xFFFF
        udp = udp[:6] + struct.pack("!H", c) + udp[8:]
        send.send(b"\xff" * 6 + hardware + b"\x08\x00" + ip + udp)

    def answer(kind):
        seen = 0
        while within():
            frames = capture.received()
            for frame in frames[seen:]:
                d = ipv4_of(frame)
                if not d or d[0][9] != 17 or d[1][:4] != struct.pack("!HH", 67, 68):
                    continue
                header, udp = d
                bootp = udp[8:]
                if struct.unpack("!I", bootp[4:8])[0] != xid:
                    continue
                options = dhcp_options(bootp)
                if options.get(53) != bytes([kind]):
                    continue
                if checksum(header) != 0 or transport_sum(header, udp) != 0:
                    failures.append("dhcp: a reply with a bad checksum")
                return bootp, options
            seen = len(frames)
            time.sleep(0.05)
        failures.append("dhcp: no message of type %d" % kind)
        return None, None

    message(1, b"")
    offer, options = answer(2)
    if not offer:
        return
    address = offer[16:20]
    if address[:3] != bytes([172, 20, 51]) or address[3] in (0, 252, 253, 254, 255):
        failures.append("dhcp: offered %s" % socket.inet_ntoa(address))
    message(3, bytes([50, 4]) + address + bytes([54, 4]) + socket.inet_aton(GATEWAY))
    ack, options = answer(5)
    if not ack:
        return
    expected = {
        "address": socket.inet_ntoa(address),
        "mask": "255.255.255.0",
        "router": GATEWAY,
        "dns": [GATEWAY],
        "search": ["lab.test"],
        "lease": 86400,
    }
    got = {
        "address": socket.inet_ntoa(ack[16:20]),
        "mask": socket.inet_ntoa(options.get(1, bytes(4))),
        "router": socket.inet_ntoa(options.get(3, bytes(4))),
        "dns": [socket.inet_ntoa(options.get(6, b"")[i:i + 4]) for i in range(0, len(options.get(6, b"")), 4)],
        "search": names(options.get(119, b"")),
        "lease": struct.unpack("!I", options.get(51, bytes(4)))[0],
    }
    for key in expected:
        if got[key] != expected[key]:
            failures.append("dhcp %s: %r, expected %r" % (key, got[key], expected[key]))


def check_capture(capture, server, failures):
    """Checksums of everything received, the echo's fragment sizes, the reset from port 80."""
    fragments = {}
    bad = []
    for frame in capture.received():
        d = ipv4_of(frame)
        if not d:
            continue
        header, payload = d
        if checksum(header) != 0:
            bad.append("IPv4 header")
            continue
        flags_offset = struct.unpack("!H", header[6:8])[0]
        if flags_offset & 0x3FFF:
            key = (header[12:16], struct.unpack("!H", header[4:6])[0])
            fragments.setdefault(key, []).append(((flags_offset & 0x1FFF) * 8, header, payload))
            continue
        if header[9] in (6, 17) and not (header[9] == 17 and payload[6:8] == b"\0\0"):
            if transport_sum(header, payload) != 0:
                bad.append("protocol %d from %s" % (header[9], socket.inet_ntoa(header[12:16])))
        elif header[9] == 1 and checksum(payload) != 0:
            bad.append("ICMP")
    sizes = None
    for (source, _), pieces in fragments.items():
        pieces.sort(key=lambda p: p[0])
        whole = b"".join(p[2] for p in pieces)
        if transport_sum(pieces[0][1], whole) != 0:
            bad.append("a fragmented datagram of protocol %d" % pieces[0][1][9])
        if socket.inet_ntoa(source) == server[0]:
            sizes = [len(p[2]) for p in pieces]
    if bad:
        failures.append("capture: bad checksums: %s" % ", ".join(sorted(set(bad))))
    if sizes != [1480, 1480, 40]:
        failures.append("capture: the echo came in fragments of %r" % sizes)
    syns = {}
    for outgoing, frame in capture.frames:
        d = ipv4_of(frame)
        if not d or d[0][9] != 6:
            continue
        header, t = d
        ports = struct.unpack("!HH", t[:4])
        sequence, ack = struct.unpack("!II", t[4:12])
        if outgoing and t[13] == 0x02 and header[16:20] == socket.inet_aton(GATEWAY) and ports[1] == 80:
            syns[ports[0]] = sequence
        elif not outgoing and header[12:16] == socket.inet_aton(GATEWAY) and ports[0] == 80:
            if ports[1] in syns and t[13] == 0x14 and ack == (syns[ports[1]] + 1) & 0xFFFFFFFF:
                return
            failures.append("capture: port 80 answered flags %#x ack %d" % (t[13], ack))
            return
    failures.append("capture: no answer to the SYN to the gateway's port 80")


def hostile(interface, capture, failures):
    """Frames a kernel would not send, from a packet socket, each with what must come back."""
    send = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    send.bind((interface, 0))
    own = send.getsockname()[4]
    gateway_mac = None
    for frame in capture.received():
        d = ipv4_of(frame)
        if d and d[0][12:16] == socket.inet_aton(GATEWAY):
            gateway_mac = frame[6:12]
    if gateway_mac is None:
        failures.append("hostile: the gateway's MAC never seen")
        return
    me = socket.inet_aton("172.20.51.5")

    def datagram(destination, protocol, payload, ident=1, flags_offset=0, ttl=64, bad=False):
        h = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), ident, flags_offset, ttl, protocol, 0, me,
                        socket.inet_aton(destination))
        h = h[:10] + struct.pack("!H", checksum(h) ^ (1 if bad else 0)) + h[12:]
        return gateway_mac + own + b"\x08\x00" + h + payload

    def echo(ident, size):
        data = bytes((i * 13 + ident) & 255 for i in range(size))
        m = struct.pack("!BBHHH", 8, 0, 0, 0x4B54, ident) + data
        return m[:2] + struct.pack("!H", checksum(m)) + m[4:]

    def icmp_answer(frames, kind, ident):
        """The ICMP message of the given type about (or replying to) echo ident, or None."""
        for frame in frames:
            d = ipv4_of(frame)
            if not d or d[0][9] != 1 or d[1][0] != kind:
                continue
            m = d[1]
            inner = m[8 + (m[8] & 15) * 4:] if kind != 0 else m
            if len(inner) >= 8 and struct.unpack("!HH", inner[4:8]) == (0x4B54, ident):
                return m
        return None

    def tcp_reset(frames, source, port):
        for frame in frames:
            d = ipv4_of(frame)
            if d and d[0][9] == 6 and d[0][12:16] == socket.inet_aton(source) and \
                    struct.unpack("!H", d[1][2:4])[0] == port:
                return d[1][13]
        return None

    request = echo(1, 1192)
    pieces = [(1008, request[1008:], 0), (504, request[504:1016], 0x2000), (0, request[:512], 0x2000)]
    first = echo(3, 512)[:512]
    flood = [datagram(GATEWAY, 1, first, ident=10000 + i, flags_offset=0x2000) for i in range(10000)]
    syn = struct.pack("!HHIIBBHHH", 40123, 80, 77, 0, 0x50, 0x02, 65535, 0, 0)
    syn_sum = checksum(me + socket.inet_aton("127.0.0.1") + struct.pack("!BBH", 0, 6, len(syn)) + syn)
    syn = syn[:16] + struct.pack("!H", syn_sum) + syn[18:]
    # None among the frames waits until the network has answered a ping sent then, so that the
    # tap's queue (1,000 frames) never overflows; a case expecting silence ends the same way, the
    # ping's answer showing that the network has dealt with everything sent before it.
    cases = [
        ("overlapping fragments out of order",
         [datagram(GATEWAY, 1, data, ident=71, flags_offset=flags | offset // 8) for offset, data, flags in pieces],
         lambda f: (icmp_answer(f, 0, 1) or b"")[8:] == request[8:]),
        ("a fragment ending past 65,535 bytes",
         [datagram(GATEWAY, 1, request[:512], ident=72, flags_offset=0x2000),
          datagram(GATEWAY, 1, bytes(72), ident=72, flags_offset=65472 // 8)],
         lambda f: icmp_answer(f, 0, 1) is None),
        ("10,000 identifications left incomplete, then a ping",
         [f if i % 500 else None for i, f in enumerate(flood)] + [None, datagram(GATEWAY, 1, echo(4, 56))],
         lambda f: icmp_answer(f, 0, 4) is not None),
        ("a bad header checksum", [datagram(GATEWAY, 1, echo(5, 56), bad=True)],
         lambda f: icmp_answer(f, 0, 5) is None),
        ("TTL 0", [datagram(GATEWAY, 1, echo(6, 56), ttl=0)], lambda f: icmp_answer(f, 11, 6) is not None),
        ("an unknown protocol", [datagram(GATEWAY, 99, echo(7, 56))],
         lambda f: (icmp_answer(f, 3, 7) or b"\0\0")[1] == 2),
        ("a SYN to 127.0.0.1", [datagram("127.0.0.1", 6, syn)], lambda f: tcp_reset(f, "127.0.0.1", 40123) == 0x14),
    ]
    silent = ("a fragment ending past 65,535 bytes", "a bad header checksum")
    markers = iter(range(1000, 2000))

    def drained():
        """Whether a ping to the gateway sent now has its answer, waited for until the bound."""
        ident, mark = next(markers), len(capture.frames)
        send.send(datagram(GATEWAY, 1, echo(ident, 56)))
        while within():
            if icmp_answer([f for outgoing, f in capture.frames[mark:] if not outgoing], 0, ident):
                return True
            time.sleep(0.01)
        return False

    for what, frames, good in cases:
        started = time.monotonic()
        mark = len(capture.frames)
        for frame in frames:
            if frame is None:
                drained()
            else:
                send.send(frame)
        sent = time.monotonic()
        if what in silent:
            if not drained():
                failures.append("hostile: %s: no answer to the ping sent after it" % what)
        while what not in silent and within():
            if good([f for outgoing, f in capture.frames[mark:] if not outgoing]):
                break
            time.sleep(0.05)
        answers = [f for outgoing, f in capture.frames[mark:] if not outgoing]
        print("hostile: %s: %.2f s, %.2f s after sending" % (what, time.monotonic() - started, time.monotonic() - sent))
        if not good(answers):
            failures.append("hostile: %s: %d frames back, not the answer expected" % (what, len(answers)))


class ForwardedListener:
    """Echoes one connection on 7070 and keeps the peer's address."""

    def __init__(self, folder):
        self.peer = None
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socket.bind(("0.0.0.0", 7070))
        self.socket.listen(1)
        self.socket.settimeout(left())
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()
        open(os.path.join(folder, "listening"), "w").close()

    def serve(self):
        try:
            c, self.peer = self.socket.accept()
            c.settimeout(left())
            while True:
                piece = c.recv(65536)
                if not piece:
                    break
                c.sendall(piece)
            c.close()
        except OSError:
            pass


def check_forward(listener, folder, failures):
    # The host renames its verdict into place once written whole.
    verdict = os.path.join(folder, "forward")
    while not os.path.exists(verdict) and within():
        time.sleep(0.05)
    result = open(verdict).read() if os.path.exists(verdict) else "no verdict from the host"
    if result != "ok":
        failures.append("forward: %s" % result)
    if listener.peer is None or listener.peer[0] != "172.20.51.253":
        failures.append("forward: the guest saw the peer %r, expected the host alias" % (listener.peer,))


def main():
    program_bound.start(sys.argv[1])
    server = (sys.argv[2], int(sys.argv[3]))
    interface = sys.argv[4] if len(sys.argv) > 4 else "kttap1"
    folder = sys.argv[5] if len(sys.argv) > 5 else None
    failures = []
    listener = ForwardedListener(folder) if folder else None
    capture = Capture(interface)
    started = time.monotonic()
    dhcp(interface, capture, failures)
    print("dhcp: %.2f s" % (time.monotonic() - started))
    for sequence, (address, expected) in enumerate(
            [("172.20.51.254", (0, 0)), ("172.20.51.253", (0, 0)), ("172.20.51.252", (0, 0)),
             ("8.8.8.8", (3, 2))], 1):
        got = ping(address, sequence)
        if got != expected:
            failures.append("ping %s: %r, expected %r" % (address, got, expected))
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.settimeout(left())
    payload = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(3000 - 8))
    u.sendto(payload, server)
    try:
        echo, source = u.recvfrom(65536)
        if echo != payload or source != server:
            failures.append("udp echo: %d bytes from %r" % (len(echo), source))
    except socket.timeout:
        failures.append("udp echo: no answer")
    # An empty datagram is a datagram: out to the server, and its empty echo back.
    u.sendto(b"", server)
    try:
        echo, source = u.recvfrom(65536)
        if echo != b"" or source != server:
            failures.append("empty udp echo: %d bytes from %r" % (len(echo), source))
    except socket.timeout:
        failures.append("empty udp echo: no answer")
    d = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    d.settimeout(left())
    d.sendto(b"query", ("172.20.51.254", 53))
    try:
        answer, source = d.recvfrom(65536)
        if answer != b"dns:query" or source != ("172.20.51.254", 53):
            failures.append("dns relay: %r from %r" % (answer, source))
    except socket.timeout:
        failures.append("dns relay: no answer")
    # TCP through the relay: 2 MiB out, the server's whole copy back after the guest's half-close.
    payload = bytes((i * 7 + i // 4096) & 255 for i in range(2 << 20))
    t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    t.settimeout(left())
    try:
        t.connect(server)
        t.sendall(payload)
        t.shutdown(socket.SHUT_WR)
        back = bytearray()
        while True:
            piece = t.recv(65536)
            if not piece:
                break
            back += piece
        if bytes(back) != payload:
            failures.append("tcp echo: %d bytes back, %s" % (len(back), "same" if back == payload[:len(back)] else "different"))
    except OSError as e:
        failures.append("tcp echo: %r" % e)
    t.close()
    # A peer that resets the connection it has just accepted: the guest, waiting for data, is reset.
    t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    t.settimeout(left())
    try:
        t.connect(("198.51.100.2", server[1]))
        piece = t.recv(10)
        failures.append("tcp reset by the peer: recv gave %r" % piece)
    except ConnectionResetError:
        pass
    except OSError as e:
        failures.append("tcp reset by the peer: %r" % e)
    t.close()
    # A port nobody listens on outside: the host refuses, and the guest sees its connection refused.
    t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    t.settimeout(left())
    try:
        t.connect((server[0], 80))
        failures.append("tcp: connected to a closed port")
    except ConnectionRefusedError:
        pass
    except OSError as e:
        failures.append("tcp: %r" % e)
    t.close()
    # The gateway's port 80 has no relay behind it: a SYN gets a reset.
    t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    t.settimeout(left())
    try:
        t.connect((GATEWAY, 80))
        failures.append("tcp: connected to the gateway's port 80")
    except OSError:
        pass
    t.close()
    hostile(interface, capture, failures)
    if listener:
        check_forward(listener, folder, failures)
    capture.stop()
    dropped = capture.dropped()
    if dropped:
        failures.append("capture: the packet socket dropped %d frames, so what it lacks says nothing" % dropped)
    check_capture(capture, server, failures)
    for f in failures:
        print("FAIL:", f)
    print("guest: %d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
