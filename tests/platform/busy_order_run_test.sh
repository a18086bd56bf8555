#!/bin/sh
# Two and four busy cores (busy_order.c): the order in which their slices run, each note's mtime
# and each core's instruction count are those recorded in busy_order$cores.expected, and a second
# run prints the same. Any change to how the cores take turns shows here. Cores due at the same
# instant run the lower first. A third run has no slice run ahead of the simulation's time
# (slice_to_next_event off): it prints the same again.
# Usage: busy_order_run_test.sh SIMULATOR PROGRAM_DIR EXPECTED_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"
expected=$3

terminal_options 5970
for cores in 2 4; do
  for run in 1 2 3; do
    ahead=true
    [ "$run" -eq 3 ] && ahead=false
    # shellcheck disable=SC2086
    timeout "$(bound_left)" "$sim" -a "$dir/busy_order$cores.elf" -C cluster0.NUM_CORES=$cores \
      -C cluster0.slice_to_next_event=$ahead -C bp.ku101_uart0.out_file=- $ports \
      > "run$cores.$run.log" 2>&1
    code=$?
    grep '^core ' "run$cores.$run.log" > "order$cores.$run.txt"
    if [ "$code" -ne 0 ] || ! cmp -s "order$cores.$run.txt" "$expected/busy_order$cores.expected"; then
      echo "$cores cores, run $run: exit $code, against the recorded order:"
      diff "$expected/busy_order$cores.expected" "order$cores.$run.txt" | head -20
      tail -5 "run$cores.$run.log"
      fail=1
    fi
  done
done
exit $fail
