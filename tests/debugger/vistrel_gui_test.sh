#!/bin/sh
# Runs Vistrel's GUI on a virtual display: the main window is mapped, and an interrupt, a
# termination, a hang-up or Ctrl+Q pressed as the window shows closes it in order with status 0;
# the settings file is written, and so is the layout file, which the next start reads. The same
# holds while a dialog is open, one of the start-up (over the model library, and given the
# simulator and an image over it) or one opened from the window.
# Usage: vistrel_gui_test.sh PROGRAM MODEL_LIBRARY [SIMULATOR IMAGE]
prog="$1"
model="$2"
sim="${3:-}"
image="${4:-}"
here="$(cd "$(dirname "$0")" && pwd)"
# The display's client library leaks inside the system bus library at exit; nothing of ours.
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
tmp=$(mktemp -d)
xvfb=""
spid=""
children=""
trap 'for p in $spid $children; do kill -9 $p 2>/dev/null; done; [ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/virtual_display.sh"
start_virtual_display
export XDG_CONFIG_HOME="$tmp/config"
# A run ended the moment its window shows can end before the toolkit's accessibility bridge lets
# go of its session-bus thread, whose leak the suppressions name by a library the fast unwinder
# never reaches from the toolkit's core: Vistrel's leak reports are unwound 8 frames deep (the
# bus library is the fifth; 16 made this test take 1.7 times as long, 8 1.4), and the simulator
# it launches keeps its own options (virtual_display.sh).
full_leak_options 8
export kt_simulator="$sim" kt_simulator_lsan="$LSAN_OPTIONS" LSAN_OPTIONS="$kt_lsan"
fail=0

for sig in INT TERM HUP; do
  "$prog" > "$tmp/out" 2>&1 &
  pid=$!
  window=$(await '^Vistrel - ')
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

# Ctrl+Q the moment the window shows, while its start-up may not yet have reached the main loop
# (a slow or loaded machine stretches that time): Vistrel ends with status 0 each time, with no
# sanitizer report, never staying on with no window. With the simulator, the window is the one
# bound to the simulation it launched, shown while the start-up still loads the image; the
# simulator ends with it. The key is pressed again only while the window is still shown, a key
# it missed while getting ready.
roads="plain plain plain plain"
[ -n "$sim" ] && roads="$roads launch launch launch launch" && cp "$image" "$tmp/run.elf"
for road in $roads; do
  if [ $road = launch ]; then
    "$prog" --debug-sysc "$kt_launched" -a "$tmp/run.elf" > "$tmp/out" 2>&1 &
    pid=$!
    if offered=$(await '^Select Targets$'); then
      while within_bound; do
        press "$offered" Return
        gone '^Select Targets$' 20 && break
      done
    fi
    title='^Vistrel - .*remote connection: .*run\.elf'
  else
    "$prog" > "$tmp/out" 2>&1 &
    pid=$!
    title='^Vistrel - '
  fi
  window=$(await "$title") || { echo "FAIL: no Vistrel window ($road Ctrl+Q run)"; cat "$tmp/out"; kill -9 $pid; fail=1; break; }
  children=$(pgrep -P $pid)
  looks=0
  while within_bound && kill -0 $pid 2>/dev/null; do
    if [ $((looks % 50)) = 0 ] && xdotool search --onlyvisible --name "$title" > /dev/null 2>&1; then
      press "$window" ctrl+q
    fi
    looks=$((looks + 1))
    sleep 0.1
  done
  if kill -0 $pid 2>/dev/null; then
    echo "FAIL: Ctrl+Q closed the window but Vistrel did not end ($road run)"; kill -9 $pid; fail=1; break
  fi
  wait $pid
  rc=$?
  [ $rc = 0 ] || { echo "FAIL: Ctrl+Q ended Vistrel with status $rc ($road run):"; cat "$tmp/out"; fail=1; }
  for p in $children; do
    while within_bound; do kill -0 $p 2>/dev/null || break; sleep 0.1; done
    kill -0 $p 2>/dev/null && { echo "FAIL: the simulator Vistrel started outlived Ctrl+Q"; kill -9 $p; fail=1; }
  done
  children=""
done

# The arrangement is written at close and read back at the next start.
layout="$tmp/config/QEL/Vistrel/OrielFrame0.Vistrel_layout"
if ! grep -q '^Layout "Vistrel"' "$layout" 2>/dev/null || ! grep -q 'MainWindow "OrielFrame0"' "$layout"; then
  echo "FAIL: no layout written at close: $layout"; ls -R "$tmp/config"; fail=1
else
  sed -e 's/^        w = [0-9]*;/        w = 700;/' -e 's/^        h = [0-9]*;/        h = 500;/' "$layout" > "$tmp/l" && cp "$tmp/l" "$layout"
  "$prog" > "$tmp/out" 2>&1 &
  pid=$!
  window=$(await '^Vistrel - ')
  geometry=$(xdotool getwindowgeometry "$window" 2>/dev/null)
  case "$geometry" in
    *"Geometry: 700x"*) ;;
    *) echo "FAIL: the stored layout was not read at start: $geometry"; fail=1 ;;
  esac
  kill -s TERM $pid
  wait $pid
  # A layout file that cannot be read, cut short (the parser's message 9005) or holding no main
  # window (9006): the window opens in the default arrangement, the close writes nothing over
  # the user's file, and a copy is kept beside under ".bad" (the message in the log names it).
  cp "$layout" "$tmp/good_layout"
  for kind in cut empty; do
    case $kind in
      cut) head -c 300 "$tmp/good_layout" > "$tmp/unread" ;;
      empty) printf 'Layout "Vistrel"\n(\n);\n' > "$tmp/unread" ;;
    esac
    cp "$tmp/unread" "$layout"
    rm -f "$layout.bad"
    "$prog" > "$tmp/out" 2>&1 &
    pid=$!
    window=$(await '^Vistrel - ') || { echo "FAIL: $kind layout: no window"; fail=1; }
    kill -s TERM $pid
    wait $pid
    cmp -s "$layout" "$tmp/unread" || { echo "FAIL: $kind layout: the close wrote over the user's file"; fail=1; }
    cmp -s "$layout.bad" "$tmp/unread" || { echo "FAIL: $kind layout: no copy kept as $layout.bad"; fail=1; }
  done
  cp "$tmp/good_layout" "$layout"
fi

# Under a file size limit below what it writes at close (a full disk as a quota gives it), the
# writes fail and a termination still closes it in order with status 0, not killed by the limit.
# Its output goes through a pipe, which the limit does not bound; its status to a file, and its
# process id, so that no other test's Vistrel of the same build is taken for it.
(
  export XDG_CONFIG_HOME="$tmp/limited"
  ulimit -f 1
  "$prog" < /dev/null &
  echo $! > "$tmp/limited.pid"
  wait $!
  echo $? > "$tmp/limited.status"
) 2>&1 | cat > "$tmp/limited.out" &
piped=$!
window=$(await '^Vistrel - ')
pid=$(cat "$tmp/limited.pid" 2>/dev/null)
if [ -z "$window" ] || [ -z "$pid" ]; then
  echo "FAIL: no Vistrel window under the file size limit"; cat "$tmp/limited.out"; fail=1
else
  kill -s TERM "$pid"
  while within_bound; do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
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

# A signal while a modal dialog runs its own event loop: the dialog ends as if cancelled and the
# window closes in order once the code that opened the dialog has returned; the settings and the
# layout are written as at any close. Rows: how Vistrel starts, the dialog's title, the signal.
# "launch" starts the simulator with the image; "loader" starts it without one and confirms the
# offered targets, so that the application is asked for; "connect" and "session" reach a
# simulation started here (the session names a core the simulation lacks, so its targets are
# offered); "library" opens the model library, whose parameters are asked for first; "model"
# opens the model dialog with Ctrl+O from the idle window.
# Each simulator Vistrel started ends with it.
if [ -n "$sim" ]; then
  cp "$image" "$tmp/run.elf"
  cat > "$tmp/absent_core.vts" <<'EOF'
Project "Vistrel"
(
    version = "0.1.0";
    MainWindow "OrielFrame0"
    (
    );
    Connection "RV64-program-core"
    (
        instance = "Dorn_Kestr_Plxv8R";
        instance_name = "Dorn_Kestr_Plxv8R.cluster0.cpu99";
        Breakpoints
        (
        );
    );
);
EOF
  dialog_cases="launch|Select Targets|TERM
launch|Select Targets|INT
loader|Load Application - .*|TERM
loader|Load Application - .*|HUP
connect|Select Targets|TERM
connect|Select Targets|HUP
session|Select Targets|INT
session|Select Targets|TERM
"
fi
dialog_cases="${dialog_cases:-}library|Configure Model Parameters|INT
library|Configure Model Parameters|HUP
model|Load Model|TERM
model|Load Model|HUP"
n=0
while IFS='|' read -r road title sig; do
  n=$((n + 1))
  row="$road/$title/SIG$sig"
  XDG_CONFIG_HOME="$tmp/dialog$n"
  export XDG_CONFIG_HOME
  if [ "$road" = connect ] || [ "$road" = session ]; then
    "$kt_launched" -p -d "$tmp/run.elf" > "$tmp/sim.out" 2>&1 &
    spid=$!
    port=""
    while within_bound; do
      port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$tmp/sim.out" | head -n 1)
      [ -n "$port" ] && break
      sleep 0.1
    done
    [ -n "$port" ] || { echo "FAIL: $row: the simulator did not listen"; cat "$tmp/sim.out"; exit 1; }
  fi
  case $road in
    launch) "$prog" --debug-sysc "$kt_launched" -a "$tmp/run.elf" > "$tmp/out" 2>&1 & ;;
    loader) "$prog" --debug-sysc "$kt_launched" > "$tmp/out" 2>&1 & ;;
    connect) "$prog" --connect "$port" > "$tmp/out" 2>&1 & ;;
    session) "$prog" "$tmp/absent_core.vts" > "$tmp/out" 2>&1 & ;;
    library) "$prog" "$model" > "$tmp/out" 2>&1 & ;;
    model) "$prog" > "$tmp/out" 2>&1 & ;;
  esac
  pid=$!
  if [ "$road" = model ]; then
    window=$(await '^Vistrel - ')
    while within_bound; do
      press "$window" ctrl+o
      await "^$title\$" 100 > /dev/null && break
    done
  elif [ "$road" = loader ]; then
    # The core the simulator starts on is chosen already; Return again while the dialog stays,
    # a key it missed while getting ready.
    if offered=$(await '^Select Targets$'); then
      while within_bound; do
        press "$offered" Return
        gone '^Select Targets$' 20 && break
      done
    fi
  fi
  if ! await "^$title\$" > /dev/null; then
    echo "FAIL: $row: the dialog was not shown"; cat "$tmp/out"; fail=1
  else
    children=$(pgrep -P $pid)
    kill -s "$sig" $pid
  fi
  while within_bound; do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then
    echo "FAIL: $row: Vistrel did not end"; kill -9 $pid; fail=1
  fi
  wait $pid
  rc=$?
  if [ $rc != 0 ]; then
    echo "FAIL: $row: Vistrel ended with status $rc:"; cat "$tmp/out"; fail=1
  fi
  if ! grep -q '^Product=Vistrel' "$XDG_CONFIG_HOME/QEL/Vistrel.ini" 2>/dev/null ||
     ! grep -q 'MainWindow "OrielFrame0"' "$XDG_CONFIG_HOME/QEL/Vistrel/OrielFrame0.Vistrel_layout" 2>/dev/null; then
    echo "FAIL: $row: the settings or the layout were not written at the close"; ls -R "$XDG_CONFIG_HOME"; fail=1
  fi
  for p in $children; do
    while within_bound; do kill -0 $p 2>/dev/null || break; sleep 0.1; done
    if kill -0 $p 2>/dev/null; then
      echo "FAIL: $row: the simulator Vistrel started still runs"; kill -9 $p; fail=1
    fi
  done
  children=""
  if [ -n "$spid" ]; then
    kill -9 $spid 2>/dev/null
    wait $spid 2>/dev/null
    spid=""
  fi
done <<EOF
$dialog_cases
EOF
exit $fail
