#!/bin/sh
# Frames of every size both ways between nic_frames.elf and a raw packet socket on a TAP
# interface (MTU 9000), through the 91C111 controller, the virtio network device with one buffer a
# frame, and the virtio network device with four merged buffers: runts, odd lengths, the sizes
# around a page of packet memory and around 1,514 and 1,518 bytes go out byte for byte (the
# 91C111, started with PAD_EN, pads those under 60 bytes with zeros); frames from the host reach
# the program unchanged up to the largest the card takes, and larger ones (up to a jumbo frame of
# 9,014 bytes) are dropped without holding back the frames behind them; 500 frames of mixed sizes
# back to back all arrive. nic_frames_peer.py does the checking. Needs root (as in CI); skips
# otherwise.
# Usage: ethernet_frame_sizes_tap_test.sh SIMULATOR PROGRAM_DIR
set -u
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: making a tap interface in a network namespace needs root"
  exit 77
fi
# The rest runs in mount and network namespaces of its own, where the tap interface lives.
[ "${3:-}" = --in-namespace ] || exec unshare -mn sh "$0" "$1" "$2" --in-namespace
sim=$1
dir=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tools/script_bound.sh"
set -e
mount -t sysfs sysfs /sys
ip link set lo up
ip tuntap add dev kttap3 mode tap
sysctl -qw net.ipv6.conf.kttap3.disable_ipv6=1
ip link set kttap3 mtu 9000 txqueuelen 10000 up
work=$(mktemp -d)
set +e
fail=0
for card in smsc virtio virtio-merged; do
  case $card in
    smsc) program=nic_frames_smsc.elf; device="-C bp.smsc_91c111.enabled=1 -C bp.hostbridge.interfaceName=kttap3" ;;
    virtio) program=nic_frames_virtio.elf; device="-C bp.virtio_net.hostbridge.interfaceName=kttap3" ;;
    *) program=nic_frames_virtio_merged.elf; device="-C bp.virtio_net.hostbridge.interfaceName=kttap3" ;;
  esac
  : > "$work/uart"
  "$sim" -a "$dir/$program" -C bp.ku101_uart0.out_file="$work/uart" -C bp.ku101_uart0.unbuffered_output=1 \
    $device >"$work/out" 2>&1 &
  pid=$!
  echo "$card:"
  python3 "$here/nic_frames_peer.py" kttap3 "$work/uart" $pid $card "$(bound_left)"
  checked=$?
  [ "$checked" -eq 0 ] || kill $pid 2>/dev/null  # the end frame may not have reached it
  wait $pid
  code=$?
  [ "$checked" -eq 0 ] || fail=1
  [ "$code" -eq 0 ] || { echo "simulator exit code $code"; fail=1; }
  if [ "$card" = smsc ] && ! grep -q "overruns 0$" "$work/uart"; then
    echo "the controller told of a receive overrun"; fail=1
  fi
  [ "$fail" -eq 0 ] || { cat "$work/uart"; tail -n 20 "$work/out"; break; }
done
rm -rf "$work"
exit $fail
