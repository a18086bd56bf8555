#!/bin/bash
# A debugger single steps core 0 of the simulator through a loop while a timer interrupt falls
# due (interrupt_step_client.py); the program then ends with the number of interrupts it took, 1.
# Usage: interrupt_step_test.sh SIMULATOR PROGRAM_DIR
set -u
. "$(dirname "$0")/server_run.sh"

start_simulator -a "$dir/step_interrupt.elf"

fail=0
python3 "$here/interrupt_step_client.py" "$port" "$dir/step_interrupt.elf" 5000 || fail=1
wait "$pid"
code=$?
pid=
[ "$code" = 1 ] || { echo "FAIL: the simulator ended with $code, want the program's 1"; fail=1; }
if grep -Eq 'AddressSanitizer|runtime error:|LeakSanitizer' "$tmp/sim.log"; then
  echo "FAIL: sanitizer report"; fail=1
fi
[ "$fail" = 0 ] || { echo "simulator output:"; cat "$tmp/sim.log"; }
exit "$fail"
