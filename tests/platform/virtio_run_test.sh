#!/bin/sh
# The virtio block and entropy devices on the whole platform, driven by virtblk (a bare-metal
# RISC-V driver): the capacity and a sector it reads must match the host image (od), a copy of
# sectors 0-3 to 8-11 must leave the image equal to `dd conv=notrunc` of the same, a read past the
# end and one of part of a sector fail with IOERR, and the entropy device's bytes follow
# xorshift64* from the given seed, into every buffer of a chain of two.
# The same program built for the legacy layout then drives the block device with the platform's
# default transport (legacy) and must give the same results; and the modern build again with the
# interconnect's cache state modelled, where the devices' buffer writes and the cores' reads of them
# meet in its snooping engine.
# Usage: virtio_run_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"

for run in "modern 0" "legacy 0" "modern 1"; do
set -- $run
layout=$1 modelled=$2
head -c 16384 /dev/urandom > disk.img
cp disk.img expected.img
dd if=disk.img of=expected.img bs=512 count=4 seek=8 conv=notrunc 2>/dev/null

if [ "$layout" = modern ]; then
  elf="$dir/virtblk.elf"; transport="-C bp.virtioblockdevice.transport=modern"
else
  elf="$dir/virtblk_legacy.elf"; transport=
fi
# shellcheck disable=SC2086
"$sim" -a "$elf" -C bp.ku101_uart0.out_file=uart.txt \
  -C bp.virtioblockdevice.image_path="$work/disk.img" $transport -C bp.virtio_rng.seed=12345 \
  -C cache_state_modelled=$modelled > run.log 2>&1
code=$?
sector1=$(od -An -tx1 -v -j 512 -N 16 disk.img | tr -d ' \n')
entropy=$(python3 -c "
x = 12345
out = b''
for _ in range(6):
    x ^= x >> 12; x = (x ^ (x << 25)) & (2**64 - 1); x ^= x >> 27
    out += ((x * 0x2545F4914F6CDD1D) & (2**64 - 1)).to_bytes(8, 'little')
print(out.hex())")
{
  printf 'capacity: 32\n'
  printf 'sector 1: status 0 used 513 %s\n' "$sector1"
  printf 'read: status 0 used 2049\n'
  printf 'write: status 0 used 1\n'
  printf 'past end: status 1 used 1\n'
  printf 'part of a sector: status 1 used 1\n'
  printf 'entropy: used 16 %s\n' "$(printf '%s' "$entropy" | cut -c1-32)"
  printf 'entropy chain: used 32 %s\n' "$(printf '%s' "$entropy" | cut -c33-96)"
} > expected.txt
tr -d '\r' < uart.txt > got.txt 2>/dev/null
if ! diff expected.txt got.txt; then
  echo "$layout (cache state modelled $modelled): program output differs"; fail=1
fi
if ! cmp disk.img expected.img; then
  echo "$layout (cache state modelled $modelled): image differs from dd's copy"; fail=1
fi
if [ "$code" -ne 0 ]; then
  echo "$layout (cache state modelled $modelled): exit code $code"; fail=1
fi
[ "$fail" -eq 0 ] || cat run.log
rm -f uart.txt
done
exit $fail
