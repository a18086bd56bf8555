#!/usr/bin/env python3
# The host end of nic_frames.elf on a TAP interface, through a raw packet socket: takes the table
# of frames the program sends and checks each on the wire byte for byte; sends frames of every
# size to the program, oversize ones (up to a jumbo frame) among them, and checks what the card
# handed on from the program's answer (length, CRC-32 and bytes); then a run of frames of mixed
# sizes back to back. Exit status 0 when every check held; each failure is printed.
# Usage: nic_frames_peer.py TAP UART_FILE PID CARD SECONDS
#   CARD: smsc (the 91C111, with PAD_EN: frames up to 2,041 bytes fit a packet), virtio (buffers
#   of 1,518 bytes), virtio-merged (four merged buffers of a header and 1,518 bytes: 6,108 bytes
#   of frame together).
import os, random, socket, struct, sys, time, zlib

tap, uart, pid, card = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
deadline = time.monotonic() + float(sys.argv[5])
failures = []

while True:  # the program says when it listens: a whole line, as the UART writes it byte by byte
    text = open(uart, errors="replace").read()
    line = next((l for l in text.splitlines(True) if l.startswith("ready")), "")
    if line.endswith("\n"):
        break
    if not os.path.exists("/proc/%d" % pid):
        sys.exit("the simulator ended before the program said ready:\n" + text)
    if time.monotonic() > deadline:
        sys.exit("the program never said ready")
    time.sleep(0.05)
guest = bytes.fromhex(line.split()[1].replace(":", ""))
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))  # ETH_P_ALL
s.setsockopt(socket.SOL_SOCKET, 33, 64 << 20)  # SO_RCVBUFFORCE: room for every answer
s.bind((tap, 0))
own = s.getsockname()[4]


def control(command, frames_before=None):
    """Sends a command and waits for its answer; the frames that came before it go to the list."""
    f = guest + own + b"\x88\xb5" + b"C" + command
    s.send(f + bytes(60 - len(f)))
    while time.monotonic() < deadline:
        s.settimeout(max(0.001, deadline - time.monotonic()))
        try:
            data, address = s.recvfrom(65536)
        except socket.timeout:
            break
        if address[2] == socket.PACKET_OUTGOING:
            continue
        if data[12:14] == b"\x88\xb8" and data[14:15] == command:
            return True
        if frames_before is not None:
            frames_before.append(data)
    failures.append("no answer to command %r" % command)
    return False


# ---------------------------------------------------------------- guest to host
SIZES = [14, 15, 16, 17, 18, 30, 42, 43, 58, 59, 60, 61, 62, 63, 64, 65, 66, 100, 127, 128, 129, 250, 251,
         252, 253, 254, 255, 256, 257, 258, 259, 500, 506, 507, 508, 509, 510, 511, 512, 513, 1000, 1023, 1024,
         1025, 1498, 1499, 1500, 1501, 1512, 1513, 1514, 1515, 1516, 1517, 1518]
if card == "smsc":
    SIZES += [1519, 1600, 2000, 2041]


def table_frame(n):
    return own + guest + b"\x88\xb6" + bytes((n * 13 + i * 7 + 1) & 255 for i in range(14, n))


got = []
control(b"T", got)
got = [d for d in got if d[12:14] == b"\x88\xb6"]
# The virtio network device sends nothing of a frame that is only a header; the 91C111, started
# with PAD_EN as drivers start it, pads frames shorter than 60 bytes with zeros.
expected = [table_frame(n) for n in SIZES if not (n == 14 and card != "smsc")]
if card == "smsc":
    expected = [f + bytes(max(0, 60 - len(f))) for f in expected]
if [len(d) for d in got] != [len(f) for f in expected]:
    failures.append("table from the program: lengths on the wire %s, expected %s" % (
        [len(d) for d in got], [len(f) for f in expected]))
else:
    changed = [len(f) for f, d in zip(expected, got) if d != f]
    if changed:
        failures.append("table frames changed on the wire (by their length there): %s" % changed)
print("program to host: %d frames of %d, %d as expected" % (len(got), len(expected),
      sum(1 for f, d in zip(expected, got) if d == f)))

# ---------------------------------------------------------------- host to guest
ident = 0


def frame_to_guest(n, fill):
    global ident
    ident += 1
    head = guest + own + b"\x88\xb5" + b"D" + struct.pack("!I", ident)
    return (head + bytes((ident * 31 + i * 5 + fill) & 255 for i in range(len(head), n)))[:n]


def exchange(frames, label):
    """Sends the frames, then a mark; the list of frames the program got, as its answers show."""
    for f in frames:
        s.send(f)
    got = []
    control(b"S", got)
    answers = [(struct.unpack("!H", d[14:16])[0], struct.unpack("!I", d[16:20])[0], d[20:])
               for d in got if d[12:14] == b"\x88\xb7" and len(d) >= 20]
    # Answers come in the order the frames went: each frame takes the next answer if it is its own.
    delivered, k = [], 0
    for f in frames:
        kept = min(len(f), 1500)
        if k < len(answers) and answers[k][0] == len(f) and answers[k][2][:min(kept, 19)] == f[:min(kept, 19)]:
            length, crc, body = answers[k]
            # An answer under 60 bytes comes padded with zeros from the 91C111.
            padded = 20 + len(body) == 60 and not any(body[kept:])
            if crc != zlib.crc32(f) or body[:kept] != f[:kept] or not (len(body) == kept or padded):
                failures.append("%s: the frame of %d bytes reached the program changed" % (label, len(f)))
            delivered.append(len(f))
            k += 1
    if k != len(answers):
        failures.append("%s: the program got %d frames that were never sent, the first of %d bytes" %
                        (label, len(answers) - k, answers[k][0]))
    return delivered


largest = {"smsc": 2041, "virtio": 1518, "virtio-merged": 4 * (12 + 1518) - 12}[card]
sizes = list(range(15, 70)) + [100, 127, 128, 129, 250, 251, 252, 253, 254, 255, 256, 257, 258, 506, 507, 508,
                               509, 510, 511, 512, 513, 1000, 1023, 1024, 1025, 1498, 1499, 1500, 1501, 1510,
                               1511, 1512, 1513, 1514, 1515, 1516, 1517, 1518, 1519, 1520, 1600, 2000, 2040,
                               2041, 2042, 2043, 2044, 2048, 3000, 6107, 6108, 6109, 9000, 9014]
frames = [frame_to_guest(n, 0) for n in sizes]
delivered = exchange(frames, "host to program")
want = [n for n in sizes if n <= largest]
if delivered != want:
    failures.append("host to program: delivered %s, expected %s" % (
        sorted(set(delivered) ^ set(want)), "the sizes up to %d" % largest))
print("host to program: %d frames of %d delivered (largest %d)" % (len(delivered), len(sizes),
      max(delivered) if delivered else 0))

# ---------------------------------------------------------------- back to back
rng = random.Random(7)
burst = [frame_to_guest(rng.choice([15, 59, 60, 61, 64, 65, 257, 511, 512, 1513, 1514, 1518, rng.randint(15, 1518)]),
                        3) for _ in range(500)]
delivered = exchange(burst, "back to back")
if len(delivered) != len(burst):
    failures.append("back to back: %d of %d frames reached the program" % (len(delivered), len(burst)))
print("back to back: %d of %d frames of mixed sizes delivered" % (len(delivered), len(burst)))

f = guest + own + b"\x88\xb5" + b"CE"
s.send(f + bytes(60 - len(f)))
for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
