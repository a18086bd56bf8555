#!/bin/sh
# A guest file system's fids on the 9P share, beside QEMU's 9P device on the same guest code, with
# a soft limit of 512 open descriptors as hosts often set it low: p9fids.elf holds a fid for each
# of 2,500 files, directories and links of a tree (p9_fids.py) at once, reads each, walks a path
# near PATH_MAX, opens 300 files at once and writes each, lists a directory of 3,000 entries in
# small and large pieces, and does it all twice. The replies (error numbers and digests of the
# data) must be the same line for line on a fresh copy of the tree each. Skipped (77) without
# qemu-system-riscv64 or when the hard limit leaves no room for the tree's descriptors.
# Usage: p9_fids_run_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
sim=$1
dir=$2
tree="python3 $(dirname "$0")/p9_fids.py"
command -v qemu-system-riscv64 > /dev/null 2>&1 || { echo "qemu-system-riscv64 missing"; exit 77; }
hard=$(ulimit -Hn)
if [ "$hard" != unlimited ] && [ "$hard" -lt 4096 ]; then
  echo "a hard limit of $hard open files leaves no room for the tree"; exit 77
fi
ulimit -Sn 512 || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
unset DISPLAY WAYLAND_DISPLAY
$tree "$work/platform" 1 300 3000 || exit 1
$tree "$work/peer" 1 300 3000 || exit 1
fail=0
timeout "$(bound_left)" "$sim" -a "$dir/p9fids.elf" -C bp.terminal_0.start_telnet=0 -C bp.vis.disable_visualisation=1 \
  -C bp.ku101_uart0.out_file="$work/platform.out" -C bp.virtiop9device.root_path="$work/platform" \
  > "$work/platform.log" 2>&1
code=$?
timeout "$(bound_left)" qemu-system-riscv64 -M virt -bios none -kernel "$dir/p9fids_virt.elf" -display none -serial null \
  -monitor none -semihosting-config enable=on,target=native -global virtio-mmio.force-legacy=true \
  -fsdev local,id=share0,path="$work/peer",security_model=none -device virtio-9p-device,fsdev=share0,mount_tag=share \
  > "$work/peer.log" 2> "$work/peer.raw"
qemu=$?
tr -d '\r' < "$work/platform.out" > "$work/platform.txt"
grep -v 'qemu-system-riscv64: warning' "$work/peer.raw" | tr -d '\r' > "$work/peer.txt"
if [ "$code" -ne 0 ] || [ "$qemu" -ne 0 ]; then
  echo "platform exit $code, QEMU exit $qemu"; tail -5 "$work/platform.log" "$work/peer.raw"; fail=1
fi
if ! grep -qx "done" "$work/platform.txt" || ! grep -q "fids held 2[0-9][0-9][0-9]:" "$work/peer.txt"; then
  echo "a run did not finish or held fewer fids than the tree has:"; tail -5 "$work/platform.txt" "$work/peer.txt"
  fail=1
fi
if ! diff "$work/platform.txt" "$work/peer.txt" > "$work/replies.diff"; then
  echo "replies differ (< platform, > QEMU):"; head -40 "$work/replies.diff"; fail=1
fi
exit $fail
