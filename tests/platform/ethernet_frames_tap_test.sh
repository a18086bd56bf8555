#!/bin/sh
# Raw 1514-byte frames through a TAP interface into the board's 91C111 controller, 2,000 a run at
# a fixed spacing (500 us, then 100 us), which frame_echo.elf echoes back one by one: every frame
# must reach the program and come back, in order and unchanged, however briefly the controller's
# packet memory is full; the program sees no receive overrun. The program also shows the memory
# information register of a controller given no "cache_size": 64 KiB, 0x2020. Needs root (as in
# CI); skips otherwise.
# Usage: ethernet_frames_tap_test.sh SIMULATOR PROGRAM_DIR
set -u
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: making a tap interface in a network namespace needs root"
  exit 77
fi
exec unshare -mn sh -c '
  sim=$0
  dir=$1
  set -e
  mount -t sysfs sysfs /sys
  ip link set lo up
  ip tuntap add dev kttap2 mode tap
  sysctl -qw net.ipv6.conf.kttap2.disable_ipv6=1
  ip link set kttap2 up
  work=$(mktemp -d)
  set +e
  fail=0
  for spacing in 500 100; do
    : > "$work/uart"
    "$sim" -a "$dir/frame_echo.elf" -C bp.ku101_uart0.out_file="$work/uart" -C bp.ku101_uart0.unbuffered_output=1 \
      -C bp.smsc_91c111.enabled=1 \
      -C bp.hostbridge.interfaceName=kttap2 >"$work/out" 2>&1 &
    pid=$!
    python3 - "$work/uart" "$spacing" <<"PY"
import socket, struct, sys, time
uart, spacing = sys.argv[1], int(sys.argv[2]) * 1e-6
for _ in range(6000):  # the program says when it listens
    text = open(uart).read()
    if "ready" in text:
        break
    time.sleep(0.05)
else:
    sys.exit("the program never said ready")
words = text.split()
guest = bytes.fromhex(words[words.index("ready") + 1].replace(":", ""))
print("memory information register", words[words.index("mir") + 1])
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x88B5))
s.setsockopt(socket.SOL_SOCKET, 33, 64 << 20)  # SO_RCVBUFFORCE: room for every echo while sending
s.bind(("kttap2", 0))
own = s.getsockname()[4]
def frame(n, first=0):
    payload = bytes([first]) + struct.pack("!I", n) + bytes((n + i) & 255 for i in range(1514 - 19))
    return guest + own + b"\x88\xb5" + payload
count = 2000
start = time.perf_counter()
for n in range(count):
    while time.perf_counter() < start + n * spacing:
        pass
    s.send(frame(n))
back = []
s.settimeout(60)  # the one bound: a frame that never comes back ends the wait
while len(back) < count:
    try:
        data, address = s.recvfrom(2048)
    except socket.timeout:
        break
    if address[2] == socket.PACKET_OUTGOING or len(data) < 19:
        continue
    back.append(data)
s.send(frame(0, 0xFF))
bad = [i for i, f in enumerate(back) if f[:6] != own or f[6:12] != guest or f[12:] != frame(i)[12:]]
if len(back) < count:
    got = set(struct.unpack("!I", f[15:19])[0] for f in back)
    print("missing", len(set(range(count)) - got), "first", sorted(set(range(count)) - got)[:10])
print("frames back %d, out of order or changed %d" % (len(back), len(bad)))
sys.exit(1 if bad else 0)
PY
    sent=$?
    wait $pid
    code=$?
    echo "spacing ${spacing} us: $(tail -n 1 "$work/uart")"
    [ "$sent" -eq 0 ] || fail=1
    [ "$code" -eq 0 ] || { echo "simulator exit code $code"; fail=1; }
    grep -qx "echoed 2000 overruns 0" "$work/uart" || fail=1
    grep -q "mir 2020" "$work/uart" || { echo "packet memory is not the listed 64 KiB"; fail=1; }
    [ "$fail" -eq 0 ] || { cat "$work/uart"; tail -n 20 "$work/out"; break; }
  done
  rm -rf "$work"
  exit $fail' "$1" "$2"
