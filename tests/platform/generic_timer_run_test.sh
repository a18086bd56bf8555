#!/bin/sh
# The generic timer on the whole platform, as a core's script reaches it: the distributor
# (0xAF000000 as the cores see it) forwards interrupt 57 (frame 0's line, shared line 25); the
# system counter (0xAA430000) counts; frame 0 (0xAA820000) is given its registers through the
# control frame (0xAA810000) and, disabled, gets a compare value the count has already reached
# (TVAL 0, TVAL 0xFFFFFFFF, CVAL 1). Enabling it must raise the interrupt at once, with ISTATUS
# set; the wait allows far less time than any later callback of the counter would take.
# Usage: generic_timer_run_test.sh SIMULATOR
sim="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1

cat > script.txt <<'SCRIPT'
core 0
write32 0xAF000000 0x1
write32 0xAF000104 0x02000000
write32 0xAA430000 0x1 s
write32 0xAA810040 0x3F s
write32 0xAA820028 0x0 s
expect32 0xAA82002C 0x0 s
write32 0xAA82002C 0x1 s
expect32 0xAA82002C 0x5 s
wfi 57 timeout 1000
print "TVAL 0 fired"
write32 0xAA82002C 0x0 s
write32 0xAA820028 0xFFFFFFFF s
write32 0xAA82002C 0x1 s
expect32 0xAA82002C 0x5 s
wfi 57 timeout 1000
print "TVAL -1 fired"
write32 0xAA82002C 0x0 s
write64 0xAA820020 0x1 s
write32 0xAA82002C 0x1 s
expect32 0xAA82002C 0x5 s
wfi 57 timeout 1000
print "CVAL 1 fired"
halt
SCRIPT
"$sim" -C cluster0.script_file=script.txt > out.txt 2>&1
code=$?
if [ "$code" -ne 0 ] || ! grep -q "TVAL 0 fired" out.txt || ! grep -q "TVAL -1 fired" out.txt ||
   ! grep -q "CVAL 1 fired" out.txt; then
  echo "exit code $code:"; cat out.txt; exit 1
fi
exit 0
