#!/bin/sh
# The virtio block device under the request shapes drivers make, in both layouts: blk_chains.elf
# runs a seeded script of batches of up to a whole queue (data in one buffer, in pieces of odd
# sizes or along pages, header or status sharing a buffer with data, FLUSH, GET_ID, requests at
# and past the last sector, overlapping sectors in one batch, interrupts suppressed through the
# avail flags and the event index), checks every read against its model of the disk and every
# status, used length and interrupt, and exits 2 when anything went wrong.
# Usage: blk_chains_run_test.sh SIMULATOR PROGRAM_DIR LAYOUT (modern or legacy)
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"
layout=$3
terminal_options 0

case "$layout" in
  modern) transport="-C bp.virtioblockdevice.transport=modern" ;;
  legacy) transport= ;;
  *) echo "usage: $0 SIMULATOR PROGRAM_DIR modern|legacy"; exit 1 ;;
esac
head -c 1048576 /dev/urandom > disk.img
# shellcheck disable=SC2086
timeout "$(bound_left)" "$sim" -a "$dir/blk_chains.elf" -C bp.ku101_uart0.out_file=uart.txt \
  -C bp.virtioblockdevice.image_path="$work/disk.img" $transport $ports > run.log 2>&1
code=$?
summary=$(tail -n 1 uart.txt)
if [ "$code" -ne 0 ] || [ "$summary" != "faults 0 lost 0 spurious 0 hangs 0 torn 0 unordered 0" ] ||
   [ "$(grep -c "^phase .* done" uart.txt)" -ne 3 ]; then
  echo "$layout: exit code $code, last line: $summary"
  grep -E "FAULT|LOST|SPURIOUS|HANG|^phase" uart.txt | head -20; tail -5 run.log; fail=1
fi
[ $fail -eq 0 ] && echo "block requests of every shape checked in the $layout layout"
exit $fail
