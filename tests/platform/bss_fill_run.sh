#!/bin/sh
# The ELF loader's zero fill on the whole platform, seen by a program on a core: an image whose
# .bss (starting and ending inside pages) lies in memory showing its fill pattern is loaded
# with -C elfloader.elf beside a program (-a) that prints bytes inside the .bss and on either
# side of it. Inside they read zero; outside they are what the same program reads without the
# image, the memory's pattern. Given a growth limit, the run with the image may use at most that
# many MiB of memory more than the run without it (pages the fill covers whole need none).
# Usage: bss_fill_run.sh SIMULATOR RISCV_GCC SOURCE_DIR [BSS_START BSS_SIZE MARKER [GROWTH_MIB]]
sim=$1
gcc=$2
src=$3
bss_start=${4:-0x10100FFD}
bss_size=${5:-0x4000009}
marker=${6:-0x10000000}
growth=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY
bss_end=$(printf '0x%X' $((bss_start + bss_size)))
cat > "$work/bss.s" <<ASM
.data
.quad 0x0123456789abcdef
.bss
.skip $bss_size
ASM
printf 'SECTIONS {\n . = %s; .data : { *(.data) }\n . = %s; .bss : { *(.bss) }\n}\n' $marker $bss_start > "$work/bss.ld"
"${gcc%gcc}as" -o "$work/bss.o" "$work/bss.s" &&
  "${gcc%gcc}ld" -nostdlib -e 0 -T "$work/bss.ld" -o "$work/bss.elf" "$work/bss.o" || exit 1
"$gcc" --specs=picolibc.specs --oslib=semihost --crt0=hosted -march=rv64imac -mabi=lp64 -O2 \
  -Wl,--defsym=__flash=0 -Wl,--defsym=__flash_size=0x80000 -Wl,--defsym=__ram=0x80000 -Wl,--defsym=__ram_size=0x80000 \
  -DBSS_START=$bss_start -DBSS_END=$bss_end -DMARKER=$marker -o "$work/reader.elf" "$src/bss_reader.c" || exit 1
fail=0
# With a growth limit, the peak resident KiB of the last run goes to $work/peak.
echo 0 > "$work/peak"
timer=
[ -n "$growth" ] && timer="/usr/bin/time -o $work/peak -f %M"
run() {
  $timer "$sim" -C bp.terminal_0.start_telnet=0 -C bp.ku101_uart0.out_file=/dev/null -a "$work/reader.elf" "$@" \
    > "$work/run.log" 2>&1
  code=$?
  if [ "$code" -ne 0 ]; then
    echo "run $*: exit code $code"; cat "$work/run.log"; fail=1
  fi
  grep '^byte \|^marker ' "$work/run.log"
}
before=$(run)
peak_before=$(tail -n 1 "$work/peak")
after=$(run -C elfloader.elf="$work/bss.elf")
peak_after=$(tail -n 1 "$work/peak")
echo "without the image:"; echo "$before"
echo "with the image:"; echo "$after"
[ "$(echo "$before" | grep -c '^byte ')" -eq 5 ] || { echo "the program did not print its bytes"; exit 1; }
# Never written, the DRAM shows its non-zero pattern everywhere the program looks.
echo "$before" | grep -q '^byte .* 00$' && { echo "the DRAM reads zero before any fill: the test shows nothing"; fail=1; }
i=0
echo "$before" | grep '^byte ' | while read -r word address value; do
  i=$((i + 1))
  got=$(echo "$after" | grep "^byte $address " | cut -d' ' -f3)
  case $i in
    1|5) want=$value ;; # just outside the .bss
    *) want=00 ;;
  esac
  if [ "$got" != "$want" ]; then echo "byte $address: $got, expected $want"; exit 1; fi
done || fail=1
echo "$after" | grep -q '^marker 123456789abcdef$' || { echo "the image's data word was not loaded"; fail=1; }
if [ -n "$growth" ]; then
  echo "peak resident memory: $peak_before KiB without the image, $peak_after KiB with it"
  if [ $((peak_after - peak_before)) -gt $((growth * 1024)) ]; then
    echo "the image's .bss grew the run by more than $growth MiB"; fail=1
  fi
fi
exit $fail
