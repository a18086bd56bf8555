#!/bin/sh
# Illegal instructions as the architecture has them, whichever of the core's engines meets them:
# - encodings: every 16-bit word and a table of 32-bit ones (each floating-point class, reserved
#   shapes) with mstatus.FS off and on, checked by encodings_check.py, and where
#   qemu-system-riscv64 is installed against the same program on its virt board;
# - wild_words: the words of wild programs that ended runs with an internal error (a reserved
#   compressed word before a store to nothing or a load from untouched DRAM, a store to nothing
#   before an illegal word) and floating-point loads from nothing, each trap as expected, and
#   the same as QEMU's;
# - misaligned loads and stores across a page where nothing answers and RAM or another such page,
#   each trap's mtval the part refused first, a refused store's RAM bytes as they were.
# Usage: illegal_words_run_test.sh SIMULATOR PROGRAM_DIR CHECK_SCRIPT
. "$(dirname "$0")/../tools/script_bound.sh"
case $3 in /*) check=$3 ;; *) check=$PWD/$3 ;; esac
. "$(dirname "$0")/run_scratch.sh"

terminal_options 0
qemu=
if command -v qemu-system-riscv64 > /dev/null 2>&1; then
  # Its CPU without the extensions the platform's cores do not have, whose words are reserved there.
  qemu="qemu-system-riscv64 -M virt -cpu rv64,h=false,zba=false,zbb=false,zbc=false,zbs=false -bios none
    -display none -serial null -monitor none -semihosting-config enable=on,target=native"
fi
# run NAME: NAME.txt from the platform, and qemu_NAME.txt where QEMU is installed.
run() {
  timeout "$(bound_left)" "$sim" -a "$dir/$1.elf" $ports -C bp.ku101_uart0.out_file="$work/$1.raw" > "$1.log" 2>&1
  code=$?
  tr -d '\r' < "$1.raw" > "$1.txt" 2>/dev/null
  if [ "$code" -ne 0 ]; then
    echo "$1: exit $code"; tail -5 "$1.txt"; tail -5 "$1.log"; fail=1
  fi
  if [ -n "$qemu" ]; then
    # shellcheck disable=SC2086
    timeout "$(bound_left)" $qemu -kernel "$dir/${1}_virt.elf" 2>&1 | tr -d '\r' > "qemu_$1.txt"
  fi
}

run encodings
if [ -n "$qemu" ]; then
  python3 "$check" encodings.txt qemu_encodings.txt || fail=1
else
  python3 "$check" encodings.txt || fail=1
fi

run wild_words
cat > wild_words.expected << 'EOF'
reserved-then-store traps 3 [2 +0 9d41] [7 +2 20000000c0] [2 +6 ffffffff] differed 0
reserved-then-load traps 2 [2 +0 9e75] [2 +6 ffffffff] differed 0
store-before-illegal traps 2 [7 +4 20000000c0] [2 +8 ffffffff] differed 0
float-load traps 2 [5 +0 2000000008] [2 +4 ffffffff] differed 0
compressed-float-load traps 2 [5 +0 2000000078] [2 +2 ffffffff] differed 0
float registers kept 3000 3000 of 3000
nothing-nothing lh -1:5:-2:kept differed 0
ram-nothing lh -1:5:+0:kept differed 0
nothing-ram lh -1:5:-2:kept differed 0
nothing-nothing lw -1:5:-4:kept -3:5:-4:kept differed 0
ram-nothing lw -1:5:+0:kept -3:5:+0:kept differed 0
nothing-ram lw -1:5:-4:kept -3:5:-4:kept differed 0
nothing-nothing ld -1:5:-8:kept -4:5:-8:kept -7:5:-8:kept differed 0
ram-nothing ld -1:5:+0:kept -4:5:+0:kept -7:5:+0:kept differed 0
nothing-ram ld -1:5:-8:kept -4:5:-8:kept -7:5:-8:kept differed 0
nothing-nothing c.ld -3:5:-8:kept differed 0
ram-nothing c.ld -3:5:+0:kept differed 0
nothing-ram c.ld -3:5:-8:kept differed 0
nothing-nothing fld -5:5:-8:kept differed 0
ram-nothing fld -5:5:+0:kept differed 0
nothing-ram fld -5:5:-8:kept differed 0
nothing-nothing sh -1:7:-1 differed 0
ram-nothing sh -1:7:+0:11 differed 0
nothing-ram sh -1:7:-1:ee differed 0
nothing-nothing sw -1:7:-1 -3:7:-3 differed 0
ram-nothing sw -1:7:+0:11 -3:7:+0:112233 differed 0
nothing-ram sw -1:7:-1:eeeeee -3:7:-3:ee differed 0
nothing-nothing sd -1:7:-1 -4:7:-4 -7:7:-7 differed 0
ram-nothing sd -1:7:+0:11 -4:7:+0:11223344 -7:7:+0:11223344556677 differed 0
nothing-ram sd -1:7:-1:eeeeeeeeeeeeee -4:7:-4:eeeeeeee -7:7:-7:ee differed 0
nothing-nothing c.sd -3:7:-3 differed 0
ram-nothing c.sd -3:7:+0:112233 differed 0
nothing-ram c.sd -3:7:-3:eeeeeeeeee differed 0
nothing-nothing fsd -5:7:-5 differed 0
ram-nothing fsd -5:7:+0:1122334455 differed 0
nothing-ram fsd -5:7:-5:eeeeee differed 0
EOF
if ! cmp -s wild_words.txt wild_words.expected; then
  echo "wild_words: the output against the expected:"; diff wild_words.expected wild_words.txt; fail=1
fi
# The other board has no page where nothing answers below RAM: its nothing-ram lines are those of
# nothing-nothing with no RAM byte written.
grep -v '^nothing-ram' wild_words.expected > wild_words_virt.expected
if [ -n "$qemu" ] && ! grep -v 'qemu-system-riscv64: warning' qemu_wild_words.txt | cmp -s - wild_words_virt.expected; then
  echo "wild_words: QEMU's output against the expected:"; diff wild_words_virt.expected qemu_wild_words.txt; fail=1
fi
exit $fail
