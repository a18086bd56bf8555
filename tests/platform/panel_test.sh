#!/bin/sh
# A program lights LEDs through the system registers and shows colour bars on the colour LCD;
# on a virtual X display of depth 24 and then 16 the board window shows the LEDs lit and dim in
# their colours and the bars under the panel, a click on user switch 3 reaches the program
# through the switch register, and closing the window ends the run with exit code 0.
# Usage: panel_test.sh SIMULATOR PROGRAM_DIR X_WINDOW_TOOL
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/../debugger/virtual_display.sh"
sim=$1
dir=$2
tool=$3
tmp=$(mktemp -d)
xvfb=""
run=""
trap '[ -n "$run" ] && kill $run 2>/dev/null; [ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT

# Places in the window: LED i's middle, user switch k's upper half.
led_x() { echo $((173 + 7 * $1 + 3)); }
switch_x() { echo $((108 + 5 * $1 + 2)); }
# Lit LED colours by LED, then the same a quarter as bright for an unlit LED, as 0xRRGGBB.
lit="0xFF0000 0xFFFF00 0xFF8040 0x00FF00 0xFF0000 0xFFFF00 0xFF8040 0x00FF00"
leds=0xA5
# A colour as a 16-bit visual keeps it: 5, 6 and 5 bits.
quantise() { if [ "$2" -eq 16 ]; then printf '0x%06X' $(($1 & 0xF8FCF8)); else printf '0x%06X' $(($1)); fi; }

# The board window: found by its title each time, since a new picture size makes a new window.
win() { "$tool" find board-panel 2>/dev/null; }

fail=0
for depth in 24 16; do
  start_virtual_display 1024x768x$depth
  # Leaks are not looked for in this run: the display libraries keep allocations to the end.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" stdbuf -oL "$sim" -a "$dir/panel.elf" \
    -C bp.ku101_uart0.out_file=- -C bp.vx_sysregs.mmbSiteDefault=0 -C bp.vis.window_title=board-panel \
    >"$tmp/out" 2>&1 &
  run=$!
  window=""
  while within_bound; do
    kill -0 $run 2>/dev/null || break
    window=$(win) && break
    sleep 0.2
  done
  if [ -z "$window" ]; then
    echo "FAIL: depth $depth: no board window"; tail -5 "$tmp/out"; exit 1
  fi

  # The LEDs, lit where SYS_LED has a 1.
  want=""
  points=""
  i=0
  for c in $lit; do
    if [ $(((leds >> i) & 1)) -eq 1 ]; then v=$c; else v=$(((c >> 2) & 0x3F3F3F)); fi
    want="$want $(quantise $v $depth)"
    points="$points $(led_x $i),20"
    i=$((i + 1))
  done
  got=""
  while within_bound; do
    kill -0 $run 2>/dev/null || break
    got=$("$tool" pixels "$(win)" $points | tr '\n' ' ')
    [ " $got" = "$want " ] && break
    sleep 0.2
  done
  if [ " $got" != "$want " ]; then
    echo "FAIL: depth $depth: LEDs show$got, wanted$want"; fail=1
  fi

  # The bars: 240 rows of each of the four colours, 80 pixels wide, one under the other.
  bars=""
  for c in 0xFF0000 0x00FF00 0x0000FF 0x80C040; do bars="$bars $(quantise $c $depth)"; done
  column=""
  for y in $(seq 0 400); do column="$column 40,$y"; done
  while within_bound; do
    kill -0 $run 2>/dev/null || break
    top=$("$tool" pixels "$(win)" $column | grep -n -x "$(quantise 0xFF0000 $depth)" | head -n 1 | cut -d: -f1)
    [ -n "$top" ] && break
    sleep 0.2
  done
  if [ -z "$top" ]; then
    echo "FAIL: depth $depth: no picture under the panel"; fail=1
  else
    top=$((top - 1))
    rows=""
    for y in $(seq $top 10 $((top + 239))) $((top + 239)); do
      rows="$rows $(echo $("$tool" pixels "$(win)" 1,$y 79,$y 81,$y 159,$y 161,$y 239,$y 241,$y 319,$y | tr '\n' ' '))"
    done
    below=$("$tool" pixels "$(win)" 40,$((top + 240)))
    bar=$(echo $bars | awk '{print $1, $1, $2, $2, $3, $3, $4, $4}')
    if [ "$(echo $rows | tr ' ' '\n' | paste -d' ' - - - - - - - - | sort -u)" != "$bar" ] ||
       [ "$below" = "$(quantise 0xFF0000 $depth)" ]; then
      echo "FAIL: depth $depth: the bars are not 240 rows of$bars"; fail=1
    fi
  fi

  # User switch 3 clicked on: the program reads it through SYS_SW.
  grep -q "^panel set, switches 0x0" "$tmp/out" || { echo "FAIL: depth $depth: the program did not start"; fail=1; }
  xdotool mousemove --sync --window "$(win)" "$(switch_x 3)" 2 click 1
  while within_bound; do
    kill -0 $run 2>/dev/null || break
    grep -q "^switches 0x8$" "$tmp/out" && break
    sleep 0.2
  done
  grep -q "^switches 0x8$" "$tmp/out" || { echo "FAIL: depth $depth: the click did not reach SYS_SW"; tail -5 "$tmp/out"; fail=1; }

  # Closing the window ends the run, successfully.
  "$tool" close "$(win)"
  while within_bound; do
    kill -0 $run 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 $run 2>/dev/null; then
    echo "FAIL: depth $depth: the run goes on after the window was closed"; exit 1
  fi
  wait $run
  code=$?
  run=""
  if [ $code -ne 0 ]; then
    echo "FAIL: depth $depth: exit code $code after the window was closed"; tail -5 "$tmp/out"; fail=1
  fi
  kill $xvfb 2>/dev/null
  wait $xvfb 2>/dev/null
  xvfb=""
done
exit $fail
