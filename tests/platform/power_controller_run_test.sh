#!/bin/sh
# The power controller on the whole platform, as software reaches it: a core's script writes and
# reads its registers through the memory path (at 0x9C100000 as the cores see it); an access narrower
# than a word fails the script; a malformed affinity list ends the run naming its position.
# Given programs instead (power_off_parked.c), each runs: core 1, parked in wfi or never started,
# goes off when core 0 asks for its power-off.
# Usage: power_controller_run_test.sh SIMULATOR [PROGRAM...]
. "$(dirname "$0")/../tools/script_bound.sh"
sim="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
fail=0
if [ -n "$2" ]; then
  shift
  for program in "$@"; do
    timeout "$(bound_left)" "$sim" -a "$program" -C bp.ku101_uart0.out_file=- -C bp.vis.disable_visualisation=1 \
      > "$tmp/out.txt" 2>&1
    status=$?
    cat "$tmp/out.txt"
    [ "$status" -eq 0 ] || { echo "FAIL: $program ended with status $status"; fail=1; }
    grep -q '^after 0x40000001$' "$tmp/out.txt" || { echo "FAIL: $program: core 1 is not off"; fail=1; }
  done
  exit $fail
fi
cd "$tmp" || exit 1

cat > regs.txt <<'SCRIPT'
core 0
# Status of core 1: on, its cluster on.
write32 0x9C100010 0x1
expect32 0x9C100010 0x60000001
# A power-off request stays pending until the core enters standby.
write32 0x9C100000 0x1
expect32 0x9C100000 0x1
write32 0x9C100010 0x1
expect32 0x9C100010 0x64000001
# A power-on request for a core that is on answers 0x00FFFFFF and cancels the pending power-off.
write32 0x9C100004 0x1
expect32 0x9C100004 0x00FFFFFF
write32 0x9C100010 0x1
expect32 0x9C100010 0x62000001
# Wake-up enable of core 2 reads back without bits 30 to 24 and shows in its status.
write32 0x9C10000C 0xFF000002
expect32 0x9C10000C 0x80000002
write32 0x9C100010 0x2
expect32 0x9C100010 0x70000002
# No core has affinity 0.0.1.0; an offset past the registers reads 0.
write32 0x9C100010 0x100
expect32 0x9C100010 0xFFFFFFFF
expect32 0x9C100014 0x0
print "power controller registers checked"
halt
SCRIPT
"$sim" -C cluster0.script_file=regs.txt > out.txt 2>&1
status=$?
cat out.txt
[ "$status" -eq 0 ] || { echo "FAIL: registers: exit status $status"; fail=1; }
grep -q '^power controller registers checked$' out.txt || { echo "FAIL: registers: the script did not finish"; fail=1; }

printf 'core 0\nread8 0x9C100010\nhalt\n' > byte.txt
"$sim" -C cluster0.script_file=byte.txt > out.txt 2>&1
status=$?
cat out.txt
[ "$status" -eq 1 ] || { echo "FAIL: byte read: exit status $status, expected 1"; fail=1; }
grep -q 'read of 0x9c100010 failed' out.txt || { echo "FAIL: byte read: no failure reported"; fail=1; }

printf 'core 0\nhalt\n' > halt.txt
"$sim" -C 'pctl.CPU-affinities=0.0.0.0, 0.0.0.x' -C cluster0.script_file=halt.txt > out.txt 2>&1
status=$?
cat out.txt
[ "$status" -eq 1 ] || { echo "FAIL: bad affinities: exit status $status, expected 1"; fail=1; }
grep -q 'pctl Failed to parse CPU-affinities parameter at position: 15' out.txt ||
  { echo "FAIL: bad affinities: no message with the position"; fail=1; }
exit $fail
