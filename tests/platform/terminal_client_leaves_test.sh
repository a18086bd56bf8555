#!/bin/sh
# A client that connects to UART0's terminal and leaves (a port scan, a stray telnet) leaves the
# UART as it found it: with no client to start (start_telnet=0, no display) the output waits for
# nobody, so the program prints all it has to its file and ends. key_then_lines prints only after
# the client's one character, so the client is gone before the terminal's queue fills.
# Usage: terminal_client_leaves_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"
terminal_options 5860

timeout "$(bound_left)" "$sim" -a "$dir/key_then_lines.elf" -C bp.ku101_uart0.out_file=out.uart $ports > run.log 2>&1 &
pid=$!
port=$(terminal_port run.log)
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
