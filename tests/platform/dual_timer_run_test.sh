#!/bin/sh
# The dual timer on the whole platform, as software reaches it: a core's script enables the
# distributor (0xAF000000 as the cores see it) and its interrupt 34 (shared line 2), arms counter 1
# of Timer_0_1 (0x9C110000) for 350 ticks of its 35 MHz clock in one-shot mode and waits for that
# interrupt; the raw and masked status are then set and the count at 0, and clearing the
# interrupt clears the status.
# Usage: dual_timer_run_test.sh SIMULATOR
sim="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1

cat > script.txt <<'SCRIPT'
core 0
write32 0xAF000000 0x1
write32 0xAF000104 0x4
write32 0x9C110000 350
expect32 0x9C110010 0x0
write32 0x9C110008 0xA3
wfi 34 timeout 100000
expect32 0x9C110010 0x1
expect32 0x9C110014 0x1
expect32 0x9C110004 0x0
write32 0x9C11000C 0x0
expect32 0x9C110010 0x0
print "dual timer interrupted"
halt
SCRIPT
timeout 300 "$sim" -C cluster0.script_file=script.txt > out.txt 2>&1
code=$?
if [ "$code" -ne 0 ] || ! grep -q "dual timer interrupted" out.txt; then
  echo "exit code $code:"; cat out.txt; exit 1
fi
exit 0
