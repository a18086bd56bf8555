#!/bin/sh
# Programs as users write them, on the platform's cores:
# - big_bss: a 64 MiB .bss cleared by the C library's start-up, then one store into each of its
#   pages and every one read back: the run reaches main and ends with exit 0 and the right sum
#   (memory touched for the first time is mapped by large blocks, not a page at a time);
# - device_shapes: every load and store form a compiler emits, made to the colour LCD's palette
#   from code the block-counting emulator runs, each reaching the device and going on.
# Usage: program_memory_run_test.sh SIMULATOR PROGRAM_DIR
sim=$1
dir=$2
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY
run() { # NAME
  "$sim" -a "$dir/$1.elf" -C bp.terminal_0.start_telnet=0 -C bp.vis.disable_visualisation=1 \
    -C bp.ku101_uart0.out_file="$work/$1.uart" > "$work/$1.log" 2>&1
}
run big_bss
code=$?
if [ "$code" -ne 0 ] || ! grep -qx 'pages 16384 sum 2088960' "$work/big_bss.uart"; then
  echo "big_bss: exit code $code, UART output:"; cat "$work/big_bss.uart" "$work/big_bss.log"; fail=1
fi
run device_shapes
code=$?
if [ "$code" -ne 0 ] || ! grep -qx 'shapes 26/26' "$work/device_shapes.uart"; then
  echo "device_shapes: exit code $code, UART output:"; cat "$work/device_shapes.uart" "$work/device_shapes.log"
  fail=1
fi
exit $fail
