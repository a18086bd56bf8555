#!/bin/sh
# Store-heavy code built to be debugged, on the platform's cores (where the core's interpreter
# runs the stretches that store often) and on QEMU's virt board counting instructions exactly:
# the same primes, sorted checksum and instruction and cycle counts of a loop of stores between
# two counter reads, and exit code 0. Skipped (77) without qemu-system-riscv64.
# Usage: program_store_run_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
sim=$1
dir=$2
command -v qemu-system-riscv64 > /dev/null 2>&1 || { echo "qemu-system-riscv64 missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY
timeout "$(bound_left)" "$sim" -a "$dir/store_heavy.elf" -C bp.terminal_0.start_telnet=0 -C bp.vis.disable_visualisation=1 \
  -C bp.ku101_uart0.out_file="$work/platform.out" > "$work/platform.log" 2>&1
code=$?
timeout "$(bound_left)" qemu-system-riscv64 -M virt -bios none -kernel "$dir/store_heavy_virt.elf" -display none -serial null \
  -monitor none -semihosting-config enable=on,target=native -icount shift=0 > "$work/qemu.out" 2>&1
qemu=$?
fail=0
if [ "$code" -ne 0 ] || [ "$qemu" -ne 0 ] || ! cmp -s "$work/platform.out" "$work/qemu.out"; then
  echo "platform (exit $code):"; cat "$work/platform.out" "$work/platform.log"
  echo "QEMU (exit $qemu):"; cat "$work/qemu.out"
  fail=1
fi
# The loop's three instructions a round are all counted.
instret=$(sed -n 's/^stores 100000 instret \([0-9]*\) cycle [0-9]*$/\1/p' "$work/platform.out")
if [ -z "$instret" ] || [ "$instret" -lt 300000 ] || [ "$instret" -gt 300100 ]; then
  echo "instret '$instret' for 100000 rounds of three instructions"; fail=1
fi
exit $fail
