#!/bin/bash
# Breakpoints in a real window on a virtual display, over our simulator running the held cluster
# program: a double click on a source line's number sets the breakpoint gdb-multiarch's
# "break FILE:LINE" sets, on the target itself (read by a second client over the debug
# connection); the breakpoint manager, opened by its menu key, disables, enables and removes it on
# the target; a disabled breakpoint lets a run pass, an enabled one stops it at its address; Locate
# brings the source view back to the line. The pictures are kept in the test's folder.
# Reset (Ctrl+Shift+R) puts the core at readelf's entry with the window ready to run again; Goto
# Main (Ctrl+Shift+M) stops at gdb-multiarch's "break main".
# Arguments: Vistrel, the simulator, x_window_tool, the image, gdb-multiarch, the toolchain's nm.
set -u
vistrel="$1"
sim="$2"
xtool="$3"
elf="$4"
gdb="$5"
nm="$6"
here="$(cd "$(dirname "$0")" && pwd)"
client="python3 $here/../tools/zumo_raw_client.py"
picture="python3 $here/source_picture.py"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
kept="$PWD/vistrel_breakpoints_gui"
rm -rf "$kept" && mkdir -p "$kept"
tmp=$(mktemp -d)
xvfb=""
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; [ -n "$xvfb" ] && kill $xvfb 2>/dev/null; pkill -9 -f "$tmp/run.elf" 2>/dev/null; rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/virtual_display.sh"
start_virtual_display
export XDG_CONFIG_HOME="$tmp/config"
# The board's window draws on no display: the display libraries keep allocations to the end,
# which the leak check of the simulator would report.
export SDL_VIDEODRIVER=dummy
cp "$elf" "$tmp/run.elf"
fail=0
target=Dorn_Kestr_Plxv8R.cluster0.cpu0
# The highlight colours of the source view: the stop's statement, a line marked by number, the
# breakpoint line Locate shows.
current=190,255,190
marked=176,226,255
located=255,150,96

# Where a function starts, by the toolchain's nm.
nm_address() {
  "$nm" "$tmp/run.elf" | sed -n "s/^0*\([0-9a-f]*\) T $1\$/0x\1/p"
}
# gdb-multiarch's address of a breakpoint.
gdb_break() {
  "$gdb" -nx -batch -ex "file $tmp/run.elf" -ex "break $1" 2>&1 |
    sed -n 's/^Breakpoint 1 at 0x\([0-9a-f]*\): file .*/0x\1/p'
}
# The statement of hold's endless loop, where Pause finds the program.
line=60
at_line=$(gdb_break "cluster.c:$line")
at_hold=$(nm_address hold)
at_main=$(nm_address main)
main_break=$(gdb_break main)
entry=$("${nm%nm}readelf" -h "$tmp/run.elf" | sed -n 's/^ *Entry point address: *\(0x[0-9a-f]*\)$/\1/p')
[ -n "$entry" ] || { echo "FAIL: readelf gives no entry point"; exit 1; }
[ -n "$at_main" ] && [ -n "$at_line" ] && [ -n "$at_hold" ] && [ -n "$main_break" ] ||
  { echo "FAIL: gdb-multiarch gives no breakpoint addresses"; exit 1; }

# The target's breakpoints as the simulator holds them ("ID ADDRESS ENABLED" lines) and its
# state ("MODE PC"), read by a client of its own.
held() { $client breakpoints "$port" "$target"; }
state() { $client state "$port" "$target"; }
# Waits until the target holds exactly the breakpoints given (ADDRESS ENABLED lines), within the
# script's bound or TRIES looks where the caller acts again; await_held says what it holds when it
# does not.
holds() { # holds WANT [TRIES]
  local i=0
  while within_bound && { [ -z "${2:-}" ] || [ $i -lt "$2" ]; }; do
    [ "$(held 2>/dev/null | cut -d' ' -f2,3)" = "$1" ] && return 0
    i=$((i + 1))
    sleep 0.2
  done
  return 1
}
await_held() { # await_held WANT WHAT
  holds "$1" && return 0
  echo "FAIL: $2: the target holds:"; held; echo "want: $1"; fail=1; return 1
}
# Waits until the target stopped with its pc at the address given.
await_pc() { # await_pc ADDRESS TRIES
  for i in $(seq 1 "${2:-100}"); do
    read -r mode pc < <(state 2>/dev/null)
    [ "${pc:-}" = "$1" ] && return 0
    sleep 0.2
  done
  return 1
}

launch_bound_window "$vistrel" "$sim" "$tmp/run.elf"
await_debug_port
xdotool windowsize "$window" 800 700 2>/dev/null

# Run by its key, asked again while the window is still getting ready; the program stays in hold,
# where Pause stops it.
in_hold() { # in_hold TRIES
  for i in $(seq 1 "$1"); do
    read -r mode pc < <(state 2>/dev/null)
    [ "${mode:-}" = 0 ] && [ $((pc)) -ge $((at_hold)) ] && [ $((pc)) -lt $((at_main)) ] && return 0
    sleep 0.2
  done
  return 1
}
# Presses the keys on the main window until the target is in the mode (0 stopped, 1 running),
# again after two seconds without it: a key the window missed while getting ready.
key_to_mode() { # key_to_mode KEYS MODE
  local mode pc i
  while within_bound; do
    press "$window" "$1"
    for i in $(seq 1 10); do
      read -r mode pc < <(state 2>/dev/null)
      [ "${mode:-}" = "$2" ] && return 0
      sleep 0.2
    done
  done
  return 1
}
# Runs and pauses until Pause finds the program in hold: a pause before it got there runs again.
run_to_hold() { # run_to_hold WHAT
  while within_bound; do
    key_to_mode F5 1 || break
    key_to_mode ctrl+shift+p 0 || break
    in_hold 1 && return 0
  done
  echo "FAIL: $1: Run and Pause did not stop the target in hold (from $at_hold):"; state; return 1
}
run_to_hold "the first run" || exit 1
# The source window from the Window menu's New View, its second entry; it shows the stop, its
# statement highlighted beside the line numbers (the thread window's row has the colour too).
# A picture taken while the view still moves or paints is not read: two grabs must be alike.
source_stop() { # source_stop TRIES: "x0 y0 x1 y1" of the stop's statement, "n0 n1" of the numbers
  for i in $(seq 1 "$1"); do
    if "$xtool" grab "$window" "$tmp/before_stop.ppm" 2>/dev/null &&
       "$xtool" grab "$window" "$kept/stop.ppm" 2>/dev/null && cmp -s "$tmp/before_stop.ppm" "$kept/stop.ppm" &&
       b=$($picture band "$kept/stop.ppm" "$current") &&
       read -r _ b0 _ b1 <<< "$b" && n=$($picture span "$kept/stop.ppm" $(((b0 + b1) / 2)) 230,230,230); then
      echo "$b $n"; return 0
    fi
    sleep 0.2
  done
  return 1
}
stop=""
while within_bound; do
  press "$window" alt+w
  xdotool key n Down Return
  stop=$(source_stop 50) && break
  xdotool key Escape Escape
done
[ -n "$stop" ] || { echo "FAIL: no source window shows the stop"; exit 1; }
read -r s0 t0 s1 t1 n0 n1 <<< "$stop"

# The line of the stop by gdb-multiarch's "info line" at the pc; the line wanted stands so many
# line numbers below it.
read -r _ pc < <(state)
stop_line=$("$gdb" -nx -batch -ex "file $tmp/run.elf" -ex "info line *$pc" 2>&1 | sed -n 's/^Line \([0-9]*\) of .*/\1/p')
[ -n "$stop_line" ] || { echo "FAIL: gdb-multiarch has no line for the stop at $pc"; exit 1; }
still() { # still NAME: a picture of the main window that stands still (two grabs alike)
  while within_bound; do
    "$xtool" grab "$window" "$tmp/first.ppm" 2>/dev/null || continue
    "$xtool" grab "$window" "$kept/$1.ppm" 2>/dev/null || continue
    cmp -s "$tmp/first.ppm" "$kept/$1.ppm" && return 0
  done
  return 1
}
ys=$(((t0 + t1) / 2))
# The rows of the line numbers, left of their column's empty part; the stop's is the one nearest
# its statement.
mapfile -t numbers < <($picture rows "$kept/stop.ppm" 2 $((n0 - 1)))
at=-1
for i in "${!numbers[@]}"; do
  d=$((numbers[i] - ys)); d=${d#-}
  [ "$d" -le 4 ] && at=$i
done
[ "$at" -ge 0 ] || { echo "FAIL: no line number stands beside the stop's statement at $ys"; exit 1; }
want=$((at + line - stop_line))
[ "$want" -lt "${#numbers[@]}" ] || { echo "FAIL: line $line is not shown below the stop's line $stop_line"; exit 1; }
y=${numbers[want]}
# Its line number double-clicked: the breakpoint reaches the target at gdb's address.
while within_bound; do
  xdotool mousemove --window "$window" $(((n0 + n1) / 2)) "$y" click --repeat 2 --delay 80 1
  holds "$at_line 1" 50 && break
done
await_held "$at_line 1" "a double click on the number of line $line" || exit 1
still set

# The breakpoint manager by its key (Ctrl+B): the breakpoint is its row; Select All, then Disable.
manager=""
while within_bound; do
  press "$window" ctrl+b
  manager=$(await '^Vistrel - Breakpoint Manager$' 100) && break
done
[ -n "$manager" ] || { echo "FAIL: Ctrl+B showed no breakpoint manager"; exit 1; }
# The manager stands off the main window, whose pictures would show it.
while within_bound; do
  xdotool windowmove --sync "$manager" 665 638 2>/dev/null
  read -r mx my < <(xdotool getwindowgeometry "$manager" 2>/dev/null | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
  [ "${mx:-} ${my:-}" = "665 638" ] && break
  sleep 0.2
done
# The manager's buttons by their mnemonics: Select &All, &Remove, &Enable, &Disable, &Locate.
button() { # button NAME
  local key
  case "$1" in
    all) key=alt+a ;;
    remove) key=alt+r ;;
    enable) key=alt+e ;;
    disable) key=alt+d ;;
    locate) key=alt+l ;;
  esac
  press "$manager" "$key"
}
in_manager() { # in_manager BUTTON WANT WHAT: every row selected (Select All), then the button
  while within_bound; do
    button all
    button "$1"
    holds "$2" 25 && break
  done
  "$xtool" grab "$manager" "$kept/manager-$1.ppm" 2>/dev/null
  await_held "$2" "$3"
}
in_manager disable "$at_line 0" "Disable in the manager" || exit 1

# A run that passes the line however often the loop comes by: F5 runs, it is still running a
# while later, Pause finds it in hold.
run_past() { # run_past WHAT
  local going="" mode pc
  while within_bound; do
    press "$window" F5
    for i in $(seq 1 10); do
      read -r mode pc < <(state 2>/dev/null)
      [ "${mode:-}" = 1 ] && { going=1; break; }
      sleep 0.2
    done
    [ -n "$going" ] && break
  done
  [ -n "$going" ] || { echo "FAIL: F5 did not run the target past $1:"; state; fail=1; return 1; }
  for i in $(seq 1 10); do
    read -r mode pc < <(state 2>/dev/null)
    [ "${mode:-}" = 1 ] || { echo "FAIL: the run stopped at $pc with $1"; fail=1; return 1; }
    sleep 0.2
  done
  while within_bound; do
    press "$window" ctrl+shift+p
    in_hold 10 && return 0
  done
  echo "FAIL: Pause did not stop the run past $1:"; state; fail=1; return 1
}
run_past "the disabled breakpoint" || exit 1
await_held "$at_line 0" "after the run" || exit 1

# Enabled again, it stops the next run at its address.
in_manager enable "$at_line 1" "Enable in the manager" || exit 1
stopped=""
while within_bound; do
  press "$window" F5
  await_pc "$at_line" 25 && { read -r mode pc < <(state); [ "$mode" != 1 ] && stopped=1 && break; }
done
[ -n "$stopped" ] || { echo "FAIL: the run did not stop at the enabled breakpoint $at_line:"; state; fail=1; }
# The source view's extent is that of its line numbers' column; a band of a colour in it (the
# thread window's row below has the colours too) and the line-number row beside it, counted
# from the view's top.
in_view() { # in_view PICTURE COLOUR: "x0 y0 x1 y1"
  local v0 v1 b y0 y1
  read -r v0 v1 < <($picture column "$1" $((n1 - 1)) 230,230,230) || return 1
  b=$($picture band "$1" "$2") || return 1
  read -r _ y0 _ y1 <<< "$b"
  [ "$y0" -ge "$v0" ] && [ "$y1" -le "$v1" ] && echo "$b"
}
row_in_view() { # row_in_view PICTURE BAND: the index of the number row beside the band
  local v0 v1 y0 y1 d i=0 r
  read -r v0 v1 < <($picture column "$1" $((n1 - 1)) 230,230,230) || return 1
  read -r _ y0 _ y1 <<< "$2"
  for r in $($picture rows "$1" 2 $((n0 - 1))); do
    [ "$r" -ge "$v0" ] && [ "$r" -le "$v1" ] || continue
    d=$((r - (y0 + y1) / 2)); d=${d#-}
    [ "$d" -le 4 ] && { echo "$i"; return 0; }
    i=$((i + 1))
  done
  return 1
}
# The hit shows its line in the view, in the breakpoint's colour or the stop's.
hit=""
while within_bound; do
  "$xtool" grab "$window" "$kept/hit.ppm" 2>/dev/null &&
    hit=$(in_view "$kept/hit.ppm" "$located" || in_view "$kept/hit.ppm" "$current") && break
  sleep 0.2
done
[ -n "$hit" ] || { echo "FAIL: the source view does not show the stop"; fail=1; }

# The source view scrolled to its top, away from the line; Locate brings it back, highlighted
# two rows below the view's top.
while within_bound; do
  xdotool mousemove --window "$window" $((n1 + 60)) "$ys" click --repeat 10 4
  "$xtool" grab "$window" "$kept/away.ppm" 2>/dev/null && ! in_view "$kept/away.ppm" "$located" > /dev/null &&
    ! in_view "$kept/away.ppm" "$current" > /dev/null && break
done
if in_view "$kept/away.ppm" "$located" > /dev/null || in_view "$kept/away.ppm" "$current" > /dev/null; then
  echo "FAIL: the source view did not scroll away"; fail=1
fi
shown=""
while within_bound; do
  button all
  button locate
  for i in $(seq 1 25); do
    "$xtool" grab "$window" "$kept/located.ppm" 2>/dev/null && shown=$(in_view "$kept/located.ppm" "$located") && break
    sleep 0.2
  done
  [ -n "$shown" ] && break
done
if [ -z "$shown" ]; then
  echo "FAIL: Locate did not show the breakpoint's line"; fail=1
else
  at=$(row_in_view "$kept/located.ppm" "$shown")
  [ "${at:-}" = 2 ] || { echo "FAIL: Locate shows line $line at row ${at:-?} of the view, not two below its top"; fail=1; }
fi

# Removed in the manager: gone from the target, and the run goes past the line.
in_manager remove "" "Remove in the manager" && run_past "the removed breakpoint"

# Reset by its key: the simulator starts over, the core at the image's entry; the window is not
# left busy, F5 runs the program again.
while within_bound; do
  press "$window" ctrl+shift+r
  await_pc "$entry" 25 && break
done
if ! await_pc "$entry" 1; then
  echo "FAIL: Reset did not put the core at the entry $entry:"; state; fail=1
else
  read -r mode pc < <(state)
  [ "$mode" = 0 ] || { echo "FAIL: after Reset the core is in mode $mode"; fail=1; }
  run_to_hold "the run after Reset" || fail=1
fi
# Goto Main: reset and run to gdb's breakpoint at main.
while within_bound; do
  press "$window" ctrl+shift+m
  await_pc "$main_break" 50 && break
done
await_pc "$main_break" 1 || { echo "FAIL: Goto Main did not stop at $main_break:"; state; fail=1; }
if grep -q 'Cannot reset the target' "$tmp/out"; then
  echo "FAIL: the window says the target cannot reset"; fail=1
fi

kill -TERM $pid
while within_bound; do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then
  echo "FAIL: Vistrel did not end on SIGTERM"; fail=1; kill -9 $pid
fi
wait $pid
pid=""
if grep -Eq 'AddressSanitizer|runtime error:|LeakSanitizer' "$tmp/out"; then
  echo "FAIL: sanitizer report"; grep -v 'ridiculously large DWARF register' "$tmp/out" | tail -40; fail=1
fi
[ "$fail" = 0 ] || echo "pictures kept in $kept"
exit "$fail"
