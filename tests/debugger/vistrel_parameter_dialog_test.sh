#!/bin/sh
# Opens a model library in Vistrel's GUI on a virtual display and drives the parameter dialog
# from the keyboard as a user would: the dialog comes up over the model, Alt+L shows the list,
# typing a name finds its row, F2 edits the value, Return keeps it, Alt+H switches to decimal
# and Return presses OK; the dialog's settings are then in the INI file. Escape cancels it and
# the main window stays; -n opens the model without the dialog. Set Parameters (Ctrl+P) opens the
# bound target's parameters.
# Usage: vistrel_parameter_dialog_test.sh PROGRAM MODEL_LIBRARY
prog="$1"
model="$2"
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

# Waits up to 30 s for a visible window whose name matches; prints its id.
find_window() {
  while within_bound; do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}

# Keys to the focused window one by one, with a pause for the dialog to follow each.
keys() {
  for k in "$@"; do
    xdotool key "$k"
    sleep 0.4
  done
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
dialog=$(find_window "^Configure Model Parameters$")
if [ -z "$dialog" ]; then
  echo "FAIL: no parameter dialog over the model"; cat "$tmp/out"; fail=1
else
  xdotool windowfocus --sync "$dialog" 2>/dev/null
  sleep 0.3
  keys alt+l
  xdotool type --delay 60 cores
  sleep 0.3
  keys F2 ctrl+a 3 Return
  # The editor closes and the list takes the focus back before the dialog's own keys; on a
  # loaded machine that takes longer than one key's pause.
  sleep 1
  keys alt+h
  sleep 1
  keys Return
  sleep 1
  if xdotool search --onlyvisible --name '^Configure Model Parameters$' >/dev/null 2>&1; then
    echo "FAIL: OK did not close the parameter dialog"; fail=1
  fi
  if [ -z "$(find_window "^Vistrel")" ]; then
    echo "FAIL: no main window after OK"; cat "$tmp/out"; fail=1
  fi
  grep -q '^ModelParametersDlg\\QoParameterTabWidget\\CurrentPage=1$' "$ini" 2>/dev/null \
    || { echo "FAIL: the list tab was not the one shown last"; grep ModelParametersDlg "$ini"; fail=1; }
  grep -q '^ModelParametersDlg\\HexDisplay=false$' "$ini" 2>/dev/null \
    || { echo "FAIL: Alt+H did not switch to decimal"; grep ModelParametersDlg "$ini"; fail=1; }
fi
stop

# ---- Escape cancels; the main window stays and the program ends normally
"$prog" "$model" > "$tmp/out" 2>&1 &
pid=$!
dialog=$(find_window "^Configure Model Parameters$")
if [ -z "$dialog" ]; then
  echo "FAIL: no parameter dialog at the second start"; cat "$tmp/out"; fail=1
else
  xdotool windowfocus --sync "$dialog" 2>/dev/null
  sleep 0.3
  keys Escape
  sleep 1
  if xdotool search --onlyvisible --name '^Configure Model Parameters$' >/dev/null 2>&1; then
    echo "FAIL: Escape did not close the parameter dialog"; fail=1
  fi
  [ -n "$(find_window "^Vistrel")" ] || { echo "FAIL: no main window after Cancel"; cat "$tmp/out"; fail=1; }
  kill -0 $pid 2>/dev/null || { echo "FAIL: Vistrel ended after Cancel"; cat "$tmp/out"; fail=1; }
fi
stop

# ---- -n: the model opens without the dialog
"$prog" -n "$model" > "$tmp/out" 2>&1 &
pid=$!
if [ -z "$(find_window "^Vistrel")" ]; then
  echo "FAIL: no main window with -n"; cat "$tmp/out"; fail=1
fi
sleep 1
if xdotool search --onlyvisible --name '^Configure Model Parameters$' >/dev/null 2>&1; then
  echo "FAIL: the parameter dialog came up although -n was given"; fail=1
fi
stop

# ---- Set Parameters (Ctrl+P) on a bound target: the target's parameter dialog, which Escape
# closes, the target still bound
"$prog" -n "$model" > "$tmp/out" 2>&1 &
pid=$!
targets=$(find_window "^Select Targets$")
if [ -z "$targets" ]; then
  echo "FAIL: no target selection with -n"; cat "$tmp/out"; fail=1
else
  xdotool windowfocus --sync "$targets" 2>/dev/null
  keys Return
  # Each target bound asks for an application: none is given here.
  for i in 1 2 3; do
    asked=$(xdotool search --onlyvisible --name '^Load Application' 2>/dev/null | head -n 1)
    [ -z "$asked" ] && sleep 1 && asked=$(xdotool search --onlyvisible --name '^Load Application' 2>/dev/null | head -n 1)
    [ -n "$asked" ] && { xdotool windowfocus --sync "$asked" 2>/dev/null; keys Escape; }
  done
  main=$(find_window "^Vistrel - cpu0")
  if [ -z "$main" ]; then
    echo "FAIL: no main window bound to cpu0"; cat "$tmp/out"; fail=1
  else
    xdotool windowfocus --sync "$main" 2>/dev/null
    keys ctrl+p
    dialog=$(find_window "^Model Parameters$")
    if [ -z "$dialog" ]; then
      echo "FAIL: Ctrl+P opened no parameter dialog"; cat "$tmp/out"; fail=1
    else
      xdotool windowfocus --sync "$dialog" 2>/dev/null
      keys Escape
      sleep 1
      if xdotool search --onlyvisible --name '^Model Parameters$' >/dev/null 2>&1; then
        echo "FAIL: Escape did not close the run-time parameter dialog"; fail=1
      fi
      [ -n "$(find_window "^Vistrel - cpu0")" ] || { echo "FAIL: the target was lost after Set Parameters"; fail=1; }
    fi
  fi
fi
stop
exit $fail
