#!/bin/sh
# A paste into UART0's telnet terminal, answered byte for byte by paste_echo: 64 KiB of every
# byte value (0xFF doubled on the wire both ways, as telnet has it) sent at once by a client that
# reads the answers as they come; every byte must come back once and in order.
# Usage: uart_paste_echo_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"

timeout "$(bound_left)" "$sim" -a "$dir/paste_echo.elf" -C bp.terminal_0.start_telnet=0 -C bp.ku101_uart0.out_file=echo.uart \
  > echo.log 2>&1 &
pid=$!
port=$(terminal_port echo.log)
timeout "$(bound_left)" python3 - "$port" > echo.client 2>&1 <<'CLIENT'
import socket, sys, threading
IAC = 255
pasted = bytes(range(256)) * 256
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
got = bytearray()
def take():
    s.settimeout(10)
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return
            got.extend(chunk)
            if len(got) >= 15 + len(pasted) + pasted.count(IAC):
                return
    except socket.timeout:
        pass
reader = threading.Thread(target=take)
reader.start()
s.sendall(pasted.replace(b"\xff", b"\xff\xff"))
reader.join()
# The terminal's five option requests come first; the echo follows with 0xFF doubled.
requests = bytes([IAC, 253, 3, IAC, 251, 3, IAC, 253, 0, IAC, 251, 0, IAC, 251, 1])
answer = bytes(got)
if not answer.startswith(requests):
    sys.exit("no option requests first: %r" % answer[:20])
answer = answer[len(requests):].replace(b"\xff\xff", b"\xff")
if answer != pasted:
    at = next((i for i in range(min(len(answer), len(pasted))) if answer[i] != pasted[i]), min(len(answer), len(pasted)))
    sys.exit("sent %d bytes, %d came back; they differ from byte %d: %r" % (len(pasted), len(answer), at, answer[at:at + 16]))
CLIENT
code=$?
kill $pid 2>/dev/null
wait $pid
if [ "$code" -ne 0 ]; then
  echo "port '$port': the client's answer:"; cat echo.client echo.log; fail=1
fi
exit $fail
