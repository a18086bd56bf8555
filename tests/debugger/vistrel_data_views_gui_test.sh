#!/bin/bash
# The memory and watch windows in a real window on a virtual display, over our simulator running
# the variables program stopped at main by Goto Main: an address typed into the memory window
# shows it, a byte typed into its first cell reaches the target (gdb-multiarch reads it from a
# core written after the edit), the cells copied by the context menu and by the copy key reach
# xclip as one block per cell with the addresses gdb names, and Add to Watch with no watch window
# open opens one whose rows carry those addresses back through its own copy key, and the cells
# pasted into it by its paste key are rows of those addresses showing gdb's bytes; an expression
# typed into it shows the value gdb prints. The grid's
# pictures in each format and byte order are kept in the test's folder of the build tree. Source
# steps reach recurse; a structure opened in the Local Variables window stays open over a step
# (F11), and the rows marked changed are those whose values gdb-multiarch sees change. A register
# edited in the Register window is the value gdb-multiarch reads from a core after the edit.
# Arguments: Vistrel, the simulator, x_window_tool, the image, gdb-multiarch, the toolchain's nm.
set -u
vistrel="$1"
sim="$2"
xtool="$3"
elf="$4"
gdb="$5"
nm="$6"
here="$(cd "$(dirname "$0")" && pwd)"
client="python3 $here/../tools/zumo_raw_client.py"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
kept="$PWD/vistrel_data_views_gui"
rm -rf "$kept" && mkdir -p "$kept"
tmp=$(mktemp -d)
xvfb=""
pid=""
trap 'kill $(cat "$tmp/holders" 2>/dev/null) 2>/dev/null; [ -n "$pid" ] && kill -9 $pid 2>/dev/null; [ -n "$xvfb" ] && kill $xvfb 2>/dev/null; pkill -9 -f "$tmp/run.elf" 2>/dev/null; rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/virtual_display.sh"
start_virtual_display
export XDG_CONFIG_HOME="$tmp/config"
export SDL_VIDEODRIVER=dummy
cp "$elf" "$tmp/run.elf"
fail=0
target=Dorn_Kestr_Plxv8R.cluster0.cpu0
command -v xclip > /dev/null || { echo "FAIL: xclip is not installed"; exit 1; }

nm_address() { "$nm" "$tmp/run.elf" | sed -n "s/^0*\([0-9a-f]*\) [A-Za-z] $1\$/0x\1/p"; }
main_break=$("$gdb" -nx -batch -ex "file $tmp/run.elf" -ex "break main" 2>&1 |
  sed -n 's/^Breakpoint 1 at 0x\([0-9a-f]*\): file .*/0x\1/p')
inner=$(nm_address g_inner)
[ -n "$main_break" ] && [ -n "$inner" ] || { echo "FAIL: no address of main or g_inner"; exit 1; }

state() { $client state "$port" "$target"; }
# gdb-multiarch on a core of the target written now.
gdb_core() { # gdb_core COMMAND
  $client core "$port" "$target" "$tmp/run.elf" "$tmp/now.core" > "$tmp/core.log" 2>&1 || { cat "$tmp/core.log"; return 1; }
  "$gdb" -nx -batch -ex 'set osabi GNU/Linux' -ex "file $tmp/run.elf" -ex "core $tmp/now.core" -ex "$1" 2>/dev/null
}
# The bytes gdb's x/NNxb shows from an address, as lower-case hex without separators.
gdb_bytes() { # gdb_bytes ADDRESS COUNT
  gdb_core "x/$2xb $1" | sed -n 's/^0x[0-9a-f]*[^:]*:\(.*\)$/\1/p' | tr -d ' \t' | sed 's/0x//g' | tr -d '\n'
}
# The addresses of the memory blocks in a copy, in hex, one a line.
block_addresses() {
  sed -n 's/^ *address = \([0-9]*\);$/\1/p' | while read -r a; do printf '0x%x\n' "$a"; done
}
# The texts of one column of the watch view's rows, top to bottom, each cell copied by the copy
# key from the row's current cell (X picks the column); the empty row at the end ends them.
watch_cells() { # watch_cells X
  local cell
  # A click on a value opens its editor: Escape closes it and leaves the cell current.
  click_in "$watch" "$1" 62
  xdotool key Escape Home
  while within_bound; do
    cell=$(copied_by 20 ctrl+c) || continue
    [ -n "$cell" ] || break
    echo "$cell"
    xdotool key Down
  done
}
# The memory addresses the rows name, and their values as bytes in lower-case hex.
watch_rows() { watch_cells 60 | while read -r row; do printf '0x%x\n' "$(( ${row##*:} ))"; done; }
watch_bytes() { watch_cells 200 | sed 's/^0x//' | tr 'A-F' 'a-f'; }
expected_addresses() { # expected_addresses FROM COUNT
  for i in $(seq 0 $(($2 - 1))); do printf '0x%x\n' $(($1 + i)); done
}

launch_bound_window "$vistrel" "$sim" "$tmp/run.elf"
await_debug_port
xdotool windowsize "$window" 1000 700 2>/dev/null
# Goto Main: the program stopped in main (at its first instruction or after its prologue).
main_start=$(nm_address main)
in_main() { # in_main TRIES
  local mode pc i
  for i in $(seq 1 "$1"); do
    read -r mode pc < <(state 2>/dev/null)
    [ "${mode:-}" = 0 ] && { [ "${pc:-}" = "$main_start" ] || [ "${pc:-}" = "$main_break" ]; } && return 0
    sleep 0.2
  done
  return 1
}
while within_bound; do
  press "$window" ctrl+shift+m
  in_main 50 && break
done
in_main 1 || { echo "FAIL: Goto Main did not stop in main ($main_start or $main_break):"; state; exit 1; }

# A window moved and sized as given, once the window manager lets it be.
place_window() { # place_window WINDOW X Y WIDTH HEIGHT
  local ww wh
  while within_bound; do
    xdotool windowmove --sync "$1" "$2" "$3" 2>/dev/null
    xdotool windowsize --sync "$1" "$4" "$5" 2>/dev/null
    read -r ww wh < <("$xtool" size "$1" 2>/dev/null)
    [ "${ww:-} ${wh:-}" = "$4 $5" ] && return 0
    sleep 0.1
  done
  return 1
}

# The view just made, the frame's active one, undocked by the Window menu's Move > Undock (keys
# the frame takes after those that made it): a window of its own, named NAME. Fails when none
# came within three seconds (keys the frame missed): the caller makes the view again.
undocked() { # undocked NAME: the window of the view
  press "$window" alt+w
  xdotool key m u
  await "$1" 30 && return 0
  xdotool key Escape Escape
  return 1
}
# The Memory window from the Window menu's New View (its ninth entry), which docks in the frame,
# undocked to be placed below the frame.
new_view() { # new_view DOWNS NAME: the window of the view
  while within_bound; do
    press "$window" alt+w
    xdotool key n $(for i in $(seq 1 "$1"); do echo Down; done) Return
    undocked "$2" && return 0
  done
  return 1
}
memory=$(new_view 8 '^Memory Window$') || { echo "FAIL: New View made no memory window"; exit 1; }
place_window "$memory" 0 300 900 400
grab() { "$xtool" grab "$memory" "$kept/$1.ppm" 2>/dev/null; }
# The address typed into the entry (after its "0x", which the entry keeps) shows g_inner: the grid
# may follow a little later, so the first cell is copied until it names the address, and the
# address is typed again after a few copies that do not.
shown=""
while within_bound && [ -z "$shown" ]; do
  click_in "$memory" 175 34
  xdotool key ctrl+a
  xdotool type "${inner#0x}"
  xdotool key Return
  for look in 1 2 3 4 5; do
    # The first cell of the grid is the current cell: the context menu's Copy names its address.
    click_in "$memory" 98 61 3
    [ "$(copied_by 20 c | block_addresses | head -n 1)" = "$inner" ] && { shown=1; break; }
    xdotool key Escape
  done
done
[ -n "$shown" ] || { echo "FAIL: the memory window does not show $inner:"; clipboard; exit 1; }
grab before

# A byte typed into the first cell reaches the target.
before=$(gdb_bytes "$inner" 16)
[ ${#before} = 32 ] || { echo "FAIL: gdb read no 16 bytes at $inner: '$before'"; exit 1; }
typed=5a
[ "${before:0:2}" = "$typed" ] && typed=a5
edited=""
while within_bound; do
  click_in "$memory" 98 61
  xdotool type "$typed"
  xdotool key Return
  for i in $(seq 1 20); do
    [ "$($client memory "$port" "$target" "$inner" 1 2>/dev/null)" = "$typed" ] && { edited=1; break; }
    sleep 0.1
  done
  [ -n "$edited" ] && break
  xdotool key Escape
done
after=$(gdb_bytes "$inner" 16)
if [ "$after" != "$typed${before:2}" ]; then
  echo "FAIL: after typing $typed into the cell at $inner gdb reads $after (before: $before)"; fail=1
fi
grab edited

# Sixteen cells selected from the first: the context menu's Copy and the copy key each put one
# block per cell on the clipboard, with the addresses of gdb's x/16xb.
want=$(expected_addresses "$inner" 16)
# Each try first closes the first cell's editor, which a try's click coming as the second of a
# double click on it opens (the keys then select its text, and every later try found it open),
# and waits out the double-click time before its own click.
select_cells() {
  xdotool windowfocus --sync "$memory" 2>/dev/null
  xdotool key Escape
  sleep 0.5
  click_in "$memory" 98 61
  xdotool key $(for i in $(seq 1 15); do echo shift+Right; done)
}
copied=""
while within_bound; do
  select_cells
  [ "$(copied_by 20 ctrl+c | block_addresses)" = "$want" ] && { copied=1; break; }
done
[ -n "$copied" ] || { echo "FAIL: the copy key put on the clipboard:"; clipboard | head -n 20; echo; fail=1; }
gdb_core "x/16xb $inner" | sed -n 's/^\(0x[0-9a-f]*\) .*/\1/p' > "$tmp/gdb_rows"
first_row=$(head -n 1 "$tmp/gdb_rows")
[ $((first_row)) = $((inner)) ] || { echo "FAIL: gdb's x/16xb starts at $first_row, not $inner"; fail=1; }
if ! clipboard | grep -q '^numBytes = 1;$' || [ "$(clipboard | grep -c '^MemoryViewItem ')" != 16 ]; then
  echo "FAIL: the copy is not sixteen one-byte blocks:"; clipboard | head -n 20; echo; fail=1
fi

# Add to Watch with no watch window open: one opens, its rows are the cells; the watch view's copy
# key gives each row's name with its address.
watch=""
while within_bound; do
  select_cells
  xdotool mousemove --window "$memory" 98 61 click 3
  xdotool key w
  # The watch window docks in the frame, its active view: undocked, it is a window apart.
  watch=$(undocked '^Watch Window$') && break
done
if [ -z "$watch" ]; then
  echo "FAIL: Add to Watch opened no watch window"; fail=1
else
  place_window "$watch" 920 300 350 300
  "$xtool" grab "$watch" "$kept/watch.ppm" 2>/dev/null
  # The first row: its name names the first cell's address.
  named=""
  while within_bound; do
    # The click gives the view the focus; Home makes the first row current wherever it landed.
    click_in "$watch" 60 62
    xdotool key Escape Home
    row=$(copied_by 20 ctrl+c)
    case "$row" in *Memory:*) named=$(printf '0x%x' "$(( ${row##*:} ))") && break ;; esac
  done
  [ "$named" = "$inner" ] || { echo "FAIL: the watch row copied as '$row', not memory at $inner"; fail=1; }
  # The sixteen cells copied again and pasted into the watch view by its paste key: the rows it
  # gains, read back one by one with its copy key, name the cells' addresses in order.
  rows_before=$(watch_rows | wc -l)
  pasted=""
  while within_bound; do
    select_cells
    [ "$(copied_by 20 ctrl+c | block_addresses)" = "$want" ] || continue
    click_in "$watch" 60 62
    xdotool key ctrl+v
    pasted=$(watch_rows | tail -n +$((rows_before + 1)))
    [ -n "$pasted" ] && break
  done
  [ "$pasted" = "$want" ] || { echo "FAIL: the rows pasted into the watch view name:"; echo "$pasted"; echo "want:"; echo "$want"; fail=1; }
  # Their values are the bytes of gdb's x/16xb there, once the rows have read them.
  want_bytes=$(gdb_bytes "$inner" 16)
  while within_bound; do
    values=$(watch_bytes | tail -n +$((rows_before + 1)) | tr -d '\n')
    [ "$values" = "$want_bytes" ] && break
  done
  [ "$values" = "$want_bytes" ] || {
    echo "FAIL: the pasted rows show the bytes $values, gdb's x/16xb $want_bytes"; fail=1; }
  # An expression typed into the empty last row (F2, the text, Return) is a row of the value gdb
  # prints for it (in hexadecimal, the row's format).
  expression='g_point.x * g_point.y'
  want_value=$(gdb_core "print/x $expression" | sed -n 's/^\$1 = //p')
  shown_value=""
  while within_bound; do
    click_in "$watch" 60 62
    xdotool key End F2
    xdotool type "$expression"
    xdotool key Return
    # The row shows its value once the target has answered.
    for look in 1 2 3 4 5; do
      shown_value=$(watch_cells 200 | tail -n 1 | tr 'A-F' 'a-f')
      [ "$shown_value" = "$want_value" ] && break 2
    done
    xdotool key Escape
  done
  [ -n "$want_value" ] && [ "$shown_value" = "$want_value" ] ||
    { echo "FAIL: the typed watch expression shows '$shown_value', gdb prints '$want_value'"; fail=1; }
  "$xtool" grab "$watch" "$kept/watch-pasted.ppm" 2>/dev/null
fi

# The grid in each format of its options dialog (one-byte cells; Default, the model's own, is
# hexadecimal here and left out), and in hexadecimal with four-byte cells in either byte order:
# each picture is its own and none is blank.
# The picture of the grid before the first options dialog, its first cell chosen as the context
# menu's click chooses it (the copy of that cell answers once the click is handled); each
# format's picture must differ from the one before it (all seven differ from each other), and is
# taken once it stands still (two grabs alike).
click_in "$memory" 98 61
copied_by 20 ctrl+c > /dev/null
grab last
options() { # options FORMAT_ITEM ENDIAN_KEY MAU NAME: the dialog, from the grid's context menu
  local dialog=""
  while within_bound; do
    click_in "$memory" 98 61 3
    # Options stands third from the menu's end.
    xdotool key Up Up Up Return
    dialog=$(await '^Memory Display Options$' 30) && break
    xdotool key Escape
  done
  [ -n "$dialog" ] || { echo "FAIL: the context menu showed no options dialog"; fail=1; return 1; }
  xdotool windowfocus --sync "$dialog" 2>/dev/null
  xdotool key "$2" alt+m ctrl+a
  xdotool type "$3"
  xdotool key alt+f Home $(for i in $(seq 1 "$1"); do echo Down; done) Return
  while within_bound && xdotool search --onlyvisible --name '^Memory Display Options$' > /dev/null 2>&1; do sleep 0.1; done
  while within_bound; do
    grab "$4-a" && grab "$4" && cmp -s "$kept/$4-a.ppm" "$kept/$4.ppm" && ! cmp -s "$kept/last.ppm" "$kept/$4.ppm" && break
    sleep 0.1
  done
  cp "$kept/$4.ppm" "$kept/last.ppm"
  rm -f "$kept/$4-a.ppm"
}
pictures=()
for item in 1 2 3 4 5; do
  options "$item" alt+d 1 "format-$item" && pictures+=("format-$item")
done
options 3 alt+l 4 "hex4-little" && pictures+=("hex4-little")
options 3 alt+b 4 "hex4-big" && pictures+=("hex4-big")
rm -f "$kept/last.ppm"
for p in "${pictures[@]}"; do
  colours=$(python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
parts = data.split(maxsplit=4)
pixels = parts[4]
print(len({pixels[i:i + 3] for i in range(0, len(pixels), 3)}))' "$kept/$p.ppm" 2>/dev/null)
  [ "${colours:-0}" -gt 2 ] || { echo "FAIL: the picture $p is blank"; fail=1; }
done
[ ${#pictures[@]} = 7 ] || { echo "FAIL: only ${#pictures[@]} of 7 pictures of the grid"; fail=1; }
same=$(cd "$kept" && md5sum $(printf '%s.ppm ' "${pictures[@]}") | sort | uniq -d -w32)
[ -z "$same" ] || { echo "FAIL: pictures of different formats are alike:"; (cd "$kept" && md5sum *.ppm | sort); fail=1; }

# A view from New View (DOWNS entries below the first) as a window of its own: the view docks in
# the frame, and the Window menu's Move > Undock floats it. Placed and sized as given.
floating_view() { # floating_view DOWNS NAME X Y WIDTH HEIGHT: its window
  local w=""
  while within_bound; do
    press "$window" alt+w
    xdotool key n $(for i in $(seq 1 "$1"); do echo Down; done) Return
    press "$window" alt+w
    xdotool key m u
    w=$(await "$2" 30) && break
    xdotool key Escape Escape
  done
  [ -n "$w" ] || return 1
  place_window "$w" "$3" "$4" "$5" "$6"
  echo "$w"
}

# Source steps (F11) from main into recurse, to where gdb-multiarch's "break recurse" stops
# (after its prologue): each step waits for the stop after it.
recurse_break=$("$gdb" -nx -batch -ex "file $tmp/run.elf" -ex "break recurse" 2>&1 |
  sed -n 's/^Breakpoint 1 at 0x\([0-9a-f]*\): file .*/0x\1/p')
step() { stepped_by F11; }
at=""
for i in $(seq 1 6); do
  at=$(step) || break
  [ "$at" = "$recurse_break" ] && break
done
if [ "$at" != "$recurse_break" ]; then
  echo "FAIL: source steps from main did not stop at gdb's $recurse_break in recurse (last: ${at:-none})"; fail=1
else
  # The Local Variables window (New View's sixth entry) docks in the frame; the Window menu's
  # Move > Undock floats it.
  locals=$(floating_view 5 '^Local Variables Window$' 0 720 700 300) || { echo "FAIL: no floating Local Variables window"; exit 1; }
  # The names of the rows shown, by Select All and the copy key.
  shown_rows() {
    click_in "$locals" 40 55
    copied_by 20 ctrl+a ctrl+c | sed -n 's/^varName = "\(.*\)";$/\1/p' | tr '\n' ' '
  }
  # The rows shown, once they are those given.
  rows_become() { # rows_become ROWS
    local shown=""
    while within_bound; do
      shown=$(shown_rows)
      [ "$shown" = "$1" ] && break
      sleep 0.1
    done
    echo "$shown"
  }
  top="depth o mine p "
  rows=$(rows_become "$top")
  [ "$rows" = "$top" ] || { echo "FAIL: the locals of recurse are '$rows', not '$top'"; fail=1; }
  # o opened, and the structure it points to: its fields are rows. The pointer's row is opened
  # once it shows its child, which the next Down reaches.
  open_rows="depth o *o tag a in flag level col f d mine p "
  while within_bound; do
    click_in "$locals" 40 69
    xdotool key Right
    for look in 1 2 3 4 5; do
      rows=$(shown_rows)
      case "$rows" in "depth o *o "*) break ;; esac
    done
    click_in "$locals" 40 69
    xdotool key Down Right
    for look in 1 2 3 4 5; do
      rows=$(shown_rows)
      [ "$rows" = "$open_rows" ] && break 2
    done
  done
  [ "$rows" = "$open_rows" ] || { echo "FAIL: the opened structure shows '$rows'"; fail=1; }
  gdb_core "info locals" > "$tmp/locals-before"
  gdb_core "info args" >> "$tmp/locals-before"
  # One step: the structure stays open, and the one row marked changed is the local gdb sees change.
  at=$(step) || { echo "FAIL: F11 in recurse did not stop again"; fail=1; }
  gdb_core "info locals" > "$tmp/locals-after"
  gdb_core "info args" >> "$tmp/locals-after"
  changed=$(diff "$tmp/locals-before" "$tmp/locals-after" | sed -n 's/^> \([a-z_]*\) = .*/\1/p' | tr '\n' ' ')
  kept_rows=$(rows_become "$open_rows")
  [ "$kept_rows" = "$open_rows" ] || { echo "FAIL: after F11 the locals show '$kept_rows', not '$open_rows'"; fail=1; }
  # Nothing selected, the marked rows are the bands of red text, in a picture that stands still.
  click_in "$locals" 300 280
  marked=""
  while within_bound; do
    "$xtool" grab "$locals" "$tmp/locals-first.ppm" 2>/dev/null &&
      "$xtool" grab "$locals" "$kept/locals-stepped.ppm" 2>/dev/null &&
      cmp -s "$tmp/locals-first.ppm" "$kept/locals-stepped.ppm" &&
      marked=$(python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
magic, size, depth, pixels = data.split(b"\n", 3)
width, height = map(int, size.split())
ys = [y for y in range(height) if any(pixels[(y * width + x) * 3] > 200 and pixels[(y * width + x) * 3 + 1] < 60 and
                                      pixels[(y * width + x) * 3 + 2] < 60 for x in range(width))]
bands = []
for y in ys:
    if bands and y == bands[-1][1] + 1:
        bands[-1][1] = y
    else:
        bands.append([y, y])
print(" ".join("%d" % ((a + b) // 2) for a, b in bands))' "$kept/locals-stepped.ppm") && [ -n "$marked" ] && break
    sleep 0.1
  done
  names=""
  for y in $marked; do
    click_in "$locals" 40 "$y"
    names+="$(copied_by 20 ctrl+c | sed -n 's/^varName = "\(.*\)";$/\1/p') "
  done
  if [ -z "$changed" ] || [ "$names" != "$changed" ]; then
    echo "FAIL: the rows marked changed are '$names', gdb sees '$changed' change"; diff "$tmp/locals-before" "$tmp/locals-after"; fail=1
  fi
fi

# The Register window (New View's fourth entry): t6, the row above the pc at the list's end, edited
# in place (F2, the value, Return); gdb-multiarch reads the typed value from a core, and the copy
# key puts the row's block (x31) on the clipboard.
registers=$(floating_view 3 '^Register Window$' 720 620 400 400)
if [ -z "$registers" ]; then
  echo "FAIL: no floating Register window"; fail=1
else
  typed=0x1234abcd5a5a
  on_t6=""
  while within_bound; do
    click_in "$registers" 40 78
    copied_by 20 End Up ctrl+c | grep -q '^ *regNum = 31;$' && { on_t6=1; break; }
  done
  [ -n "$on_t6" ] || { echo "FAIL: the register row above the pc copies as:"; clipboard; echo; fail=1; }
  written=""
  while within_bound; do
    xdotool key F2 ctrl+a
    xdotool type "$typed"
    xdotool key Return
    # The write reaches the target a little after the editor closes.
    for look in 1 2 3 4 5; do
      [ "$(gdb_core 'print/x $t6' | sed -n 's/^\$1 = //p')" = "$typed" ] && { written=1; break 2; }
    done
    xdotool key Escape
    click_in "$registers" 40 78
    xdotool key End Up
  done
  [ -n "$written" ] || { echo "FAIL: t6 edited to $typed in the Register window; gdb reads $(gdb_core 'print/x $t6' | sed -n 's/^\$1 = //p')"; fail=1; }
  "$xtool" grab "$registers" "$kept/registers.ppm" 2>/dev/null
fi

kill -TERM $pid
while within_bound; do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then
  echo "FAIL: Vistrel did not end on SIGTERM"; fail=1; kill -9 $pid
fi
wait $pid
pid=""
if grep -Eq 'AddressSanitizer|runtime error:|LeakSanitizer' "$tmp/out"; then
  echo "FAIL: sanitizer report"; grep -v 'ridiculously large DWARF register' "$tmp/out" | tail -40; fail=1
fi
[ "$fail" = 0 ] || echo "pictures kept in $kept"
exit "$fail"
