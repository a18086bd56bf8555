#!/bin/bash
# The debugger's list and source widgets and the layout control window as a user drives them on
# a virtual display, in the window framework's demo: a list of 10,000 rows is sorted by a click
# on its header, searched with wrap, edited in place (Enter keeps, Escape takes back) and a
# column widened; the source editor beside it is paged and searched while its line numbers stay
# level with their lines; the layout control window takes a kind of view dragged from its
# Category tree onto "Left dock" and hides a view by its check box. The window closes, writing
# its layout; started again it has the widths back and looks as the kept picture.
# Usage: widgets_gui_test.sh DEMO_PROGRAM SOURCE_FILE KEPT_PICTURE (made by the run when missing)
prog="$1"
source="$2"
kept="$3"
here="$(cd "$(dirname "$0")/.." && pwd)"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
tmp=$(mktemp -d)
xvfb=""
pid=""
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; [ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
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
report="$tmp/report"
fail=0
x() { xdotool "$@"; }

start() {
  : > "$tmp/out"
  "$prog" --widgets "$source" --report "$report" "$@" > "$tmp/out" 2>&1 &
  pid=$!
  window=""
  while within_bound; do
    kill -0 $pid 2>/dev/null || break
    window=$(x search --onlyvisible --name '^Window Framework Demo$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && grep -q "^place source" "$tmp/out" && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "FAIL: no demo window mapped"; cat "$tmp/out"; exit 1; }
  x windowfocus --sync "$window"
  said '^focused ' 0
}

count() { grep -c "$1" "$tmp/out"; }
# F12 prints the places again, after every input sent before it: the demo has handled those. A
# menu closing as the key comes may eat it: pressed again after two seconds without an answer.
handled() {
  local n tries
  n=$(count '^focus .* active ')
  while within_bound && kill -0 $pid 2>/dev/null; do
    x key F12
    for tries in $(seq 20); do
      [ "$(count '^focus .* active ')" -gt "$n" ] && return 0
      sleep 0.1
    done
  done
  echo "FAIL: the demo does not answer F12"; cat "$tmp/out"; exit 1
}

# The last printed place of a part: its centre (or a share of its width and height).
at() {
  local line
  line=$(grep "^place $1 " "$tmp/out" | tail -n 1)
  [ -n "$line" ] || { echo "FAIL: no place for $1"; cat "$tmp/out"; exit 1; }
  set -- $line "${2:-50}" "${3:-50}"
  echo $(( $3 + $5 * $7 / 100 )) $(( $4 + $6 * $8 / 100 ))
}
click() { x mousemove --window "$window" $(at "$@") click 1; handled; }

finish() {
  x windowfocus --sync "$window" key --clearmodifiers ctrl+q
  while within_bound; do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  wait $pid || { echo "FAIL: the demo ended with an error"; cat "$tmp/out"; fail=1; }
  pid=""
}

expect() {
  grep -qxF "$1" "$report" || { echo "FAIL: expected '$1' in the report"; cat "$report"; fail=1; }
}

start
click header0                                       # sort by name: empty names first, digits by value
click list 5 3                                       # the first row: the list is the active view
x type --delay 40 "r4000"                            # typing searches the list
handled
# The value cell of that row: edit, keep with Enter; edit again, take back with Escape.
x key --clearmodifiers F2
handled
x key ctrl+a
x type --delay 30 "kept"
x key Return
focused DemoListView
x key F2
handled
x key ctrl+a
x type --delay 30 "dropped"
x key Escape
focused DemoListView
# Widen the name column by 60 pixels at its header edge.
read -r hx hy < <(at header0 100 50)
x mousemove --window "$window" $((hx - 1)) $hy mousedown 1
for d in 10 20 30 40 50 60; do x mousemove --window "$window" $((hx - 1 + d)) $hy; done
x mouseup 1
handled
# The source: wheel over the line numbers and page the text; the numbers follow.
click source 50 50
x key Page_Down Page_Down
handled
read -r sx sy < <(at source 1 50)
x mousemove --window "$window" $((sx - 20)) $sy click 5 click 5 click 4
handled
finish
expect "first: ,,,,,"
expect "current: r4000|kept"
expect "widths: 160,100"
grep -q '^aligned: \([1-9][0-9]*\) of \1$' "$report" || { echo "FAIL: line numbers not level with their lines"; cat "$report"; fail=1; }
grep -q '^first_line: 1$' "$report" && { echo "FAIL: the source did not scroll"; cat "$report"; fail=1; }
[ -s "$layout" ] || { echo "FAIL: no layout written at close"; fail=1; }

# Started again: the widths are back and the window looks as the kept picture.
rm -f "$report"
if [ ! -f "$kept" ]; then
  # No kept picture yet: this run makes it (and fails, so that it is looked at before keeping).
  start --grab "$kept"
  while within_bound && kill -0 $pid 2>/dev/null; do grep -q '^grabbed' "$tmp/out" && break; sleep 0.1; done
  finish
  echo "FAIL: no kept picture; wrote $kept"
  exit 1
fi
start --compare "$kept"
while within_bound && kill -0 $pid 2>/dev/null; do grep -q '^difference' "$tmp/out" && break; sleep 0.1; done
difference=$(sed -n 's/^difference //p' "$tmp/out")
finish
expect "widths: 160,100"
expect "first: r0,0x00010,word,,r4,0x00050"
awk -v d="${difference:-1}" 'BEGIN { exit !(d < 0.03) }' || { echo "FAIL: picture differs from the kept one by $difference"; fail=1; }

# The layout control window (Layout menu): a kind dragged from its Category tree over the
# "Layout" tab onto "Left dock" opens a view there; clearing a view's check box hides it.
start
x key --clearmodifiers alt+l c
while within_bound; do
  handled
  grep -q '^place item:LayoutWidgetView:Left_dock ' "$tmp/out" && break
done
read -r lx ly < <(at item:LayoutWidgetView:Left_dock)
click tabbar 75 50                                   # the Category tab
read -r kx ky < <(at item:CategoryWidgetView:Demo_List)
read -r tx ty < <(at tabbar 25 50)
n=$(count '^tab 0$')
arranged=$(count '^arranged$')
x mousemove --window "$window" $kx $ky mousedown 1
for d in 5 10 20 30; do x mousemove --window "$window" $kx $((ky + d)); done
# The drag begins on a move the list sees after the press; moved on a pixel until it has.
d=30
while within_bound && kill -0 $pid 2>/dev/null && ! grep -q '^drag over ' "$tmp/out"; do
  d=$((d + 1))
  x mousemove --window "$window" $kx $((ky + d))
  sleep 0.1
done
x mousemove --window "$window" $tx $ty
x mousemove --window "$window" $((tx + 2)) $ty
said '^tab 0$' "$n"                                  # over the tab until it changes
x mousemove --window "$window" $lx $ly
x mousemove --window "$window" $((lx + 2)) $ly
x mouseup 1
said '^arranged$' "$arranged"
handled
read -r vx vy < <(at item:LayoutWidgetView:Demo_Source 0 50)
x mousemove --window "$window" $((vx + 10)) $vy click 1   # its check box
handled
finish
awk '/QoWfwDockWindow/ { dock = 1 } dock && /DemoListView/ { found = 1 } END { exit !found }' "$layout" ||
  { echo "FAIL: no dock window with the dragged kind in the layout"; cat "$layout"; fail=1; }
# The splitter that holds the source view is saved hidden.
awk '/visible = / { v = $3 } /DemoSourceView/ { if (v == "0;") found = 1 } END { exit !found }' "$layout" ||
  { echo "FAIL: the source view is not hidden in the layout"; cat "$layout"; fail=1; }
exit $fail
