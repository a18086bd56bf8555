#!/bin/sh
# TCP through the user-mode network over a lossy link: frame_bridge joins a tap to a user-mode host
# bridge and drops every 40th frame towards the guest that carries TCP data; a kernel in a second
# network namespace (172.20.51.5/24) downloads 4 MiB from a server on an address outside, which
# must arrive byte-exact with the lost segments sent again by the user-mode network, and then
# uploads 4 MiB to it over a link that swaps every 40th data segment with the next: the upload
# must arrive byte-exact with nothing sent again, since the user-mode network keeps the segment
# that came early until the one before it is there.
# Needs root (as in CI); skips otherwise.
# Usage: user_net_loss_test.sh FRAME_BRIDGE
set -u
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: network namespaces and a tap interface need root"
  exit 77
fi
exec unshare -mn sh -c '
  set -e
  bridge=$1
  . "$2"
  work=$(mktemp -d)
  trap "kill \$server \$guest \$pid 2>/dev/null; wait 2>/dev/null; rm -rf $work" EXIT
  mount -t sysfs sysfs /sys
  ip link set lo up
  ip addr add 198.51.100.1/32 dev lo
  python3 -c "
import hashlib, socket, sys, threading
t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
t.bind((\"198.51.100.1\", 0))
t.listen(4)
open(sys.argv[1], \"w\").write(str(t.getsockname()[1]))
payload = bytes((i * 13 + i // 4099) & 255 for i in range(4 << 20))
def serve(c):
    kind = c.recv(1)
    if kind == b\"D\":
        c.sendall(payload)
    else:
        h, n = hashlib.sha256(), 0
        while True:
            piece = c.recv(1 << 16)
            if not piece:
                break
            h.update(piece)
            n += len(piece)
        c.sendall((\"%d %s\" % (n, h.hexdigest())).encode())
    c.close()
while True:
    c, _ = t.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
" $work/port &
  server=$!
  ip tuntap add dev kttap3 mode tap
  ip link set kttap3 up
  KT_BRIDGE_DROP_EVERY=40 KT_BRIDGE_REORDER_EVERY=40 "$bridge" kttap3 > $work/bridge.log 2>&1 &
  pid=$!
  while within_bound && kill -0 $pid $server 2>/dev/null && ! { grep -q ready $work/bridge.log && [ -s $work/port ]; }; do
    sleep 0.1
  done
  grep -q ready $work/bridge.log && [ -s $work/port ] || { echo "the bridge or the server did not start"; cat $work/bridge.log; exit 1; }
  # The namespace of the guest, held until the end; the tap moves there once it exists.
  unshare -n sleep "$(bound_left)" &
  guest=$!
  while within_bound && kill -0 $guest 2>/dev/null && [ "$(readlink /proc/$guest/ns/net)" = "$(readlink /proc/$$/ns/net)" ]; do
    sleep 0.01
  done
  ip link set kttap3 netns $guest
  nsenter -t $guest -n sh -c "ip link set lo up && ip addr add 172.20.51.5/24 dev kttap3 && ip link set kttap3 up && ip route add default via 172.20.51.254"
  set +e
  nsenter -t $guest -n python3 -c "
import hashlib, socket, sys, time
port = int(sys.argv[1])
deadline = time.monotonic() + float(sys.argv[2])  # what is left of the test script bound
def left():
    return max(0.001, deadline - time.monotonic())
payload = bytes((i * 13 + i // 4099) & 255 for i in range(4 << 20))
fail = 0
c = socket.create_connection((\"198.51.100.1\", port), timeout=left())
c.sendall(b\"D\")
got = bytearray()
while True:
    c.settimeout(left())
    piece = c.recv(1 << 16)
    if not piece:
        break
    got += piece
c.close()
print(\"download\", \"ok\" if got == payload else \"%d bytes, differing\" % len(got))
fail |= got != payload
c = socket.create_connection((\"198.51.100.1\", port), timeout=left())
c.sendall(b\"U\" + payload)
c.shutdown(socket.SHUT_WR)
answer = b\"\"
while True:
    c.settimeout(left())
    piece = c.recv(256)
    if not piece:
        break
    answer += piece
expected = \"%d %s\" % (len(payload), hashlib.sha256(payload).hexdigest())
print(\"upload\", \"ok\" if answer.decode() == expected else answer.decode())
fail |= answer.decode() != expected
sys.exit(1 if fail else 0)
" $(cat $work/port) "$(bound_left)"
  code=$?
  kill $pid; wait $pid
  pid=
  grep -E "^(dropped|reordered|resent) " $work/bridge.log
  dropped=$(sed -n "s/^dropped \([0-9]*\)$/\1/p" $work/bridge.log)
  reordered=$(sed -n "s/^reordered \([0-9]*\)$/\1/p" $work/bridge.log)
  resent=$(sed -n "s/^resent \([0-9]*\)$/\1/p" $work/bridge.log)
  if [ "${dropped:-0}" -eq 0 ]; then echo "no loss was injected"; code=1; fi
  if [ "${reordered:-0}" -eq 0 ]; then echo "no segment was reordered"; code=1; fi
  if [ "${resent:-x}" != 0 ]; then echo "the guest sent again ${resent:-?} bytes the user-mode network had had"; code=1; fi
  exit $code
' sh "$1" "$(cd "$(dirname "$0")" && pwd)/../tools/script_bound.sh"
