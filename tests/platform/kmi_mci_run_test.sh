#!/bin/sh
# The keyboard/mouse and card interfaces on the whole platform, as software reaches them: a core's
# script resets the keyboard behind kk401_kmi0 (0x9C060000 as the cores see it) and reads its
# answer 0xFA 0xAA, identifies the mouse behind kk401_kmi1 (0xFA 0x00), and sends the card
# interface (0x9C050000) a command that expects a response, which times out without a card.
# Usage: kmi_mci_run_test.sh SIMULATOR
sim="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1

cat > script.txt <<'SCRIPT'
core 0
write32 0x9C060000 0x14
expect32 0x9C060004 0x47
write32 0x9C060008 0xFF
poll8 0x9C060004 0x10 0x10 timeout 100000
expect32 0x9C060008 0xFA
poll8 0x9C060004 0x10 0x10 timeout 100000
expect32 0x9C060008 0xAA
write32 0x9C070000 0x14
write32 0x9C070008 0xF2
poll8 0x9C070004 0x10 0x10 timeout 100000
expect32 0x9C070008 0xFA
poll8 0x9C070004 0x10 0x10 timeout 100000
expect32 0x9C070008 0x00
expect32 0x9C050FE0 0x80
expect32 0x9C050FFC 0xB1
write32 0x9C05000C 0x44D
expect32 0x9C050034 0x4
print "keyboard, mouse and card interface answered"
halt
SCRIPT
"$sim" -C cluster0.script_file=script.txt > out.txt 2>&1
code=$?
if [ "$code" -ne 0 ] || ! grep -q "keyboard, mouse and card interface answered" out.txt; then
  echo "exit code $code:"; cat out.txt; exit 1
fi
exit 0
