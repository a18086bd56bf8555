#!/bin/sh
# A burst of datagrams from the board's 91C111 controller through the user-mode network: udp_echo.elf
# sends 2,000 datagrams of 64 bytes back to back to a server on the host's 127.0.0.1 (its port and
# the count written into the program), which echoes each; the replies come while the network is
# still taking the burst from the guest. Every one must come back.
# Usage: ethernet_udp_burst_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
sim="$1"
dir="$2"
tmp=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill $server 2>/dev/null; rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
fail=0
python3 -c '
import os, socket, sys, time
deadline = time.monotonic() + float(sys.argv[1])  # what is left of the script bound
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
s.bind(("127.0.0.1", 0))
open("port.tmp", "w").write(str(s.getsockname()[1]))
os.rename("port.tmp", "port")
seen = 0
try:
    while True:
        s.settimeout(max(0.001, deadline - time.monotonic()))  # a program that never ends its burst
        data, peer = s.recvfrom(2048)
        s.sendto(data, peer)
        if data == b"end":
            break
        seen += 1
except socket.timeout:
    pass
open("result", "w").write("seen %d\n" % seen)
' "$(bound_left)" &
server=$!
until [ -f port ] || ! kill -0 "$server" 2>/dev/null || ! within_bound; do sleep 0.1; done
port=$(cat port 2>/dev/null)
[ -n "$port" ] || { echo "the UDP server did not start"; exit 1; }
python3 -c '
import struct, sys
elf = open(sys.argv[1], "rb").read()
marker = b"UDPPORT=\0\0\0\0"
assert elf.count(marker) == 1, "marker not found once"
open("udp_echo.elf", "wb").write(elf.replace(marker, b"UDPPORT=" + struct.pack("<HH", int(sys.argv[2]), 2000)))
' "$dir/udp_echo.elf" "$port" || exit 1
"$sim" -a udp_echo.elf -C bp.ku101_uart0.out_file=uart.txt -C bp.smsc_91c111.enabled=1 \
  -C bp.hostbridge.userNetworking=1 -C bp.hostbridge.userNetOptions=net.allow_host_loopback=1 > run.log 2>&1
code=$?
wait $server
server=
[ "$code" -eq 0 ] || { echo "simulator exit code $code"; fail=1; }
grep -qx "burst 2000 back 2000 overruns 0" uart.txt || fail=1
grep -qx "seen 2000" result 2>/dev/null || fail=1
echo "program: $(cat uart.txt); server: $(cat result 2>/dev/null)"
[ "$fail" -eq 0 ] || tail -n 20 run.log
exit $fail
