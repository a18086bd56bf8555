#!/bin/sh
# The virtnet program through the virtio network device and its host bridge on a TAP interface
# whose far end is a Linux kernel in a network namespace of its own, holding the gateway's
# address: the kernel answers ARP, echoes the ping (only frames whose checksums it finds valid)
# and hands the UDP datagram to a server on its address (an ephemeral port written into the
# program), which answers with the text reversed. Needs root (as in CI); skips otherwise.
# Usage: virtio_net_tap_test.sh SIMULATOR PROGRAM_DIR
set -u
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: making a tap interface in a network namespace needs root"
  exit 77
fi
exec unshare -mn sh -c '
  sim=$0
  dir=$1
  . "$2"
  set -e
  export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
  mount -t sysfs sysfs /sys
  ip link set lo up
  ip tuntap add dev ktvnet1 mode tap
  ip addr add 172.20.51.254/24 dev ktvnet1
  ip link set ktvnet1 up
  work=$(mktemp -d)
  cd "$work"
  python3 -c "
import os, socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((\"172.20.51.254\", 0))
open(\"port.tmp\", \"w\").write(str(s.getsockname()[1]))
os.rename(\"port.tmp\", \"port\")
s.settimeout(float(sys.argv[1]))  # what is left of the script bound
data, peer = s.recvfrom(2048)
open(\"datagram\", \"wb\").write(data)
s.sendto(data[::-1], peer)
" "$(bound_left)" &
  server=$!
  until [ -f port ] || ! kill -0 "$server" 2>/dev/null || ! within_bound; do sleep 0.1; done
  python3 -c "
import struct, sys
elf = open(sys.argv[1], \"rb\").read()
old = b\"UDPPORT=\0\0\x7f\0\0\x01\"
assert elf.count(old) == 1, \"marker not found once\"
new = b\"UDPPORT=\" + struct.pack(\"<H\", int(open(\"port\").read())) + bytes([172, 20, 51, 254])
open(\"virtnet.elf\", \"wb\").write(elf.replace(old, new))
" "$dir/virtnet.elf"
  set +e
  "$sim" -a virtnet.elf -C bp.ku101_uart0.out_file=uart.txt \
    -C bp.virtio_net.hostbridge.interfaceName=ktvnet1 >out 2>&1
  code=$?
  fail=0
  text="frames through the virtio network device"
  printf "features: mac 1 mrg_rxbuf 1 status 1\nlink 1\ngateway resolved\n" >expected.txt
  printf "echo reply from 172.20.51.254 in 3 buffers payload same checksums good\n" >>expected.txt
  printf "udp reply from 172.20.51.254: %s\n" "$(printf "%s" "$text" | rev)" >>expected.txt
  tr -d "\r" <uart.txt >got.txt 2>/dev/null
  diff expected.txt got.txt || { echo "program output differs"; fail=1; }
  [ "$(cat datagram 2>/dev/null)" = "$text" ] || { echo "the server got: $(cat datagram 2>/dev/null)"; fail=1; }
  [ "$code" -eq 0 ] || { echo "exit code $code"; fail=1; }
  [ "$fail" -eq 0 ] || tail -n 20 out
  kill $server 2>/dev/null
  cd /
  rm -rf "$work"
  exit $fail' "$1" "$2" "$(cd "$(dirname "$0")" && pwd)/../tools/script_bound.sh"
