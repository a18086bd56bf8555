#!/bin/sh
# Interrupt suppression with VIRTIO_F_EVENT_IDX on the whole platform: event_idx, a bare-metal
# driver, moves used_event 0, 5, 2, 3 over four requests on the block device (modern layout, and
# the legacy layout the platform starts with), the entropy device and the network device's
# transmit queue. A driver that waits for its interrupt needs it for used index 0->1, 2->3 and
# 3->4; 1->2 comes before the used_event it asked for. (QEMU's devices answer the same.)
# Usage: event_idx_run_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"
head -c 16384 /dev/urandom > disk.img
for layout in modern legacy; do
  if [ "$layout" = modern ]; then
    transport="-C bp.virtioblockdevice.transport=modern"; block="block"
  else
    transport=; block="block (legacy)"
  fi
  # shellcheck disable=SC2086
  timeout "$(bound_left)" "$sim" -a "$dir/event_idx.elf" -C bp.ku101_uart0.out_file=uart.txt -C bp.virtioblockdevice.image_path="$work/disk.img" \
    $transport -C bp.virtio_net.hostbridge.userNetworking=1 > run.log 2>&1
  code=$?
  for device in "$block" entropy network; do
    printf '%s: 0->1 1 1->2 0 2->3 1 3->4 1\n' "$device"
  done > expected.txt
  tr -d '\r' < uart.txt > got.txt 2>/dev/null
  if ! diff expected.txt got.txt; then
    echo "$layout: interrupts differ"; fail=1
  fi
  [ "$code" -eq 0 ] || { echo "$layout: exit code $code"; fail=1; }
  [ "$fail" -eq 0 ] || tail -20 run.log
  rm -f uart.txt
done
exit $fail
