#!/bin/sh
# A program that touches 5000 pages of DRAM (dram_pages.c) runs to its end on the platform as
# it is by default, with the metadata controllers enabled, and with the protection engine and
# each world's own DRAM as well: the cores keep direct access to DRAM through them all; and with
# every page it touches tagged, so that each is reached through the bus.
# Usage: dram_pages_run_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
sim="$1"
dir="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
fail=0
# run NAME OPTIONS...
run() {
  name="$1"
  shift
  timeout "$(bound_left)" "$sim" -a "$dir/dram_pages.elf" -C bp.ku101_uart0.out_file=- -C bp.terminal_0.start_telnet=0 \
    -C bp.vis.disable_visualisation=1 -C cluster0.NUM_CORES=1 "$@" > "$tmp/out.txt" 2>&1
  status=$?
  if [ "$status" -ne 0 ] || ! grep -q '^pages 5000, 0 wrong$' "$tmp/out.txt"; then
    cat "$tmp/out.txt"
    echo "FAIL: $name: exit status $status"
    fail=1
  fi
}
run "default"
run "metadata" -C bp.dram_metadata.is_enabled=1
run "metadata, protection, own memories" -C bp.dram_metadata.is_enabled=1 -C bp.mpe.enable=1 -C bp.separate_rme_world=1
# A tagged range keeps every access on its way through the controller: the core reaches those
# pages through the bus one at a time, more of them than the emulator can hold at once.
run "metadata, all pages tagged" -C bp.dram_metadata.is_enabled=1 \
  -C 'bp.dram_metadata.mte_tag_carveout_json={ "regions": [ { "begin": 0x1000000, "tag_carveout_region": [0x4000000, 0x40fffff] } ] }'
[ "$fail" -eq 0 ] && echo "DRAM pages checked"
exit $fail
