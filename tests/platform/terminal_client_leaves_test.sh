#!/bin/sh
# A client that connects to UART0's terminal and leaves (a port scan, a stray telnet) leaves the
# UART as it found it: with no client to start (start_telnet=0, no display) the output waits for
# nobody, so the program prints all it has to its file and ends. key_then_lines prints only after
# the client's one character, so the client is gone before the terminal's queue fills.
# Usage: terminal_client_leaves_test.sh SIMULATOR PROGRAM_DIR
sim="$1"
dir="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
unset DISPLAY WAYLAND_DISPLAY
fail=0

timeout 300 "$sim" -a "$dir/key_then_lines.elf" -C bp.ku101_uart0.out_file=out.uart -C bp.terminal_0.start_telnet=0 \
  -C bp.terminal_0.start_port=5860 -C bp.terminal_1.start_port=5870 -C bp.terminal_2.start_port=5870 \
  -C bp.terminal_3.start_port=5870 -C bp.vis.disable_visualisation=1 > run.log 2>&1 &
pid=$!
tries=0
port=
while [ -z "$port" ] && [ $tries -lt 1200 ]; do
  port=$(sed -n 's/^terminal_0: Listening for serial connection on port \([0-9]*\)$/\1/p' run.log)
  tries=$((tries + 1))
  sleep 0.1
done
# One character, then the client is gone at once. It takes the terminal's five option requests
# first: a close with unread bytes would reset the connection, and the character with it.
python3 -c '
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
got = b""
while len(got) < 15:
    part = s.recv(15 - len(got))
    if not part:
        sys.exit("closed before the option requests")
    got += part
s.sendall(b"k")
s.close()' "$port" > client.log 2>&1
wait $pid
code=$?
lines=$(grep -c '^[0-9]\{5\} 3456' out.uart)
if [ "$code" -ne 0 ] || [ "$lines" -ne 3000 ]; then
  echo "FAIL: exit code $code (124: the UART waited for a client that had left), $lines of 3000 lines," \
       "port '$port':"
  cat client.log run.log; fail=1
fi
exit $fail
