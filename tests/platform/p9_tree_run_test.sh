#!/bin/sh
# A tool's file work on the 9P share, beside QEMU's 9P device on the same guest code:
# p9tree.elf replays a seeded script of 800 operations (create, write at offsets past 4 GiB,
# read, rename over existing names, remove, mkdir, setattr of size and times, getattr, listings
# of a 6,000-entry directory in small and large pieces, 200 fids at once, walks of a 40-deep path,
# fids kept while their files move) on a fresh copy of one starting tree on each side, while a host
# process creates and removes files in a directory the guest lists. The replies must be the same
# line for line (but for those of the kept fids, where the two servers' ways of following a fid
# differ), and so must the host trees afterwards (p9_tree.py); every stable entry of the changing
# directory is listed exactly once. Skipped (77) without qemu-system-riscv64.
# Usage: p9_tree_run_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
sim=$1
dir=$2
tree="python3 $(dirname "$0")/p9_tree.py"
command -v qemu-system-riscv64 > /dev/null 2>&1 || { echo "qemu-system-riscv64 missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -f "$work/go"; wait; rm -rf "$work"' EXIT
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
unset DISPLAY WAYLAND_DISPLAY
$tree make "$work/start" || exit 1
cp -a "$work/start" "$work/platform"
cp -a "$work/start" "$work/peer"
# Files come and go in busy/ while the guest lists it, until go is removed.
churn() {
  i=0
  while [ -e "$work/go" ]; do
    : > "$1/x$i"; rm -f "$1/x$((i - 5))"; i=$((i + 1))
  done
  rm -f "$1"/x*
}
fail=0
touch "$work/go"; churn "$work/platform/busy" &
timeout "$(bound_left)" "$sim" -a "$dir/p9tree.elf" -C bp.terminal_0.start_telnet=0 -C bp.vis.disable_visualisation=1 \
  -C bp.ku101_uart0.out_file="$work/platform.out" -C bp.virtiop9device.root_path="$work/platform" \
  > "$work/platform.log" 2>&1
code=$?
rm -f "$work/go"; wait
touch "$work/go"; churn "$work/peer/busy" &
timeout "$(bound_left)" qemu-system-riscv64 -M virt -bios none -kernel "$dir/p9tree_virt.elf" -display none -serial null \
  -monitor none -semihosting-config enable=on,target=native -global virtio-mmio.force-legacy=true \
  -fsdev local,id=share0,path="$work/peer",security_model=none -device virtio-9p-device,fsdev=share0,mount_tag=share \
  > "$work/peer.log" 2> "$work/peer.raw"
qemu=$?
rm -f "$work/go"; wait
tr -d '\r' < "$work/platform.out" | grep -v kept > "$work/platform.txt"
grep -v 'qemu-system-riscv64: warning' "$work/peer.raw" | tr -d '\r' | grep -v kept > "$work/peer.txt"
if [ "$code" -ne 0 ] || [ "$qemu" -ne 0 ]; then
  echo "platform exit $code, QEMU exit $qemu"; tail -5 "$work/platform.log" "$work/peer.raw"; fail=1
fi
if ! grep -qx "done 800" "$work/platform.txt"; then
  echo "the platform's run did not finish"; tail -5 "$work/platform.txt"; fail=1
fi
if ! diff "$work/platform.txt" "$work/peer.txt" > "$work/replies.diff"; then
  echo "replies differ (< platform, > QEMU):"; head -40 "$work/replies.diff"; fail=1
fi
if [ "$(grep -c '^busy [0-9]*: stable 1000 twice 0$' "$work/platform.txt")" -ne 20 ]; then
  echo "a listing of the changing directory missed or repeated a stable entry:"; grep '^busy' "$work/platform.txt"
  fail=1
fi
$tree compare "$work/platform" "$work/peer" > "$work/trees.txt" || { echo "host trees differ:"; head -40 "$work/trees.txt"; fail=1; }
exit $fail
