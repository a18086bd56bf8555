#!/bin/bash
# The board window handled from the host while a program keeps the colour LCD drawing frames
# (lcd.c built with MOVING), on a virtual display: resized smaller and larger, moved, hidden and shown
# again (without a window manager), then minimised and restored, resized and moved through a
# window manager; the run goes on drawing through all of it and the window shows the picture
# again. Both ways of closing end the run in order with exit status 0: the window destroyed from
# outside (xdotool windowclose) and the window manager's close message (WM_DELETE_WINDOW).
# The window manager part needs twm (scripts/setup.sh installs it); without it that part is
# skipped, and the test says so and ends with 77 once the rest has passed.
# Usage: window_host_test.sh SIMULATOR PROGRAM_DIR X_WINDOW_TOOL
set -u
sim=$(realpath "$1")
dir=$(realpath "$2")
tool=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
xvfb=""
run=""
wm=""
trap '[ -n "$run" ] && kill -9 $run 2>/dev/null; [ -n "$wm" ] && kill $wm 2>/dev/null;
      [ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
. "$here/../tools/script_bound.sh"
. "$here/../debugger/virtual_display.sh"
start_virtual_display
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
fail=0

# The four bar colours as the window shows them, and where the LCD's picture starts.
bars="0xFF0000 0x00FF00 0x0000FF 0x80C040"

# The window shows the LCD's picture: a pixel in it shows one of the bars.
showing() { # showing WINDOW
  case " $bars " in *" $("$tool" pixels "$1" 40,100 2>/dev/null) "*) return 0 ;; esac
  return 1
}

start() { # start NAME: the simulator on the program, its output in NAME.out, its pid in $run
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" stdbuf -oL "$sim" -a "$dir/window_frames.elf" \
    -C bp.ku101_uart0.out_file=- -C bp.vx_sysregs.mmbSiteDefault=0 -C bp.vis.window_title=host-window \
    > "$1.out" 2>&1 &
  run=$!
  out=$1.out
  window=""
  # The board window is made first for the panel alone and made again, with a new id, once the
  # program has given the LCD its size, which can be after its first frames: the window the
  # steps act on is the one that shows the picture.
  while within_bound; do
    window=$("$tool" find host-window 2>/dev/null) && grep -q '^frames 5$' "$out" && showing "$window" && break
    window=""
    kill -0 $run 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "FAIL: $1: no board window showing frames"; tail -20 "$out"; exit 1; }
}

# The program draws 5 more frames after the step, and its process is still there.
frames_go_on() { # frames_go_on STEP
  local before after i
  before=$(grep -c '^frames [0-9]' "$out")
  while within_bound; do
    after=$(grep -c '^frames [0-9]' "$out")
    [ "$after" -gt "$before" ] && return 0
    kill -0 $run 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL: $1: the run stopped drawing"; tail -20 "$out"; fail=1
  return 1
}

# The LCD's picture is in the window again.
shows_picture() { # shows_picture STEP
  while within_bound; do
    kill -0 $run 2>/dev/null || break
    showing "$window" && return 0
    sleep 0.1
  done
  echo "FAIL: $1: the window shows $("$tool" pixels "$window" 40,100 2>&1) where the LCD's picture is"; fail=1
}

# The run ends by itself within the bound, with status 0 and no X error.
ends_in_order() { # ends_in_order HOW
  local i status
  while within_bound; do
    kill -0 $run 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 $run 2>/dev/null; then
    echo "FAIL: $1: the run goes on after the window was closed"; tail -20 "$out"; fail=1
    kill -9 $run
  fi
  wait $run
  status=$?
  run=""
  if [ "$status" != 0 ] || grep -Eq 'X Error|runtime error|AddressSanitizer|terminate called' "$out"; then
    echo "FAIL: $1: exit status $status"; tail -20 "$out"; fail=1
  fi
}

# Without a window manager: the host's own requests reach the window directly.
start plain
for step in "windowsize $window 300 200" "windowsize $window 1000 700" "windowmove $window 10 10" \
            "windowunmap $window" "windowmap $window" "windowsize $window 600 289"; do
  xdotool $step || { echo "FAIL: $step: xdotool failed"; fail=1; }
  frames_go_on "$step" || break
done
shows_picture "after resizing and showing it again"
xdotool windowclose "$window" || { echo "FAIL: xdotool windowclose failed"; fail=1; }
ends_in_order "xdotool windowclose"

if ! command -v twm > /dev/null; then
  echo "twm is not installed: the window manager part is skipped"
  [ "$fail" = 0 ] && exit 77
  exit $fail
fi
printf 'RandomPlacement\nUsePPosition "on"\nNoTitle\nTitleFont "fixed"\nResizeFont "fixed"\nMenuFont "fixed"\nIconFont "fixed"\nIconManagerFont "fixed"\n' > twmrc
twm -f twmrc > twm.log 2>&1 &
wm=$!
start managed
for step in "windowminimize $window" "windowmap $window" "windowsize $window 320 120" "windowmove $window 200 100" \
            "windowsize $window 900 700" "windowfocus $window"; do
  xdotool $step || { echo "FAIL: through the window manager: $step: xdotool failed"; fail=1; }
  frames_go_on "through the window manager: $step" || break
done
shows_picture "after the window manager restored it"
"$tool" close "$window" || { echo "FAIL: the close message could not be sent"; fail=1; }
ends_in_order "the window manager's close message"
# The window is gone with its run: a close message to it reaches nobody and is not reported sent.
if "$tool" close "$window" 2>/dev/null; then
  echo "FAIL: a close message to the window of the ended run was reported sent"; fail=1
fi
exit $fail
