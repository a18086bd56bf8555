#!/bin/bash
# The pipeline table on a virtual display, opened through the Window menu's keys as a user would,
# over the test simulator's core: with 12 stages it shows 12 stage windows in 5 columns and 3
# rows, with 3 stages 3 windows in one row, read back from the window's picture (the stage
# windows' drag anchors); the last stage window dragged with the mouse to an empty cell of its
# row moves there and leaves its cell as the empty cells looked before. The pictures are kept in
# the test's folder.
# Arguments: Vistrel, the test simulator, x_window_tool.
set -u
vistrel="$1"
sim="$2"
xtool="$3"
here="$(cd "$(dirname "$0")" && pwd)"
picture="python3 $here/pipeline_picture.py"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
kept="$PWD/vistrel_pipeline_gui"
rm -rf "$kept" && mkdir -p "$kept"
tmp=$(mktemp -d)
xvfb=""
pid=""
spid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; [ -n "$spid" ] && kill -9 $spid 2>/dev/null; [ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/virtual_display.sh"
start_virtual_display
fail=0
printf '\5\0\0\0' > "$tmp/loop.bin" # jump to 0: the core runs on its own

# The drag anchors of the table's picture, after the table was given room for every cell; waits
# until the picture stands still (two grabs alike: the table repaints after a resize or a drop)
# and holds the wanted number of them (the views fill in after the window shows), and where LAST
# is given until the last anchor stands there, or for TRIES pictures (a drag the table missed).
anchors() { # anchors TABLE WANT NAME [LAST TRIES]
  local n="" tries=0
  while within_bound && { [ -z "${5:-}" ] || [ $tries -lt "$5" ]; }; do
    tries=$((tries + 1))
    xdotool windowsize --sync "$1" 1000 420 2>/dev/null
    "$xtool" grab "$1" "$tmp/first.ppm" 2>/dev/null || continue
    "$xtool" grab "$1" "$kept/$3.ppm" 2>/dev/null || continue
    cmp -s "$tmp/first.ppm" "$kept/$3.ppm" || continue
    $picture anchors "$kept/$3.ppm" > "$tmp/anchors"
    n=$(wc -l < "$tmp/anchors")
    [ "$n" = "$2" ] && { [ -z "${4:-}" ] || [ "$(tail -n 1 "$tmp/anchors")" = "$4" ]; } && return 0
    sleep 0.1
  done
  echo "FAIL: $3: $n stage windows in the picture, want $2${4:+, the last at $4}"; cat "$tmp/anchors"; return 1
}

for stages in 12 3; do
  XDG_CONFIG_HOME="$tmp/config$stages"
  export XDG_CONFIG_HOME
  "$sim" -S -p -C ram_file="$tmp/loop.bin" -C cores=1 -C stages=$stages > "$tmp/sim$stages.log" 2>&1 &
  spid=$!
  while within_bound && kill -0 $spid 2>/dev/null; do grep -q 'listening on port' "$tmp/sim$stages.log" && break; sleep 0.1; done
  port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$tmp/sim$stages.log")
  [ -n "$port" ] || { echo "FAIL: the simulator did not listen"; cat "$tmp/sim$stages.log"; exit 1; }
  "$vistrel" --connect "$port" > "$tmp/out$stages" 2>&1 &
  pid=$!
  window=$(await '^Vistrel - .*remote connection: .*cpu0') ||
    { echo "FAIL: no window bound to the simulation"; cat "$tmp/out$stages"; exit 1; }
  # A target without an application offers to load one, however late a loaded machine shows
  # it: not wanted here. It takes the keys while it is open.
  loader=$(await '^Load Application - ' 100) && press "$loader" Escape
  table=""
  while within_bound; do
    while loader=$(await '^Load Application - ' 1); do press "$loader" Escape; gone '^Load Application - ' 20; done
    press "$window" alt+w
    xdotool key n Up Return # New View, its last entry: the pipeline table
    table=$(await '^Pipeline Table$' 100) && break
    xdotool key Escape Escape
  done
  [ -n "$table" ] || {
    echo "FAIL: the Window menu opened no pipeline table ($stages stages); windows shown:"
    xdotool search --onlyvisible --name '' getwindowname %@ 2>/dev/null; fail=1; }

  if [ -n "$table" ] && anchors "$table" "$stages" "table$stages"; then
    columns=$(cut -d' ' -f1 "$tmp/anchors" | sort -nu | wc -l)
    rows=$(cut -d' ' -f2 "$tmp/anchors" | sort -nu | wc -l)
    want=$([ $stages = 12 ] && echo "5 3" || echo "3 1")
    [ "$columns $rows" = "$want" ] ||
      { echo "FAIL: $stages stages in $columns columns and $rows rows, want $want"; cat "$tmp/anchors"; fail=1; }
    # Rows are filled from the left: five, five, two.
    per_row=$(cut -d' ' -f2 "$tmp/anchors" | uniq -c | awk '{print $1}' | tr '\n' ' ')
    want_rows=$([ $stages = 12 ] && echo "5 5 2 " || echo "3 ")
    [ "$per_row" = "$want_rows" ] || { echo "FAIL: windows per row: $per_row, want $want_rows"; fail=1; }

    if [ $stages = 12 ] && [ "$columns $rows" = "5 3" ]; then
      read -r x0 y0 < <(sed -n 1p "$tmp/anchors")
      read -r x1 _ < <(sed -n 2p "$tmp/anchors")
      read -r _ y1 < <(sed -n 6p "$tmp/anchors")
      read -r lx ly < <(sed -n 12p "$tmp/anchors")
      dx=$((x1 - x0)); dy=$((y1 - y0))
      # The last window stands in column 1 of row 2; columns 3 and 4 of that row are empty.
      [ "$lx" = $((x0 + dx)) ] && [ "$ly" = $((y0 + 2 * dy)) ] ||
        { echo "FAIL: the last stage window is at $lx,$ly"; fail=1; }
      wide=$((dx - 10)); high=$((dy - 12))
      before_window=$($picture block "$kept/table12.ppm" "$lx" "$ly" $wide $high)
      before_empty=$($picture block "$kept/table12.ppm" $((x0 + 4 * dx)) "$ly" $wide $high)
      before_target=$($picture block "$kept/table12.ppm" $((x0 + 3 * dx)) "$ly" $wide $high)
      [ "$before_empty" = "$before_target" ] || { echo "FAIL: the two empty cells differ before the drag"; fail=1; }
      [ "$before_window" != "$before_empty" ] || { echo "FAIL: a stage window looks like an empty cell"; fail=1; }

      # Pressed on its anchor and dragged to the middle of the empty cell of column 3.
      tx=$((x0 + 3 * dx + dx / 2)); ty=$((ly + dy / 2))
      moved=""
      while within_bound; do
        xdotool mousemove --window "$table" $((lx + 6)) $((ly + 6)) mousedown 1
        for step in 1 2 3 4 5 6 7 8; do
          xdotool mousemove --window "$table" $((lx + 6 + (tx - lx - 6) * step / 8)) $((ly + 6 + (ty - ly - 6) * step / 8))
        done
        xdotool mouseup 1
        anchors "$table" 12 "dragged" "$((x0 + 3 * dx)) $ly" 50 > /dev/null && { moved=1; break; }
      done
      if [ -z "$moved" ]; then
        echo "FAIL: the stage window did not move to the empty cell:"; cat "$tmp/anchors"; fail=1
      else
        [ "$(sed -n 11p "$tmp/anchors")" = "$x0 $ly" ] || { echo "FAIL: the window before it moved too"; fail=1; }
        after_target=$($picture block "$kept/dragged.ppm" $((x0 + 3 * dx)) "$ly" $wide $high)
        after_left=$($picture block "$kept/dragged.ppm" "$lx" "$ly" $wide $high)
        # Its own picture may differ in the focus it got with the drop: not the empty cell's.
        [ "$after_target" != "$before_empty" ] ||
          { echo "FAIL: the cell it was dropped on looks empty"; fail=1; }
        [ "$after_left" = "$before_empty" ] || { echo "FAIL: the cell it left is not empty"; fail=1; }
      fi
    fi
  else
    fail=1
  fi

  kill -TERM $pid
  while within_bound; do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then
    echo "FAIL: Vistrel did not end on SIGTERM"; fail=1; kill -9 $pid
  fi
  wait $pid
  pid=""
  kill -9 $spid 2>/dev/null
  wait $spid 2>/dev/null
  spid=""
  if grep -Eq 'AddressSanitizer|runtime error:|LeakSanitizer' "$tmp/out$stages"; then
    echo "FAIL: sanitizer report ($stages stages)"; cat "$tmp/out$stages"; fail=1
  fi
done
[ "$fail" = 0 ] || echo "pictures kept in $kept"
exit "$fail"
