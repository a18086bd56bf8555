#!/bin/sh
# The differential check of the cores against QEMU: for each seed, programs/streams.c built with
# that seed and count runs its streams of random and self-modifying instructions on the
# platform and on qemu-system-riscv64's virt board (RAM up to 0x980000000, so that the streams'
# area at 0x880000000 is RAM on both; the CPU without the extensions the platform's cores do not
# have), and streams_compare.py holds the lines alike. Skipped where QEMU is not installed.
# CI runs a few seeds; a longer run by hand, e.g. 20 seeds of 20,000 streams:
#   sh tests/platform/streams_run_test.sh build/release/gen/Dorn_Kestr_Plxv8R riscv64-unknown-elf-gcc \
#     tests/platform/programs tests/platform/streams_compare.py 20000 $(seq 100 119)
# A stream that differs is shown in full (its words, and both boards' registers before and after)
# by building with -DDETAIL=N (see streams.c).
# Usage: streams_run_test.sh SIMULATOR GCC PROGRAM_SOURCE_DIR COMPARE_SCRIPT STREAMS SEED...
. "$(dirname "$0")/../tools/script_bound.sh"
here=$PWD
# Paths given relative to where the script was started from.
absolute() { case $1 in /*) echo "$1" ;; */*) echo "$here/$1" ;; *) echo "$1" ;; esac; }
gcc=$(absolute "$2") src=$(absolute "$3") compare=$(absolute "$4") streams=$5
. "$(dirname "$0")/run_scratch.sh"
sim=$(cd "$here" && absolute "$sim")
shift 5

command -v qemu-system-riscv64 > /dev/null 2>&1 || { echo "qemu-system-riscv64 is not installed"; exit 77; }
terminal_options 0
common="--specs=picolibc.specs --oslib=semihost --crt0=hosted -march=rv64imac -mabi=lp64 -O2 -I$src"
for seed in "$@"; do
  # shellcheck disable=SC2086
  "$gcc" $common -Wl,--defsym=__flash=0 -Wl,--defsym=__flash_size=0x80000 -Wl,--defsym=__ram=0x80000 \
    -Wl,--defsym=__ram_size=0x80000 -DSEED="$seed" -DSTREAMS="$streams" -o "s$seed.elf" "$src/streams.c" &&
  "$gcc" $common -mcmodel=medany -Wl,--defsym=__flash=0x80000000 -Wl,--defsym=__flash_size=0x80000 \
    -Wl,--defsym=__ram=0x80080000 -Wl,--defsym=__ram_size=0x80000 -DSEMIHOSTED_OUTPUT -DBOARD_VIRT \
    -DSEED="$seed" -DSTREAMS="$streams" -o "s${seed}_virt.elf" "$src/streams.c" || { echo "seed $seed: no build"; exit 1; }
  # Untouched DRAM reads 0, as the other board's RAM does.
  # shellcheck disable=SC2086
  timeout "$(bound_left)" "$sim" -a "s$seed.elf" $ports -C bp.ku101_uart0.out_file="$work/s$seed.raw" \
    -C bp.s_dram.fill1=0 -C bp.s_dram.fill2=0 -C bp.ns_dram.fill1=0 -C bp.ns_dram.fill2=0 > "s$seed.log" 2>&1
  code=$?
  tr -d '\r' < "s$seed.raw" > "s$seed.txt" 2>/dev/null
  timeout "$(bound_left)" qemu-system-riscv64 -M virt,memory-backend=ram -m 36G \
    -object memory-backend-ram,id=ram,size=36G,reserve=off -cpu rv64,h=false,zba=false,zbb=false,zbc=false,zbs=false \
    -bios none -display none -serial null -monitor none -semihosting-config enable=on,target=native \
    -kernel "s${seed}_virt.elf" 2>&1 | tr -d '\r' > "qemu_s$seed.txt"
  printf 'seed %s: ' "$seed"
  if [ "$code" -ne 0 ]; then
    echo "exit $code"; tail -3 "s$seed.log"; fail=1
  elif ! python3 "$compare" "s$seed.txt" "qemu_s$seed.txt"; then
    fail=1
  fi
done
exit $fail
