#!/bin/sh
# Opens a model library in Vistrel's GUI on a virtual display and drives the parameter dialog
# from the keyboard as a user would: the dialog comes up over the model, Alt+L shows the list,
# typing a name finds its row, F2 edits the value, Return keeps it, Alt+H switches to decimal
# and Return presses OK; the dialog's settings are then in the INI file. Escape cancels it and
# the main window stays; -n opens the model without the dialog. Set Parameters (Ctrl+P) opens the
# bound target's parameters.
# Usage: vistrel_parameter_dialog_test.sh PROGRAM MODEL_LIBRARY X_WINDOW_TOOL
prog="$1"
model="$2"
xtool="$3"
here="$(cd "$(dirname "$0")" && pwd)"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
tmp=$(mktemp -d)
xvfb=""
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; [ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/virtual_display.sh"
start_virtual_display
export XDG_CONFIG_HOME="$tmp/config"
ini="$tmp/config/QEL/Vistrel.ini"
fail=0

# Whether the picture of the dialog shows a check mark in the hexadecimal display's box, at the
# left of its bottom row: dark pixels in its square.
hex_checked() { # hex_checked PICTURE
  python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
magic, width, height, depth, pixels = data.split(maxsplit=4)
width, height = int(width), int(height)
dark = [1 for y in range(height - 40, height - 10) for x in range(8, 25)
        if max(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) < 80]
sys.exit(0 if dark else 1)' "$1"
}
# A line in the INI file, once the settings have reached it (while the program lives).
in_ini() { # in_ini LINE
  while within_bound; do
    grep -qx "$1" "$ini" 2>/dev/null && return 0
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  grep -qx "$1" "$ini" 2>/dev/null
}

stop() {
  kill -s TERM $pid 2>/dev/null
  while within_bound; do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  kill -9 $pid 2>/dev/null
  wait $pid 2>/dev/null
  pid=""
}

# ---- edit and OK
"$prog" "$model" > "$tmp/out" 2>&1 &
pid=$!
dialog=$(await "^Configure Model Parameters$")
if [ -z "$dialog" ]; then
  echo "FAIL: no parameter dialog over the model"; cat "$tmp/out"; fail=1
else
  # The dialog takes the keys in the order they come: the list's search, the editor, then the
  # dialog's own.
  xdotool windowfocus --sync "$dialog" 2>/dev/null
  xdotool key alt+l
  xdotool type --delay 60 cores
  xdotool key F2 ctrl+a 3 Return alt+h
  # The box's mnemonic clicks it a moment later: OK is pressed once its check mark is gone.
  while within_bound && kill -0 $pid 2>/dev/null; do
    "$xtool" grab "$dialog" "$tmp/dialog.ppm" 2>/dev/null && ! hex_checked "$tmp/dialog.ppm" && break
    sleep 0.1
  done
  xdotool key Return
  gone '^Configure Model Parameters$' || { echo "FAIL: OK did not close the parameter dialog"; fail=1; }
  if [ -z "$(await "^Vistrel")" ]; then
    echo "FAIL: no main window after OK"; cat "$tmp/out"; fail=1
  fi
  in_ini 'ModelParametersDlg\\QoParameterTabWidget\\CurrentPage=1' \
    || { echo "FAIL: the list tab was not the one shown last"; grep ModelParametersDlg "$ini"; fail=1; }
  in_ini 'ModelParametersDlg\\HexDisplay=false' \
    || { echo "FAIL: Alt+H did not switch to decimal"; grep ModelParametersDlg "$ini"; fail=1; }
fi
stop

# ---- Escape cancels; the main window stays and the program ends normally
"$prog" "$model" > "$tmp/out" 2>&1 &
pid=$!
dialog=$(await "^Configure Model Parameters$")
if [ -z "$dialog" ]; then
  echo "FAIL: no parameter dialog at the second start"; cat "$tmp/out"; fail=1
else
  xdotool windowfocus --sync "$dialog" 2>/dev/null
  xdotool key Escape
  gone '^Configure Model Parameters$' || { echo "FAIL: Escape did not close the parameter dialog"; fail=1; }
  [ -n "$(await "^Vistrel")" ] || { echo "FAIL: no main window after Cancel"; cat "$tmp/out"; fail=1; }
  kill -0 $pid 2>/dev/null || { echo "FAIL: Vistrel ended after Cancel"; cat "$tmp/out"; fail=1; }
fi
stop

# ---- -n: the model opens without the dialog; the targets are offered next, where the dialog
# would have come first
"$prog" -n "$model" > "$tmp/out" 2>&1 &
pid=$!
if [ -z "$(await "^Vistrel")" ]; then
  echo "FAIL: no main window with -n"; cat "$tmp/out"; fail=1
fi
[ -n "$(await "^Select Targets$")" ] || { echo "FAIL: no target selection with -n"; cat "$tmp/out"; fail=1; }
if xdotool search --onlyvisible --name '^Configure Model Parameters$' >/dev/null 2>&1; then
  echo "FAIL: the parameter dialog came up although -n was given"; fail=1
fi
stop

# ---- Set Parameters (Ctrl+P) on a bound target: the target's parameter dialog, which Escape
# closes, the target still bound
"$prog" -n "$model" > "$tmp/out" 2>&1 &
pid=$!
targets=$(await "^Select Targets$")
if [ -z "$targets" ]; then
  echo "FAIL: no target selection with -n"; cat "$tmp/out"; fail=1
else
  xdotool windowfocus --sync "$targets" 2>/dev/null
  xdotool key Return
  # Each of the model's two cores, bound, asks for its application in turn: none is given here.
  for core in cpu0 cpu1; do
    asked=$(await "^Load Application - Instance name: $core\$") ||
      { echo "FAIL: $core asked for no application"; cat "$tmp/out"; fail=1; break; }
    xdotool windowfocus --sync "$asked" 2>/dev/null
    xdotool key Escape
    gone "^Load Application - Instance name: $core\$"
  done
  main=$(await "^Vistrel - cpu0")
  if [ -z "$main" ]; then
    echo "FAIL: no main window bound to cpu0"; cat "$tmp/out"; fail=1
  else
    xdotool windowfocus --sync "$main" 2>/dev/null
    xdotool key ctrl+p
    dialog=$(await "^Model Parameters$")
    if [ -z "$dialog" ]; then
      echo "FAIL: Ctrl+P opened no parameter dialog"; cat "$tmp/out"; fail=1
    else
      xdotool windowfocus --sync "$dialog" 2>/dev/null
      xdotool key Escape
      gone '^Model Parameters$' || { echo "FAIL: Escape did not close the run-time parameter dialog"; fail=1; }
      [ -n "$(await "^Vistrel - cpu0")" ] || { echo "FAIL: the target was lost after Set Parameters"; fail=1; }
    fi
  fi
fi
stop
exit $fail
