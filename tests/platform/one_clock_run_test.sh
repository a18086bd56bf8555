#!/bin/sh
# Two and four harts on one mtime (one_clock.c): each hart starts at or after the reading hart 0
# made just before starting it, and hart 0 wakes where the comparison value hart 1 wrote for it
# falls due. Where qemu-system-riscv64 is installed, the same source built for its virt board
# (whose CLINT has the same layout) prints the same verdicts with -smp 2 and 4.
# Usage: one_clock_run_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"

terminal_options 5880
for harts in 2 4; do
  # shellcheck disable=SC2086
  timeout "$(bound_left)" "$sim" -a "$dir/one_clock$harts.elf" -C cluster0.NUM_CORES=$harts $ports \
    > "run$harts.log" 2>&1
  code=$?
  grep -E '^(harts|hart [0-9])' "run$harts.log" > "platform$harts.txt"
  { echo "harts $harts"
    c=1; while [ $c -lt $harts ]; do echo "hart $c starts on hart 0's clock: yes"; c=$((c + 1)); done
    echo "hart 0 wakes at the comparison value hart 1 set: yes"; } > "expected$harts.txt"
  if [ "$code" -ne 0 ] || ! cmp -s "platform$harts.txt" "expected$harts.txt"; then
    echo "$harts harts: exit $code, output:"; cat "run$harts.log"; fail=1
  fi
  if command -v qemu-system-riscv64 > /dev/null 2>&1; then
    timeout "$(bound_left)" qemu-system-riscv64 -M virt -smp $harts -bios none -display none -serial null \
      -monitor none -semihosting-config enable=on,target=native -kernel "$dir/one_clock${harts}_virt.elf" \
      > "qemu$harts.log" 2>&1
    grep -E '^(harts|hart [0-9])' "qemu$harts.log" > "qemu$harts.txt"
    if ! cmp -s "qemu$harts.txt" "platform$harts.txt"; then
      echo "$harts harts: QEMU's verdicts against the platform's:"; cat "qemu$harts.log" "platform$harts.txt"; fail=1
    fi
  fi
done
exit $fail
