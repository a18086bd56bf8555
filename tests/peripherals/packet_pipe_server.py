#!/usr/bin/env python3
"""A packet server for the 91C111 controller's packet pipe, on an ephemeral port of 127.0.0.1.

  packet_pipe_server.py exchange|end SECONDS

Prints "PORT n", then every message the client sends as "MSG type length payload-hex".
exchange: a data message before the welcome (to be ignored), the welcome; once a setup with
receive enabled arrives, a 60-byte frame (status 0x0123), a data message with a 1-byte payload,
a 61-byte frame (status 0); after the client's first data message, a header announcing 2045
payload bytes, then the connection is closed ("CLOSED").
end: the welcome, then an end-of-stream message; then waits for the client to close.
hold GATE: with a receive buffer of 4 KiB, the welcome, then reads nothing until the file GATE
exists; then reads every message until the client closes, and prints "DATA n k": the data
messages read and how many of them did not carry the next number (little-endian, in the frame's
first four bytes) after the one before.
Every wait ends once the SECONDS the calling test has left have passed.
"""
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import program_bound  # noqa: E402


def message(kind, payload):
    return struct.pack("<BBH", 0x53, kind, len(payload)) + payload


def frame(length, seed):
    return bytes((seed + 7 * i) & 0xFF for i in range(length))


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        conn.settimeout(program_bound.left())
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_message(conn, show=True):
    header = read_exact(conn, 4)
    if header is None:
        return None
    magic, kind, length = struct.unpack("<BBH", header)
    payload = read_exact(conn, length)
    if payload is None:
        return None
    if show:
        print("MSG %d %d %s" % (kind, length, payload.hex()), flush=True)
    return kind, payload


def hold(server, gate):
    """Reads nothing until the gate opens, then everything; counts the numbered frames."""
    server.settimeout(program_bound.left())
    conn, _ = server.accept()
    conn.sendall(message(2, struct.pack("<III", 0, 12, 0)))
    while not os.path.exists(gate) and program_bound.left() > 0:
        time.sleep(0.01)
    count = disorder = 0
    while True:
        got = read_message(conn, show=False)
        if got is None:
            break
        kind, payload = got
        if kind == 3:
            disorder += len(payload) < 6 or struct.unpack("<I", payload[2:6])[0] != count
            count += 1
    print("DATA %d %d" % (count, disorder), flush=True)


def main():
    scenario = sys.argv[1]
    program_bound.start(sys.argv[2])
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if scenario == "hold":
        server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    print("PORT %d" % server.getsockname()[1], flush=True)
    if scenario == "hold":
        hold(server, sys.argv[3])
        return
    server.settimeout(program_bound.left())
    conn, _ = server.accept()
    if scenario == "end":
        conn.sendall(message(2, struct.pack("<III", 0, 12, 0)) + message(4, b""))
        while read_message(conn) is not None:
            pass
        print("CLOSED", flush=True)
        return
    conn.sendall(message(3, struct.pack("<H", 0x0BAD) + frame(60, 99)))
    conn.sendall(message(2, struct.pack("<III", 7, 12, 9)))
    sent_frames = False
    while True:
        got = read_message(conn)
        if got is None:
            break
        kind, payload = got
        if kind == 1 and not sent_frames and payload[9] == 1:
            sent_frames = True
            conn.sendall(message(3, struct.pack("<H", 0x0123) + frame(60, 1)))
            conn.sendall(message(3, b"\x01"))
            conn.sendall(message(3, struct.pack("<H", 0) + frame(61, 2)))
        if kind == 3:
            conn.sendall(struct.pack("<BBH", 0x53, 3, 2045))
            conn.close()
            print("CLOSED", flush=True)
            break


main()
