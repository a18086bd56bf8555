#!/bin/sh
# Keys typed into the board window on a virtual X display reach a program on the board as the
# keyboard's scan codes: 'a', Return and cursor up, in sets 2, 1 and 3 (the program selects the
# set between batches). The expected bytes are the PS/2 keyboard's own (set 1 is the 8042
# translation of set 2). The typing is recorded; played back from the recording without a display,
# the program reads the same bytes, and a recording made meanwhile equals the first but its H line.
# Usage: keys_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/../debugger/virtual_display.sh"
sim=$1
dir=$2
tmp=$(mktemp -d)
xvfb=""
run=""
trap '[ -n "$run" ] && kill $run 2>/dev/null; [ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT

start_virtual_display 1024x768x24
# Line-buffered, so the program's "keys in set N" shows when it is said.
stdbuf -oL "$sim" -a "$dir/keys.elf" -C bp.ku101_uart0.out_file=- -C bp.vis.window_title=board-keys \
  -C bp.vis.recorder.recordingFileName="$tmp/typed.txt" >"$tmp/out" 2>&1 &
run=$!
window=""
while within_bound; do
  kill -0 $run 2>/dev/null || break
  window=$(xdotool search --onlyvisible --name '^board-keys$' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  sleep 0.2
done
if [ -z "$window" ]; then
  echo "FAIL: no board window"; tail -5 "$tmp/out"; exit 1
fi
xdotool windowfocus --sync "$window"
# One batch per set, typed once the program waits in that set.
for set in 2 1 3; do
  while within_bound; do
    kill -0 $run 2>/dev/null || break
    grep -q "^keys in set $set" "$tmp/out" && break
    sleep 0.2
  done
  if ! grep -q "^keys in set $set" "$tmp/out"; then
    echo "FAIL: the program never waited in set $set"; tail -5 "$tmp/out"; exit 1
  fi
  xdotool key a Return Up
done
while within_bound; do
  kill -0 $run 2>/dev/null || break
  sleep 0.2
done
if kill -0 $run 2>/dev/null; then
  echo "FAIL: the program did not get all the bytes"; tail -5 "$tmp/out"; exit 1
fi
run=""
want="set 2: 1c f0 1c 5a f0 5a e0 75 e0 f0 75
set 1: 1e 9e 1c 9c e0 48 e0 c8
set 3: 1c f0 1c 5a f0 5a 63 f0 63"
got=$(grep '^set ' "$tmp/out")
# The exit code is not looked at: the window's libraries leave a leak report behind under the
# address sanitizer.
if [ "$got" != "$want" ]; then
  echo "FAIL: read:"; printf '%s\n' "$got"; echo "wanted:"; printf '%s\n' "$want"
  tail -5 "$tmp/out"; exit 1
fi
kill $xvfb 2>/dev/null
xvfb=""

# The recording played back with no display at all.
grep -q '^E .* KEYDOWN ' "$tmp/typed.txt" || { echo "FAIL: no key in the recording"; exit 1; }
env -u DISPLAY -u SDL_VIDEODRIVER "$sim" -a "$dir/keys.elf" -C bp.ku101_uart0.out_file=- \
  -C bp.vis.recorder.playbackFileName="$tmp/typed.txt" -C bp.vis.recorder.recordingFileName="$tmp/again.txt" \
  >"$tmp/replay" 2>&1
got=$(grep '^set ' "$tmp/replay")
if [ "$got" != "$want" ]; then
  echo "FAIL: played back, read:"; printf '%s\n' "$got"; tail -5 "$tmp/replay"; exit 1
fi
grep -v '^H ' "$tmp/typed.txt" >"$tmp/typed.noh"
grep -v '^H ' "$tmp/again.txt" >"$tmp/again.noh"
if ! diff "$tmp/typed.noh" "$tmp/again.noh" >"$tmp/diff"; then
  echo "FAIL: the recording made during playback differs:"; head -20 "$tmp/diff"; exit 1
fi
exit 0
