#!/usr/bin/env python3
"""A real telnet client for the terminal tests: Python's own telnet implementation answers the
terminal's option requests, reads COUNT data bytes (0xFF arrives doubled on the wire and is
undoubled here; NUL and XON are dropped, as a network virtual terminal does), prints them in hexadecimal, then sends the 256 byte values (doubling 0xFF).
Its waits end once the SECONDS the calling test has left have passed.
Usage: telnet_client.py PORT COUNT SECONDS"""
import os
import sys
import time
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import program_bound  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)
import telnetlib  # noqa: E402

port, count = int(sys.argv[1]), int(sys.argv[2])
program_bound.start(sys.argv[3])
tn = telnetlib.Telnet("127.0.0.1", port, timeout=program_bound.left())
data = b""
while len(data) < count and program_bound.within():
    tn.sock.settimeout(program_bound.left())
    data += tn.read_some()
print(data.hex(), flush=True)
tn.write(bytes(range(256)))
time.sleep(1)
tn.close()
