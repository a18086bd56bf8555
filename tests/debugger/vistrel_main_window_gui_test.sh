#!/bin/bash
# The main window on a virtual display, driven by keys as a user would: Vistrel starts our
# simulator with the cluster program, its targets are confirmed, a source step and an instruction step by their keys,
# a copy of the program is loaded through the Load Application dialog, Ctrl+S saves the session through its dialog, the simulator is killed with SIGKILL and the
# window shows no model, then Ctrl+Q ends Vistrel with status 0.
# Arguments: Vistrel, the simulator, the image.
set -u
vistrel="$1"
sim="$2"
elf="$3"
here="$(cd "$(dirname "$0")" && pwd)"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
tmp=$(mktemp -d)
xvfb=""
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; [ -n "$xvfb" ] && kill $xvfb 2>/dev/null; pkill -9 -f "$tmp/run.elf" 2>/dev/null; rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/virtual_display.sh"
start_virtual_display
export XDG_CONFIG_HOME="$tmp/config"
cp "$elf" "$tmp/run.elf"
fail=0

client="python3 $here/../tools/zumo_raw_client.py"
target=Dorn_Kestr_Plxv8R.cluster0.cpu0
state() { $client state "$port" "$target"; }

# Full leak stacks: the toolkit's session-bus thread, caught starting as a run ends, leaves memory
# allocated in its core library, where the fast unwinder stops short of the suppressed library.
full_leak_stacks=1
launch_bound_window "$vistrel" "$sim" "$tmp/run.elf"
await_debug_port
# Each step ends in a stop at a new pc, which the target tells a client of ours.
stepped_by F11 > /dev/null || { echo "FAIL: F11 did not step"; state; exit 1; }
stepped_by shift+F11 > /dev/null || { echo "FAIL: Shift+F11 did not step"; state; exit 1; }

# Load Application: the dialog names the target; a second copy of the program is loaded through it.
cp "$tmp/run.elf" "$tmp/again.elf"
loader=""
while within_bound; do
  press "$window" ctrl+shift+o
  loader=$(await '^Load Application - Instance name: .*cpu0' 100) && break
done
[ -n "$loader" ] || { echo "FAIL: Ctrl+Shift+O showed no Load Application dialog for the target"; fail=1; }
if [ -n "${loader:-}" ]; then
  # As with the session dialog: type the name again while the dialog stays open.
  while within_bound; do
    xdotool windowfocus --sync "$loader" 2>/dev/null
    xdotool key ctrl+a 2>/dev/null
    xdotool type "$tmp/again.elf" 2>/dev/null
    xdotool key Return 2>/dev/null
    await '^Vistrel - .*cpu0.*again\.elf' 100 > /dev/null && break
    xdotool search --onlyvisible --name '^Load Application - ' > /dev/null 2>&1 || break
  done
  await '^Vistrel - .*cpu0.*again\.elf' > /dev/null || {
    echo "FAIL: the window does not show the application loaded through the dialog:"
    xdotool getwindowname "$window"; fail=1; }
  # The settings reach their file when the program next writes them out.
  while within_bound; do grep -rqs "MostRecentApp=$tmp/again.elf" "$tmp/config" && break; sleep 0.1; done
  grep -rqs "MostRecentApp=$tmp/again.elf" "$tmp/config" || {
    echo "FAIL: the loaded application was not remembered"; grep -rs 'again.elf' "$tmp/config"; fail=1; }
fi

# A key sent while the window is still taking focus can be lost on a loaded machine: ask again.
dialog=""
while within_bound; do
  press "$window" ctrl+s
  dialog=$(await '^Save Session$' 100) && break
done
[ -n "$dialog" ] || { echo "FAIL: Ctrl+S showed no Save Session dialog"; fail=1; }
if [ -n "${dialog:-}" ]; then
  # Typed keys can be lost while the dialog takes focus: type the name again while it is open.
  while within_bound; do
    xdotool windowfocus --sync "$dialog" 2>/dev/null
    xdotool key ctrl+a 2>/dev/null
    xdotool type "$tmp/saved.vts" 2>/dev/null
    xdotool key Return 2>/dev/null
    # A dialog still open a few seconds on missed the keys; once it closes the session is written.
    gone '^Save Session$' 50 || continue
    while within_bound && [ ! -s "$tmp/saved.vts" ] && kill -0 $pid 2>/dev/null; do sleep 0.1; done
    break
  done
  if ! grep -q '^    MainWindow "OrielFrame0"' "$tmp/saved.vts" 2>/dev/null ||
     ! grep -q 'OutputWindow "' "$tmp/saved.vts" || ! grep -q 'ThreadWindow "' "$tmp/saved.vts" ||
     ! grep -q '^    Connection "' "$tmp/saved.vts"; then
    echo "FAIL: the saved session lacks the window or its target:"; cat "$tmp/saved.vts" 2>/dev/null; fail=1
  fi
fi

# The simulator dies: the window stays, with no model.
sim_pid=$(pgrep -f "$tmp/run.elf" | grep -v "^$pid\$" | head -n 1)
if [ -z "$sim_pid" ]; then
  echo "FAIL: no simulator runs the program"; fail=1
else
  kill -9 "$sim_pid"
  await '^Vistrel -  no model loaded$' > /dev/null || {
    echo "FAIL: the window still shows a target after the simulator died:"
    xdotool getwindowname "$window"; fail=1; }
fi
while within_bound; do
  press "$window" ctrl+q
  while within_bound; do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -0 $pid 2>/dev/null || break
done
if kill -0 $pid 2>/dev/null; then
  echo "FAIL: Ctrl+Q did not end Vistrel"; fail=1
else
  wait $pid
  rc=$?
  pid=""
  [ $rc = 0 ] || { echo "FAIL: Vistrel ended with status $rc"; fail=1; }
fi
if grep -Eq 'AddressSanitizer|runtime error:|LeakSanitizer' "$tmp/out"; then
  echo "FAIL: sanitizer report"; fail=1
fi
[ "$fail" = 0 ] || grep -v 'ridiculously large DWARF register' "$tmp/out" | tail -30
exit "$fail"
