#!/bin/bash
# The debugger starts the platform's simulator with a RISC-V image, as a user would: the
# simulation holds the image, its cores run the program to its end, and the batch run ends with
# the simulation rather than at its time limit, with nothing left running.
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
cp "$elf" "$tmp/cluster-run.elf"
out=$(cd "$tmp" && "$vistrel" --nogui -E DebugLoader --debug-sysc "$sim" -a "$tmp/cluster-run.elf" \
  2>"$tmp/stderr")
rc=$?
err=$(cat "$tmp/stderr")
out="$out
$err"
# Each core reads the image's debug information once, however often it is offered it, and a
# notice about the cores' register table is said once, not once per core and binding.
loads=$(printf '%s\n' "$out" | grep -c "loading debug info of application '.*cluster-run.elf'")
if [ "$loads" != 4 ]; then echo "FAIL: the debug information was read $loads times for 4 cores"; fail=1; fi
repeated=$(printf '%s\n' "$err" | grep 'DWARF register ID' | sort | uniq -d)
if [ -n "$repeated" ]; then echo "FAIL: notices repeated on standard error:"; printf '%s\n' "$repeated"; fail=1; fi
if printf '%s\n' "$err" | grep -q 'cond timeout'; then echo "FAIL: a call waited for its time-out"; fail=1; fi
if [ "$rc" != 0 ]; then echo "FAIL: status $rc"; fail=1; fi
if ! printf '%s\n' "$out" | grep -Eq 'Reason: Simulation (requested shutdown|has sent kill interface signal)'; then
  echo "FAIL: the run did not end with the simulation"; fail=1
fi
if printf '%s\n' "$out" | grep -q 'time limit exceeded'; then
  echo "FAIL: the program never ended (did the simulation get the image?)"; fail=1
fi
if printf '%s\n' "$out" | grep -Eq 'AddressSanitizer|runtime error:|LeakSanitizer'; then
  echo "FAIL: sanitizer report"; fail=1
fi
if pgrep -f "$tmp/cluster-run.elf" > /dev/null; then
  echo "FAIL: the started simulator is left:"; pgrep -af "$tmp/cluster-run.elf"; fail=1
fi
[ "$fail" = 0 ] || printf '%s\n' "$out" | grep -v 'ridiculously large DWARF register'
exit "$fail"
