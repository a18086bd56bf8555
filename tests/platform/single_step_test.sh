#!/bin/bash
# A program core single stepped by a client of the simulator's debug server, as a debugger does:
# the simulator runs hello.elf with -S, the client stops core 0 at main, steps it, checking every
# pc against the image's disassembly and the instruction count, then lets it run; the program
# then prints "hello" through UART0 and ends with exit code 0.
# Usage: single_step_test.sh SIMULATOR PROGRAM_DIR
set -u
. "$(dirname "$0")/server_run.sh"

start_simulator -a "$dir/hello.elf" -C bp.ku101_uart0.out_file=-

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
