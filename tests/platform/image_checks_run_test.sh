#!/bin/sh
# Images that would load silently and then run wrong are refused on both roads, the cores' own
# loader (-a) and the ELF loader component (elfloader.elf), with exit code 1 and a message naming
# the file: two loadable segments that share memory, e_phnum 0xFFFF with no count in section 0
# (readelf refuses that file too), a .bss that runs past the end of DRAM into the devices behind
# it. A gzip image runs on both roads as the plain image does. The cores' loader also refuses a
# big-endian image, and names the address where a segment over nothing could not be written.
# Usage: image_checks_run_test.sh SIMULATOR PROGRAM_DIR RISCV_GCC
gcc=$3
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"
terminal_options 5950

# The program cores' images, changed in their program headers only.
cp "$dir/hello.elf" hello.elf
python3 - <<'EOF'
import struct
data = bytearray(open("hello.elf", "rb").read())
phoff, = struct.unpack_from("<Q", data, 0x20)
phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
loads = [phoff + i * phentsize for i in range(phnum) if struct.unpack_from("<I", data, phoff + i * phentsize)[0] == 1]
assert len(loads) >= 2, "hello.elf has fewer than two loadable segments"
# The second loadable segment moved onto the middle of the first.
first_vaddr, first_paddr = struct.unpack_from("<QQ", data, loads[0] + 0x10)
first_memsz, = struct.unpack_from("<Q", data, loads[0] + 0x28)
overlap = bytearray(data)
struct.pack_into("<QQ", overlap, loads[1] + 0x10, first_vaddr + first_memsz // 2, first_paddr + first_memsz // 2)
open("overlap.elf", "wb").write(overlap)
# e_phnum 0xFFFF: the count would be section 0's sh_info, which is 0.
escape = bytearray(data)
struct.pack_into("<H", escape, 0x38, 0xFFFF)
open("phnum.elf", "wb").write(escape)
EOF
if readelf -lW phnum.elf > readelf.out 2>&1 && ! grep -qi 'error\|warning' readelf.out; then
  echo "FAIL: readelf takes phnum.elf without a word (the oracle):"; cat readelf.out; fail=1
fi

# A .bss that starts in DRAM (the cores' 0 to 2 GiB) and runs 64 MiB past its end.
cat > past.s <<'EOF'
.text
.globl _start
_start:
1:  j 1b
.bss
big:
    .skip 0x10000000
EOF
printf 'SECTIONS {\n . = 0; .text : { *(.text) }\n . = 0x74000000; .bss : { *(.bss) }\n}\n' > past.ld
"${gcc%gcc}as" -march=rv64i -o past.o past.s && "${gcc%gcc}ld" -nostdlib -e _start -T past.ld -o past.elf past.o ||
  { echo "FAIL: past.elf could not be built"; fail=1; }

refused() { # IMAGE TEXT: both roads refuse IMAGE, naming it and saying TEXT
  for road in "-a $1" "-C elfloader.elf=$1"; do
    timeout "$(bound_left)" "$sim" $road $ports > run.log 2>&1
    code=$?
    if [ "$code" -ne 1 ] || ! grep -q "$1.*$2" run.log; then
      echo "FAIL: $road: exit code $code (want 1), want '$1' and '$2' in:"; cat run.log; fail=1
    fi
  done
}
refused overlap.elf 'segments 1 and 2 overlap in memory'
refused phnum.elf "e_phnum is 0xFFFF (the program header count is in section 0), but section 0's sh_info is 0"
refused past.elf 'do not fit the memory they land in'

# A big-endian RISC-V image: the cores are little-endian and would read its data byte-swapped, so
# their own loader refuses it (the ELF loader component loads images for any bus master).
printf '.text\n.globl _start\n.option norvc\n_start:\n la a1, 2f\n li a0, 0x18\n slli x0, x0, 0x1f\n ebreak\n srai x0, x0, 7\n1: j 1b\n.balign 8\n2: .dword 0x20026, 0\n' > be.s
"${gcc%gcc}as" -mbig-endian -march=rv64i -o be.o be.s &&
  "${gcc%gcc}ld" -m elf64briscv -nostdlib -e _start -Ttext 0x100000 -o be.elf be.o ||
  { echo "FAIL: be.elf could not be built"; fail=1; }
timeout "$(bound_left)" "$sim" -a be.elf $ports > run.log 2>&1
code=$?
if [ "$code" -ne 1 ] || ! grep -q "be.elf.*a big-endian ELF image: the cores run little-endian" run.log; then
  echo "FAIL: -a be.elf: exit code $code (want 1), want the big-endian refusal in:"; cat run.log; fail=1
fi

# A segment where nothing is mapped (0x9E000000, between the board's devices), and one that runs
# 16 bytes off the end of the 4 KiB ROM at 0x9F000000 into nothing: the cores' loader names the
# address where its write was refused, the first byte past the ROM for the second.
for case in "hole 0x9E000000 0x9e000000" "rom_end 0x9F000FF0 0x9f001000"; do
  set -- $case
  printf 'SECTIONS {\n . = 0; .text : { *(.text) }\n . = %s; .data : { *(.data) }\n}\n' "$2" > $1.ld
  printf '.text\n.globl _start\n_start:\n1:  j 1b\n.data\n.word 1, 2, 3, 4, 5, 6, 7, 8\n' > $1.s
  "${gcc%gcc}as" -march=rv64i -o $1.o $1.s && "${gcc%gcc}ld" -nostdlib -e _start -T $1.ld -o $1.elf $1.o ||
    { echo "FAIL: $1.elf could not be built"; fail=1; }
  timeout "$(bound_left)" "$sim" -a $1.elf $ports > run.log 2>&1
  code=$?
  if [ "$code" -ne 1 ] || ! grep -q "'$1.elf' could not be written at $3: the bus took no write there" run.log; then
    echo "FAIL: -a $1.elf: exit code $code (want 1), want the refused write at $3 in:"; cat run.log; fail=1
  fi
done

# The same program plain and gzip-compressed, on both roads: the same output and exit code.
gzip -c hello.elf > hello.elf.gz
for road in "-a" "-C elfloader.elf="; do
  for image in hello.elf hello.elf.gz; do
    case $road in -a) args="-a $image" ;; *) args="$road$image -C cluster0.core_kind=program" ;; esac
    timeout "$(bound_left)" "$sim" $args -C bp.ku101_uart0.out_file=$image.uart $ports > run.log 2>&1
    code=$?
    if [ "$code" -ne 0 ] || [ "$(cat $image.uart)" != hello ]; then
      echo "FAIL: $args: exit code $code (want 0), UART '$(cat $image.uart 2>/dev/null)' (want hello):"
      cat run.log; fail=1
    fi
  done
done
exit $fail
