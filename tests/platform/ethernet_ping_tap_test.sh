#!/bin/sh
# The ping program through the 91C111 controller and a host bridge on a TAP interface whose far
# end is a Linux kernel in a network namespace of its own, holding the gateway's address: the
# kernel answers ARP and echoes only frames whose checksums it finds valid. Needs root (as in
# CI); skips otherwise.
# Usage: ethernet_ping_tap_test.sh SIMULATOR PROGRAM_DIR
set -u
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: making a tap interface in a network namespace needs root"
  exit 77
fi
exec unshare -mn sh -c '
  sim=$0
  dir=$1
  set -e
  mount -t sysfs sysfs /sys
  ip link set lo up
  ip tuntap add dev kttap1 mode tap
  ip addr add 172.20.51.254/24 dev kttap1
  ip link set kttap1 up
  tapmac=$(cat /sys/class/net/kttap1/address)
  work=$(mktemp -d)
  set +e
  "$sim" -a "$dir/ping.elf" -C bp.ku101_uart0.out_file="$work/uart" -C bp.smsc_91c111.enabled=1 \
    -C bp.hostbridge.interfaceName=kttap1 >"$work/out" 2>&1
  code=$?
  fail=0
  [ "$code" -eq 0 ] || { echo "exit code $code"; fail=1; }
  grep -qx "gateway $tapmac" "$work/uart" || { echo "the kernel did not answer ARP (tap $tapmac)"; fail=1; }
  grep -qx "echo reply from 172.20.51.254 id 1234 seq 1 payload same checksums good" "$work/uart" ||
    { echo "the kernel did not echo"; fail=1; }
  [ "$fail" -eq 0 ] || { cat "$work/uart"; tail -n 20 "$work/out"; }
  rm -rf "$work"
  exit $fail' "$1" "$2"
