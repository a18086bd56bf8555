#!/bin/sh
# A UART output file that cannot take what the program prints (a full disk, here /dev/full):
# the failed write is reported once, as an error that gives exit code 1, buffered or not.
# Usage: uart_output_failure_test.sh SIMULATOR PROGRAM_FOLDER
sim=$1 dir=$2
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY

for unbuffered in 0 1; do
  "$sim" -a "$dir/hello.elf" -C bp.ku101_uart0.out_file=/dev/full \
    -C bp.ku101_uart0.unbuffered_output=$unbuffered -C bp.vis.disable_visualisation=1 \
    -C bp.terminal_0.start_port=5790 -C bp.terminal_1.start_port=5790 -C bp.terminal_2.start_port=5790 \
    -C bp.terminal_3.start_port=5790 > "$work/run.log" 2>&1
  code=$?
  reports=$(grep -c 'ku101_uart0: writing output file </dev/full> failed: No space left on device' "$work/run.log")
  if [ "$code" -ne 1 ] || [ "$reports" -ne 1 ]; then
    echo "FAIL: unbuffered_output=$unbuffered: exit code $code (want 1), $reports reports (want 1)"
    cat "$work/run.log"
    fail=1
  fi
done
exit $fail
