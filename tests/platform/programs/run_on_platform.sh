#!/bin/sh
# The simulator runs programs given with -a, their code running from direct-memory grants along
# the platform's whole memory path:
# - hello: "hello" from UART0 on standard output, and the program's exit code (0, then 7) as
#   the simulator's; an exit code of -1 ends the run as the host shows a program's -1 (255), not
#   as a success;
# - compute: what UART0 printed, the exit code, the final registers and a checksum of the first
#   MiB of memory equal what the same image gives on the core alone (riscv_reference), with the
#   interconnect's cache state modelled or not;
# - timer: eight timer interrupts taken from wfi with the right cause and return address, eight
#   periods of 5000 cycles taking that long, to less than one slice;
# - timing: the UART's "time:" command counts the instructions of the core;
# - interrupt_edges: interrupts that come due inside a slice with nothing but the program's own
#   instructions to end it there (a software interrupt enabled through mie for two instructions,
#   a timer comparison value written and polled for, mip.MTIP polled) are taken, or seen, where
#   they come due, with the interconnect's cache state modelled or not;
# - late_timer: a generic timer frame enabled with its compare value passed (TVAL 0 and -1)
#   interrupts the core's wfi at once, through the distributor, ISTATUS set;
# - an image that cannot be loaded ends the run with exit code 1.
# Usage: run_on_platform.sh SIMULATOR PROGRAM_DIR RISCV_REFERENCE
sim=$1
dir=$2
reference=$3
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/core_alone.sh"
for case in "hello 0" "exit7 7" "exit_minus1 255"; do
  set -- $case
  out=$("$sim" -a "$dir/$1.elf" -C bp.ku101_uart0.out_file=- 2>&1)
  code=$?
  if ! printf '%s\n' "$out" | grep -qx hello; then
    echo "$1: no 'hello' line in:"; printf '%s\n' "$out"; fail=1
  fi
  if [ "$code" -ne "$2" ]; then
    echo "$1: exit code $code, expected $2"; fail=1
  fi
done

# The road changes with the interconnect's cache state modelled, the results do not.
same_as_core_alone compute "$dir/compute.elf" 3 0 1

"$sim" -a "$dir/timer.elf" -C bp.ku101_uart0.out_file="$work/timer.uart" > "$work/timer.log" 2>&1
code=$?
if [ "$code" -ne 0 ] || ! grep -qx 'ticks 8' "$work/timer.uart" ||
   [ "$(grep -cx 'mcause 8000000000000007 after-wfi 1' "$work/timer.uart")" -ne 8 ]; then
  echo "timer: exit code $code, UART output:"; cat "$work/timer.uart" "$work/timer.log"; fail=1
fi
elapsed=$(sed -n 's/^elapsed \([0-9]*\)$/\1/p' "$work/timer.uart")
if [ -z "$elapsed" ] || [ "$elapsed" -lt 40000 ] || [ "$elapsed" -ge 42000 ]; then
  echo "timer: elapsed '$elapsed' cycles for eight periods of 5000"; fail=1
fi
# The UART's "time:" adds up the cores' instruction counters: the platform's four cores (three
# of them parked), and the loop's 200000 iterations of at least four instructions between the
# two commands.
"$sim" -a "$dir/timing.elf" -C bp.ku101_uart0.out_file="$work/timing.uart" > "$work/timing.log" 2>&1
line=$(grep -a 'time:loop: elapsed' "$work/timing.uart")
instructions=$(printf '%s\n' "$line" | sed -n 's/.*instrs= *\([0-9]*\),.*/\1/p')
if ! printf '%s\n' "$line" | grep -q 'numCores=4)' || [ -z "$instructions" ] || [ "$instructions" -lt 800000 ] ||
   [ "$instructions" -gt 2000000 ]; then
  echo "timing: no instruction count of the four cores for the loop in:"; cat "$work/timing.uart" "$work/timing.log"; fail=1
fi
for modelled in 0 1; do
  "$sim" -a "$dir/interrupt_edges.elf" -C bp.ku101_uart0.out_file="$work/edges.uart" \
    -C cache_state_modelled=$modelled > "$work/edges.log" 2>&1
  code=$?
  printf '%s\n' "mie-register taken 1 cause 8000000000000003" "mie-immediate taken 1 cause 8000000000000003" \
    "timer-whole taken 1 cause 8000000000000007 on-time 1" "timer-halves taken 1 cause 8000000000000007 on-time 1" \
    "mtip-polled 1" > "$work/edges.expected"
  if [ "$code" -ne 0 ] || ! cmp -s "$work/edges.uart" "$work/edges.expected"; then
    echo "interrupt_edges ($modelled): exit code $code, UART output against the expected:"
    diff "$work/edges.expected" "$work/edges.uart"; cat "$work/edges.log"; fail=1
  fi
done
"$sim" -a "$dir/late_timer.elf" -C bp.ku101_uart0.out_file="$work/late_timer.uart" > "$work/late_timer.log" 2>&1
code=$?
for tval in 00000000 ffffffff; do
  if ! grep -qx "tval $tval ctl-before 0 taken 1 claimed 57 ctl 5 guard 0" "$work/late_timer.uart"; then
    echo "late_timer: TVAL $tval: exit code $code, UART output:"; cat "$work/late_timer.uart" "$work/late_timer.log"
    fail=1
  fi
done
# An image that cannot be loaded is an error that ends the run, not cores running whatever
# the memory holds.
for bad in "$work/missing.elf" /etc/passwd; do
  "$sim" -a "$bad" > "$work/bad.log" 2>&1
  code=$?
  if [ "$code" -ne 1 ] || ! grep -q "cannot load" "$work/bad.log"; then
    echo "$bad: exit code $code, expected 1 with the load error:"; cat "$work/bad.log"; fail=1
  fi
done
exit $fail
