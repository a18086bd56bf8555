#!/bin/sh
# The first run as ./run.sh without arguments does it: the bundled program prints through UART0,
# computes on the core, ends the run with exit code 0 through semihosting, and the last line
# says how to run one's own image. Without the program, a clear error and exit code 1.
# Usage: first_run_test.sh SOURCE_DIR SIMULATOR PROGRAM
root=$1
sim=$2
program=$3
fail=0
out=$("$root/scripts/first_run.sh" "$sim" "$program" 2>&1)
code=$?
[ "$code" -eq 0 ] || { echo "exit code $code, expected 0"; fail=1; }
for line in '^Hello from RISC-V core 0 of the platform, printing through UART0\.$' \
            '^fib\(50\) = 12586269025, computed by the core in [0-9]+ instructions\.$' \
            '^The program ends the run through semihosting, exit code 0\.$'; do
  printf '%s\n' "$out" | grep -Eq "$line" || { echo "no line matching $line"; fail=1; }
done
last=$(printf '%s\n' "$out" | tail -n 1)
[ "$last" = "To run your own image: ./run.sh -a IMAGE.elf -C bp.ku101_uart0.out_file=-" ] ||
  { echo "last line: $last"; fail=1; }

missing=$("$root/scripts/first_run.sh" "$sim" "$program.missing" 2>&1)
code=$?
[ "$code" -eq 1 ] || { echo "missing program: exit code $code, expected 1"; fail=1; }
printf '%s\n' "$missing" | grep -q "was not built" || { echo "missing program: $missing"; fail=1; }

[ "$fail" -eq 0 ] || { echo "--- output"; printf '%s\n' "$out"; }
exit $fail
