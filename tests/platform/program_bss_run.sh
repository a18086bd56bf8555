#!/bin/sh
# A program image's own zero-filled section, loaded with -a: the cores' loader gives it to the bus
# as a range fill, so a 1 GiB .bss in DRAM (which shows a non-zero pattern until written) reads
# zero to the program and takes no resident memory of its own. The program reads the bytes at the
# start, the middle and the end of its .bss and exits with their sum through semihosting; the run
# may use at most 256 MiB more than the same program with a one-page .bss.
# Usage: program_bss_run.sh SIMULATOR RISCV_GCC
sim=$1
gcc=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY
build() { # NAME BSS_BYTES
  cat > "$work/$1.s" <<ASM
.option norvc
.text
.globl _start
_start:
    la t0, big
    li t1, $2
    lbu a2, 0(t0)
    srli t2, t1, 1
    add t3, t0, t2
    lbu a3, 0(t3)
    add t3, t0, t1
    lbu a4, -1(t3)
    add a2, a2, a3
    add a2, a2, a4
    la a1, block
    sd a2, 8(a1)
    li a0, 0x20
    .balign 16
    slli x0, x0, 0x1f
    ebreak
    srai x0, x0, 7
1:  j 1b
.data
.balign 8
block:
    .quad 0x20026
    .quad 0
.bss
.balign 4096
big:
    .skip $2
ASM
  printf 'SECTIONS {\n . = 0; .text : { *(.text) }\n . = 0x8000; .data : { *(.data) }\n . = 0x10000000; .bss : { *(.bss) }\n}\n' > "$work/$1.ld"
  "${gcc%gcc}as" -march=rv64i -o "$work/$1.o" "$work/$1.s" &&
    "${gcc%gcc}ld" -nostdlib -e _start -T "$work/$1.ld" -o "$work/$1.elf" "$work/$1.o"
}
build small 4096 && build large 0x40000000 || exit 1
fail=0
run() { # NAME
  /usr/bin/time -o "$work/$1.peak" -f %M "$sim" -C bp.terminal_0.start_telnet=0 \
    -C bp.ku101_uart0.out_file=/dev/null -a "$work/$1.elf" > "$work/$1.log" 2>&1
  code=$?
  if [ "$code" -ne 0 ]; then
    echo "$1: exit code $code (the sum of the .bss bytes read, or a failure)"; cat "$work/$1.log"; fail=1
  fi
}
run small
run large
small=$(tail -n 1 "$work/small.peak")
large=$(tail -n 1 "$work/large.peak")
echo "peak resident KiB: one-page .bss $small, 1 GiB .bss $large"
if [ $((large - small)) -gt $((256 * 1024)) ]; then
  echo "the 1 GiB .bss took $(( (large - small) / 1024 )) MiB of resident memory"; fail=1
fi
exit $fail
