#!/bin/bash
# The batch road end to end on the test model library: the debugger's own loader puts an image
# into the core, the run stops (at its cycle limit, or at the halt), and the stop line gives the
# pc with the file and line that gdb finds there. Arguments: Vistrel, the test model library.
set -u
. "$(dirname "$0")/../tools/script_bound.sh"
vistrel="$1"
lib="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
unset DISPLAY WAYLAND_DISPLAY
export XDG_CONFIG_HOME="$tmp/config"

# Words of the test core (nop, nop, halt), each on a line of its own in the line table.
cat > "$tmp/prog.s" <<'ASM'
        .file 1 "prog.s"
        .section .text
        .globl start
start:  .loc 1 6
        add %al,(%rax)
        add %al,(%rax)
        .loc 1 8
        add %al,(%rax)
        add %al,(%rax)
        .loc 1 10
        add (%rax),%al
        add %al,(%rax)
ASM
(cd "$tmp" && as --gdwarf-3 --64 -o prog.o prog.s && ld -Ttext=0x100 -e start -o prog.elf prog.o) || exit 1

# What gdb says of an address: "file:line".
gdb_line() {
  gdb -nx -batch -ex "info line *$1" "$tmp/prog.elf" 2>/dev/null |
    sed -n 's/^Line \([0-9]*\) of "\([^"]*\)".*/\2:\1/p'
}

# stop CYCLES ADDRESS: a run of that many cycles ends at ADDRESS with gdb's file and line.
stop() {
  local cycles="$1" address="$2"
  out=$(cd "$tmp" && VT_USE_BUILTIN_APPLOADER=1 "$vistrel" --nogui -E PCInfo "$lib" \
        -a "$tmp/prog.elf" --cyclelimit "$cycles" 2>&1)
  rc=$?
  line=$(printf '%s\n' "$out" | grep -E '^PC = ' | head -1)
  want=$(gdb_line "$address")
  [ -n "$want" ] || { echo "FAIL: gdb has no line for $address"; fail=1; return; }
  pc=$(printf '0x%08X' "$address")
  case "$line" in
    "PC = $pc; ${want##*/};"* | "PC = $pc; "*"/${want##*/};"*) ;;
    *) echo "FAIL: after $cycles cycles: '$line', want pc $pc at $want"; printf '%s\n' "$out"; fail=1 ;;
  esac
  [ "$rc" = 0 ] || { echo "FAIL: status $rc after $cycles cycles"; printf '%s\n' "$out"; fail=1; }
  if printf '%s\n' "$out" | grep -Eq 'AddressSanitizer|runtime error:|LeakSanitizer'; then
    echo "FAIL: sanitizer report"; printf '%s\n' "$out"; fail=1
  fi
}
stop 1 0x104
stop 2 0x108

# A session names the model, the application and its breakpoints: the run stops at the first
# breakpoint it reaches, gives the stop line there, and the batch run ends.
gdb_break() { # the address gdb gives a breakpoint on a location
  gdb -nx -batch -ex "break $1" "$tmp/prog.elf" 2>/dev/null | sed -n 's/^Breakpoint 1 at \(0x[0-9a-f]*\): .*/\1/p'
}
session() { # session NAME BREAKPOINT-BLOCK
  cat > "$tmp/$1.vts" <<VTS
Session "Vistrel"
(
    Model "TestCore"
    (
        filename = "$lib";
        instance_name = "cpu0";
        app = "$tmp/prog.elf";
        Breakpoints
        (
$2
        );
    );
);
VTS
}
at_session() { # at_session NAME ADDRESS: the session's run stops at ADDRESS
  local name="$1" address="$2"
  out=$(cd "$tmp" && VT_USE_BUILTIN_APPLOADER=1 "$vistrel" --nogui -E PCInfo "$tmp/$name.vts" 2>&1)
  rc=$?
  pc=$(printf '0x%08X' "$address")
  want=$(gdb_line "$address")
  line=$(printf '%s\n' "$out" | grep -E '^PC = ' | head -1)
  case "$line" in
    "PC = $pc; ${want##*/};"* | "PC = $pc; "*"/${want##*/};"*) ;;
    *) echo "FAIL: session $name: '$line', want pc $pc at $want"; printf '%s\n' "$out"; fail=1 ;;
  esac
  [ "$rc" = 0 ] || { echo "FAIL: session $name: status $rc"; printf '%s\n' "$out"; fail=1; }
}
source_at=$(gdb_break prog.s:8)
[ -n "$source_at" ] || { echo "FAIL: gdb sets no breakpoint at prog.s:8"; fail=1; }
session source '            Breakpoint "Source" ( enabled = 1; file = "prog.s"; line = 8; );'
at_session source "$source_at"
session code '            Breakpoint "Disassembly" ( enabled = 0; address = "0x104"; );
            Breakpoint "Disassembly" ( enabled = 1; address = "0x108"; );'
at_session code 0x108

# A line without code takes the next line with code, as gdb places it.
session nocode '            Breakpoint "Source" ( enabled = 1; file = "prog.s"; line = 7; );'
nocode_at=$(gdb_break prog.s:7)
[ -n "$nocode_at" ] || { echo "FAIL: gdb sets no breakpoint at prog.s:7"; fail=1; }
at_session nocode "$nocode_at"

# A breakpoint that cannot be set is an error naming it; the others still stop the run, and the
# run ends with status 1.
lost() { # lost NAME REASON BREAKPOINT
  local name="$1" reason="$2"
  session "$name" "$3
            Breakpoint \"Disassembly\" ( enabled = 1; address = \"0x108\"; );"
  out=$(cd "$tmp" && VT_USE_BUILTIN_APPLOADER=1 "$vistrel" --nogui -E PCInfo "$tmp/$name.vts" 2>&1)
  rc=$?
  if ! printf '%s\n' "$out" | grep -Fq "Breakpoint 1 of the session ($reason"; then
    echo "FAIL: lost breakpoint $name: no error naming it"; printf '%s\n' "$out"; fail=1
  fi
  [ "$rc" = 1 ] || { echo "FAIL: lost breakpoint $name: status $rc, expected 1"; printf '%s\n' "$out"; fail=1; }
  printf '%s\n' "$out" | grep -q '^PC = 0x00000108;' ||
    { echo "FAIL: lost breakpoint $name: the other breakpoint did not stop the run"; printf '%s\n' "$out"; fail=1; }
}
lost kind 'Bogus) is not set: unknown kind "Bogus"' \
  '            Breakpoint "Bogus" ( enabled = 1; address = "0x104"; );'
lost symbol 'Disassembly at 0x0) is not set: address "start" is no number' \
  '            Breakpoint "Disassembly" ( enabled = 1; address = "start"; );'
lost far 'Disassembly at 0x20000) is not set: address 0x20000 is past the end' \
  '            Breakpoint "Disassembly" ( enabled = 1; address = "0x20000"; );'
lost file 'Source nosuch.s:8) is not set: no source file "nosuch.s"' \
  '            Breakpoint "Source" ( enabled = 1; file = "nosuch.s"; line = 8; );'
lost line 'Source prog.s:500) is not set: no code at or after line 500' \
  '            Breakpoint "Source" ( enabled = 1; file = "prog.s"; line = 500; );'
lost bigline 'Source prog.s:0) is not set: line "70000" is out of range' \
  '            Breakpoint "Source" ( enabled = 1; file = "prog.s"; line = 70000; );'

# An application of the session that is not there is an error, and the run ends with status 1.
sed "s|app = \"$tmp/prog.elf\"|app = \"$tmp/missing.elf\"|" "$tmp/code.vts" > "$tmp/noapp.vts"
out=$(cd "$tmp" && VT_USE_BUILTIN_APPLOADER=1 "$vistrel" --nogui -T "$(bound_left)" "$tmp/noapp.vts" 2>&1)
rc=$?
if [ "$rc" != 1 ] || ! printf '%s\n' "$out" | grep -Fq "Cannot open application '$tmp/missing.elf' of the session"; then
  echo "FAIL: a session's missing application (status $rc):"; printf '%s\n' "$out"; fail=1
fi

# A session's model state file, for a target that saves its state (the test cores do with
# KT_TEST_MODEL_SAVES_STATE=1): a saved state is restored, and the run goes on from its pc (the
# halt word at 0x108, where the image's own start is 0x100, or one step from 0x104 to it); a
# file that is no saved state, a cut one or a missing one is an error naming it, the run goes on
# from the reset, the batch run ends with status 1, and the file stays as it was.
sed 's|^Session "Vistrel"$|&|; s|^(\s*$|(\n    model_state_file = "state.model_state";|' "$tmp/code.vts" |
  sed '/Breakpoint /d' > "$tmp/state.vts"
state_run() { # state_run CONTENT|- STATUS PC [MESSAGE]
  rm -f "$tmp/state.model_state"
  [ "$1" = - ] || printf "$1" > "$tmp/state.model_state"
  [ "$1" = - ] || cp "$tmp/state.model_state" "$tmp/state.before"
  out=$(cd "$tmp" && KT_TEST_MODEL_SAVES_STATE=1 VT_USE_BUILTIN_APPLOADER=1 "$vistrel" --nogui -E PCInfo \
        "$tmp/state.vts" --cyclelimit 1 2>&1)
  rc=$?
  [ "$rc" = "$2" ] || { echo "FAIL: model state '$1': status $rc, expected $2"; printf '%s\n' "$out"; fail=1; }
  printf '%s\n' "$out" | grep -q "^PC = $3;" ||
    { echo "FAIL: model state '$1': the run did not stop at $3"; printf '%s\n' "$out"; fail=1; }
  if [ -n "${4:-}" ] && ! printf '%s\n' "$out" | grep -Fq "$4"; then
    echo "FAIL: model state '$1': no message '$4'"; printf '%s\n' "$out"; fail=1
  fi
  if [ -z "${4:-}" ] && printf '%s\n' "$out" | grep -q 'Cannot restore the model state'; then
    echo "FAIL: model state '$1': restore reported as failed"; printf '%s\n' "$out"; fail=1
  fi
  [ "$1" = - ] || cmp -s "$tmp/state.model_state" "$tmp/state.before" ||
    { echo "FAIL: model state '$1': the file changed"; fail=1; }
}
refused="Cannot restore the model state from '$tmp/state.model_state':"
state_run 'zumo test core state 1\n264 0 0 0 0 0\n' 0 0x00000108
# The run's cycles step from the restored pc 0x104 to the halt word.
state_run 'zumo test core state 1\n260 0 0 0 0 0\n' 0 0x00000108
state_run 'garbage\n' 1 0x00000104 "$refused"
state_run 'zumo test core state 1\n264 0\n' 1 0x00000104 "$refused"
state_run - 1 0x00000104 "$refused"

# An application named on the command line that is not there, or for an instance that is not
# connected, is an error naming it, and the batch run ends there with status 1.
for case in "$tmp/missing.elf|Cannot open application '$tmp/missing.elf'" \
            "no.such.core=$tmp/prog.elf|Loading application into instance 'no.such.core' failed: target not connected"; do
  app=${case%%|*}
  message=${case#*|}
  out=$(cd "$tmp" && VT_USE_BUILTIN_APPLOADER=1 "$vistrel" --nogui -T "$(bound_left)" -E PCInfo "$lib" -a "$app" 2>&1)
  rc=$?
  if [ "$rc" != 1 ] || ! printf '%s\n' "$out" | grep -Fq "$message" || printf '%s\n' "$out" | grep -q '^PC = '; then
    echo "FAIL: -a $app (status $rc, expected 1 before any run):"; printf '%s\n' "$out"; fail=1
  fi
done

# An image the core cannot hold in full is no loaded application, and says what was left out.
(cd "$tmp" && ld -Ttext=0xFFF8 -e start -o far.elf prog.o) || exit 1
out=$(cd "$tmp" && VT_USE_BUILTIN_APPLOADER=1 "$vistrel" --nogui "$lib" -a "$tmp/far.elf" 2>&1)
rc=$?
if [ "$rc" = 0 ] || ! printf '%s\n' "$out" | grep -Eq "1 of [0-9]+ packets \(12 bytes\) could not be written to the target" ||
   ! printf '%s\n' "$out" | grep -q 'Not able to find a program memory space to load data to address 0x0000fff8'; then
  echo "FAIL: a partly written image was taken as loaded (status $rc):"; printf '%s\n' "$out"; fail=1
fi
exit $fail
