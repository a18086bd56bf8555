#!/bin/sh
# The dual timer on the whole platform, as software reaches it: a core's script enables the
# distributor (0xAF000000 as the cores see it) and its interrupt 34 (shared line 2), arms counter 1
# of Timer_0_1 (0x9C110000) for 350 ticks of its 35 MHz clock in one-shot mode and waits for that
# interrupt; the raw and masked status are then set and the count at 0, and clearing the
# interrupt clears the status. The timer's clock comes from the system controller (0x9C020000):
# the bus clock itself with SCCTRL's override bit for the channel; with its select bit, 1 MHz,
# so the same 350 ticks take 350 us: no interrupt within 300 us, one within 400 us.
# Usage: dual_timer_run_test.sh SIMULATOR
sim="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1

cat > script.txt <<'SCRIPT'
core 0
write32 0x9C020000 0x10000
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
"$sim" -C cluster0.script_file=script.txt > out.txt 2>&1
code=$?
if [ "$code" -ne 0 ] || ! grep -q "dual timer interrupted" out.txt; then
  echo "exit code $code:"; cat out.txt; exit 1
fi

# 1 MHz: the core runs 100 ticks per microsecond.
for wait in 30000 40000; do
  sed -e 's/^write32 0x9C020000 0x10000$/write32 0x9C020000 0x8000/' -e "s/^wfi 34 timeout 100000$/wfi 34 timeout $wait/" \
    script.txt > slow.txt
  "$sim" -C cluster0.script_file=slow.txt > slow_$wait.txt 2>&1
  code=$?
  if [ $wait -eq 30000 ]; then
    if [ "$code" -eq 0 ] || ! grep -q "no interrupt within 30000 ticks" slow_$wait.txt; then
      echo "1 MHz: an interrupt before 300 us (exit code $code):"; cat slow_$wait.txt; exit 1
    fi
  elif [ "$code" -ne 0 ] || ! grep -q "dual timer interrupted" slow_$wait.txt; then
    echo "1 MHz: no interrupt by 400 us (exit code $code):"; cat slow_$wait.txt; exit 1
  fi
done
exit 0
