#!/bin/sh
# A bare-metal program drives the board's 91C111 controller with the user-mode network behind
# the host bridge: it resolves the gateway with ARP and gets an ICMP echo reply from it, whose
# source, payload and checksums it prints on UART0. KELTRA_SMSC_DUMP shows every frame both
# ways in order, and without "enabled" the controller reads as zeros and the program says so.
# Usage: ethernet_ping_test.sh SIMULATOR PROGRAM_DIR
sim=$1
dir=$2
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
KELTRA_SMSC_DUMP=stderr "$sim" -a "$dir/ping.elf" -C bp.ku101_uart0.out_file="$work/uart" \
  -C bp.smsc_91c111.enabled=1 -C bp.hostbridge.userNetworking=1 >"$work/out" 2>"$work/err"
code=$?
[ "$code" -eq 0 ] || { echo "exit code $code, expected 0"; fail=1; }
grep -q '^gateway 00:' "$work/uart" || { echo "no ARP answer"; fail=1; }
grep -qx 'echo reply from 172.20.51.254 id 1234 seq 1 payload same checksums good' "$work/uart" ||
  { echo "no good echo reply"; fail=1; }
titles=$(sed -n 's/^#[0-9]\{6\} \(.*\) len=\([0-9]*\)$/\1 \2/p' "$work/err" | tr '\n' ',')
[ "$titles" = "Send Packet 0060,Recv Packet 0042,Send Packet 0074,Recv Packet 0074," ] ||
  { echo "dumped frames: $titles"; fail=1; }
grep -q '^0000  ff ff ff ff ff ff' "$work/err" || { echo "no broadcast ARP request in the dump"; fail=1; }

"$sim" -a "$dir/ping.elf" -C bp.ku101_uart0.out_file="$work/uart.off" -C bp.hostbridge.userNetworking=1 \
  >"$work/out.off" 2>&1
code=$?
if [ "$code" -ne 1 ] || ! grep -qx 'the controller gives no packet memory' "$work/uart.off"; then
  echo "disabled controller: exit code $code"; cat "$work/uart.off"; fail=1
fi
if [ "$fail" -ne 0 ]; then
  echo "--- UART"; cat "$work/uart"; echo "--- stderr"; tail -n 20 "$work/err"
fi
exit $fail
