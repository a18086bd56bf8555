#!/bin/bash
# What the batch debugger says on the terminal, as a user meets it:
# - the README's program (picolibc, entry point 0, DWARF 5 units in the library) run with
#   --debug-sysc: every notice on standard error once, however many cores load the image, and
#   the two about the image (no entry point, DWARF 5 units skipped) there exactly once;
# - --connect to a port where no simulator serves: one plain sentence naming the address and the
#   system's reason, no source text of the program and no button of a dialog nobody saw;
# - an empty session file: an error naming the file, status 1.
# Arguments: Vistrel, the simulator, the image.
set -u
. "$(dirname "$0")/../tools/script_bound.sh"
vistrel="$1"
sim="$2"
elf="$3"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset DISPLAY WAYLAND_DISPLAY
export XDG_CONFIG_HOME="$tmp/config"
fail=0
cp "$elf" "$tmp/hello.elf"

(cd "$tmp" && timeout "$(bound_left)" "$vistrel" --nogui --debug-sysc "$sim" -a "$tmp/hello.elf" -T "$(bound_left)" \
  >"$tmp/run.out" 2>"$tmp/run.err")
rc=$?
[ "$rc" = 0 ] || { echo "FAIL: the batch run: status $rc"; fail=1; }
repeated=$(sort "$tmp/run.err" | uniq -d)
[ -z "$repeated" ] || { echo "FAIL: lines said more than once on standard error:"; echo "$repeated"; fail=1; }
for notice in 'SetPCToApplicationEntryPoint was unable to set PC. Could not find application entry point.' \
              'compilation units of DWARF version 5 skipped'; do
  n=$(grep -c "$notice" "$tmp/run.err")
  [ "$n" = 1 ] || { echo "FAIL: '$notice' said $n times on standard error (want once)"; fail=1; }
done

# No simulator serves on this port of this network namespace.
port=7055
(cd "$tmp" && timeout "$(bound_left)" "$vistrel" --nogui --connect "$port" >"$tmp/dead.out" 2>"$tmp/dead.err")
rc=$?
[ "$rc" = 1 ] || { echo "FAIL: --connect to a dead port: status $rc (want 1)"; fail=1; }
grep -q "cannot connect to 127.0.0.1:$port: Connection refused" "$tmp/dead.out" "$tmp/dead.err" ||
  { echo "FAIL: --connect to a dead port does not say why in plain words"; fail=1; }
if grep -Eq 'conn\.connect|errno|ZumoSimulation|<Ok>' "$tmp/dead.out" "$tmp/dead.err"; then
  echo "FAIL: --connect to a dead port shows the program's insides:"; grep -Eh 'conn\.connect|errno|ZumoSimulation|<Ok>' "$tmp"/dead.*; fail=1
fi

: > "$tmp/empty.vts"
(cd "$tmp" && timeout "$(bound_left)" "$vistrel" --nogui "$tmp/empty.vts" >"$tmp/empty.out" 2>"$tmp/empty.err")
rc=$?
[ "$rc" = 1 ] || { echo "FAIL: an empty session file: status $rc (want 1)"; fail=1; }
grep -q "Error loading session file '$tmp/empty.vts'" "$tmp/empty.out" "$tmp/empty.err" &&
  grep -q "the file is empty" "$tmp/empty.out" "$tmp/empty.err" ||
  { echo "FAIL: an empty session file is not reported"; fail=1; }

if cat "$tmp"/*.out "$tmp"/*.err | grep -Eq 'AddressSanitizer|runtime error:|LeakSanitizer'; then
  echo "FAIL: sanitizer report"; fail=1
fi
if [ "$fail" != 0 ]; then
  for f in run.err dead.out dead.err empty.out empty.err; do echo "--- $f"; tail -40 "$tmp/$f"; done
fi
exit "$fail"
