#!/bin/sh
# A guest's semihosting SYS_WRITE of 2^32 bytes: served in pieces, one from 16 MiB before the end
# of DRAM ends where DRAM ends (the call reports the bytes not written) instead of holding the
# simulation for minutes reading what lies beyond; a SYS_WRITE0 of a string without an end stops
# at its bound; during a SYS_WRITE from the start of DRAM the first termination signal ends the
# run through its normal end (exit code 143); a timer interrupt between the pieces whose handler
# writes through the same call leaves both writes whole, each once.
# Usage: semihosting_long_call_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"
terminal_options 5960

timeout "$(bound_left)" "$sim" -a "$dir/long_write_end.elf" $ports > whole.out 2> whole.log
code=$?
# 16 MiB of DRAM, and the run's own last lines.
size=$(wc -c < whole.out)
if [ "$code" -ne 0 ] || ! grep -q '^writing$' whole.log || [ "$size" -lt 16777216 ] || [ "$size" -gt 16781312 ]; then
  echo "FAIL: the whole call: exit code $code (want 0: the call ends where DRAM ends), $size bytes out:"
  cat whole.log; fail=1
fi

# A SYS_WRITE0 of memory that never held a zero: printed up to its bound (16 MiB), then said so.
timeout "$(bound_left)" "$sim" -a "$dir/long_string.elf" $ports > string.out 2> string.log
code=$?
size=$(wc -c < string.out)
if [ "$code" -ne 0 ] || ! grep -q 'has no end within 16777216 bytes: printed that far' string.log ||
   [ "$size" -lt 16777216 ] || [ "$size" -gt 16781312 ]; then
  echo "FAIL: the string without an end: exit code $code, $size bytes out:"; cat string.log; fail=1
fi

# The interrupted call: 512 MiB and 17 bytes once (and the run's own lines), the handler's line once.
{ timeout "$(bound_left)" "$sim" -a "$dir/long_write_interrupted.elf" $ports 2> nested.log; echo $? > nested.code; } |
  wc -c > nested.size
code=$(cat nested.code)
size=$(cat nested.size)
if [ "$code" -ne 0 ] || [ "$(grep -c '^tick$' nested.log)" -ne 1 ] || [ "$size" -lt 536870929 ] ||
   [ "$size" -gt 536875025 ]; then
  echo "FAIL: the call interrupted by a handler that writes: exit code $code, $size bytes out (want 536870929"
  echo "and the run's lines):"
  cat nested.log; fail=1
fi

# The bytes go to standard output; what the run says there, through a filter that keeps its lines.
mkfifo out
grep -a 'Simulation stopped by user' < out > stopped.txt &
# timeout passes the signal on; at the script's bound it kills a run that does not obey.
timeout -s KILL "$(bound_left)" "$sim" -a "$dir/long_write.elf" $ports > out 2> signal.log &
pid=$!
while ! grep -q '^writing$' signal.log && kill -0 $pid 2>/dev/null && within_bound; do
  sleep 0.1
done
kill -TERM $pid
wait $pid
code=$?
wait
if [ "$code" -ne 143 ] || ! grep -q 'Simulation stopped by user' stopped.txt; then
  echo "FAIL: SIGTERM during the call: exit code $code (want 143 through the run's normal end):"
  cat signal.log stopped.txt; fail=1
fi
exit $fail
