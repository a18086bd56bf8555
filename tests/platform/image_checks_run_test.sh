#!/bin/sh
# Images that would load silently and then run wrong are refused on both roads, the cores' own
# loader (-a) and the ELF loader component (elfloader.elf), with exit code 1 and a message naming
# the file: two loadable segments that share memory, e_phnum 0xFFFF with no count in section 0
# (readelf refuses that file too), a .bss that runs past the end of DRAM into the devices behind
# it. A gzip image runs on both roads as the plain image does. The cores' loader also refuses a
# big-endian image, and names the address where a segment over nothing could not be written.
# Images the program cores cannot run (an x86-64 ELF, a 32-bit RISC-V ELF, a relocatable object,
# an executable without program headers) are refused alike on -a and on elfloader.elf when the
# cores start on what the ELF loader writes (core_kind=program, no -a); beside an -a program the
# ELF loader still writes a foreign image as data. An image with nothing to load is refused on
# both roads, and a segment over a device is named with its file, its place and the reason.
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

# Images the program cores cannot run, made here with the host's and the RISC-V binutils.
printf '.globl _start\n_start: jmp _start\n' > x86.s
as --64 -o x86.o x86.s && ld -m elf_x86_64 -e _start -Ttext 0x40000000 -o x86.elf x86.o ||
  { echo "FAIL: x86.elf could not be built"; fail=1; }
printf '.globl _start\n_start: j _start\n' > loop.s
"${gcc%gcc}as" -march=rv32i -mabi=ilp32 -o rv32.o loop.s && "${gcc%gcc}ld" -m elf32lriscv -e _start -o rv32.elf rv32.o ||
  { echo "FAIL: rv32.elf could not be built"; fail=1; }
"${gcc%gcc}as" -march=rv64i -o object.o loop.s || { echo "FAIL: object.o could not be built"; fail=1; }
python3 - <<'EOF2'
import struct
data = bytearray(open("hello.elf", "rb").read())
struct.pack_into("<H", data, 0x38, 0)
open("nophdr.elf", "wb").write(data)
EOF2
not_runnable() { # IMAGE TEXT: -a and the program cores' elfloader.elf road refuse IMAGE alike
  for road in "-a $1" "-C elfloader.elf=$1 -C cluster0.core_kind=program"; do
    timeout "$(bound_left)" "$sim" $road $ports > run.log 2>&1
    code=$?
    if [ "$code" -ne 1 ] || ! grep -F "$2" run.log | grep -qF "$1"; then
      echo "FAIL: $road: exit code $code (want 1), want '$1' and '$2' in:"; cat run.log; fail=1
    fi
  done
}
not_runnable x86.elf 'an ELF image for machine 62, not RISC-V (243): the cores run 64-bit RISC-V programs'
not_runnable rv32.elf 'a 32-bit ELF image: the cores run 64-bit RISC-V programs'
not_runnable object.o 'an ELF relocatable object, not an executable program'
not_runnable nophdr.elf 'an ELF executable without program headers, so nothing says where its contents load'

# Beside a program of -a the ELF loader writes any image as data: the program runs as before.
timeout "$(bound_left)" "$sim" -a hello.elf -C elfloader.elf=x86.elf -C cluster0.core_kind=program \
  -C bp.ku101_uart0.out_file=beside.uart $ports > run.log 2>&1
code=$?
if [ "$code" -ne 0 ] || [ "$(cat beside.uart)" != hello ]; then
  echo "FAIL: -a hello.elf with elfloader.elf=x86.elf: exit code $code (want 0), UART '$(cat beside.uart)':"
  cat run.log; fail=1
fi

# An image with nothing in it to load, on every road (the ELF loader's without program cores too).
printf 'S00600004844521B\nS9030000FC\n' > empty.srec
for road in "-a empty.srec" "-C elfloader.elf=empty.srec" "-C elfloader.elf=empty.srec -C cluster0.core_kind=program"; do
  timeout "$(bound_left)" "$sim" $road $ports > run.log 2>&1
  code=$?
  if [ "$code" -ne 1 ] || ! grep -q "empty.srec'\{0,1\}: it holds nothing to load" run.log; then
    echo "FAIL: $road: exit code $code (want 1), want the empty image named in:"; cat run.log; fail=1
  fi
done

# A segment over a device that takes no debug write: the ELF loader keeps its line per piece and
# says which image, which bytes and why.
printf 'SECTIONS {\n . = 0; .text : { *(.text) }\n . = 0x9C1F0000; .data : { *(.data) }\n}\n' > dev.ld
printf '.text\n.globl _start\n_start:\n1:  j 1b\n.data\n.word 1, 2, 3, 4, 5, 6, 7, 8\n' > dev.s
"${gcc%gcc}as" -march=rv64i -o dev.o dev.s && "${gcc%gcc}ld" -nostdlib -e _start -T dev.ld -o dev.elf dev.o ||
  { echo "FAIL: dev.elf could not be built"; fail=1; }
timeout "$(bound_left)" "$sim" -C elfloader.elf=dev.elf -C cluster0.core_kind=program $ports > run.log 2>&1
code=$?
if [ "$code" -ne 1 ] || ! grep -qx 'elf loading error at PA 0x9c1f0020_S' run.log ||
   ! grep -qF 'elfloader: 2 piece(s) of the images could not be written; the first, of dev.elf: PA 0x9c1f0000 to 0x9c1f001f in the Secure space, where the bus took no write' run.log; then
  echo "FAIL: elfloader.elf=dev.elf: exit code $code (want 1), want the piece named in:"; cat run.log; fail=1
fi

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
