#!/bin/sh
# The card under the command sequences card drivers make: mmc_shapes.elf runs a seeded script of
# reads and writes (single, counted by CMD23, stopped by CMD12 anywhere), misaligned addresses,
# block lengths, erases and commands in the middle of transfers, the FIFO read and written in
# every style, against its model of the card; then the image on the host must equal the model
# byte for byte (mmc_shapes_image.py). SDHC and SD images whose sizes are and are not whole
# units, a card that paces its blocks, deeper FIFOs, and other quantum and slice settings.
# Usage: mmc_shapes_run_test.sh SIMULATOR PROGRAM_DIR
image_tool="$(cd "$(dirname "$0")" && pwd)/mmc_shapes_image.py"
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"
terminal_options 0

# kind size expected-capacity options...
run() {
  kind=$1 size=$2 cap=$3; shift 3
  python3 "$image_tool" prepare card.img "$size" "$kind"
  type=SDHC; [ "$kind" = sd ] && type=SD
  # shellcheck disable=SC2086
  timeout "$(bound_left)" "$sim" -a "$dir/mmc_shapes.elf" -C bp.mmc.p_mmc_file=card.img -C bp.mmc.card_type=$type \
    -C bp.ku101_uart0.out_file=uart.txt $ports "$@" > run.log 2>&1
  code=$?
  what="$kind $size $*"
  if [ "$code" -ne 0 ] || [ "$(tail -n 1 uart.txt)" != "faults 0 hangs 0" ] ||
     ! grep -q "^capacity $cap " uart.txt; then
    echo "$what: exit code $code"; grep -v "^W " uart.txt | head -20; tail -5 run.log; fail=1
  elif ! python3 "$image_tool" check card.img "$size" "$kind" uart.txt > check.txt; then
    echo "$what: the image differs from the model"; head -20 check.txt; fail=1
  fi
}

run sdhc $((64 << 20)) 131072
run sdhc $(((64 << 20) + 1000)) 131072 -C bp.mmc.p_fast_access=0
run sdhc $((4 << 30)) 8388608 -C bp.km601_mci.km601_fifo_depth=24 -Q 1000
run sd $((1 << 20)) 2048 -C bp.mmc.p_fast_access=0 -C cluster0.slice_to_next_event=false
run sd $(((3 << 20) + 1000)) 6145 -C bp.km601_mci.km601_fifo_depth=512 -C bp.mmc.p_fast_access=0 \
  -C cluster0.slice_instructions=777
[ $fail -eq 0 ] && echo "card operations of every shape checked against the model and the image"
exit $fail
