#!/bin/sh
# Runs the host bridge's TAP cases in a network namespace of their own, on a tap interface
# with 10.0.0.1/24 whose far end is that namespace's kernel. Needs root (as in CI); skips otherwise.
# Usage: host_bridge_tap_test.sh TEST_BINARY
set -u
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: making a tap interface in a network namespace needs root"
  exit 77
fi
exec unshare -mn sh -c '
  set -e
  mount -t sysfs sysfs /sys
  ip link set lo up
  # IPv4 alone: the kernel sends nothing on the interface unless asked.
  v6=/proc/sys/net/ipv6/conf/default/disable_ipv6
  if [ -e $v6 ]; then echo 1 > $v6; fi
  ip tuntap add dev kttap0 mode tap
  ip addr add 10.0.0.1/24 dev kttap0
  ip link set kttap0 up
  KT_TAP_INTERFACE=kttap0 exec "$0" --gtest_filter="HostBridgeTap.*"' "$1"
