#!/bin/sh
# Four cores on shared memory, the interconnect's cache state modelled or not, and with the
# interconnect snooping the cores' port or not: lr/sc and amoswap spinlocks, counters every core
# adds to with AMOs, a ring one core fills and another drains, a block one core writes and another
# checks (shared_cores.c); reservations that another core's store, AMO or lr/sc pair breaks and
# that a neighbouring word's store leaves (reservations.c); a lock-free stack whose pops and
# pushes by lr/sc must never hand out a node twice while the cores' slices end between an lr and
# its sc (lockfree_stack.c). Each run prints the same results and ends with exit code 0; the
# one-core builds give what the core alone gives (UART output, exit code, registers and memory at
# the exit).
# Usage: shared_cores_run_test.sh SIMULATOR PROGRAM_DIR RISCV_REFERENCE
sim=$1
dir=$2
reference=$3
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/programs/core_alone.sh"
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1

cat > "$work/shared.expected" <<'TEXT'
lr-lock 4b0
swap-lock 4b0
amoadd bb8
amoor ffffffff
amomaxu ce3
amoadd.w 4b0
far-lr e10
locks-free 0
ring 4b84e02a834d4
ring-order 0
ring-count 3e8
block 0
checksum b771f5ed4ceb8774
TEXT
cat > "$work/reservations.expected" <<'TEXT'
nothing-between sc-failed 0 word 41
store-between sc-failed 1 word 141
amo-between sc-failed 1 word 151
neighbour-between sc-failed 0 word 152
pair-between sc-failed 1 word 1152
sc-without-lr sc-failed 1 word 0
first-sc sc-failed 0 word 1153
second-sc sc-failed 1 word 1153
sc-elsewhere sc-failed 1 word 0
checksum 349537b5ee46fd74
TEXT
echo "stack nodes 16 repeated 0 held 0 strange 0 taken 0 wrong-owner 0" > "$work/stack.expected"
# check PROGRAM EXPECTED WHAT OPTION...: the program's UART output and exit code.
check() {
  program=$1 expected=$2 what=$3
  shift 3
  "$sim" -a "$dir/$program.elf" -C bp.ku101_uart0.out_file="$work/$program.uart" "$@" > "$work/$program.log" 2>&1
  code=$?
  if [ "$code" -ne 0 ] || ! cmp -s "$work/$expected.expected" "$work/$program.uart"; then
    echo "$program ($what): exit code $code, UART output against the expected:"
    diff "$work/$expected.expected" "$work/$program.uart"; tail -5 "$work/$program.log"; fail=1
  fi
  rm -f "$work/$program.uart"
}
for modelled in 0 1; do
  for case in "shared_cores shared" "shared_cores_snoops shared" "reservations reservations" \
      "lockfree_stack stack"; do
    set -- $case
    check $1 $2 "cache state modelled $modelled" -C cache_state_modelled=$modelled
  done
done
# Where the slices end moves with the quantum: the stack at three more.
for quantum in 100 1000 30000; do
  check lockfree_stack stack "quantum $quantum" -Q $quantum
done
for program in shared_cores_one reservations_one; do
  same_as_core_alone $program "$dir/$program.elf" 0 0 1
done
[ $fail -eq 0 ] && echo "shared memory of the cores checked"
exit $fail
