#!/bin/bash
# A RISC-V program prints through semihosting. Run by the simulator alone, its lines are on the
# simulator's standard output and error; run under the batch debugger, they are in the debugger's
# application output (here a file) and nowhere else, and the program learns every byte was taken.
# Arguments: Vistrel, the simulator, the image.
set -u
vistrel="$1"
sim="$2"
elf="$3"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset DISPLAY WAYLAND_DISPLAY
export XDG_CONFIG_HOME="$tmp/config"
fail=0
cp "$elf" "$tmp/print-run.elf"
lines='hello from the program
a line to standard error
one char at a time
every byte written'

# The simulator alone.
(cd "$tmp" && "$sim" -a "$tmp/print-run.elf" >"$tmp/sim.out" 2>"$tmp/sim.err")
rc=$?
[ "$rc" = 0 ] || { echo "FAIL: the simulator alone: status $rc"; fail=1; }
for l in 'hello from the program' 'one char at a time' 'every byte written'; do
  grep -qx "$l" "$tmp/sim.out" || { echo "FAIL: simulator alone: '$l' not on its standard output"; fail=1; }
done
grep -qx 'a line to standard error' "$tmp/sim.err" || { echo "FAIL: simulator alone: no line on standard error"; fail=1; }
grep -q 'a line to standard error' "$tmp/sim.out" && { echo "FAIL: the error line on standard output"; fail=1; }

# Under the batch debugger, the program's output written to a file.
(cd "$tmp" && "$vistrel" --nogui -E DebugLoader --debug-sysc "$sim" -a "$tmp/print-run.elf" \
  -F "$tmp/app.txt" >"$tmp/dbg.out" 2>"$tmp/dbg.err")
rc=$?
[ "$rc" = 0 ] || { echo "FAIL: the debugger: status $rc"; fail=1; }
if [ "$(cat "$tmp/app.txt" 2>/dev/null)" != "$lines" ]; then
  echo "FAIL: the debugger's application output differs:"; cat "$tmp/app.txt"; fail=1
fi
if grep -q 'hello from the program\|a line to standard error' "$tmp/dbg.out" "$tmp/dbg.err"; then
  echo "FAIL: the program's output also went elsewhere"; fail=1
fi
if ! grep -Eq 'Reason: Simulation (requested shutdown|has sent kill interface signal)' "$tmp/dbg.out" "$tmp/dbg.err"; then
  echo "FAIL: the run did not end with the simulation"; fail=1
fi

# The application output to a file that cannot take it (a full device): said once with the file and
# the reason, and the batch run ends with status 1.
(cd "$tmp" && "$vistrel" --nogui -E DebugLoader --debug-sysc "$sim" -a "$tmp/print-run.elf" \
  -F /dev/full >"$tmp/full.out" 2>"$tmp/full.err")
rc=$?
[ "$rc" = 1 ] || { echo "FAIL: the debugger writing to /dev/full: status $rc (want 1)"; fail=1; }
[ "$(grep -c "cannot write the application output to '/dev/full': No space left on device" "$tmp/full.err")" = 1 ] ||
  { echo "FAIL: the failed write to /dev/full not reported once"; fail=1; }
if cat "$tmp"/*.out "$tmp"/*.err | grep -Eq 'AddressSanitizer|runtime error:|LeakSanitizer'; then
  echo "FAIL: sanitizer report"; fail=1
fi
if [ "$fail" != 0 ]; then
  for f in sim.out sim.err dbg.out dbg.err full.out full.err; do echo "--- $f"; tail -20 "$tmp/$f"; done
fi
exit "$fail"
