#!/bin/sh
# Code a device brought into RAM, run after fence.i (code_loads.c): 400 blocks of 4 bytes to
# 1 MiB read from the virtio disk, and through 9P reads from a file on the share, into the same,
# overlapping and neighbouring places of a code area that a block's first call is the first touch
# of; 400 blocks of up to 64 KiB read from the card through its FIFO; and the disk's blocks run on
# core 1 after its own fence.i. Each run prints one line, its calls that returned another value
# than their block's none, and exits 0. Where qemu-system-riscv64 is installed the disk's and the
# share's programs built for its virt board print the same line, digest of the values included.
# Usage: code_loads_run_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"

terminal_options 0
mkdir share qshare
: > share/code.bin
: > qshare/code.bin
truncate -s 8M disk.img
truncate -s 8M qdisk.img
truncate -s 1M card.img

# run NAME ELF OPTIONS...: NAME.txt, the program's output, checked for its one line.
run() {
  name=$1 elf=$2
  shift 2
  # shellcheck disable=SC2086
  timeout "$(bound_left)" "$sim" -a "$dir/$elf" $ports -C bp.ku101_uart0.out_file="$work/$name.raw" "$@" \
    > "$name.log" 2>&1
  code=$?
  { tr -d '\r' < "$name.raw"; } > "$name.txt" 2>/dev/null
  if [ "$code" -ne 0 ] || [ "$(wc -l < "$name.txt")" -ne 1 ] ||
     ! grep -Eq '^rounds 400 bytes [0-9]+ wrong 0 stale 0 digest [0-9a-f]{16}$' "$name.txt"; then
    echo "$name: exit $code, output:"; cat "$name.txt"; tail -5 "$name.log"; fail=1
  fi
}

run disk code_loads.elf -C bp.virtioblockdevice.image_path="$work/disk.img"
run share code_loads_p9.elf -C bp.virtiop9device.root_path="$work/share"
run card code_loads_card.elf -C bp.mmc.p_mmc_file="$work/card.img"
run core1 code_loads_core1.elf -C bp.virtioblockdevice.image_path="$work/disk.img"
# Core 1 runs the same blocks as core 0 did.
if ! cmp -s disk.txt core1.txt; then
  echo "core 1's run differs from core 0's:"; cat disk.txt core1.txt; fail=1
fi

if command -v qemu-system-riscv64 > /dev/null 2>&1; then
  qemu="qemu-system-riscv64 -M virt -bios none -display none -serial null -monitor none
    -semihosting-config enable=on,target=native -global virtio-mmio.force-legacy=true"
  # shellcheck disable=SC2086
  timeout "$(bound_left)" $qemu -kernel "$dir/code_loads_virt.elf" \
    -drive file="$work/qdisk.img",if=none,format=raw,id=d0 -device virtio-blk-device,drive=d0 > qemu_disk.raw 2>&1
  # shellcheck disable=SC2086
  timeout "$(bound_left)" $qemu -kernel "$dir/code_loads_p9_virt.elf" \
    -fsdev local,id=s0,path="$work/qshare",security_model=none -device virtio-9p-device,fsdev=s0,mount_tag=share \
    > qemu_share.raw 2>&1
  for name in disk share; do
    grep -v 'qemu-system-riscv64: warning' "qemu_$name.raw" | tr -d '\r' > "qemu_$name.txt"
    if ! cmp -s "$name.txt" "qemu_$name.txt"; then
      echo "$name: the platform's line against QEMU's:"; cat "$name.txt" "qemu_$name.txt"; fail=1
    fi
  done
fi
exit $fail
