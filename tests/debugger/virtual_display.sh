# Sourced by the window tests. start_virtual_display starts an X server of the test's own and
# exports DISPLAY; it needs $tmp (the test's scratch folder) and leaves the server's pid in $xvfb
# for the test's exit trap.
# The server picks a free display number itself and writes it to fd 3, so parallel runs on one
# machine never race for the same display. It does not reset when its last client leaves: a reset
# between two starts of a program would refuse the second one's connection.
start_virtual_display() {
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
  xvfb=$!
  local i
  for i in $(seq 1 100); do
    [ -s "$tmp/display" ] && break
    sleep 0.1
  done
  if [ ! -s "$tmp/display" ]; then
    echo "FAIL: the virtual display did not start"; cat "$tmp/xvfb.log"; exit 1
  fi
  export DISPLAY=":$(head -n 1 "$tmp/display")"
}

# Waits for a visible window whose name matches; prints its id. TRIES tenths of a second at most.
await() { # await NAME [TRIES]
  for i in $(seq 1 "${2:-600}"); do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$w" ] && { echo "$w"; return 0; }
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
