#!/bin/bash
# A debugger's single steps over the debug server, made by CLIENT on core 0 of a run of PROGRAM
# (interrupt_step_client.py, breakpoint_step_client.py); the program then ends with EXIT_CODE.
# Usage: step_stops_test.sh SIMULATOR PROGRAM_DIR PROGRAM EXIT_CODE CLIENT [CLIENT ARGUMENTS...]
set -u
. "$(dirname "$0")/server_run.sh"
program="$dir/$3"
want="$4"
client="$5"
shift 5

start_simulator -a "$program"

fail=0
python3 "$here/$client" "$port" "$program" "$@" || fail=1
wait "$pid"
code=$?
pid=
[ "$code" = "$want" ] || { echo "FAIL: the simulator ended with $code, want the program's $want"; fail=1; }
if grep -Eq 'AddressSanitizer|runtime error:|LeakSanitizer' "$tmp/sim.log"; then
  echo "FAIL: sanitizer report"; fail=1
fi
[ "$fail" = 0 ] || { echo "simulator output:"; cat "$tmp/sim.log"; }
exit "$fail"
