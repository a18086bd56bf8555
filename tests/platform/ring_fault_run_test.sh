#!/bin/sh
# A guest's ring fault on the whole platform: ring_fault, a bare-metal driver, makes a descriptor
# chain loop on the block device (modern layout) and on the 9P device (legacy layout) and exits 0.
# Each device stops serving until it is reset (the modern one says DEVICE_NEEDS_RESET with a
# configuration interrupt), each says so once in a warning that names it, nothing is reported as
# an error, and the run's exit code is the program's.
# Usage: ring_fault_run_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"
head -c 16384 /dev/urandom > disk.img
mkdir share
timeout "$(bound_left)" "$sim" -a "$dir/ring_fault.elf" -C bp.ku101_uart0.out_file=uart.txt -C bp.virtioblockdevice.image_path="$work/disk.img" \
  -C bp.virtioblockdevice.transport=modern -C bp.virtiop9device.root_path="$work/share" > run.log 2>&1
code=$?
cat > expected.txt <<'END'
block good: used 1
block loop: used 0 status 4f interrupt 3
block good again: used 0
9p good: used 1
9p loop: used 0
9p good again: used 0
END
tr -d '\r' < uart.txt > got.txt 2>/dev/null
diff expected.txt got.txt || { echo "program output differs"; fail=1; }
[ "$code" -eq 0 ] || { echo "exit code $code, not the program's 0"; fail=1; }
if [ "$(grep -c '^Warning: .*bp.virtioblockdevice: <vq0-req_q> Found unexpected loop in descriptor chain$' run.log)" -ne 1 ]; then
  echo "no single warning naming the block device"; fail=1
fi
if [ "$(grep -c '^Warning: .*bp.virtiop9device: Virtio descriptor chain from 0 is longer than the queue' run.log)" -ne 1 ]; then
  echo "no single warning naming the 9P device"; fail=1
fi
grep '^Error' run.log && { echo "a guest's fault reported as an error"; fail=1; }
[ "$fail" -eq 0 ] || cat run.log
exit $fail
