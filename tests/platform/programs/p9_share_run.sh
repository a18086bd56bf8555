#!/bin/sh
# The 9P device on the whole platform: p9read, a bare-metal 9P client on a RISC-V core, mounts a
# temporary directory given as the device's root_path and prints the mount tag and a file of it
# on UART0; its walk of "..", "..", "outside" stays in the share although a directory of that
# name lies beside it. Only queue 0 exists, of at most 256 entries: a queue of 1024 is not started.
# A root_path that is not a directory is said at start.
# Usage: p9_share_run.sh SIMULATOR PROGRAM_DIR
sim=$1
dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
mkdir "$work/share" "$work/outside"
printf 'greetings from the host' > "$work/share/hello.txt"
fail=0
out=$("$sim" -a "$dir/p9read.elf" -C bp.ku101_uart0.out_file=- \
  -C bp.virtiop9device.root_path="$work/share" -C bp.virtiop9device.mount_tag=hostdir \
  -C bp.virtiop9device.secure_accesses=1 2>&1)
code=$?
for line in "tag: hostdir" "queue sizes: 0 at most 256, 7 at most 0" "queue of 1024: reply -1" \
  "file: greetings from the host" "escape: type 111 qids 2"; do
  if ! printf '%s\n' "$out" | grep -qx "$line"; then
    echo "no '$line' line"; fail=1
  fi
done
if [ "$code" -ne 0 ]; then
  echo "exit code $code"; fail=1
fi
[ "$fail" -eq 0 ] || printf '%s\n' "$out"

out=$("$sim" -a "$dir/p9read.elf" -C bp.ku101_uart0.out_file=- \
  -C bp.virtiop9device.root_path="$work/share/hello.txt" -C bp.virtiop9device.secure_accesses=1 2>&1)
if ! printf '%s\n' "$out" | grep -q "is not a directory"; then
  echo "no message for a root_path that is a file:"; printf '%s\n' "$out"; fail=1
fi
if ! printf '%s\n' "$out" | grep -q "attach failed: 7 error 20"; then
  echo "attach on a file root did not fail with ENOTDIR:"; printf '%s\n' "$out"; fail=1
fi
exit $fail
