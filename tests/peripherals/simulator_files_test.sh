#!/bin/sh
# The simulator run as a user runs it, with a key file and flash image names on its command line:
# a malformed key ends the run at once with exit status 1 and names the parameter, never the key;
# good keys run; a loader saving to the image it loads gives back what it loaded.
# Usage: simulator_files_test.sh SIMULATOR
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
timeout 120 "$sim" -f bad_keys.cfg -C cluster0.script_file=halt.txt > out.txt 2>&1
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
timeout 120 "$sim" -f good_keys.cfg -C cluster0.script_file=halt.txt > out.txt 2>&1
status=$?
[ "$status" -eq 0 ] || { echo "FAIL: good keys: exit status $status"; fail=1; }
grep -q 'bp.trusted_key_storage: Hardware Unique Key loaded' out.txt || { echo "FAIL: good keys: not loaded"; fail=1; }
! grep -qi 'c0ffee11\|00112233' out.txt || { echo "FAIL: a key was printed"; fail=1; }
cat out.txt

head -c 300000 /dev/urandom | gzip > image.gz
cp image.gz before.gz
timeout 120 "$sim" -C bp.flashloader0.fname=image.gz -C bp.flashloader0.fnameWrite=image.gz \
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
exit $fail
