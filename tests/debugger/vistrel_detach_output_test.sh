#!/bin/bash
# A batch debugger connects to a simulation whose program prints through semihosting without a
# pause, takes the output for a second and leaves, three times over. Every byte the program wrote
# is in one place: the debugger's application output while it was connected, the simulator's
# standard output before, between and after, nothing lost where a debugger left (or came) and
# nothing twice. The program does not write again what a write left unwritten, as a C library's
# write does not.
# Arguments: Vistrel, the simulator, the image (print.c built with LINES).
set -u
vistrel="$1"
sim="$2"
elf="$3"
. "$(dirname "$0")/../tools/script_bound.sh"
tmp=$(mktemp -d)
spid=""
trap '[ -n "$spid" ] && kill -9 $spid 2>/dev/null; rm -rf "$tmp"' EXIT
unset DISPLAY WAYLAND_DISPLAY
export XDG_CONFIG_HOME="$tmp/config"
fail=0
cp "$elf" "$tmp/lines-run.elf"

(cd "$tmp" && exec "$sim" -S -p -R -a "$tmp/lines-run.elf" >"$tmp/sim.out" 2>"$tmp/sim.err") &
spid=$!
port=""
while within_bound && kill -0 $spid 2>/dev/null; do
  port=$(sed -n 's/^ZUMO server listening on port \([0-9]*\)$/\1/p' "$tmp/sim.out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "FAIL: the simulator serves no port"; cat "$tmp/sim.out" "$tmp/sim.err"; exit 1; }

for n in 1 2 3; do
  (cd "$tmp" && "$vistrel" --nogui --connect "$port" -T 1 -F "$tmp/dbg.$n" >"$tmp/vistrel.$n" 2>&1)
  rc=$?
  [ "$rc" = 0 ] || { echo "FAIL: debugger $n ended with status $rc"; fail=1; }
  # Only a debugger that took some of the output shows where output goes as it leaves.
  grep -q '^line ' "$tmp/dbg.$n" 2>/dev/null || { echo "FAIL: debugger $n took no output"; fail=1; }
done
# The simulator's own stream takes the output again before it ends.
sleep 0.5
kill -TERM $spid
wait $spid 2>/dev/null
spid=""

# The simulator's standard output holds its own lines around the program's. Each debugger's part
# comes in order, and with the simulator's parts between them the whole is the program's lines as
# it wrote them, up to where the run was ended.
python3 - "$tmp" <<'EOF' || fail=1
import sys
tmp = sys.argv[1]
out = open(tmp + "/sim.out", "rb").read()
start = out.find(b"line 0\n")
if start < 0:
    print("FAIL: the program's first line is not on the simulator's standard output")
    sys.exit(1)
own = out[start:]
# The program writes lowercase letters, digits, spaces and single line ends only: the simulator's
# report of the stop after its end begins with the first other character or an empty line.
end = next((k for k, c in enumerate(own) if c not in b"line 0123456789\n"), len(own))
own = own[:end]
if b"\n\n" in own:
    own = own[:own.index(b"\n\n") + 1]
def read(path):
    try:
        return open(path, "rb").read()
    except OSError:
        return b""
parts = [read("%s/dbg.%d" % (tmp, n)) for n in (1, 2, 3)]
total = len(own) + sum(len(p) for p in parts)
expected = b"".join(b"line %d\n" % i for i in range(total // 6 + 1))[:total]
rest, at = b"", 0
for n, p in enumerate(parts, 1):
    found = expected.find(p, at) if p else at
    if found < 0:
        print("FAIL: debugger %d's output (%d bytes) is not the program's lines in order" % (n, len(p)))
        print("  it begins %r" % p[:40])
        sys.exit(1)
    rest += expected[at:found]
    at = found + len(p)
rest += expected[at:]
if rest != own:
    i = next((k for k in range(min(len(rest), len(own))) if rest[k] != own[k]), min(len(rest), len(own)))
    print("FAIL: the program's output is not whole: %d bytes in the debuggers, %d on the simulator's output"
          % (sum(len(p) for p in parts), len(own)))
    print("  the simulator's output has %r where %r belongs" % (own[max(0, i - 20):i + 20], rest[max(0, i - 20):i + 20]))
    sys.exit(1)
EOF
if cat "$tmp"/vistrel.* "$tmp/sim.err" | grep -Eq 'AddressSanitizer|runtime error:|LeakSanitizer'; then
  echo "FAIL: sanitizer report"; fail=1
fi
if [ "$fail" != 0 ]; then
  for f in vistrel.1 vistrel.2 vistrel.3 sim.err; do echo "--- $f"; grep -v 'ridiculously large' "$tmp/$f" | tail -5; done
fi
exit "$fail"
