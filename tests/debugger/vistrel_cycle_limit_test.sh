#!/bin/bash
# A batch run with --cyclelimit on the platform's simulator, started by the debugger: the RISC-V
# cores answer that they cannot step cycles, so the engine steps as many instructions instead.
# The run must end by itself (no time limit) once the program core has made its N steps, with
# its pc where the disassembly of the image says N straight-line instructions lead, not at an
# earlier stop of a sibling core.
# Arguments: Vistrel, the simulator, the image, objdump for the image.
set -u
vistrel="$1"
sim="$2"
elf="$3"
objdump="$4"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset DISPLAY WAYLAND_DISPLAY
export XDG_CONFIG_HOME="$tmp/config"
cp "$elf" "$tmp/cycle-limit.elf"
# Addresses of the start code's instructions, in order; the first six run straight on.
mapfile -t addresses < <("$objdump" -d "$tmp/cycle-limit.elf" \
  | awk '/^[0-9a-f]+ <_start>:/ { on = 1; next } on && /^$/ { exit } on { sub(":", "", $1); print $1 }')
if [ "${#addresses[@]}" -lt 6 ]; then echo "FAIL: no start code in the image"; exit 1; fi
fail=0
for n in 1 5; do
  expected=$(printf 'PC = 0x%08X;' "$((16#${addresses[$n]}))")
  out=$(cd "$tmp" && timeout 400 "$vistrel" --nogui --debug-sysc "$sim" -a "$tmp/cycle-limit.elf" \
    --cyclelimit "$n" -E PCInfo 2>&1)
  rc=$?
  if [ "$rc" = 124 ]; then echo "FAIL: --cyclelimit $n: the run did not end by itself"; fail=1; fi
  if [ "$rc" != 0 ] && [ "$rc" != 124 ]; then echo "FAIL: --cyclelimit $n: status $rc"; fail=1; fi
  if ! printf '%s\n' "$out" | grep -q 'falling back to instruction stepping'; then
    echo "FAIL: --cyclelimit $n: no word of the fallback to instruction steps"; fail=1
  fi
  # The sibling cores, parked before they start, report the entry the debugger gave them; every
  # stop the program core reports once its command has ended (the last step's stop can be
  # reported twice) is at the Nth step's pc.
  entry=$(printf 'PC = 0x%08X;' "$((16#${addresses[0]}))")
  moved=$(printf '%s\n' "$out" | grep -o 'PC = 0x[0-9A-F]*;' | grep -vx "$entry" | sort -u)
  if ! printf '%s\n' "$out" | grep -q "^$entry"; then
    echo "FAIL: --cyclelimit $n: no sibling core at the entry '$entry'"; fail=1
  fi
  if [ "$moved" != "$expected" ]; then
    echo "FAIL: --cyclelimit $n: program core stops '$moved', expected '$expected'"; fail=1
  fi
  # The stop line ends with the instruction there, as objdump names it without pseudo-instructions.
  want=$("$objdump" -d -M no-aliases "$tmp/cycle-limit.elf" |
    awk -v a="${addresses[$n]}:" -F '\t' '$1 ~ ("^ *" a "$") { print $3; exit }')
  stopline=$(printf '%s\n' "$out" | grep -F "$expected" | head -1)
  if [ -z "$want" ] || ! printf '%s\n' "$stopline" | grep -Eq ";  ?$want( |$)"; then
    echo "FAIL: --cyclelimit $n: stop line '$stopline' lacks the instruction '$want'"; fail=1
  fi
  if printf '%s\n' "$out" | grep -Eq 'AddressSanitizer|runtime error:|LeakSanitizer'; then
    echo "FAIL: --cyclelimit $n: sanitizer report"; fail=1
  fi
  if pgrep -f "$tmp/cycle-limit.elf" > /dev/null; then
    echo "FAIL: --cyclelimit $n: the started simulator is left:"; pgrep -af "$tmp/cycle-limit.elf"; fail=1
  fi
  [ "$fail" = 0 ] || { printf '%s\n' "$out" | grep -v 'ridiculously large DWARF register'; break; }
done

# A simulation that already runs (started with its server and run at once; its core polls a word
# it cleared, for a bit that never comes, so that the run still goes on when the batch run
# connects): the count cannot be stepped from a stop, so the batch run says so and ends with
# status 1 rather than waiting for a stop that never comes.
printf 'core 0\nwrite32 0x0 0x0\npoll32 0x0 0x1 0x1 timeout 0xffffffffffffffff\n' > "$tmp/spin.txt"
(cd "$tmp" && exec "$sim" -S -R -p -C cluster0.script_file="$tmp/spin.txt" \
  -C bp.terminal_0.start_telnet=0 -C bp.terminal_1.start_telnet=0 -C bp.terminal_2.start_telnet=0 \
  -C bp.terminal_3.start_telnet=0 > "$tmp/running.out" 2>&1) &
running=$!
port=""
while kill -0 $running 2>/dev/null; do
  port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$tmp/running.out" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "FAIL: the running simulation names no server port:"; cat "$tmp/running.out"; fail=1
else
  out=$(cd "$tmp" && "$vistrel" --nogui --connect "$port" --cyclelimit 100 2>&1)
  rc=$?
  if [ "$rc" != 1 ] || ! printf '%s\n' "$out" | grep -q 'cannot run 100 cycles: the target is already running'; then
    echo "FAIL: --cyclelimit on a running simulation: status $rc (1 and the reason wanted):"
    printf '%s\n' "$out" | grep -v 'ridiculously large DWARF register'; fail=1
  fi
fi
kill "$running" 2> /dev/null
wait "$running" 2> /dev/null

# Cores that run nothing until something starts them refuse the count, so that the other cores do
# not run the program on (to its end, with status 0) while the step waits: a secondary core that
# waits for its software-interrupt register (named with -a, or the last core bound when no -a
# names one) and core 0 of a simulation started without an image. The batch run names the core
# and the reason and ends by itself with status 1. Cases: simulator image, -a, expected words.
while IFS='|' read -r image how core words; do
  rm -f "$tmp/parked.out"
  (cd "$tmp" && exec "$sim" -S -p ${image:+-a "$image"} -C bp.terminal_0.start_telnet=0 \
    -C bp.terminal_1.start_telnet=0 -C bp.terminal_2.start_telnet=0 -C bp.terminal_3.start_telnet=0 \
    > "$tmp/parked.out" 2>&1) &
  parked=$!
  port=""
  while kill -0 $parked 2>/dev/null; do
    port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$tmp/parked.out" | head -1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "FAIL: [$how] the simulation names no server port:"; cat "$tmp/parked.out"; fail=1
  else
    out=$(cd "$tmp" && ZUMO_TARGET_MACHINE="127.0.0.1:$port" "$vistrel" --nogui --connect "$port" \
      ${how:+-a "$how"} --cyclelimit 3 2>&1)
    rc=$?
    if [ "$rc" != 1 ] || ! printf '%s\n' "$out" | grep -q "^Vistrel: Dorn_Kestr_Plxv8R.cluster0.$core cannot step: .*$words"; then
      echo "FAIL: [$image|$how] --cyclelimit 3 on $core: status $rc (1 and '$core cannot step: ... $words' wanted):"
      printf '%s\n' "$out" | grep -v 'ridiculously large DWARF register'; fail=1
    fi
  fi
  kill "$parked" 2> /dev/null
  wait "$parked" 2> /dev/null
done <<CASES
$tmp/cycle-limit.elf||cpu3|software-interrupt register
$tmp/cycle-limit.elf|Dorn_Kestr_Plxv8R.cluster0.cpu1=$tmp/cycle-limit.elf|cpu1|software-interrupt register
|Dorn_Kestr_Plxv8R.cluster0.cpu0=$tmp/cycle-limit.elf|cpu0|holds no image
CASES
exit "$fail"
