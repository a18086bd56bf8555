#!/bin/sh
# The end of a run as the simulator shortens it (the parts of the platform that only hold memory
# are left to the process's exit) against the whole teardown, which it keeps while the scheduler
# traces (HOB_EVS_VERBOSE; its lines show only at a higher report verbosity): each run must end
# with the same exit code, the same console output and the same files, byte for byte: the UART's
# output file, the card image a program wrote, the flash image saved at the end, what went
# through semihosting, and a UART file that fails at its close (an error, exit code 1).
# Usage: teardown_outputs_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
sim=$1 dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY HOB_EVS_VERBOSE
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
fail=0
common="-C bp.vis.disable_visualisation=1 -C bp.terminal_0.start_telnet=0 -C bp.terminal_1.start_telnet=0
 -C bp.terminal_2.start_telnet=0 -C bp.terminal_3.start_telnet=0"

# run NAME EXPECTED_CODE SIMULATOR_ARGUMENTS...: in $work/NAME.short and $work/NAME.whole.
run() {
  name=$1 want=$2
  shift 2
  for mode in short whole; do
    d="$work/$name.$mode"
    mkdir -p "$d"
    (cd "$d" || exit 1
     python3 -c "
import sys
sys.stdout.buffer.write(b''.join(b'line %08x of the card image.\\n' % (i * 33) for i in range(32768)))" > sd.img
     truncate -s 1M sd.img
     head -c 4096 "$dir/mmc.elf" > flash_in.bin
     if [ "$mode" = whole ]; then export HOB_EVS_VERBOSE=0x10; fi
     # shellcheck disable=SC2086
     timeout "$(bound_left)" "$sim" $common "$@" > console.raw 2>&1
     echo $? > code
     # The terminals take the first free port: the number is not the run's.
     sed 's/connection on port [0-9]*/connection on port N/' console.raw > console
     rm console.raw)
  done
  if [ "$(cat "$work/$name.short/code")" != "$want" ]; then
    echo "$name: exit code $(cat "$work/$name.short/code"), want $want"; tail -n 20 "$work/$name.short/console"; fail=1
  fi
  if ! diff -r "$work/$name.whole" "$work/$name.short"; then
    echo "$name: the shortened teardown's run differs from the whole teardown's"; fail=1
  fi
}

run card 0 -a "$dir/mmc.elf" -C bp.mmc.p_mmc_file=sd.img -C bp.vx_sysregs.exit_on_shutdown=1 \
  -C bp.ku101_uart0.out_file=uart.txt -C bp.flashloader0.fname=flash_in.bin -C bp.flashloader0.fnameWrite=flash_out.bin
for f in uart.txt flash_out.bin; do
  [ -s "$work/card.short/$f" ] || { echo "card: $f was not written"; fail=1; }
done
run semihosting 0 -a "$dir/semihost.elf"
grep -q "^hello through semihosting$" "$work/semihosting.short/console" ||
  { echo "semihosting: the program's line is missing"; fail=1; }
run full_disk 1 -a "$dir/hello.elf" -C bp.ku101_uart0.out_file=/dev/full
grep -q "writing output file </dev/full> failed" "$work/full_disk.short/console" ||
  { echo "full_disk: the failed write was not reported"; fail=1; }
exit $fail
