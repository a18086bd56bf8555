#!/bin/sh
# Datagrams between udp_echo.elf on the board's 91C111 controller and a server on the host's
# 127.0.0.1, through the user-mode network (the server's port, and for a burst the count, written
# into the program):
# - rate: the program opens the flow, and the server sends 2,000 datagrams of 1,000 bytes at 2,000
#   a second; the program echoes each. Every one must reach the program and come back unchanged,
#   and the program sees no receive overrun.
# - burst: the program sends 2,000 datagrams of 64 bytes back to back and the server echoes each;
#   the replies come while the network is still taking the burst from the program. Every one must
#   come back.
# Usage: ethernet_udp_test.sh SIMULATOR PROGRAM_DIR rate|burst
. "$(dirname "$0")/../tools/script_bound.sh"
sim="$1"
dir="$2"
mode="$3"
tmp=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill $server 2>/dev/null; rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
fail=0
python3 -c '
import os, socket, struct, sys, time
deadline = time.monotonic() + float(sys.argv[1])  # what is left of the script bound
def left():
    return max(0.001, deadline - time.monotonic())
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
s.bind(("127.0.0.1", 0))
open("port.tmp", "w").write(str(s.getsockname()[1]))
os.rename("port.tmp", "port")
if sys.argv[2] == "burst":
    seen = 0
    try:
        while True:
            s.settimeout(left())  # a program that never ends its burst
            data, peer = s.recvfrom(2048)
            s.sendto(data, peer)
            if data == b"end":
                break
            seen += 1
    except socket.timeout:
        pass
    open("result", "w").write("seen %d\n" % seen)
    sys.exit(0)
s.settimeout(left())  # a program that never says hello
data, peer = s.recvfrom(2048)
def datagram(n):
    return struct.pack("!I", n) + bytes((n + i) & 255 for i in range(996))
count, spacing = 2000, 500e-6
start = time.perf_counter()
for n in range(count):
    while time.perf_counter() < start + n * spacing:
        pass
    s.sendto(datagram(n), peer)
back = {}
try:
    while len(back) < count:
        s.settimeout(left())  # an echo that never comes
        data, _ = s.recvfrom(2048)
        back[struct.unpack("!I", data[:4])[0]] = data
except socket.timeout:
    pass
s.sendto(b"end", peer)
bad = sum(1 for n, d in back.items() if d != datagram(n))
open("result", "w").write("back %d changed %d\n" % (len(back), bad))
' "$(bound_left)" "$mode" &
server=$!
until [ -f port ] || ! kill -0 "$server" 2>/dev/null || ! within_bound; do sleep 0.1; done
port=$(cat port 2>/dev/null)
[ -n "$port" ] || { echo "the UDP server did not start"; exit 1; }
python3 -c '
import struct, sys
elf = open(sys.argv[1], "rb").read()
marker = b"UDPPORT=\0\0\0\0"
assert elf.count(marker) == 1, "marker not found once"
burst = 2000 if sys.argv[3] == "burst" else 0
open("udp_echo.elf", "wb").write(elf.replace(marker, b"UDPPORT=" + struct.pack("<HH", int(sys.argv[2]), burst)))
' "$dir/udp_echo.elf" "$port" "$mode" || exit 1
"$sim" -a udp_echo.elf -C bp.ku101_uart0.out_file=uart.txt -C bp.smsc_91c111.enabled=1 \
  -C bp.hostbridge.userNetworking=1 -C bp.hostbridge.userNetOptions=net.allow_host_loopback=1 > run.log 2>&1
code=$?
wait $server
server=
[ "$code" -eq 0 ] || { echo "simulator exit code $code"; fail=1; }
if [ "$mode" = burst ]; then
  grep -qx "burst 2000 back 2000 overruns 0" uart.txt || fail=1
  grep -qx "seen 2000" result 2>/dev/null || fail=1
else
  grep -qx "echoed 2000 overruns 0" uart.txt || fail=1
  grep -qx "back 2000 changed 0" result 2>/dev/null || fail=1
fi
echo "program: $(cat uart.txt); server: $(cat result 2>/dev/null)"
[ "$fail" -eq 0 ] || tail -n 20 run.log
exit $fail
