#!/bin/sh
# A kernel as the guest of the user-mode network: frame_bridge joins a tap to a user-mode host
# bridge, the tap moves into a second network namespace where the kernel has 172.20.51.5/24,
# and user_net_guest.py asks for a lease by DHCP, pings, talks UDP and TCP to servers on an address
# of its own outside (and to a peer beside it that resets what it accepts), and asks the DNS alias,
# which relays to a stand-in resolver on the host's 127.0.0.1, while it captures the interface and
# checks checksums, fragment sizes and resets; the host reaches a listener in the guest through a
# port forward.
# Needs root (as in CI); skips otherwise.
# Usage: user_net_guest_test.sh FRAME_BRIDGE
set -u
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: network namespaces and a tap interface need root"
  exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
exec unshare -mn sh -c '
  set -e
  bridge=$1; here=$2
  . "$here/../tools/script_bound.sh"
  work=$(mktemp -d)
  trap "kill \$server \$dns \$guest \$pid 2>/dev/null; wait 2>/dev/null; rm -rf $work" EXIT
  mount -t sysfs sysfs /sys
  ip link set lo up
  ip addr add 198.51.100.1/32 dev lo
  ip addr add 198.51.100.2/32 dev lo
  # The host resolver the user-mode network relays to: a stand-in on 127.0.0.1:53.
  printf "nameserver 127.0.0.1\nsearch lab.test\n" > $work/resolv.conf
  mount --bind $work/resolv.conf /etc/resolv.conf
  python3 -c "
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((\"127.0.0.1\", 53))
while True:
    data, peer = s.recvfrom(65536)
    s.sendto(b\"dns:\" + data, peer)
" &
  dns=$!
  python3 -c "
import socket, struct, sys, threading, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((\"198.51.100.1\", 0))
# A TCP server at the same port number: reads to the end of the stream, then sends it all back.
t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
t.bind((\"198.51.100.1\", s.getsockname()[1]))
t.listen(1)
def serve():
    while True:
        c, _ = t.accept()
        data = bytearray()
        while True:
            piece = c.recv(65536)
            if not piece:
                break
            data += piece
        c.sendall(data)
        c.close()
threading.Thread(target=serve, daemon=True).start()
# At the same port of .2: a peer that resets each connection it has accepted, a moment later: the
# guest is then waiting for data on an open connection. (Reset at once, the reset can come before
# the relay has seen its connect complete, and reaches the guest as a refusal.)
r = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
r.bind((\"198.51.100.2\", s.getsockname()[1]))
r.listen(1)
def reset():
    while True:
        c, _ = r.accept()
        time.sleep(0.2)
        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack(\"ii\", 1, 0))
        c.close()
threading.Thread(target=reset, daemon=True).start()
open(sys.argv[1], \"w\").write(str(s.getsockname()[1]))
while True:
    data, peer = s.recvfrom(65536)
    s.sendto(data, peer)
" $work/port &
  server=$!
  ip tuntap add dev kttap1 mode tap
  ip link set kttap1 up
  # A forward from the host loopback to a listener the guest opens on 7070.
  "$bridge" kttap1 "" "8022=172.20.51.5:7070" > $work/bridge.log 2>&1 &
  pid=$!
  while within_bound && kill -0 $pid $server 2>/dev/null && ! { grep -q ready $work/bridge.log && [ -s $work/port ]; }; do
    sleep 0.1
  done
  grep -q ready $work/bridge.log && [ -s $work/port ] || { echo "the bridge or the servers did not start"; cat $work/bridge.log; exit 1; }
  # The namespace of the guest, held until the end; the tap moves there once it exists.
  unshare -n sleep "$(bound_left)" &
  guest=$!
  while within_bound && kill -0 $guest 2>/dev/null && [ "$(readlink /proc/$guest/ns/net)" = "$(readlink /proc/$$/ns/net)" ]; do
    sleep 0.01
  done
  ip link set kttap1 netns $guest
  nsenter -t $guest -n sh -c "ip link set lo up && ip addr add 172.20.51.5/24 dev kttap1 && ip link set kttap1 up && ip route add default via 172.20.51.254"
  forward=$(sed -n "s/^ports \([0-9]*\)=.*/\1/p" $work/bridge.log)
  # The host side of the forward: once the guest listens, sends 1 MiB and wants it back.
  python3 -c "
import os, socket, sys, time
work, port = sys.argv[1], int(sys.argv[2])
deadline = time.monotonic() + float(sys.argv[3])
while not os.path.exists(work + \"/listening\") and time.monotonic() < deadline:
    time.sleep(0.05)
payload = bytes((i * 11 + i // 1000) & 255 for i in range(1 << 20))
try:
    c = socket.create_connection((\"127.0.0.1\", port), timeout=max(0.001, deadline - time.monotonic()))
    c.sendall(payload)
    c.shutdown(socket.SHUT_WR)
    back = bytearray()
    while True:
        c.settimeout(max(0.001, deadline - time.monotonic()))
        piece = c.recv(65536)
        if not piece:
            break
        back += piece
    result = \"ok\" if back == payload else \"%d bytes back\" % len(back)
except OSError as e:
    result = repr(e)
open(work + \"/forward.part\", \"w\").write(result)
os.rename(work + \"/forward.part\", work + \"/forward\")
" $work "$forward" "$(bound_left)" &
  nsenter -t $guest -n python3 "$here/user_net_guest.py" "$(bound_left)" 198.51.100.1 $(cat $work/port) kttap1 $work
' sh "$1" "$here"
