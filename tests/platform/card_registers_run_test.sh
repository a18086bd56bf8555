#!/bin/bash
# The card's, the system registers' and the system controller's registers through the
# simulator's debug server, as a debugger sees them: the simulator runs mmc.elf with -S; before
# the program starts, a client reads the registers, writes some (a CID word among them) and lets
# core 0 run. The program prints the identification the card sends, which must carry the word the
# debugger wrote, and ends the run through the board's shutdown with exit code 0. Runs in a
# network namespace of its own when it can; ctest also holds a lock on the ports 7000-7063.
# Usage: card_registers_run_test.sh SIMULATOR PROGRAM_DIR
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
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1

truncate -s 1M "$tmp/sd.img"
timeout 300 "$sim" -S -p -a "$dir/mmc.elf" -C bp.mmc.p_mmc_file="$tmp/sd.img" -C bp.vx_sysregs.exit_on_shutdown=1 \
  -C bp.ku101_uart0.out_file="$tmp/uart.txt" > "$tmp/sim.log" 2>&1 &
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
python3 "$here/card_registers_client.py" "$port" || fail=1
wait "$pid"
code=$?
pid=
grep -qx "cid 02000051 454c6d6d 6301ca4d 12345678" "$tmp/uart.txt" ||
  { echo "FAIL: the card did not send the CID word the debugger wrote:"; head -3 "$tmp/uart.txt"; fail=1; }
grep -qx "sys_id 00201100 mci 1" "$tmp/uart.txt" || { echo "FAIL: no system register line"; fail=1; }
[ "$code" = 0 ] || { echo "FAIL: the simulator ended with $code, want 0 from the board's shutdown"; fail=1; }
if grep -Eq 'AddressSanitizer|runtime error:|LeakSanitizer' "$tmp/sim.log"; then
  echo "FAIL: sanitizer report"; fail=1
fi
[ "$fail" = 0 ] || { echo "simulator output:"; tail -20 "$tmp/sim.log"; }
exit "$fail"
