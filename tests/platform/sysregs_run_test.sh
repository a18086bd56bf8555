#!/bin/sh
# The board's system registers on the whole platform: a RISC-V program asks for a reboot through
# SYS_CFGCTRL, which restarts the cores, and once started again asks for a shutdown, which with
# exit_on_shutdown ends the run with exit code 0; the same with every core busy on shared memory.
# Usage: sysregs_run_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"

"$sim" -a "$dir/reboot.elf" -C bp.vx_sysregs.exit_on_shutdown=1 -C bp.ku101_uart0.out_file=uart.txt \
  > run.log 2>&1
code=$?
printf 'boot\nrebooted\n' > expected.txt
if [ "$code" -ne 0 ] || ! cmp -s expected.txt uart.txt; then
  echo "exit code $code, UART output:"; cat uart.txt; tail -5 run.log; exit 1
fi
# A reboot while four cores work on shared memory, the interconnect's cache state modelled or
# not: the cores start again only when core 0 starts them, no reservation outlives the reset,
# and lr/sc counting afterwards loses nothing.
printf 'boot\nrebooted msip 0 0 0 started 0\nstale reservations 0 0 0 0 word 1111\ncounter 8000 started 3\n' \
  > expected_cores.txt
for modelled in 0 1; do
  "$sim" -a "$dir/reboot_cores.elf" -C bp.vx_sysregs.exit_on_shutdown=1 -C cache_state_modelled=$modelled \
    -C bp.ku101_uart0.out_file=uart_cores.txt > run_cores.log 2>&1
  code=$?
  if [ "$code" -ne 0 ] || ! cmp -s expected_cores.txt uart_cores.txt; then
    echo "reboot_cores (cache state modelled $modelled): exit code $code, UART output:"
    diff expected_cores.txt uart_cores.txt; tail -5 run_cores.log; exit 1
  fi
done
echo "reboot and shutdown checked"
exit 0
