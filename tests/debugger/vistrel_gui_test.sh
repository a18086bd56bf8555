#!/bin/sh
# Runs Vistrel's GUI on a virtual display: the main window is mapped, and an interrupt, a
# termination or a hang-up closes it in order with status 0; the settings file is written, and
# so is the layout file, which the next start reads.
# Usage: vistrel_gui_test.sh PROGRAM
prog="$1"
here="$(cd "$(dirname "$0")" && pwd)"
# The display's client library leaks inside the system bus library at exit; nothing of ours.
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
tmp=$(mktemp -d)
xvfb=""
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
. "$(dirname "$0")/virtual_display.sh"
start_virtual_display
export XDG_CONFIG_HOME="$tmp/config"
fail=0

for sig in INT TERM HUP; do
  "$prog" > "$tmp/out" 2>&1 &
  pid=$!
  window=$(await '^Vistrel - ' 300)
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

# The arrangement is written at close and read back at the next start.
layout="$tmp/config/QEL/Vistrel/OrielFrame0.Vistrel_layout"
if ! grep -q '^Layout "Vistrel"' "$layout" 2>/dev/null || ! grep -q 'MainWindow "OrielFrame0"' "$layout"; then
  echo "FAIL: no layout written at close: $layout"; ls -R "$tmp/config"; fail=1
else
  sed -e 's/^        w = [0-9]*;/        w = 700;/' -e 's/^        h = [0-9]*;/        h = 500;/' "$layout" > "$tmp/l" && cp "$tmp/l" "$layout"
  "$prog" > "$tmp/out" 2>&1 &
  pid=$!
  window=$(await '^Vistrel - ' 300)
  geometry=$(xdotool getwindowgeometry "$window" 2>/dev/null)
  case "$geometry" in
    *"Geometry: 700x"*) ;;
    *) echo "FAIL: the stored layout was not read at start: $geometry"; fail=1 ;;
  esac
  kill -s TERM $pid
  wait $pid
fi

# Under a file size limit below what it writes at close (a full disk as a quota gives it), the
# writes fail and a termination still closes it in order with status 0, not killed by the limit.
# Its output goes through a pipe, which the limit does not bound; its status to a file.
(
  export XDG_CONFIG_HOME="$tmp/limited"
  ulimit -f 1
  "$prog" < /dev/null
  echo $? > "$tmp/limited.status"
) 2>&1 | cat > "$tmp/limited.out" &
piped=$!
window=$(await '^Vistrel - ' 300)
pid=$(pgrep -f -n "^$prog\$")
if [ -z "$window" ] || [ -z "$pid" ]; then
  echo "FAIL: no Vistrel window under the file size limit"; cat "$tmp/limited.out"; fail=1
else
  kill -s TERM "$pid"
  for i in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: a termination did not close Vistrel under the file size limit"; kill -9 "$pid"; fail=1
  fi
  wait "$piped"
  status=$(cat "$tmp/limited.status" 2>/dev/null)
  if [ "$status" != 0 ]; then
    echo "FAIL: Vistrel ended with status '$status' under the file size limit:"; cat "$tmp/limited.out"; fail=1
  fi
fi

ini="$tmp/config/QEL/Vistrel.ini"
if ! grep -q '^Product=Vistrel' "$ini" 2>/dev/null; then
  echo "FAIL: no identification entries in $ini"; cat "$ini" 2>/dev/null; fail=1
fi
exit $fail
