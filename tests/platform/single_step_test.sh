#!/bin/bash
# A program core single stepped by a client of the simulator's debug server, as a debugger does:
# the simulator runs hello.elf with -S, the client stops core 0 at main, steps it, checking every
# pc against the image's disassembly and the instruction count, then lets it run; the program
# then prints "hello" through UART0 and ends with exit code 0. Runs in a network namespace of its
# own when it can; ctest also holds a lock on the ports 7000-7063.
# Usage: single_step_test.sh SIMULATOR PROGRAM_DIR
set -u
if [ -z "${KT_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  exec env KT_NETNS=1 unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
sim="$1"
dir="$2"
here="$(cd "$(dirname "$0")" && pwd)"
tmp=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

timeout 300 "$sim" -S -p -a "$dir/hello.elf" -C bp.ku101_uart0.out_file=- > "$tmp/sim.log" 2>&1 &
pid=$!
port=
for _ in $(seq 300); do
  port=$(sed -n 's/^ZUMO server listening on port \([0-9]*\).*/\1/p' "$tmp/sim.log")
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then echo "FAIL: no port from the simulator:"; cat "$tmp/sim.log"; exit 1; fi

fail=0
python3 "$here/single_step_client.py" "$port" "$dir/hello.elf" 60 || fail=1
wait "$pid"
code=$?
pid=
grep -qx hello "$tmp/sim.log" || { echo "FAIL: no 'hello' line from UART0"; fail=1; }
[ "$code" = 0 ] || { echo "FAIL: the simulator ended with $code, want the program's 0"; fail=1; }
if grep -Eq 'AddressSanitizer|runtime error:|LeakSanitizer' "$tmp/sim.log"; then
  echo "FAIL: sanitizer report"; fail=1
fi
[ "$fail" = 0 ] || { echo "simulator output:"; cat "$tmp/sim.log"; }
exit "$fail"
