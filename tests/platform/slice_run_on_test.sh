#!/bin/sh
# The simulator runs the timer-interrupt programs and a computation interrupted by the machine
# timer with slices that run on to the next event and with slices of one quantum each: UART0's
# output (the instruction counts and times the programs print) and the registers and memory at
# the exit are the same byte for byte, but for the host's time and speed in the UART's "time:"
# lines.
# Usage: slice_run_on_test.sh SIMULATOR PROGRAM_DIR
sim=$1
dir=$2
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for program in timer late_timer timing run_on compute; do
  for runon in 0 1; do
    QELCTMODEL_EXIT_DUMP="$work/$program.$runon.dump,0,0xfffff" \
      "$sim" -a "$dir/$program.elf" -C bp.ku101_uart0.out_file="$work/$program.$runon.uart" \
      -C bp.terminal_0.start_telnet=0 -C cluster0.slice_to_next_event=$runon > "$work/$program.$runon.log" 2>&1
    echo "$?" > "$work/$program.$runon.code"
  done
  if ! cmp -s "$work/$program.0.code" "$work/$program.1.code"; then
    echo "$program: exit codes $(cat "$work/$program.0.code") with quantum slices, $(cat "$work/$program.1.code") running on"
    cat "$work/$program.0.log" "$work/$program.1.log"; fail=1
  fi
  for runon in 0 1; do
    sed -E 's/elapsed time [0-9.]+ s \([0-9.]+ min,/elapsed time (host),/; s/MIPS= *[0-9.]+/MIPS=(host)/' \
      "$work/$program.$runon.uart" > "$work/$program.$runon.seen" 2>/dev/null
  done
  if [ ! -s "$work/$program.0.seen" ] || ! cmp -s "$work/$program.0.seen" "$work/$program.1.seen"; then
    echo "$program: UART output differs between the slicings:"
    diff "$work/$program.0.seen" "$work/$program.1.seen"; fail=1
  fi
  if ! grep -q '^memory 0 fffff ' "$work/$program.0.dump" 2>/dev/null ||
     ! cmp -s "$work/$program.0.dump" "$work/$program.1.dump"; then
    echo "$program: registers or memory at the exit differ between the slicings:"
    diff "$work/$program.0.dump" "$work/$program.1.dump"; fail=1
  fi
done
# The computation took its timer interrupts in the middle of its rounds; the loop's count is
# the UART's.
if ! grep -q '^traps [1-9]' "$work/run_on.1.uart"; then
  echo "run_on: no interrupts taken:"; cat "$work/run_on.1.uart"; fail=1
fi
if ! grep -q 'time:loop: elapsed time (host), instrs= *[1-9][0-9]*, MIPS=(host), numCores=4)' "$work/timing.1.seen"; then
  echo "timing: no instruction count for the loop:"; cat "$work/timing.1.uart"; fail=1
fi
exit $fail
