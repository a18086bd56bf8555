#!/bin/sh
# The memory protection engine on the whole platform, as a core's script reaches DRAM in the
# Secure and the Non-secure address space. Where both spaces reach one memory (the default) a
# page belongs to the space that wrote it: the other space reads it through both keys, and its
# write takes the page over. With bp.separate_rme_world=1 each space has a DRAM of its own, so
# neither space's writes change what the other reads back, at either block size; a range that
# the address-space switch's port map sends to one memory for every space is shared again.
# Usage: protected_worlds_run_test.sh SIMULATOR
. "$(dirname "$0")/../tools/script_bound.sh"
sim="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
cd "$tmp" || exit 1
fail=0

# Secure key 0x3c and Non-secure key 0xa5, each plus the fixed tables' 0x72 for MECID 0: a
# foreign read sees the bytes XORed with 0xae ^ 0x17 = 0xb9.
# Own memories: 16 pages written by each space, read back by each, in turns.
{
  echo "core 0"
  for p in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do
    a=$(printf '0x%x' $((0x100000 + p * 4096 + p * 8)))
    echo "write64 $a 0x5ec0000000000$(printf '%03x' "$p") s"
    echo "write64 $a 0x0ee0000000000$(printf '%03x' "$p") ns"
  done
  for p in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do
    a=$(printf '0x%x' $((0x100000 + p * 4096 + p * 8)))
    echo "expect64 $a 0x5ec0000000000$(printf '%03x' "$p") s"
    echo "expect64 $a 0x0ee0000000000$(printf '%03x' "$p") ns"
  done
  echo 'print "worlds kept apart"'
  echo "halt"
} > apart.txt

cat > shared.txt <<'SCRIPT'
core 0
write32 0x100000 0x11223344 s
expect32 0x100000 0x11223344 s
expect32 0x100000 0xa89b8afd ns
# The Non-secure write takes the page over; the Secure space now reads it through both keys.
write32 0x100000 0x55667788 ns
expect32 0x100000 0x55667788 ns
expect32 0x100000 0xecdfce31 s
print "worlds shared"
halt
SCRIPT

# run NAME SCRIPT EXPECTED-LINE OPTIONS...
run() {
  name="$1" script="$2" line="$3"
  shift 3
  timeout "$(bound_left)" "$sim" -C cluster0.script_file="$script" -C bp.terminal_0.start_telnet=0 \
    -C bp.vis.disable_visualisation=1 -C bp.mpe.enable=1 "$@" > out.txt 2>&1
  status=$?
  if [ "$status" -ne 0 ] || ! grep -q "^$line\$" out.txt; then
    cat out.txt
    echo "FAIL: $name: exit status $status"
    fail=1
  fi
}
run "own memories, block 4096" apart.txt "worlds kept apart" -C bp.separate_rme_world=1
run "own memories, block 1" apart.txt "worlds kept apart" -C bp.separate_rme_world=1 -C bp.mpe.block_size_in_bytes=1
run "one memory" shared.txt "worlds shared"
run "one memory, block 1" shared.txt "worlds shared" -C bp.mpe.block_size_in_bytes=1
run "own memories, a range sent to one" shared.txt "worlds shared" -C bp.separate_rme_world=1 \
  -C 'bp.pas_switch.port_map_json=[{"begin": 0x100000, "size": 0x1000, "port": 0}]'
[ "$fail" -eq 0 ] && echo "protected worlds checked"
exit $fail
