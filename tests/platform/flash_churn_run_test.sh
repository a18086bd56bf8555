#!/bin/sh
# flash1 programmed and erased by core 0 while three other cores read it and core 0 and core 1
# run code that core 0 keeps rewriting in it (flash_churn.c): every word read in read-array state
# is what the program's model says, and every call of the function runs the one just programmed,
# also straight after the command sequence, from a page the core had polled as a device. With
# whole quanta and short slices, the status logic on every read, and the interconnect's cache
# state modelled.
# Usage: flash_churn_run_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"
terminal_options 0
# run NAME OPTIONS...
run() {
  name="$1"
  shift
  # A few seconds a run; a stale page makes the program poll or restart for ever.
  limit=$(bound_left)
  [ "$limit" -gt 120 ] && limit=120
  # shellcheck disable=SC2086
  timeout "$limit" "$sim" -a "$dir/flash_churn.elf" -C bp.ku101_uart0.out_file=- $ports "$@" > out.txt 2>&1
  status=$?
  if [ "$status" -ne 0 ] || ! grep -q '^code calls 51 faults 0$' out.txt || ! grep -q '^faults 0$' out.txt; then
    head -20 out.txt
    echo "FAIL: $name: exit status $status"
    fail=1
  fi
}
run "quanta"
run "short slices" -C cluster0.slice_instructions=101
run "status logic" -C bp.flash1.enable_read_status_logic=1 -C cluster0.slice_instructions=997
run "cache state" -C cache_state_modelled=1 -C cluster0.slice_instructions=997
[ "$fail" -eq 0 ] && echo "flash churn checked"
exit $fail
