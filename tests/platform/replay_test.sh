#!/bin/bash
# Input played back from a recording to a program that prints what reaches the keyboard and the
# mouse (replay_input.c), on the whole platform:
# - without a window (no display, and with disable_visualisation) the mouse packets arrive as well
#   as the keys, with no error and exit status 0;
# - with a window on a virtual display, a recording made during the replay holds exactly the
#   played events (the pointer found over the new window is not input), and the program reads the
#   same input, also where the window appears with the pointer over the LCD's picture;
# - one file named for both recording and playback, also through a symbolic or a hard link, is
#   refused before anything is written: an error naming the file, exit status 1, the file whole;
# - a recording without a time base record, an empty one and one with a 200 KB line each give one
#   error naming the file and the line, and exit status 1.
# Usage: replay_test.sh SIMULATOR PROGRAM_DIR
set -u
sim=$(realpath "$1")
dir=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tools/script_bound.sh"
tmp=$(mktemp -d)
xvfb=""
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
fail=0

cat > play.txt <<'EOF'
# A hand-made recording: a move, a click, a move back, then Q pressed and released.
T 100000000
E   20000000          0 MOUSEMOTION     0x00   10    5  110   55 0 render_lcd
E   30000000          0 MOUSEBUTTONDOWN 0x00    0    0  110   55 1 render_lcd
E   31000000          0 MOUSEBUTTONUP   0x00    0    0  110   55 1 render_lcd
E   40000000          0 MOUSEMOTION     0x00  -20    0   90   55 0 render_lcd
E   50000000          0 KEYDOWN         0x23    0    0    0    0 0 NULL
E   51000000          0 KEYUP           0x23    0    0    0    0 0 NULL
EOF
# The PS/2 packets of those moves and clicks (from where the pointer was, the window's corner,
# in steps of at most 100), then Q's make and break codes in scan code set 2.
cat > want.txt <<'EOF'
input ready
mouse 28 64 c9
mouse 08 0a 00
mouse 09 00 00
mouse 08 00 00
mouse 18 ec 00
key 15
key f0
key 15
EOF

run() { # run NAME ARGS...: the run's output in NAME.out, its exit status in $status; no display
       # unless WITH_DISPLAY is set
  local name=$1
  shift
  local env=(env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER)
  [ -n "${WITH_DISPLAY:-}" ] && env=(env)
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "${env[@]}" timeout "$(bound_left)" "$sim" \
    -C bp.ku101_uart0.out_file=- -C bp.vis.recorder.checkInstructionCount=0 "$@" > "$name.out" 2>&1
  status=$?
}

# Without a window: no display at all, and a display the run is told not to use.
for how in "no display" "disabled"; do
  extra=()
  [ "$how" = disabled ] && extra=(-C bp.vis.disable_visualisation=1)
  run windowless -a "$dir/replay_input.elf" -C bp.vis.recorder.playbackFileName=play.txt "${extra[@]}"
  grep -E '^(input|mouse|key) ' windowless.out > got.txt
  if [ "$status" != 0 ] || ! diff -u want.txt got.txt || grep -q 'Error' windowless.out; then
    echo "FAIL: $how: status $status, input as it arrived:"; cat windowless.out; fail=1
  fi
done

# With a window, recording the replay. The window appears under the pointer (in its status panel,
# where the pointer moves nothing): the motion that tells where the pointer was found is no input.
. "$here/../debugger/virtual_display.sh"
start_virtual_display
xdotool mousemove 640 512
WITH_DISPLAY=1 run windowed -a "$dir/replay_input.elf" -C bp.vis.recorder.playbackFileName=play.txt \
  -C bp.vis.recorder.recordingFileName=again.txt
grep -E '^(input|mouse|key) ' windowed.out > got.txt
if [ "$status" != 0 ] || ! diff -u want.txt got.txt; then
  echo "FAIL: windowed: status $status:"; cat windowed.out; fail=1
fi
# The recording's E records: the played ones, field by field but for the instruction counts.
awk '$1 == "E" { $3 = ""; print }' play.txt > played.e
awk '$1 == "E" { $3 = ""; print }' again.txt > recorded.e
if ! diff -u played.e recorded.e; then
  echo "FAIL: the recording of the windowed replay is not what was played"; fail=1
fi
# The same over a picture on the LCD: the window appears with the pointer over the picture, and
# finding it there moves the mouse no more than it is recorded, so the program reads what the
# windowless replay gave it. The run is paced to the host's time and the events come a second
# later, so that the window has found the pointer before them.
awk '$1 == "E" { $2 += 100000000 } { print }' play.txt > late.txt
WITH_DISPLAY=1 run lcdwindow -a "$dir/replay_input_lcd.elf" -C bp.vx_sysregs.mmbSiteDefault=0 \
  -C bp.vis.rate_limit-enable=1 -C bp.vis.recorder.playbackFileName=late.txt \
  -C bp.vis.recorder.recordingFileName=again_lcd.txt
grep -E '^(input|mouse|key) ' lcdwindow.out > got.txt
awk '$1 == "E" { $3 = ""; print }' late.txt > played.e
awk '$1 == "E" { $3 = ""; print }' again_lcd.txt > recorded.e
if [ "$status" != 0 ] || ! diff -u want.txt got.txt || ! diff -u played.e recorded.e; then
  echo "FAIL: windowed over the LCD: status $status:"; cat lcdwindow.out; fail=1
fi
kill $xvfb 2>/dev/null
wait $xvfb 2>/dev/null
xvfb=""

# One file for both directions, by the same name, a symbolic link and a hard link.
cp play.txt kept.txt
ln -s play.txt link.txt
ln play.txt hard.txt
for pair in "play.txt play.txt" "link.txt play.txt" "play.txt hard.txt"; do
  set -- $pair
  run same -a "$dir/hello.elf" -C bp.vis.recorder.recordingFileName=$1 -C bp.vis.recorder.playbackFileName=$2
  if [ "$status" != 1 ] || ! grep -q "recordingFileName '$1' and playbackFileName '$2' are the same file" same.out ||
     grep -q '^hello' same.out || ! cmp -s play.txt kept.txt; then
    echo "FAIL: recording into the played file ($pair): status $status"; cat same.out; fail=1
    cp kept.txt play.txt
  fi
done

# Damaged recordings: one error each, with the file and the line; an error makes the exit status 1
# though the program ends with 0.
grep -v '^T' play.txt > untimed.txt
: > empty.txt
{ echo "T 100000000"; printf 'E 1 0 KEYDOWN 0x23 0 0 0 0 0 NULL %0200000d\n' 0; } > long.txt
for c in "untimed.txt:2: no time base (T) record in the file" "empty.txt:1: no records in the file" \
         "long.txt:2: line of 200034 characters is longer than 4095: skipped"; do
  file=${c%%:*}
  run damaged -a "$dir/hello.elf" -C bp.vis.recorder.playbackFileName=$file
  errors=$(grep -c 'Error' damaged.out)
  if [ "$errors" != 1 ] || ! grep -q "$c" damaged.out || [ "$status" != 1 ] || ! grep -q '^hello' damaged.out; then
    echo "FAIL: $file: status $status, $errors errors:"; cut -c1-300 damaged.out; fail=1
  fi
done
exit $fail
