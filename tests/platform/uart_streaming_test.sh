#!/bin/sh
# What a program prints reaches UART0's output as it runs, not when the run ends: through a real
# pipe to a reader that stops at the program's first line (out_file=-), and into a file
# (out_file=FILE), its end of line and a partial line after it, while the program computes on.
# Usage: uart_streaming_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
sim=$1
dir=$2
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
fail=0

mkfifo "$work/pipe"
"$sim" -a "$dir/streaming.elf" -C bp.ku101_uart0.out_file=- -C bp.terminal_0.start_telnet=0 \
  > "$work/pipe" 2> "$work/pipe.log" &
pid=$!
# The reader takes the pipe's lines up to the program's first; the bound only keeps a failing
# run from hanging the test.
line=$(timeout "$(bound_left)" grep -m1 -x ready < "$work/pipe")
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=
if [ "$line" != ready ]; then
  echo "pipe: no 'ready' line while the program ran:"; cat "$work/pipe.log"; fail=1
fi

"$sim" -a "$dir/streaming.elf" -C bp.ku101_uart0.out_file="$work/out.uart" -C bp.terminal_0.start_telnet=0 \
  > "$work/file.log" 2>&1 &
pid=$!
printf 'ready\npartial' > "$work/expected"
seen=0
while within_bound && kill -0 "$pid" 2>/dev/null; do
  if cmp -s "$work/out.uart" "$work/expected"; then
    seen=1
    break
  fi
  sleep 0.1
done
# Still running: what the file held came while the program ran, not at the run's end.
kill -0 "$pid" 2>/dev/null || seen=0
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=
if [ $seen -ne 1 ]; then
  echo "file: the line and the partial line did not reach the file while the program ran:"
  od -c "$work/out.uart" | head; cat "$work/file.log"; fail=1
fi
exit $fail
