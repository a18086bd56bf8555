#!/bin/sh
# The board's system registers on the whole platform: a RISC-V program asks for a reboot through
# SYS_CFGCTRL, which restarts the cores, and once started again asks for a shutdown, which with
# exit_on_shutdown ends the run with exit code 0.
# Usage: sysregs_run_test.sh SIMULATOR PROGRAM_DIR
sim="$1"
dir="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1

timeout 120 "$sim" -a "$dir/reboot.elf" -C bp.vx_sysregs.exit_on_shutdown=1 -C bp.ku101_uart0.out_file=uart.txt \
  > run.log 2>&1
code=$?
printf 'boot\nrebooted\n' > expected.txt
if [ "$code" -ne 0 ] || ! cmp -s expected.txt uart.txt; then
  echo "exit code $code, UART output:"; cat uart.txt; tail -5 run.log; exit 1
fi
echo "reboot and shutdown checked"
exit 0
