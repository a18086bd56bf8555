#!/bin/bash
# A system reset from a debugger, in the middle of a run, starts the program over on a board as a
# fresh run finds it: reset_probe.elf prints the state of its data, UART0, a dual timer, the
# distributor and its core at its start, leaves them busy (one interrupt claimed and left active)
# and stops at a breakpoint, where the client resets the system, three times; then the program
# runs to its end. UART0's output file is opened afresh at each reset, so at the end it must hold
# what a fresh run of the image writes, byte for byte, and the exit codes must agree.
# Usage: debugger_reset_test.sh SIMULATOR PROGRAM_DIR
set -u
. "$(dirname "$0")/server_run.sh"
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
image="$dir/reset_probe.elf"
fail=0

"$sim" -a "$image" -C bp.terminal_0.start_telnet=0 -C bp.ku101_uart0.out_file="$tmp/fresh.txt" \
  > "$tmp/fresh.log" 2>&1
fresh=$?

start_simulator -a "$image" -C bp.terminal_0.start_telnet=0 -C bp.ku101_uart0.out_file="$tmp/reset.txt"
python3 "$here/debugger_reset_client.py" "$port" "$image" 3 || fail=1
wait "$pid"
code=$?
pid=

[ "$fresh" = 0 ] || { echo "FAIL: the fresh run ended with $fresh"; cat "$tmp/fresh.log"; fail=1; }
[ "$code" = "$fresh" ] || { echo "FAIL: the reset run ended with $code, the fresh run with $fresh"; fail=1; }
grep -q '^after the marker$' "$tmp/fresh.txt" || { echo "FAIL: the fresh run did not end:"; cat "$tmp/fresh.txt"; fail=1; }
if ! cmp -s "$tmp/fresh.txt" "$tmp/reset.txt"; then
  echo "FAIL: after the resets UART0 wrote other text than a fresh run (< fresh, > after three resets):"
  diff "$tmp/fresh.txt" "$tmp/reset.txt"; fail=1
fi
if grep -Eq 'AddressSanitizer|runtime error:|LeakSanitizer' "$tmp/sim.log" "$tmp/fresh.log"; then
  echo "FAIL: sanitizer report"; fail=1
fi
[ "$fail" = 0 ] || { echo "simulator output:"; cat "$tmp/sim.log"; }
exit "$fail"
