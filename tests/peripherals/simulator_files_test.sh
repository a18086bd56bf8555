#!/bin/sh
# The simulator run as a user runs it, with a key file and flash image names on its command line:
# a malformed key ends the run at once with exit status 1 and names the parameter, never the key;
# good keys run; a loader saving to the image it loads gives back what it loaded; a damaged or
# truncated image is left byte for byte as it was (cmp) and reported again by the next run; a
# missing or empty image and a save into a directory the user cannot write are errors naming
# the file and the reason, with exit status 1; so are the errors devices report while the
# platform is being built.
# Usage: simulator_files_test.sh SIMULATOR
. "$(dirname "$0")/../tools/script_bound.sh"
sim="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
fail=0
printf 'core 0\nhalt\n' > halt.txt

cat > bad_keys.cfg <<'EOF'
bp.trusted_key_storage.hw_unique_key = "c0ffee11 22334455 66778899 0xaabbcc"
EOF
"$sim" -f bad_keys.cfg -C cluster0.script_file=halt.txt > out.txt 2>&1
status=$?
[ "$status" -eq 1 ] || { echo "FAIL: malformed key: exit status $status, expected 1"; fail=1; }
grep -q 'bp.trusted_key_storage: hw_unique_key must be 4 32-bit std::hex words, separated by spaces' out.txt ||
  { echo "FAIL: malformed key: no message"; fail=1; }
! grep -qi 'c0ffee11' out.txt || { echo "FAIL: the key was printed"; fail=1; }
! grep -q 'Simulation stopped by user' out.txt || { echo "FAIL: the run began"; fail=1; }
cat out.txt

cat > good_keys.cfg <<'EOF'
bp.trusted_key_storage.hw_unique_key = "c0ffee11 22334455 66778899 aabbccdd"
bp.trusted_key_storage.public_key_hex = 00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff
bp.trusted_key_storage.diagnostics = 1
EOF
"$sim" -f good_keys.cfg -C cluster0.script_file=halt.txt > out.txt 2>&1
status=$?
[ "$status" -eq 0 ] || { echo "FAIL: good keys: exit status $status"; fail=1; }
grep -q 'bp.trusted_key_storage: Hardware Unique Key loaded' out.txt || { echo "FAIL: good keys: not loaded"; fail=1; }
! grep -qi 'c0ffee11\|00112233' out.txt || { echo "FAIL: a key was printed"; fail=1; }
cat out.txt

head -c 300000 /dev/urandom | gzip > image.gz
cp image.gz before.gz
"$sim" -C bp.flashloader0.fname=image.gz -C bp.flashloader0.fnameWrite=image.gz \
  -C cluster0.script_file=halt.txt > out.txt 2>&1
status=$?
[ "$status" -eq 0 ] || { echo "FAIL: image: exit status $status"; fail=1; }
# The loaded image comes back whole at the start of the saved one, written as a valid gzip file.
gzip -t image.gz || { echo "FAIL: the saved image is not a valid gzip file"; fail=1; }
zcat before.gz > loaded.bin
zcat image.gz | head -c "$(wc -c < loaded.bin)" | cmp -s - loaded.bin ||
  { echo "FAIL: the saved image does not start with the loaded one"; fail=1; }
grep -q "FlashLoader: Saved 64MB to file 'image.gz'" out.txt || { echo "FAIL: image: no save reported"; fail=1; }
cat out.txt

# A 4 MiB image, damaged by one byte flipped at 30 % of the gzip file or cut at 70 %, loading
# and saving the same file.
# (The same bytes every run, so the damage always falls in the same place.)
python3 -c 'import random, sys; random.seed(84); sys.stdout.buffer.write(random.randbytes(4194304))' | gzip -n > good.gz
size=$(wc -c < good.gz)
cp good.gz flipped.gz
at=$((size * 3 / 10))
byte=$(od -An -tu1 -j "$at" -N1 good.gz | tr -d ' ')
printf "$(printf '\\%03o' $((byte ^ 255)))" | dd of=flipped.gz bs=1 seek="$at" conv=notrunc 2>/dev/null
cmp -s good.gz flipped.gz && { echo "FAIL: the image was not damaged"; fail=1; }
head -c $((size * 7 / 10)) good.gz > truncated.gz
for case in "flipped.gz:incorrect data check" "truncated.gz:unexpected end of file"; do
  file=${case%%:*}
  reason=${case#*:}
  cp "$file" kept.gz
  for round in 1 2; do
    "$sim" -C bp.flashloader0.fname="$file" -C bp.flashloader0.fnameWrite="$file" \
      -C cluster0.script_file=halt.txt > out.txt 2>&1
    status=$?
    [ "$status" -eq 1 ] || { echo "FAIL: $file round $round: exit status $status, expected 1"; fail=1; }
    grep -q "FlashLoader: Error while reading file '$file': $reason; [0-9]* bytes were loaded" out.txt ||
      { echo "FAIL: $file round $round: the damage was not reported"; fail=1; }
    grep -q "FlashLoader: Save to file '$file' skipped: loading that file failed ($reason)" out.txt ||
      { echo "FAIL: $file round $round: the skipped save was not reported"; fail=1; }
    cmp "$file" kept.gz || { echo "FAIL: $file round $round: the image was changed"; fail=1; }
    cat out.txt
  done
done

# A missing and an empty image: errors with the reason, exit status 1.
: > empty.bin
for case in "missing.gz:No such file or directory" "empty.bin:the file is empty"; do
  file=${case%%:*}
  reason=${case#*:}
  "$sim" -C bp.flashloader0.fname="$file" -C cluster0.script_file=halt.txt > out.txt 2>&1
  status=$?
  [ "$status" -eq 1 ] || { echo "FAIL: $file: exit status $status, expected 1"; fail=1; }
  grep -q "Error: .*FlashLoader: Error while reading file '$file': $reason. Nothing loaded." out.txt ||
    { echo "FAIL: $file: no error naming the reason"; fail=1; }
  cat out.txt
done

# An image its user marked read-only is not written, also by root: said once, exit status 1, the
# file byte for byte as it was.
head -c 1000 /dev/urandom | gzip > readonly.gz
cp readonly.gz readonly.kept
chmod 444 readonly.gz
timeout "$(bound_left)" "$sim" -C bp.flashloader0.fnameWrite=readonly.gz -C cluster0.script_file=halt.txt > out.txt 2>&1
status=$?
[ "$status" -eq 1 ] || { echo "FAIL: read-only image: exit status $status, expected 1"; fail=1; }
[ "$(grep -c "FlashLoader: File 'readonly.gz' is read-only: not saved" out.txt)" -eq 1 ] ||
  { echo "FAIL: read-only image: not said once"; fail=1; }
cmp readonly.gz readonly.kept || { echo "FAIL: read-only image: the file was changed"; fail=1; }
cat out.txt

# The temporary file a killed save left beside the image (no save holds it) goes at the next save
# there; files that only look alike, and another image's, stay.
: > .saved.gz.saving-Ab12Cd
: > .saved.gz.Ab12Cd
: > .other.gz.saving-Ab12Cd
timeout "$(bound_left)" "$sim" -C bp.flashloader0.fnameWrite=saved.gz -C cluster0.script_file=halt.txt > out.txt 2>&1
status=$?
[ "$status" -eq 0 ] && gzip -t saved.gz || { echo "FAIL: save beside a stale temporary file: exit status $status"; fail=1; }
[ ! -e .saved.gz.saving-Ab12Cd ] || { echo "FAIL: the stale temporary file is still there"; fail=1; }
[ -e .saved.gz.Ab12Cd ] && [ -e .other.gz.saving-Ab12Cd ] || { echo "FAIL: a file not left by a save went"; fail=1; }

# Errors a device reports while the platform is being built end the run with exit status 1 like
# any other: a directory or a missing file as the virtio disk image, a shared folder that is not
# there.
mkdir -p adir
for case in "bp.virtioblockdevice.image_path=$tmp/adir:it is a directory, not a disk image" \
            "bp.virtioblockdevice.image_path=$tmp/absent.img:cannot open the disk image '$tmp/absent.img': No such file or directory" \
            "bp.virtiop9device.root_path=$tmp/absent:cannot be used: No such file or directory"; do
  setting=${case%%:*}
  reason=${case#*:}
  "$sim" -C "$setting" -C cluster0.script_file=halt.txt > out.txt 2>&1
  status=$?
  [ "$status" -eq 1 ] || { echo "FAIL: $setting: exit status $status, expected 1"; fail=1; }
  grep -q "ERROR: .*$reason" out.txt || { echo "FAIL: $setting: no error naming the reason"; fail=1; }
  cat out.txt
done

# A save into a directory the user cannot write, as a user other than root (root writes anywhere).
as_nobody="setpriv --reuid=65534 --regid=65534 --clear-groups"
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv > /dev/null; then
  echo "SKIP: the unwritable directory needs root and setpriv to run the simulator as another user"
elif ! $as_nobody test -x "$sim"; then
  echo "SKIP: the unwritable directory: user 65534 cannot run $sim"
else
  chmod 755 "$tmp"
  mkdir -p shared/locked
  chmod 777 shared
  chmod 755 shared/locked
  cp halt.txt shared/
  (cd shared && $as_nobody env HOME=/nonexistent \
    "$sim" -C bp.flashloader0.fnameWrite=locked/flash.gz -C cluster0.script_file=halt.txt) > out.txt 2>&1
  status=$?
  [ "$status" -eq 1 ] || { echo "FAIL: unwritable directory: exit status $status, expected 1"; fail=1; }
  grep -q "Error: .*FlashLoader: Error while writing file 'locked/flash.gz': Permission denied. Nothing saved." out.txt ||
    { echo "FAIL: unwritable directory: no error naming the reason"; fail=1; }
  [ -e shared/locked/flash.gz ] && { echo "FAIL: unwritable directory: a file was written"; fail=1; }
  cat out.txt
fi
exit $fail
