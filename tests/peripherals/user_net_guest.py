"""The guest side of user_net_guest_test.sh, run as root in the guest's network namespace: pings
the user-mode network's own addresses and the outside by raw ICMP, and sends a 3000-byte UDP
datagram (fragmented by the guest's kernel) to an echo server outside, which must come back whole,
asks the gateway's DNS alias, whose answer must come back from the alias, sends 2 MiB over TCP to
a server outside and gets it back whole after its half-close, and finds a connection to a closed
port refused.
Usage: user_net_guest.py SERVER_ADDRESS SERVER_PORT"""
import os
import socket
import struct
import sys
import time


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def ping(address, sequence):
    """(type, code) of the first ICMP answer to an echo request, or None after 5 s."""
    s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    s.settimeout(0.5)
    ident = os.getpid() & 0xFFFF
    data = bytes(range(48))
    header = struct.pack("!BBHHH", 8, 0, 0, ident, sequence)
    message = struct.pack("!BBHHH", 8, 0, checksum(header + data), ident, sequence) + data
    s.sendto(message, (address, 0))
    end = time.time() + 5
    while time.time() < end:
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


def main():
    server = (sys.argv[1], int(sys.argv[2]))
    failures = []
    for sequence, (address, expected) in enumerate(
            [("172.20.51.254", (0, 0)), ("172.20.51.253", (0, 0)), ("172.20.51.252", (0, 0)),
             ("8.8.8.8", (3, 2))], 1):
        got = ping(address, sequence)
        if got != expected:
            failures.append("ping %s: %r, expected %r" % (address, got, expected))
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.settimeout(10)
    payload = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(3000))
    u.sendto(payload, server)
    try:
        echo, source = u.recvfrom(65536)
        if echo != payload or source != server:
            failures.append("udp echo: %d bytes from %r" % (len(echo), source))
    except socket.timeout:
        failures.append("udp echo: no answer")
    d = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    d.settimeout(10)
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
    t.settimeout(20)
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
    # A port nobody listens on outside: the host refuses, and the guest sees its connection refused.
    t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    t.settimeout(5)
    try:
        t.connect((server[0], 80))
        failures.append("tcp: connected to a closed port")
    except ConnectionRefusedError:
        pass
    except OSError as e:
        failures.append("tcp: %r" % e)
    t.close()
    for f in failures:
        print("FAIL:", f)
    print("guest: %d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
