#!/bin/sh
# An image that boots from flash, as firmware does: its code in flash0, data and a zero-filled
# part in flash1. Both loading roads, the cores' own loader (-a) and the ELF loader component
# (elfloader.elf), put every byte where the image says; the program runs from flash and exits, and
# the checksum of flash1 at its exit (QELCTMODEL_EXIT_DUMP) is the one of objcopy's bytes of the
# data followed by the zeros. Flash takes no ordinary stores as data: they are its commands.
# Usage: flash_image_run_test.sh SIMULATOR PROGRAM_DIR RISCV_GCC
gcc=$3
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"
terminal_options 5960

python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7 + (i >> 8) * 13 + 1) & 0xFF for i in range(0x3000)))' > data.bin
cat > boot.s <<'EOF'
.section .text, "ax"
.globl _start
.option norvc
_start:
    la a1, exit_block
    li a0, 0x18                  # SYS_EXIT
    slli x0, x0, 0x1f
    ebreak
    srai x0, x0, 7
1:  j 1b
.balign 8
exit_block:
    .dword 0x20026, 0            # application exit, code 0
.section .data, "aw"
    .incbin "data.bin"
.section .bss, "aw", @nobits
    .skip 0x1000
EOF
printf 'SECTIONS {\n .text 0x88000000 : { *(.text) }\n .data 0x8C000000 : { *(.data) }\n .bss : { *(.bss) }\n /DISCARD/ : { *(.riscv.attributes) }\n}\n' > boot.ld
"${gcc%gcc}as" -march=rv64i -o boot.o boot.s && "${gcc%gcc}ld" -nostdlib -e _start -T boot.ld -o boot.elf boot.o &&
  "${gcc%gcc}objcopy" -O binary -j .data boot.elf boot.data ||
  { echo "FAIL: boot.elf could not be built"; exit 1; }
# The oracle: the section's bytes as objcopy gives them, then the .bss's zeros.
want=$(python3 - <<'EOF'
data = open("boot.data", "rb").read() + bytes(0x1000)
h = 0xcbf29ce484222325
for b in data:
    h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
print("memory 8c000000 8c003fff %x" % h)
EOF
)

for road in "-a boot.elf" "-C elfloader.elf=boot.elf -C cluster0.core_kind=program -C cluster0.reset_vector=0x88000000"; do
  rm -f dump.txt
  QELCTMODEL_EXIT_DUMP="$work/dump.txt,0x8c000000,0x8c003fff" timeout "$(bound_left)" "$sim" $road $ports > run.log 2>&1
  code=$?
  got=$(grep '^memory' dump.txt 2>/dev/null)
  if [ "$code" -ne 0 ] || [ "$got" != "$want" ]; then
    echo "FAIL: $road: exit code $code (want 0), flash1 '$got' (want '$want'):"; cat run.log; fail=1
  fi
done
exit $fail
