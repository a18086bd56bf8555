#!/bin/sh
# The images of the card and of the virtio block device changed by another program while a
# program on the platform reads them (mmc_shrink): truncated to 1 MiB under the running devices,
# then overwritten by cp with clean images of the same size. The simulator keeps running: a block
# an image no longer holds reads as an error (the card's error bit, the disk's IOERR), a block it
# still holds reads as before, the run says once for each which file shrank, the copied blocks are
# read from the clean images, and the run ends with the program's exit code.
# Usage: mmc_shrink_run_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
sim="$1"
dir="$2"
tmp=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
python3 -c "
import sys
sys.stdout.buffer.write(b''.join(b'card %010x ' % i for i in range(0, 4 << 20, 16)))" > card.img
python3 -c "
import sys
sys.stdout.buffer.write(b''.join(b'CLEAN %09x ' % i for i in range(0, 4 << 20, 16)))" > clean.img
python3 -c "
import sys
sys.stdout.buffer.write(b''.join(b'disk %010x ' % i for i in range(0, 4 << 20, 16)))" > disk.img
python3 -c "
import sys
sys.stdout.buffer.write(b''.join(b'FRESH %09x ' % i for i in range(0, 4 << 20, 16)))" > fresh.img
words() { od -An -v -tx4 -j "$2" -N 16 "$1" | tr -s ' ' | sed 's/^ //; s/ $//'; }
far=$((3 << 20))
{
  printf 'far block: %s\n' "$(words card.img $far)"
  printf 'far sector: %s\n' "$(words disk.img $far)"
  printf 'ready\n'
  printf 'far block after the shrink: error 1\n'
  printf 'far sector after the shrink: status 1\n'
  printf 'block 0: error 0\n'
  printf 'block 0: %s\n' "$(words card.img 0)"
  printf 'sector 0: status 0\n'
  printf 'sector 0: %s\n' "$(words disk.img 0)"
  printf 'waiting\n'
  printf 'far block again: %s\n' "$(words clean.img $far)"
  printf 'far sector again: %s\n' "$(words fresh.img $far)"
} > expected.txt
timeout "$(bound_left)" "$sim" -a "$dir/mmc_shrink.elf" -C bp.mmc.p_mmc_file=card.img -C bp.vx_sysregs.exit_on_shutdown=1 \
  -C bp.virtioblockdevice.image_path=disk.img -C bp.virtioblockdevice.transport=modern \
  -C bp.ku101_uart0.out_file=uart.txt -C bp.ku101_uart0.unbuffered_output=1 > run.log 2>&1 &
pid=$!
# Each step waits for the program's line, or for the run to end.
waitFor() { while kill -0 "$pid" 2>/dev/null && ! grep -q "^$1" uart.txt 2>/dev/null; do sleep 0.05; done; }
waitFor ready
truncate -s 1M card.img
truncate -s 1M disk.img
waitFor waiting
cp clean.img card.img
cp fresh.img disk.img
wait "$pid"
code=$?
pid=
fail=0
tr -d '\r' < uart.txt > got.txt 2>/dev/null
diff expected.txt got.txt || { echo "program output differs"; fail=1; }
[ "$code" -eq 0 ] || { echo "exit code $code"; fail=1; }
told=$(grep -c "bp.mmc: image file 'card.img' is now 1048576 bytes, shorter than the 4194304" run.log)
[ "$told" -eq 1 ] || { echo "the card's shrink was told $told times"; fail=1; }
told=$(grep -c "bp.virtioblockdevice: image file 'disk.img' is now 1048576 bytes, shorter than the 4194304" run.log)
[ "$told" -eq 1 ] || { echo "the disk's shrink was told $told times"; fail=1; }
[ "$fail" -eq 0 ] || tail -20 run.log
exit $fail
