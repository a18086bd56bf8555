#!/bin/bash
# The card's, the system registers' and the system controller's registers through the
# simulator's debug server, as a debugger sees them: the simulator runs mmc.elf with -S; before
# the program starts, a client reads the registers, writes some (a CID word among them) and lets
# core 0 run. The program prints the identification the card sends, which must carry the word the
# debugger wrote, and ends the run through the board's shutdown with exit code 0.
# Usage: card_registers_run_test.sh SIMULATOR PROGRAM_DIR
set -u
. "$(dirname "$0")/server_run.sh"
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1

truncate -s 1M "$tmp/sd.img"
start_simulator -a "$dir/mmc.elf" -C bp.mmc.p_mmc_file="$tmp/sd.img" -C bp.vx_sysregs.exit_on_shutdown=1 \
  -C bp.ku101_uart0.out_file="$tmp/uart.txt"

fail=0
python3 "$here/card_registers_client.py" "$port" || fail=1
wait "$pid"
code=$?
pid=
grep -qx "cid 02000051 454c6d6d 6301ca4d 12345678" "$tmp/uart.txt" ||
  { echo "FAIL: the card did not send the CID word the debugger wrote:"; head -3 "$tmp/uart.txt"; fail=1; }
grep -qx "sys_id 00201100 mci 1" "$tmp/uart.txt" || { echo "FAIL: no system register line"; fail=1; }
[ "$code" = 0 ] || { echo "FAIL: the simulator ended with $code, want 0 from the board's shutdown"; fail=1; }
if grep -Eq 'AddressSanitizer|runtime error:|LeakSanitizer' "$tmp/sim.log"; then
  echo "FAIL: sanitizer report"; fail=1
fi
[ "$fail" = 0 ] || { echo "simulator output:"; tail -20 "$tmp/sim.log"; }
exit "$fail"
