#!/bin/sh
# Code a program writes and runs, which the emulator library gave up on with the whole simulator:
# - rewritten_code: a JIT's functions rewritten 400,000 times, each after fence.i (the library's
#   buffer of host code fills after some 365,000 rounds);
# - written_code: 64 MiB of code written and run once (the buffer fills over a few times);
# - wild_pointer: words of reserved opcodes written at random over a function and run under a
#   trap handler, 2,000 rounds (each one an instruction the library refuses, before a fence.i).
# Each ends with exit code 0 and its last line written, and where qemu-system-riscv64 is installed,
# with the output the same programs built for its virt board print.
# Usage: wild_code_run_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"

terminal_options 0
# run NAME LAST_LINE_PATTERN
run() {
  timeout "$(bound_left)" "$sim" -a "$dir/$1.elf" $ports -C bp.ku101_uart0.out_file="$work/$1.raw" > "$1.log" 2>&1
  code=$?
  tr -d '\r' < "$1.raw" > "$1.txt" 2>/dev/null
  if [ "$code" -ne 0 ] || ! tail -n 1 "$1.txt" | grep -Eqx "$2"; then
    echo "$1: exit $code, output:"; tail -5 "$1.txt"; tail -5 "$1.log"; fail=1
  fi
  if command -v qemu-system-riscv64 > /dev/null 2>&1; then
    timeout "$(bound_left)" qemu-system-riscv64 -M virt -m 512M -bios none -display none -serial null -monitor none \
      -semihosting-config enable=on,target=native -kernel "$dir/${1}_virt.elf" 2>&1 |
      grep -v 'qemu-system-riscv64: warning' | tr -d '\r' > "qemu_$1.txt"
    if ! cmp -s "$1.txt" "qemu_$1.txt"; then
      echo "$1: the platform's output against QEMU's:"; diff "$1.txt" "qemu_$1.txt" | head -10; fail=1
    fi
  fi
}

run rewritten_code 'done wrong 0 counter 400000'
run written_code 'ran 16777216 instructions of written code'
run wild_pointer 'done traps [0-9]+'
exit $fail
