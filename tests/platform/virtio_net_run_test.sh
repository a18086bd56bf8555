#!/bin/sh
# The virtio network device on the whole platform, driven by virtnet (a bare-metal RISC-V
# driver) with the user-mode network behind its own host bridge: ARP to the gateway, a ping
# whose reply spans three merged receive buffers, and a UDP datagram to a server on the host's
# 127.0.0.1 (an ephemeral port written into the program) that answers with the text reversed.
# Without any host networking the device never goes live: the link stays down, nothing is sent,
# and the simulator tells why once the program starts the device (and not before: a run that does
# not use the network hears nothing of it).
# Usage: virtio_net_run_test.sh SIMULATOR PROGRAM_DIR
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
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
open("port.tmp", "w").write(str(s.getsockname()[1]))
import os; os.rename("port.tmp", "port")
s.settimeout(float(sys.argv[1]))  # what is left of the script bound
data, peer = s.recvfrom(2048)
open("datagram", "wb").write(data)
s.sendto(data[::-1], peer)
' "$(bound_left)" &
server=$!
until [ -f port ] || ! kill -0 "$server" 2>/dev/null || ! within_bound; do sleep 0.1; done
port=$(cat port 2>/dev/null)
[ -n "$port" ] || { echo "the UDP server did not start"; exit 1; }
python3 -c '
import struct, sys
elf = open(sys.argv[1], "rb").read()
marker = b"UDPPORT=\0\0"
assert elf.count(marker) == 1, "marker not found once"
open("virtnet.elf", "wb").write(elf.replace(marker, b"UDPPORT=" + struct.pack("<H", int(sys.argv[2]))))
' "$dir/virtnet.elf" "$port" || exit 1

"$sim" -a virtnet.elf -C bp.ku101_uart0.out_file=uart.txt \
  -C bp.virtio_net.hostbridge.userNetworking=1 \
  -C bp.virtio_net.hostbridge.userNetOptions=net.allow_host_loopback=1 -C bp.virtio_net.mac_address=02:4b:54:00:00:2a > run.log 2>&1
code=$?
text="frames through the virtio network device"
reversed=$(printf '%s' "$text" | rev)
{
  printf 'features: mac 1 mrg_rxbuf 1 status 1\n'
  printf 'link 1\n'
  printf 'gateway resolved\n'
  printf 'echo reply from 172.20.51.254 in 3 buffers payload same checksums good\n'
  printf 'udp reply from 127.0.0.1: %s\n' "$reversed"
} > expected.txt
tr -d '\r' < uart.txt > got.txt 2>/dev/null
if ! diff expected.txt got.txt; then
  echo "program output differs"; fail=1
fi
if [ "$(cat datagram 2>/dev/null)" != "$text" ]; then
  echo "the server got: $(cat datagram 2>/dev/null)"; fail=1
fi
[ "$code" -eq 0 ] || { echo "exit code $code"; fail=1; }

# No host networking: the bridge has no backend, the device cannot go live.
"$sim" -a virtnet.elf -C bp.ku101_uart0.out_file=uart2.txt > run2.log 2>&1
code=$?
if [ "$code" -ne 1 ] || ! grep -q '^link 0' uart2.txt || ! grep -q '^transmit not used' uart2.txt ||
  [ "$(grep -c 'bp.virtio_net: The host bridge has no packet backend' run2.log)" -ne 1 ]; then
  echo "without host networking: exit code $code"; cat uart2.txt; tail -5 run2.log; fail=1
fi
# A run that uses the device as it should hears no warning about it.
grep -n 'virtio_net' run.log && { echo "warnings about the network device in a run that uses it well"; fail=1; }
[ "$fail" -eq 0 ] || { tail -20 run.log; cat uart.txt; }
exit $fail
