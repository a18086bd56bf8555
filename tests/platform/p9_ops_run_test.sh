#!/bin/sh
# Changes a guest makes through the 9P device reach the host files, checked with stat, cmp and
# statfs after the run of p9ops (a bare-metal 9P client): both times of a file set as given, its
# owner set (as root; refused with EPERM otherwise, the owner unchanged), a 3000-byte file opened
# with O_TRUNC then written and synced holding exactly what was written, the share's statfs, and a
# symbolic link listed, walked to and read as a link.
# Usage: p9_ops_run_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"
mkdir share
printf 'stamp' > share/stamp
printf 'owned' > share/owned
head -c 3000 /dev/urandom > share/big
ln -s stamp share/link
owner_before=$(stat -c '%u:%g' share/owned)
timeout "$(bound_left)" "$sim" -a "$dir/p9ops.elf" -C bp.ku101_uart0.out_file=uart.txt -C bp.virtiop9device.root_path="$work/share" \
  > run.log 2>&1
code=$?
if [ "$(id -u)" -eq 0 ]; then owner_reply="owner: type 27"; owner_after=4242:4242
else owner_reply="owner: error 1"; owner_after=$owner_before; fi
{
  printf 'walk stamp: type 111\ntimes: type 27\nwalk owned: type 111\n%s\n' "$owner_reply"
  printf 'walk big: type 111\nopen truncating: type 13\nwrite: type 119\nfsync: type 51\n'
  printf 'statfs: bsize %s blocks %s namelen %s\n' $(stat -f -c '%s %b %l' share)
  printf 'listed link: qid type 2 entry type 10\nwalk link: qid type 2\nreadlink: stamp\n'
} > expected.txt
tr -d '\r' < uart.txt > got.txt 2>/dev/null
diff expected.txt got.txt || { echo "program output differs"; fail=1; }
times=$(python3 -c 'import os, sys; s = os.stat(sys.argv[1]); print(s.st_atime_ns, s.st_mtime_ns)' share/stamp)
[ "$times" = "1000000000500000000 1234567890123456789" ] || { echo "times on the host: $times"; fail=1; }
[ "$(stat -c '%u:%g' share/owned)" = "$owner_after" ] || { echo "owner on the host: $(stat -c '%u:%g' share/owned)"; fail=1; }
printf 'kept' > kept
cmp kept share/big || { echo "the truncated file holds $(stat -c %s share/big) bytes"; fail=1; }
[ "$(readlink share/link)" = stamp ] || { echo "the link changed"; fail=1; }
[ "$code" -eq 0 ] || { echo "exit code $code"; fail=1; }
[ "$fail" -eq 0 ] || tail -20 run.log
exit $fail
