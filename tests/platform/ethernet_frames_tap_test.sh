#!/bin/sh
# Raw 1514-byte frames through a TAP interface into the board's 91C111 controller, 2,000 a run at
# a fixed spacing (500 us, then 100 us), which frame_echo.elf echoes back one by one: every frame
# must reach the program and come back, in order and unchanged, however briefly the controller's
# packet memory is full; the program sees no receive overrun. The program also shows the memory
# information register of a controller given no "cache_size": 64 KiB, 0x2020. With "virtio" the
# same frames go to the virtio network device, whose program (virtio_frame_echo.elf) gives it four
# receive buffers: every frame must wait for one and come back. Needs root (as in CI); skips
# otherwise.
# Usage: ethernet_frames_tap_test.sh SIMULATOR PROGRAM_DIR [virtio]
set -u
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: making a tap interface in a network namespace needs root"
  exit 77
fi
exec unshare -mn sh -c '
  sim=$0
  dir=$1
  nic=$2
  . "$3"
  set -e
  mount -t sysfs sysfs /sys
  ip link set lo up
  ip tuntap add dev kttap2 mode tap
  sysctl -qw net.ipv6.conf.kttap2.disable_ipv6=1
  ip link set kttap2 up
  work=$(mktemp -d)
  set +e
  fail=0
  if [ "$nic" = virtio ]; then
    program=virtio_frame_echo.elf; device="-C bp.virtio_net.hostbridge.interfaceName=kttap2"; echoed="echoed 2000"
  else
    program=frame_echo.elf; device="-C bp.smsc_91c111.enabled=1 -C bp.hostbridge.interfaceName=kttap2"
    echoed="echoed 2000 overruns 0"
  fi
  for spacing in 500 100; do
    : > "$work/uart"
    "$sim" -a "$dir/$program" -C bp.ku101_uart0.out_file="$work/uart" -C bp.ku101_uart0.unbuffered_output=1 \
      $device >"$work/out" 2>&1 &
    pid=$!
    python3 - "$work/uart" "$spacing" "$pid" "$(bound_left)" <<"PY"
import os, socket, struct, sys, time
uart, spacing, sim = sys.argv[1], int(sys.argv[2]) * 1e-6, int(sys.argv[3])
deadline = time.monotonic() + float(sys.argv[4])  # what is left of the script bound
while True:  # the program says when it listens: a whole line, as the UART writes it byte by byte
    text = open(uart).read()
    line = next((l for l in text.splitlines(True) if l.startswith("ready")), "")
    if line.endswith("\n"):
        break
    if not os.path.exists("/proc/%d" % sim):
        sys.exit("the simulator ended before the program said ready")
    if time.monotonic() > deadline:
        sys.exit("the program never said ready")
    time.sleep(0.05)
words = line.split()
guest = bytes.fromhex(words[words.index("ready") + 1].replace(":", ""))
if "mir" in words:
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
while len(back) < count:
    s.settimeout(max(0.001, deadline - time.monotonic()))  # a frame that never comes back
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
    [ "$sent" -eq 0 ] || kill $pid 2>/dev/null  # no end frame came: the program would wait for ever
    wait $pid
    code=$?
    echo "spacing ${spacing} us: $(tail -n 1 "$work/uart")"
    [ "$sent" -eq 0 ] || fail=1
    [ "$code" -eq 0 ] || { echo "simulator exit code $code"; fail=1; }
    grep -qx "$echoed" "$work/uart" || fail=1
    [ "$nic" = virtio ] || grep -q "mir 2020" "$work/uart" || { echo "packet memory is not the listed 64 KiB"; fail=1; }
    [ "$fail" -eq 0 ] || { cat "$work/uart"; tail -n 20 "$work/out"; break; }
  done
  rm -rf "$work"
  exit $fail' "$1" "$2" "${3:-smsc}" "$(cd "$(dirname "$0")" && pwd)/../tools/script_bound.sh"
