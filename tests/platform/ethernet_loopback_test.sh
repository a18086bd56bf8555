#!/bin/sh
# A driver's loopback self-test on the board's 91C111 controller (loopback.elf): with EPH_LOOP on,
# frames of 60, 61 and 1514 bytes sent must come back byte for byte, also after a "remove frame"
# command on the empty receive FIFO; with the user-mode network behind the host bridge, none of
# them may reach it (its dump of incoming frames stays empty).
# Usage: ethernet_loopback_test.sh SIMULATOR PROGRAM_DIR
sim=$1
dir=$2
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
KELTRA_USERNET_DUMP=etherin "$sim" -a "$dir/loopback.elf" -C bp.ku101_uart0.out_file="$work/uart" \
  -C bp.smsc_91c111.enabled=1 -C bp.hostbridge.userNetworking=1 >"$work/out" 2>&1
code=$?
[ "$code" -eq 0 ] || { echo "exit code $code, expected 0"; fail=1; }
for n in 60 61 1514; do
  grep -qx "frame of $n bytes: came back the same" "$work/uart" || { echo "frame of $n bytes"; fail=1; }
done
if grep -q etherin "$work/out"; then
  echo "looped frames reached the network:"; grep -m3 etherin "$work/out"; fail=1
fi
if [ "$fail" -ne 0 ]; then
  echo "--- UART"; cat "$work/uart"; echo "--- output"; tail -n 20 "$work/out"
fi
exit $fail
