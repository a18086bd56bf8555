#!/usr/bin/env python3
"""A real telnet client for the terminal tests: Python's own telnet implementation answers the
terminal's option requests, reads COUNT data bytes (0xFF arrives doubled on the wire and is
undoubled here; NUL and XON are dropped, as a network virtual terminal does), prints them in hexadecimal, then sends the 256 byte values (doubling 0xFF).
Usage: telnet_client.py PORT COUNT"""
import sys
import time
import warnings

warnings.simplefilter("ignore", DeprecationWarning)
import telnetlib  # noqa: E402

port, count = int(sys.argv[1]), int(sys.argv[2])
tn = telnetlib.Telnet("127.0.0.1", port, timeout=20)
data = b""
deadline = time.time() + 20
while len(data) < count and time.time() < deadline:
    data += tn.read_some()
print(data.hex(), flush=True)
tn.write(bytes(range(256)))
time.sleep(1)
tn.close()
