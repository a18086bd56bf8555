#!/bin/bash
# A debugger single steps core 0 of the simulator through a loop that holds a breakpoint, then runs
# it from there (breakpoint_step_client.py); the program then ends with its three ticks.
# Usage: breakpoint_step_test.sh SIMULATOR PROGRAM_DIR
set -u
. "$(dirname "$0")/server_run.sh"

start_simulator -a "$dir/debug.elf"

fail=0
python3 "$here/breakpoint_step_client.py" "$port" "$dir/debug.elf" || fail=1
wait "$pid"
code=$?
pid=
[ "$code" = 3 ] || { echo "FAIL: the simulator ended with $code, want the program's 3"; fail=1; }
if grep -Eq 'AddressSanitizer|runtime error:|LeakSanitizer' "$tmp/sim.log"; then
  echo "FAIL: sanitizer report"; fail=1
fi
[ "$fail" = 0 ] || { echo "simulator output:"; cat "$tmp/sim.log"; }
exit "$fail"
