#!/bin/sh
# The semihosting calls a C library makes for time, errors and memory, and the control registers
# a bare-metal runtime reads (semihost_calls.c): every check holds on the platform; mtime ticks at
# 100 MHz by the board's 24 MHz counter; two runs print the same values (the calls answer from the
# simulation's own time); SYS_HEAPINFO answers the cluster's cpu0.semihosting-heap_base,
# -heap_limit, -stack_base and -stack_limit; menvcfg, tselect and tdata1 are illegal
# instructions, the registers served are not. Where
# qemu-system-riscv64 is installed, the same source built for its virt board gives the same
# verdicts, but for clock(): there it counts SYS_ELAPSED's nanoseconds against picolibc's
# CLOCKS_PER_SEC of a million.
# Usage: semihosting_calls_run_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"

terminal_options 5900
heap="-C cluster0.cpu0.semihosting-heap_base=0x100000 -C cluster0.cpu0.semihosting-heap_limit=0x200000
  -C cluster0.cpu0.semihosting-stack_base=0x300000 -C cluster0.cpu0.semihosting-stack_limit=0x280000"
for n in 1 2; do
  # shellcheck disable=SC2086
  timeout "$(bound_left)" "$sim" -a "$dir/semihost_calls.elf" $ports $heap > "run$n.log" 2>&1
  code=$?
  [ "$code" -eq 0 ] || { echo "run $n: exit $code:"; cat "run$n.log"; fail=1; }
  grep -E ': (yes|no|illegal|served)$|^(heap|tickfreq|elapsed|mtime) ' "run$n.log" > "run$n.txt"
done
if ! cmp -s run1.txt run2.txt; then
  echo "two runs differ:"; cat run1.txt run2.txt; fail=1
fi
if grep -q ': no$' run1.txt; then
  echo "checks that do not hold:"; grep ': no$' run1.txt; fail=1
fi
cat > expected.txt <<'LINES'
mtime ticks at 100 MHz by the board's 24 MHz counter
heap 0x100000 0x200000 stack 0x300000 0x280000
tickfreq 1000000
csr menvcfg: illegal
csr tselect: illegal
csr tdata1: illegal
csr mcountinhibit: served
csr mconfigptr: served
csr time: served
LINES
grep -E '^(mtime|heap|tickfreq|csr) ' run1.txt > got.txt
if ! cmp -s got.txt expected.txt; then
  echo "the platform's values against those expected:"; cat got.txt expected.txt; fail=1
fi
# The parameters' defaults.
# shellcheck disable=SC2086
timeout "$(bound_left)" "$sim" -a "$dir/semihost_calls.elf" $ports > defaults.log 2>&1
grep -qx 'heap 0x0 0xff000000 stack 0xffff0000 0xff000000' defaults.log ||
  { echo "SYS_HEAPINFO with the parameters' defaults:"; cat defaults.log; fail=1; }

if command -v qemu-system-riscv64 > /dev/null 2>&1; then
  timeout "$(bound_left)" qemu-system-riscv64 -M virt -bios none -display none -serial null -monitor none \
    -semihosting-config enable=on,target=native -kernel "$dir/semihost_calls_virt.elf" > qemu.log 2>&1
  grep -E ': (yes|no)$' qemu.log | grep -v '^clock()' > qemu.txt
  grep -E ': (yes|no)$' run1.txt | grep -v '^clock()' > platform.txt
  if ! cmp -s qemu.txt platform.txt; then
    echo "QEMU's verdicts against the platform's:"; cat qemu.log platform.txt; fail=1
  fi
fi
exit $fail
