#!/bin/sh
# flash1 under the command sequences flash drivers make: flash_ops.elf runs a seeded script of
# programs, buffered programs, erases, lock commands, status, identifier and query reads against
# its model of the flash; the image saved at the end must equal the model byte for byte
# (flash_ops_image.py), and a second run that loads it must read the same. Programming that
# overwrites and that only clears bits, every read answered by the status logic, and other
# quantum and slice settings.
# Usage: flash_ops_run_test.sh SIMULATOR PROGRAM_DIR
image_tool="$(cd "$(dirname "$0")" && pwd)/flash_ops_image.py"
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"
terminal_options 0

# program unphysical_writes options...
run() {
  program=$1 unphysical=$2; shift 2
  rm -f flash.gz uart.txt dump.txt
  # shellcheck disable=SC2086
  timeout "$(bound_left)" "$sim" -a "$dir/$program.elf" -C bp.flash1.model_blocklock=1 \
    -C bp.flash1.unphysical_writes="$unphysical" -C bp.flashloader1.fnameWrite=flash.gz \
    -C bp.ku101_uart0.out_file=uart.txt $ports "$@" > run.log 2>&1
  code=$?
  what="$program $*"
  if [ "$code" -ne 0 ] || ! grep -q "^fails 0$" uart.txt || [ "$(tail -n 1 uart.txt)" != END ]; then
    echo "$what: exit code $code"; grep -v "^M " uart.txt | head -20; tail -5 run.log; fail=1
  elif ! python3 "$image_tool" uart.txt flash.gz > check.txt; then
    echo "$what: the saved image differs from the model"; head -20 check.txt; fail=1
  else
    # shellcheck disable=SC2086
    timeout "$(bound_left)" "$sim" -a "$dir/flash_ops_dump.elf" -C bp.flashloader1.fname=flash.gz \
      -C bp.ku101_uart0.out_file=dump.txt $ports > dump.log 2>&1
    grep "^M " uart.txt > model.txt
    grep "^M " dump.txt > loaded.txt
    if ! cmp -s model.txt loaded.txt; then
      echo "$what: the loaded image reads other than the model"; tail -5 dump.log; fail=1
    fi
  fi
}

run flash_ops 1
run flash_ops_and 0 -Q 1000
run flash_ops 1 -C bp.flash1.enable_read_status_logic=1 -C cluster0.slice_instructions=777
run flash_ops_and 0 -C bp.flash1.enable_read_status_logic=1 -C cluster0.slice_to_next_event=false
[ $fail -eq 0 ] && echo "flash operations of every kind checked against the model and the saved image"
exit $fail
