#!/bin/sh
# The card, the virtio block device and the 9P share each on a host file system that fills while
# a program on the platform writes them (store_full): three 8 MiB ext4 file systems, loop-mounted
# in a mount namespace of the test's own, holding a sparse 1 GiB card image, a sparse 1 GiB disk
# image and an empty share. Each store takes writes until its file system is full, then refuses
# them (the card's error bit, IOERR, an Rlerror of ENOSPC); every write the program was told was
# stored is in the host file, the run says once for the card and once for the disk which file
# could not be written, nothing crashes, and the run ends with 1 (the disk's failed write is an
# error of the run). Needs root (as in CI) and mkfs.ext4; skips otherwise.
# Usage: store_full_run_test.sh SIMULATOR PROGRAM_DIR
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: loop-mounting a small file system needs root"
  exit 77
fi
if ! command -v mkfs.ext4 >/dev/null 2>&1; then
  echo "SKIP: no mkfs.ext4"
  exit 77
fi
. "$(dirname "$0")/../tools/script_bound.sh"
sim=$1
dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export tmp sim dir kt_left="$(bound_left)"
# The mounts live as long as the namespace: they go with the shell, however it ends.
unshare -m sh -c '
  set -u
  mount --make-rprivate /
  cd "$tmp" || exit 1
  for d in card disk share; do
    mkdir "$d"
    truncate -s 8M "$d.fs" && mkfs.ext4 -q -F "$d.fs" >/dev/null 2>&1 && mount -o loop "$d.fs" "$d" ||
      { echo "SKIP: no ext4 file system could be loop-mounted here"; exit 77; }
  done
  truncate -s 1G card/card.img
  truncate -s 1G disk/disk.img
  mkdir share/share
  export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
  timeout "$kt_left" "$sim" -a "$dir/store_full.elf" -C bp.vx_sysregs.exit_on_shutdown=1 \
    -C bp.mmc.p_mmc_file=card/card.img \
    -C bp.virtioblockdevice.image_path=disk/disk.img -C bp.virtioblockdevice.transport=modern \
    -C bp.virtiop9device.root_path=share/share \
    -C bp.ku101_uart0.out_file=uart.txt -C bp.ku101_uart0.unbuffered_output=1 > run.log 2>&1
  echo $? > code.txt
  # What the program was told was stored, against the host files (each write n holds the words
  # tag ^ n << 12 ^ w at n * 4 KiB; the card got the first 512 bytes of it).
  python3 - <<\EOF > check.txt
import re, struct
text = open("uart.txt", "rb").read().decode(errors="replace").replace("\r", "")
def count(pattern):
    m = re.search(pattern, text, re.M)
    return int(m.group(1)) if m else -1
def lost(path, tag, writes, size):
    bad = 0
    with open(path, "rb") as f:
        for n in range(writes):
            f.seek(n * 4096)
            want = struct.pack("<%dI" % (size // 4), *[(tag ^ n << 12 ^ w) & 0xFFFFFFFF for w in range(size // 4)])
            bad += f.read(size) != want
    return bad
card, disk, share = count(r"^card stored (\d+)$"), count(r"^disk stored (\d+) status 1$"), count(r"^share stored (\d+) error 28$")
for name, n in (("card", card), ("disk", disk), ("share", share)):
    # Each file system holds less than 8 MiB and more than 1 MiB.
    if not 256 < (n if name != "share" else n // 4096) < 2048:
        print("%s: stored %d, or the refusal was not the expected one" % (name, n))
if card > 0:
    print("card: %d of %d stored blocks lost" % (lost("card/card.img", 0xCA000000, card, 512), card))
if disk > 0:
    print("disk: %d of %d stored writes lost" % (lost("disk/disk.img", 0xD1000000, disk, 4096), disk))
if share > 0:
    print("share: %d of %d stored writes lost" % (lost("share/share/data", 0x9F000000, share // 4096, 4096), share // 4096))
for line in ("took a write after it refused one", "done"):
    print("%s: %d" % (line, text.count(line)))
EOF
'
code=$?
[ "$code" -eq 77 ] && exit 77
fail=0
cd "$tmp" || exit 1
cat > expected.txt <<EOF
card: 0 lost
disk: 0 lost
share: 0 lost
took a write after it refused one: 0
done: 1
EOF
sed 's/ of [0-9]* stored \(blocks\|writes\) lost/ lost/' check.txt > got.txt
diff expected.txt got.txt || { echo "the stores do not hold what the program was told they stored"; fail=1; }
[ "$(cat code.txt)" = 1 ] || { echo "exit code $(cat code.txt)"; fail=1; }
told=$(grep -c "bp.mmc: image file 'card/card.img' cannot store a write at 0x[0-9a-f]*: its host file system is full" run.log)
[ "$told" -eq 1 ] || { echo "the card's full file system was told $told times"; fail=1; }
told=$(grep -c "bp.virtioblockdevice: Could not write the image file 'disk/disk.img': No space left on device" run.log)
[ "$told" -eq 1 ] || { echo "the disk's full file system was told $told times"; fail=1; }
told=$(grep -c "Could not write\|cannot store\|cannot be reached" run.log)
[ "$told" -eq 2 ] || { echo "$told reports of writes that failed, not 2"; fail=1; }
[ "$fail" -eq 0 ] || { cat check.txt; tail -20 run.log; }
exit $fail
