#!/bin/sh
# A bare-metal driver keeps the packets of the replies it receives from the user-mode network's
# gateway until one packet number is left (kept_frames.c): the next reply waits in the host
# bridge, the driver's next request still finds a packet, and no reply is lost.
# Usage: ethernet_kept_frames_test.sh SIMULATOR PROGRAM_DIR
sim=$1
dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$sim" -a "$dir/kept_frames.elf" -C bp.ku101_uart0.out_file="$work/uart" -C bp.smsc_91c111.enabled=1 \
  -C bp.hostbridge.userNetworking=1 >"$work/out" 2>&1
code=$?
if [ "$code" -ne 0 ] || ! grep -qx 'requests 65 kept 63 replies 65' "$work/uart"; then
  echo "exit code $code"
  echo "--- UART"; cat "$work/uart"; echo "--- output"; tail -n 20 "$work/out"
  exit 1
fi
exit 0
