#!/bin/sh
# The simulator runs a program given with -a: "hello" from UART0 on standard output, and the
# program's exit code (0, then 7) as the simulator's.
# Usage: run_on_platform.sh SIMULATOR PROGRAM_DIR
sim=$1
dir=$2
fail=0
for case in "hello 0" "exit7 7"; do
  set -- $case
  out=$("$sim" -a "$dir/$1.elf" -C bp.ku101_uart0.out_file=- 2>&1)
  code=$?
  if ! printf '%s\n' "$out" | grep -qx hello; then
    echo "$1: no 'hello' line in:"; printf '%s\n' "$out"; fail=1
  fi
  if [ "$code" -ne "$2" ]; then
    echo "$1: exit code $code, expected $2"; fail=1
  fi
done
exit $fail
