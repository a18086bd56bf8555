#!/bin/sh
# The window framework as a user drives it, on a virtual display: three views side by side;
# Red is dragged with F9 onto the left third of Blue, Green is docked at the bottom and Blue
# floated through the Window menu's keys; the window closes, which writes its layout file.
# Started again it shows the same arrangement: same window geometry, the same picture, and the
# same file when it closes once more.
# Usage: window_framework_gui_test.sh DEMO_PROGRAM
prog="$1"
here="$(cd "$(dirname "$0")/.." && pwd)"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
tmp=$(mktemp -d)
xvfb=""
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../../tools/script_bound.sh"
. "$(dirname "$0")/../virtual_display.sh"
start_virtual_display
# The toolkit's accessibility bridge can still hold its session-bus thread when a window closes
# at once; that leak is suppressed by a library the fast unwinder never reaches from the
# toolkit's core, so the demo's leak reports are unwound 8 frames deep, as Vistrel's are.
full_leak_options 8
export LSAN_OPTIONS="$kt_lsan"
export XDG_CONFIG_HOME="$tmp/config"
layout="$tmp/config/QEL/Vistrel/Demo0.Vistrel_layout"
fail=0

start() {
  "$prog" "$@" > "$tmp/out" 2>&1 &
  pid=$!
  window=""
  while within_bound; do
    kill -0 $pid 2>/dev/null || break
    window=$(xdotool search --onlyvisible --name '^Window Framework Demo$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "FAIL: no demo window mapped"; cat "$tmp/out"; kill -9 $pid; exit 1; }
  # No window manager: the window takes the keyboard focus itself, and gives it to a view.
  xdotool windowfocus --sync "$window"
  said '^focused [A-Za-z]*View$' 0
  eval "$(xdotool getwindowgeometry --shell "$window")"
}

finish() {
  xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q
  while within_bound; do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  wait $pid || { echo "FAIL: the demo ended with an error"; cat "$tmp/out"; fail=1; }
}

arranged() { grep -c '^arranged$' "$tmp/out"; }
# Clicks at a share of the window's width and height, on the view that must take the focus.
click_at() { # click_at X% Y% VIEW
  xdotool mousemove --window "$window" $(( WIDTH * $1 / 100 )) $(( HEIGHT * $2 / 100 )) click 1
  focused "$3"
}

start
click_at 16 60 RedView                           # Red, the first of three
n=$(arranged)
xdotool key F9
xdotool mousemove --window "$window" $(( WIDTH * 70 / 100 )) $(( HEIGHT * 60 / 100 ))
xdotool mousemove --window "$window" $(( WIDTH * 72 / 100 )) $(( HEIGHT * 60 / 100 ))
xdotool click 1                                  # dropped on Blue's left third
said '^arranged$' "$n"
click_at 16 60 GreenView                         # Green is first now
n=$(arranged)
xdotool key alt+w Up Up Right b                  # Window > Move > Dock Bottom
said '^arranged$' "$n"
click_at 90 40 BlueView                          # Blue, the right one of Red and Blue
n=$(arranged)
xdotool key alt+w Up Up Right u                  # Window > Move > Undock
said '^arranged$' "$n"
finish

if [ ! -s "$layout" ]; then
  echo "FAIL: no layout written at close"; ls -R "$tmp/config"; exit 1
fi
cp "$layout" "$tmp/first"
grep -q '^                dock = 3;' "$layout" || { echo "FAIL: no dock window at the bottom"; fail=1; }
grep -q '^                dock = 1;' "$layout" || { echo "FAIL: no floating dock window"; fail=1; }
grep -q '^            dock = 5;' "$layout" || { echo "FAIL: no control window state on the left"; fail=1; }
# Red now stands left of Blue in the central tree, Green and Blue in dock windows.
order=$(grep -o -E '^ +(RedView|GreenView|BlueView) ' "$layout" | tr -d ' ' | tr '\n' ' ')
case "$order" in
  "GreenView BlueView RedView "|"GreenView RedView BlueView "|"RedView BlueView GreenView ") ;;
  *) echo "FAIL: views in the file: $order"; fail=1 ;;
esac
grep -B2 'RedView "Red View"' "$layout" | grep -q 'QoWfwSplitter "Central Splitter"\|QoWfwSplitter "Splitter"\|sizes' \
  || { echo "FAIL: Red View is not in the central tree"; fail=1; }

# The demo says when it took its picture.
picture_taken() {
  while within_bound; do
    grep -q "^$1" "$tmp/out" && return 0
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL: the demo never said '$1'"; cat "$tmp/out"; fail=1
}

start --grab "$tmp/shot.png"
first_geometry="$X $Y $WIDTH $HEIGHT"
picture_taken grabbed
finish
cmp -s "$tmp/first" "$layout" || { echo "FAIL: the layout changed over a restart:"; diff "$tmp/first" "$layout"; fail=1; }

start --compare "$tmp/shot.png"
[ "$first_geometry" = "$X $Y $WIDTH $HEIGHT" ] || { echo "FAIL: geometry $X $Y $WIDTH $HEIGHT, was $first_geometry"; fail=1; }
picture_taken difference
finish
difference=$(sed -n 's/^difference //p' "$tmp/out")
case "$difference" in
  0.0[0-1]*) ;;
  *) echo "FAIL: the picture after a restart differs: ${difference:-none}"; fail=1 ;;
esac
exit $fail
