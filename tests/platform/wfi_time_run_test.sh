#!/bin/sh
# mtime over waits in wfi (wfi_time.c): a device that wakes the core between two of its cycles
# leaves mtime at the simulated time (2000 wakes by the dual timer drift by no more than two
# cycles from the system counter), the core's timer wakes it where mtime reaches the comparison
# value, and comparison values 2^60 cycles ahead and more (never reached) leave the wait to the
# device that ends it. Each line of the program's output is checked, then its exit code.
# Usage: wfi_time_run_test.sh SIMULATOR PROGRAM_DIR
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
. "$(dirname "$0")/../tools/script_bound.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
timeout "$(bound_left)" "$1" -a "$2/wfi_time.elf" -C bp.ku101_uart0.out_file="$tmp/uart.txt" \
  -C bp.terminal_0.start_telnet=0 -C bp.vis.disable_visualisation=1 -C cluster0.NUM_CORES=1 > "$tmp/log.txt" 2>&1
status=$?
cat > "$tmp/expected.txt" <<'TEXT'
compare reached on time
far compare 0: woken by the device
far compare 1: woken by the device
far compare 2: woken by the device
far compare 3: woken by the device
TEXT
fail=0
drift=$(sed -n 's/^drift over 2000 wakes: \(-\{0,1\}[0-9]*\) cycles$/\1/p' "$tmp/uart.txt")
if [ -z "$drift" ] || [ "$drift" -gt 2 ]; then
  echo "FAIL: mtime drifted from the simulated time: '${drift}' cycles"; fail=1
fi
if ! sed 1d "$tmp/uart.txt" | diff "$tmp/expected.txt" - ; then
  echo "FAIL: the lines after the drift differ"; fail=1
fi
if [ "$status" -ne 0 ]; then
  echo "FAIL: exit status $status"; fail=1
fi
if [ "$fail" -ne 0 ]; then
  cat "$tmp/uart.txt" "$tmp/log.txt"
  exit 1
fi
echo "mtime over waits checked"
