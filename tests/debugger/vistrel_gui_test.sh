#!/bin/sh
# Runs Vistrel's GUI on a virtual display: the main window is mapped, and an interrupt, a
# termination or a hang-up closes it in order with status 0; the settings file is written.
# Usage: vistrel_gui_test.sh PROGRAM
prog="$1"
here="$(cd "$(dirname "$0")" && pwd)"
if [ -z "$KT_IN_XVFB" ]; then
  KT_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" sh "$here/vistrel_gui_test.sh" "$prog"
fi
# The display's client library leaks inside the system bus library at exit; nothing of ours.
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_CONFIG_HOME="$tmp/config"
fail=0

for sig in INT TERM HUP; do
  "$prog" > "$tmp/out" 2>&1 &
  pid=$!
  window=""
  for i in $(seq 1 300); do
    window=$(xdotool search --onlyvisible --name '^Vistrel$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  if [ -z "$window" ]; then
    echo "FAIL: no Vistrel window mapped (SIG$sig run)"; cat "$tmp/out"; kill -9 $pid; fail=1; continue
  fi
  geometry=$(xdotool getwindowgeometry "$window")
  case "$geometry" in
    *"Geometry: "[0-9]*x[0-9]*) ;;
    *) echo "FAIL: window geometry: $geometry"; fail=1 ;;
  esac
  kill -s "$sig" $pid
  wait $pid
  rc=$?
  if [ $rc != 0 ]; then
    echo "FAIL: SIG$sig ended Vistrel with status $rc:"; cat "$tmp/out"; fail=1
  fi
done

ini="$tmp/config/QEL/Vistrel.ini"
if ! grep -q '^Product=Vistrel' "$ini" 2>/dev/null; then
  echo "FAIL: no identification entries in $ini"; cat "$ini" 2>/dev/null; fail=1
fi
exit $fail
