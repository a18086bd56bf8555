#!/bin/bash
# The simulator's debug server as users and peers meet it: where it listens (ss), a raw-socket
# client written apart from the C++ codec, hostile frames, a client killed mid-call, the end
# asked by a client, -R, two simulators side by side. Runs in a network namespace of its own
# when it can (the fixed ports 7000-7063 are then private); ctest also holds a lock on them.
# Arguments: the test simulator, the raw client script.
set -u
if [ -z "${KT_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  exec env KT_NETNS=1 unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/expect.sh"
client="$2"
pids=()
cleanup() { for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

# cpu0's programs: put "hi\n", then count in R0 for ever (the tests set a breakpoint at 12),
# or halt.
python3 - "$tmp/prog.bin" "$tmp/halt.bin" <<'EOF'
import struct, sys
hi = [0x01 | (ord(c) << 8) for c in "hi\n"]
for name, words in ((sys.argv[1], hi + [0x04 | (5 << 8), 0x05 | (12 << 8)]), (sys.argv[2], hi + [0x02])):
    open(name, "wb").write(b"".join(struct.pack("<I", w) for w in words))
EOF

# Starts a simulator in the background; its port from the -p line.
start() {
  log="$tmp/sim$#.$RANDOM.log"
  if [ -n "${limit:-}" ]; then
    (ulimit -n 64 && exec "$prog" -S -p -C ram_file="$tmp/${program:-prog}.bin" "$@") > "$log" 2>&1 &
  else
    "$prog" -S -p -C ram_file="$tmp/${program:-prog}.bin" "$@" > "$log" 2>&1 &
  fi
  pids+=($!)
  pid=$!
  while kill -0 $pid 2>/dev/null && within_bound; do
    port=$(sed -n 's/^ZUMO server listening on port \([0-9]*\).*/\1/p' "$log")
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  port=$(sed -n 's/^ZUMO server listening on port \([0-9]*\).*/\1/p' "$log")
  [ -n "$port" ] && return 0
  echo "FAIL: no port from $prog $*:"; cat "$log"; fail=1; port=0
}
listens() { ss -Hltn "sport = :$1" | awk '{print $4}'; }

start
[ "$port" = 7000 ] || { echo "FAIL: first port $port, want 7000"; fail=1; }
[ "$(listens 7000)" = "127.0.0.1:7000" ] || { echo "FAIL: listens on '$(listens 7000)', want 127.0.0.1:7000"; fail=1; }
first=$pid
python3 "$client" session 7000 "$tmp/prog.bin" || fail=1
python3 "$client" hostile 7000 || fail=1

# A client killed while its call waits for the simulation leaves the server serving others.
python3 "$client" silent 7000 "$(bound_left)" > "$tmp/silent.out" &
silent=$!
while ! grep -q '^asked$' "$tmp/silent.out" && kill -0 "$silent" 2>/dev/null && within_bound; do sleep 0.05; done
grep -q '^asked$' "$tmp/silent.out" || { echo "FAIL: the silent client did not ask its call"; fail=1; }
kill -9 "$silent"
wait "$silent" 2>/dev/null
python3 "$client" ping 7000 || { echo "FAIL: no answer after a client was killed"; fail=1; }

# A second simulator takes the next port.
start
[ "$port" = 7001 ] || { echo "FAIL: second port $port, want 7001"; fail=1; }
second=$pid

# Detaching leaves the simulation; the end flag ends it, with status 0.
python3 "$client" shutdown 7001 0
python3 "$client" ping 7001 && kill -0 "$second" 2>/dev/null || { echo "FAIL: a detach ended the simulation"; fail=1; }
python3 "$client" shutdown 7001 1
while kill -0 "$second" 2>/dev/null && within_bound; do sleep 0.1; done
if kill -0 "$second" 2>/dev/null; then echo "FAIL: the end flag did not end the simulation"; fail=1; fi
wait "$second"; rc=$?
[ "$rc" = 0 ] || { echo "FAIL: simulator ended with $rc after a client's end"; fail=1; }
python3 "$client" shutdown 7000 1
wait "$first"

# Remote listening only when asked for.
start --zumo-allow-remote
[ "$(listens 7000)" = "0.0.0.0:7000" ] || { echo "FAIL: with --zumo-allow-remote listens on '$(listens 7000)'"; fail=1; }
python3 "$client" shutdown 7000 1
wait "$pid"

# -R runs at once, and the run ends when cpu0 halts.
program=halt start -R
wait "$pid"; rc=$?
[ "$rc" = 0 ] || { echo "FAIL: -R run ended with $rc"; fail=1; }
grep -q 'cpu0: hi' "$log" || { echo "FAIL: no output of the -R run:"; cat "$log"; fail=1; }

# At the open-file limit (ulimit -n 64 here): clients that never send a thing make room for the
# next, so a debugger is always served; clients that all sent requests stay, and newcomers hear
# "server full" rather than nothing. A client that reads none of its answers is dropped after a
# few MiB, not 64.
for kind in idle busy; do
  limit=1 start
  python3 "$client" crowd "$port" 100 "$kind" || fail=1
  python3 "$client" shutdown "$port" 1
  wait "$pid"
done
start
python3 "$client" unread "$port" 640 || fail=1
python3 "$client" shutdown "$port" 1
wait "$pid"

# No free port: an error, status 1.
for p in $(seq 7000 7063); do socat TCP-LISTEN:$p,bind=127.0.0.1,reuseaddr - </dev/null >/dev/null 2>&1 & pids+=($!); done
until [ "$(ss -Hltn 'sport >= :7000 and sport <= :7063' | wc -l)" -ge 64 ] || ! within_bound; do sleep 0.1; done
expect 1 'the ZUMO server cannot listen: no free port in 7000-7063' -S -R -C ram_file="$tmp/prog.bin"

exit $fail
