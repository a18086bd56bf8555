# Sourced by the window tests, after tests/tools/script_bound.sh. start_virtual_display starts an X server of the test's own and
# exports DISPLAY; it needs $tmp (the test's scratch folder) and leaves the server's pid in $xvfb
# for the test's exit trap.
# The server picks a free display number itself and writes it to fd 3, so parallel runs on one
# machine never race for the same display. It does not reset when its last client leaves: a reset
# between two starts of a program would refuse the second one's connection.
# A server that ends before it names its display (its keymap not compiled on a busy machine) is
# started again. SCREEN is the screen's WIDTHxHEIGHTxDEPTH, 1280x1024x24 unless given.
start_virtual_display() { # start_virtual_display [SCREEN]
  rm -f "$tmp/display"
  while within_bound; do
    Xvfb -displayfd 3 -screen 0 "${1:-1280x1024x24}" -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
    xvfb=$!
    while within_bound && [ ! -s "$tmp/display" ] && kill -0 $xvfb 2>/dev/null; do sleep 0.1; done
    [ -s "$tmp/display" ] && break
    wait $xvfb 2>/dev/null
  done
  if [ ! -s "$tmp/display" ]; then
    echo "FAIL: the virtual display did not start"; cat "$tmp/xvfb.log"; exit 1
  fi
  export DISPLAY=":$(head -n 1 "$tmp/display")"
}

# Waits for a visible window whose name matches; prints its id. Within the script's bound, or
# TRIES tenths of a second where the caller acts again after them (a key the window missed).
await() { # await NAME [TRIES]
  kt_await_tries=0
  while within_bound && { [ -z "${2:-}" ] || [ $kt_await_tries -lt "$2" ]; }; do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    kt_await_tries=$((kt_await_tries + 1))
    sleep 0.1
  done
  return 1
}
# Waits until no visible window's name matches, as long as await would wait for one.
gone() { # gone NAME [TRIES]
  kt_gone_tries=0
  while within_bound && { [ -z "${2:-}" ] || [ $kt_gone_tries -lt "$2" ]; }; do
    xdotool search --onlyvisible --name "$1" > /dev/null 2>&1 || return 0
    kt_gone_tries=$((kt_gone_tries + 1))
    sleep 0.1
  done
  return 1
}
# Keys typed through the server to the window given the focus. Not "key --window": xdotool sends
# the events after a focus change as the window's own, so a key that moves the focus (Ctrl+B) is
# never released on the server and comes with every later key (Alt+A read as Ctrl+Alt+A).
press() { # press WINDOW KEYS
  xdotool windowfocus --sync "$1" 2>/dev/null
  xdotool key "$2"
}
# Starts Vistrel launching the simulator with the image, confirms the offered targets (the one the
# image was given for is already chosen) and waits for the main window bound to the simulation.
# Leaves Vistrel's pid in $pid, for the exit trap, and the window's id in $window; its output goes
# to $tmp/out.
# With full_leak_stacks set, a leak report of Vistrel's names who allocated: the toolkit's
# libraries keep no frame pointers, where the fast unwinder stops. 16 frames of the slow one cost
# the main window test nothing measurable; 30 slowed it, and the data views test ran twice as
# long with 16. The simulator, started through $tmp/simulator, keeps the fast one: its display
# driver allocates while it holds the unwinder's own lock, which the slow one waits on for ever.
# full_leak_options [FRAMES] leaves those options (16 frames unless given) for Vistrel in $kt_lsan
# and the simulator to give it in $kt_launched, which runs $kt_simulator with $kt_simulator_lsan
# as its options.
full_leak_options() { # full_leak_options [FRAMES]
  printf '#!/bin/sh\nLSAN_OPTIONS="$kt_simulator_lsan" exec "$kt_simulator" "$@"\n' > "$tmp/simulator"
  chmod +x "$tmp/simulator"
  kt_launched="$tmp/simulator"
  kt_lsan="${LSAN_OPTIONS:-}"
  kt_lsan="${kt_lsan:+$kt_lsan:}fast_unwind_on_malloc=0:malloc_context_size=${1:-16}"
}
launch_bound_window() { # launch_bound_window VISTREL SIMULATOR IMAGE
  kt_launched="$2"
  kt_lsan="${LSAN_OPTIONS:-}"
  [ -n "${full_leak_stacks:-}" ] && full_leak_options
  kt_simulator="$2" kt_simulator_lsan="${LSAN_OPTIONS:-}" LSAN_OPTIONS="$kt_lsan" \
    "$1" --debug-sysc "$kt_launched" -a "$3" > "$tmp/out" 2>&1 &
  pid=$!
  await '^Select Targets$' > /dev/null || { echo "FAIL: the targets were not offered"; cat "$tmp/out"; exit 1; }
  window=""
  image=$(basename "$3" | sed 's/\./\\./g')
  while within_bound; do
    offered=$(xdotool search --onlyvisible --name '^Select Targets$' 2>/dev/null | head -n 1)
    [ -n "$offered" ] && press "$offered" Return
    window=$(await "^Vistrel - .*remote connection: .*cpu0.*$image" 200) && break
  done
  [ -n "$window" ] || {
    echo "FAIL: no window bound to the launched simulation"; xdotool search --name '' getwindowname %@ 2>/dev/null
    cat "$tmp/out"; exit 1; }
}
# The simulator's own debug port, the only listener of its network besides its terminals, in $port.
await_debug_port() {
  port=""
  while within_bound; do
    port=$(ss -ltnH 2>/dev/null | awk '{print $4}' | sed -n 's/^127\.0\.0\.1:\(70[0-9][0-9]\)$/\1/p' | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "FAIL: the simulator's debug port is not found"; ss -ltn; exit 1; }
}
# The window demo's answers in $tmp/out while its process $pid lives. said waits until it has said
# more than COUNT lines matching the pattern; focused until the keyboard focus is on that class.
said() { # said PATTERN COUNT
  while within_bound; do
    [ "$(grep -c "$1" "$tmp/out")" -gt "$2" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL: the demo never said '$1' (more than $2 times)"; cat "$tmp/out"; kill -9 "$pid" 2>/dev/null; exit 1
}
focused() { # focused CLASS
  while within_bound; do
    [ "$(grep '^focused ' "$tmp/out" | tail -n 1)" = "focused $1" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL: the keys never went to $1"; cat "$tmp/out"; kill -9 "$pid" 2>/dev/null; exit 1
}
# A click on a window once it has the keyboard focus: with no window manager the click alone
# moves the focus only when the program has answered it, after keys sent right behind it.
click_in() { # click_in WINDOW X Y [BUTTON]
  xdotool windowfocus --sync "$1" 2>/dev/null
  xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}"
}
# The clipboard's text.
clipboard() { xclip -o -selection clipboard 2>/dev/null; }
# Sends the keys and prints the text they put on the clipboard. A mark of the script's own is put
# there first, held by an xclip until the program takes the clipboard over, so that a copy alike
# to the last one is still seen to come. Returns 1 when no copy came within TRIES tenths of a
# second (a key the program missed: the caller acts again). xclip's pids go to $tmp/holders.
copied_by() { # copied_by TRIES KEYS...
  local tries="$1" mark text i=0
  shift
  kt_marks=$((${kt_marks:-0} + 1))
  mark="kt-mark-$$-$kt_marks"
  printf %s "$mark" | xclip -i -quiet -selection clipboard > /dev/null 2>&1 &
  echo $! >> "$tmp/holders"
  while within_bound && [ "$(clipboard)" != "$mark" ]; do sleep 0.02; done
  xdotool key "$@"
  while within_bound && [ $i -lt "$tries" ]; do
    text=$(clipboard)
    [ "$text" != "$mark" ] && { printf '%s\n' "$text"; return 0; }
    i=$((i + 1))
    sleep 0.1
  done
  return 1
}
# Presses the keys of a step on the main window and prints the pc of the stop they lead to, once
# the target (read by the caller's "state", which prints "MODE PC") stands at a new pc; presses
# them again after five seconds without a stop, a key the window missed.
stepped_by() { # stepped_by KEYS
  kt_was=$(state 2>/dev/null | cut -d' ' -f2)
  while within_bound; do
    press "$window" "$1"
    kt_looks=0
    while within_bound && [ $kt_looks -lt 50 ]; do
      kt_now=$(state 2>/dev/null)
      case "$kt_now" in
        "0 "?*) [ "${kt_now#0 }" != "$kt_was" ] && { echo "${kt_now#0 }"; return 0; } ;;
      esac
      kt_looks=$((kt_looks + 1))
      sleep 0.1
    done
  done
  return 1
}
