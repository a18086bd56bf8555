#!/bin/sh
# A program's console reads served from the simulator's standard input (console_lines.c): a count
# and numbers read with scanf, then lines with fgets, echoed. Through picolibc's stdin (SYS_READC)
# the program reads up to its "quit" line and ends with 0; with no input at all, or input that
# ends before "quit", the run still ends, with exit code 1 and the reason, as SYS_READC cannot
# tell the program of the end. Through ":tt" (SYS_READ) the program sees the end of its input and
# ends with 0, with and without input; standard input may come from a pipe or a file. (QEMU's
# semihosting console is no oracle here: Debian's 7.2 answers what its console buffer happens to
# hold and does not wait for a pipe's input.)
# Usage: console_input_run_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"

terminal_options 5890
# run NAME PROGRAM WANTED_CODE: the program run with standard input from NAME.in; its lines from
# the output in NAME.txt.
run() {
  # shellcheck disable=SC2086
  timeout "$(bound_left)" "$sim" -a "$dir/$2.elf" $ports < "$1.in" > "$1.log" 2>&1
  code=$?
  grep -E '^(echo|[0-9]+ (numbers|lines)|no count)' "$1.log" > "$1.txt"
  if [ "$code" -ne "$3" ]; then
    echo "$1: exit $code (expected $3):"; cat "$1.log"; fail=1
  fi
}
# expect NAME LINES...: NAME.txt holds those lines.
expect() {
  name=$1
  shift
  : > "$name.expected"
  [ $# -eq 0 ] || printf '%s\n' "$@" > "$name.expected"
  if ! cmp -s "$name.txt" "$name.expected"; then
    echo "$name: the program's lines against those expected:"; cat "$name.txt" "$name.expected"; fail=1
  fi
}
said_end() {
  if ! grep -q "SYS_READC past the end of the console input" "$1.log"; then
    echo "$1: the run did not say why it ended:"; cat "$1.log"; fail=1
  fi
}

printf '3\n10 20 -7\nfirst line\n\n  spaced  line\nquit\nnever read\n' > stdin.in
run stdin console_lines 0
expect stdin "3 numbers, sum 23" "echo 11: first line" "echo 1: " "echo 15:   spaced  line" "3 lines, then quit"

: > empty.in
run empty console_lines 1
said_end empty
expect empty

printf '2\n1 2\nlast line without quit\n' > short.in
run short console_lines 1
said_end short
expect short "2 numbers, sum 3" "echo 23: last line without quit"

printf '2\n5 6\nfirst line\nquit\nafter quit\n' > tt.in
run tt console_lines_tt 0
expect tt "2 numbers, sum 11" "echo 11: first line" "echo 5: quit" "echo 11: after quit" "3 lines, then the end of the input"

cp empty.in tt_empty.in
run tt_empty console_lines_tt 1
expect tt_empty "no count"

# The same input through a pipe, its writer slower than the program.
# shellcheck disable=SC2086
{ printf '1\n4\n'; sleep 1; printf 'late line\n'; } | timeout "$(bound_left)" "$sim" -a "$dir/console_lines_tt.elf" $ports \
  > piped.log 2>&1
code=$?
grep -E '^(echo|[0-9]+ (numbers|lines))' piped.log > piped.txt
[ "$code" -eq 0 ] || { echo "piped: exit $code:"; cat piped.log; fail=1; }
expect piped "1 numbers, sum 4" "echo 10: late line" "1 lines, then the end of the input"
exit $fail
