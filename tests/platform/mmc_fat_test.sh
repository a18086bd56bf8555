#!/bin/sh
# The card as a user fills it: the host's mkfs.vfat makes a FAT16 file system on an image and
# mcopy puts a text file and a binary file in it. A RISC-V program on the platform reads both
# through the card (its output must equal mtype's text and od's bytes of the host's copies) and
# writes a file of its own, which mtype must then read back whole and fsck.vfat must find in a
# sound file system. Skipped (exit 77) where dosfstools or mtools are missing.
# Usage: mmc_fat_test.sh SIMULATOR PROGRAM_DIR
sim="$1"
dir="$2"
PATH="$PATH:/usr/sbin:/sbin"
for tool in mkfs.vfat fsck.vfat mcopy mtype; do
  command -v "$tool" > /dev/null || { echo "$tool not found (install dosfstools and mtools): skipped"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1 MTOOLS_SKIP_CHECK=1
fail=0

# One sector per cluster, so each file spans a chain of clusters.
truncate -s 16M sd.img
mkfs.vfat -F 16 -s 1 -n KTCARD sd.img > mkfs.log 2>&1 || { echo "mkfs.vfat failed"; cat mkfs.log; exit 1; }
python3 -c "
import sys
sys.stdout.write(''.join('note %d: the card holds what the host put there.\n' % i for i in range(40)))" > notes.txt
python3 -c "
import sys
sys.stdout.buffer.write(bytes((i * 151 + (i >> 8) * 7 + 3) & 0xFF for i in range(6001)))" > data.bin
mcopy -i sd.img notes.txt ::NOTES.TXT && mcopy -i sd.img data.bin ::DATA.BIN || { echo "mcopy failed"; exit 1; }

"$sim" -a "$dir/sdfat.elf" -C bp.mmc.p_mmc_file=sd.img -C bp.vx_sysregs.exit_on_shutdown=1 \
  -C bp.ku101_uart0.out_file=uart.txt > run.log 2>&1
code=$?
python3 -c "
import sys
lines = ''.join('line %d of the file the card was given.\n' % k for k in range(150))
open('written.expected', 'w').write(lines)
print('written %d bytes in %d clusters' % (len(lines), (len(lines) + 511) // 512))" > written_line.txt
{
  printf '== NOTES.TXT %s\n' "$(wc -c < notes.txt)"
  mtype -i sd.img ::NOTES.TXT
  printf '== DATA.BIN %s\n' "$(wc -c < data.bin)"
  od -An -v -tx1 data.bin | sed 's/ *$//'
  cat written_line.txt
  printf 'done\n'
} > expected.txt
if [ "$code" -ne 0 ] || ! cmp -s expected.txt uart.txt; then
  echo "program: exit code $code"; diff expected.txt uart.txt | head -20; tail -20 run.log; fail=1
fi
# What the program wrote, as the host's tools see it.
if ! mtype -i sd.img ::WRITTEN.TXT > written.got 2> mtype.err || ! cmp -s written.expected written.got; then
  echo "WRITTEN.TXT as mtype reads it differs"; cat mtype.err; cmp written.expected written.got; fail=1
fi
if ! fsck.vfat -n sd.img > fsck.log 2>&1; then
  echo "fsck.vfat finds the file system damaged:"; cat fsck.log; fail=1
fi
# The files the host put there are unchanged.
mcopy -i sd.img ::NOTES.TXT notes.back && mcopy -i sd.img ::DATA.BIN data.back
if ! cmp -s notes.txt notes.back || ! cmp -s data.bin data.back; then
  echo "the host's files changed"; fail=1
fi

[ $fail -eq 0 ] && echo "FAT file system on the card checked"
exit $fail
