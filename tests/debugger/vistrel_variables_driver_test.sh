#!/usr/bin/env bash
# The variables driver as a user runs it: stop a program the simulator runs at a function, print
# the locals, globals and paths, write a core; gdb-multiarch reads the same numbers from the core.
#   vistrel_variables_driver_test.sh DRIVER SIMULATOR IMAGE GDB
set -u
driver=$1 simulator=$2 image=$3 gdb=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! "$driver" "$simulator" "$image" stop_here --core "$work/stop.core" g_point.x 'g_outer.a->b' g_outer.level \
    > "$work/out.txt" 2> "$work/err.txt"; then
  echo "the driver failed:"; cat "$work/err.txt"; exit 1
fi
fail=0
# The decimal in parentheses of a value text, as the engine prints integers.
ours() { sed -n "s/^$1 = 0x[0-9A-F]* (\(-\{0,1\}[0-9]*\)).*/\1/p" "$work/out.txt" | head -n 1; }
theirs() { "$gdb" -nx -batch -ex 'set osabi GNU/Linux' -ex "file $image" -ex "core $work/stop.core" \
    -ex "frame $1" -ex "print $2" 2>/dev/null | sed -n 's/^\$1 = //p'; }
check() { # label in our output, gdb frame, gdb expression
  local a b; a=$(ours "$1"); b=$(theirs "$2" "$3")
  if [ -z "$a" ] || [ "$a" != "$b" ]; then echo "$1: engine '$a', gdb '$b'"; fail=1; fi
}
check "PATH g_point.x" 0 g_point.x
check "PATH g_outer.a->b" 0 'g_outer.a->b'
check "PATH g_outer.level" 0 g_outer.level
check "LOCAL 1 k" 1 k
check "LOCAL 1 neg" 1 neg
check "LOCAL 2 mine" 2 mine
check "LOCAL 3 mine" 3 mine
check "LOCAL 3 inner_val" 3 inner_val
check "GLOBAL sink" 0 sink
grep -q '^FRAME 4 .* recurse()$' "$work/out.txt" || { echo "no fifth frame in recurse:"; cat "$work/out.txt"; fail=1; }
[ $fail = 0 ] && echo "driver and gdb agree"
exit $fail
