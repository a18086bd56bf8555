#!/bin/sh
# The card on the whole platform, as software reaches it through the card interface: a RISC-V
# program reads blocks that must equal `dd` of the image and writes blocks, after which the image
# must equal a copy changed by `dd conv=notrunc`. The program ends by asking the board to shut
# down, which ends the run with exit code 0 when exit_on_shutdown is set. Without an image the
# card is absent: SYS_MCI reads 0 and the commands time out. A second simulator on an image that a
# first one holds sees a write-protected card.
# Usage: mmc_run_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
sim="$1"
dir="$2"
tmp=$(mktemp -d)
first=
trap '[ -n "$first" ] && kill "$first" 2>/dev/null; rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
fail=0

# A 1 MiB image whose every 33-byte line names its place.
python3 -c "
import sys
sys.stdout.buffer.write(b''.join(b'line %08x of the card image.\\n' % (i * 33) for i in range(32768)))" > sd.img
truncate -s 1M sd.img
cp sd.img expected.img

"$sim" -a "$dir/mmc.elf" -C bp.mmc.p_mmc_file=sd.img -C bp.vx_sysregs.exit_on_shutdown=1 \
  -C bp.ku101_uart0.out_file=uart.txt > run.log 2>&1
code=$?
{
  printf 'ocr c0ffff80\n'
  printf 'cid 02000051 454c6d6d 6301ca4d 00011b00\n'
  printf 'csd 4c78013a 13590000 00010000 0a400000\n'
  printf 'selected 00000700\n'
  dd if=sd.img bs=512 skip=3 count=1 2>/dev/null | od -An -v -tx1
  dd if=sd.img bs=512 skip=10 count=3 2>/dev/null | od -An -v -tx1
  printf 'status 00000900\n'
  printf 'past the end 80000900 fifo deaddead\n'
  printf 'last block of the capacity: in range\n'
  printf 'block after the last of the capacity: out of range\n'
  printf 'done\n'
  printf 'sys_id 00201100 mci 1\n'
} > expected.txt
if [ "$code" -ne 0 ] || ! cmp -s expected.txt uart.txt; then
  echo "program: exit code $code"; diff expected.txt uart.txt | head -20; tail -20 run.log; fail=1
fi
# The blocks the program wrote, made by the same formula, placed with dd.
python3 -c "
import sys
def block(seed): return bytes(((i * 3 + seed) & 0xFF) for i in range(512))
sys.stdout.buffer.write(block(1))" > b5.bin
python3 -c "
import sys
def block(seed): return bytes(((i * 3 + seed) & 0xFF) for i in range(512))
sys.stdout.buffer.write(block(7) + block(9))" > b20.bin
dd if=b5.bin of=expected.img bs=512 seek=5 conv=notrunc 2>/dev/null
dd if=b20.bin of=expected.img bs=512 seek=20 conv=notrunc 2>/dev/null
if ! cmp expected.img sd.img; then
  echo "the image after the writes differs from the copy changed by dd"; fail=1
fi

"$sim" -a "$dir/mmc.elf" -C bp.mmc.p_mmc_file=none.img -C bp.vx_sysregs.exit_on_shutdown=1 \
  -C bp.ku101_uart0.out_file=none.txt > none.log 2>&1
code=$?
if [ "$code" -ne 0 ] || ! grep -q "^sys_id 00201100 mci 0$" none.txt || ! grep -q "^ocr 00000000$" none.txt; then
  echo "without an image: exit code $code"; cat none.txt | head -5; tail -5 none.log; fail=1
fi
# The program's commands to the absent card are refused; the run says once which file is missing,
# and for a link that leads nowhere, where it leads.
if [ "$(grep -c "no MMC connected: image file 'none.img' does not exist" none.log)" -ne 1 ] ||
   [ "$(grep -c "no MMC connected" none.log)" -ne 1 ]; then
  echo "the missing image was not told once:"; grep "bp.mmc" none.log | head -3; fail=1
fi
ln -s gone.img dangling.img
timeout "$(bound_left)" "$sim" -a "$dir/mmc.elf" -C bp.mmc.p_mmc_file=dangling.img -C bp.vx_sysregs.exit_on_shutdown=1 \
  -C bp.ku101_uart0.out_file=dangling.txt > dangling.log 2>&1
if [ "$(grep -c "image file 'dangling.img' is a symbolic link to 'gone.img', which does not exist" dangling.log)" -ne 1 ]; then
  echo "the dangling link was not told once:"; grep "bp.mmc" dangling.log | head -3; fail=1
fi

# An SDHC image of 64 MiB and 1000 bytes: the card holds 64 MiB, and the block after them is out
# of range although the image has bytes for half of it.
truncate -s $((64 * 1024 * 1024 + 1000)) odd.img
timeout "$(bound_left)" "$sim" -a "$dir/mmc.elf" -C bp.mmc.p_mmc_file=odd.img -C bp.vx_sysregs.exit_on_shutdown=1 \
  -C bp.ku101_uart0.out_file=odd.txt > odd.log 2>&1
code=$?
if [ "$code" -ne 0 ] || ! grep -q "^last block of the capacity: in range$" odd.txt ||
   ! grep -q "^block after the last of the capacity: out of range$" odd.txt; then
  echo "64 MiB + 1000 bytes: exit code $code"; grep "capacity\|csd" odd.txt; fail=1
fi

# A second simulator on an image the first one still holds sees a write-protected card: its
# writes are refused and the image stays as it was. The first one waits for a debugger (-S), so it
# holds the image for as long as the test needs; the second starts once the kernel lists the
# first one's lock on the image (its inode in /proc/locks).
cp expected.img shared.img
"$sim" -S -a "$dir/mmc.elf" -C bp.mmc.p_mmc_file=shared.img -C bp.ku101_uart0.out_file=first.txt \
  > first.log 2>&1 &
first=$!
inode=$(stat -c %i shared.img)
held=
while within_bound; do
  grep -q ":$inode " /proc/locks && { held=1; break; }
  kill -0 "$first" 2>/dev/null || break
  sleep 0.05
done
[ -n "$held" ] || { echo "the first simulator never held the image"; tail -5 first.log; fail=1; }
before=$(sha256sum < shared.img)
"$sim" -a "$dir/mmc.elf" -C bp.mmc.p_mmc_file=shared.img -C bp.vx_sysregs.exit_on_shutdown=1 \
  -C bp.ku101_uart0.out_file=second.txt > second.log 2>&1
code=$?
kill -0 "$first" 2>/dev/null || { echo "the first simulator ended before the second one did"; tail -5 first.log; fail=1; }
kill "$first" 2>/dev/null
wait "$first" 2>/dev/null
first=
if [ "$code" -ne 0 ] || ! grep -q "in use by another process; the card is write-protected" second.log ||
   ! grep -q "^status 04000900$" second.txt || [ "$(sha256sum < shared.img)" != "$before" ]; then
  echo "second simulator on a held image: exit code $code"; grep -i "bp.mmc" second.log | head -3
  grep "^status" second.txt; fail=1
fi

[ $fail -eq 0 ] && echo "card on the platform checked"
exit $fail
