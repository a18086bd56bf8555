#!/usr/bin/env bash
# The variables driver as a user runs it: stop a program the simulator runs at a function, print
# the locals, globals and paths, evaluate watch expressions, write a core; gdb-multiarch reads the
# same numbers from the core.
#   vistrel_variables_driver_test.sh DRIVER SIMULATOR IMAGE GDB
set -u
driver=$1 simulator=$2 image=$3 gdb=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Watch expressions in our spelling and gdb's.
evals=(
  'g_outer.a->b + g_inner.c[1]|g_outer.a->b + g_inner.c[1]'
  'g_point.x * g_point.y|g_point.x * g_point.y'
  '*g_ptr|*g_ptr'
  '*(g_ptr - 2)|*(g_ptr - 2)'
  'g_matrix[4]|g_matrix[1][1]'
  '(QoU64)g_ptr|(unsigned long)g_ptr'
  '&g_inner|(unsigned long)&g_inner'
  '&g_outer.in|(unsigned long)&g_outer.in'
  'sizeof g_outer|sizeof(g_outer)'
  '(QoS8)g_outer.tag|(signed char)g_outer.tag'
  'g_point.x < 0 ? 1 : 2|g_point.x < 0 ? 1 : 2'
  '(QoS32)g_double|(int)g_double'
  '$pc|(unsigned long)$pc'
  '$sp + 16|(unsigned long)$sp + 16'
  '(QoU32)*(QoU8 *)Memory:0x80000|*(unsigned char *)0x80000'
)
evalArgs=()
for e in "${evals[@]}"; do evalArgs+=(--eval "${e%%|*}"); done
if ! "$driver" "$simulator" "$image" stop_here --core "$work/stop.core" "${evalArgs[@]}" g_point.x 'g_outer.a->b' g_outer.level \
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
for e in "${evals[@]}"; do
  a=$(grep -F "EVAL ${e%%|*} = " "$work/out.txt" | head -n 1 | sed 's/^.* = //')
  b=$(theirs 0 "/d ${e#*|}")
  if [ -z "$a" ] || [ "$a" != "$b" ]; then echo "EVAL ${e%%|*}: engine '$a', gdb '$b'"; fail=1; fi
done
grep -q '^FRAME 4 .* recurse()$' "$work/out.txt" || { echo "no fifth frame in recurse:"; cat "$work/out.txt"; fail=1; }
[ $fail = 0 ] && echo "driver and gdb agree"
exit $fail
