#!/bin/sh
# UART0's receive interrupt on the whole platform with the UART as reset leaves it (untimed, no
# divisors): uart_rx_irq waits in wfi and reads a line only in its interrupt handler, so each
# character must come in and raise the interrupt without the program polling for it:
# - from the UART's input file, held back until the program has sent "ready";
# - typed into the UART's telnet terminal once the program is ready.
# Usage: uart_rx_irq_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"

printf '## WaitForPrompt ready\ntyped\n' > in.txt
timeout "$(bound_left)" "$sim" -a "$dir/uart_rx_irq.elf" -C bp.ku101_uart0.in_file=in.txt -C bp.ku101_uart0.out_file=file.uart \
  -C bp.terminal_0.start_telnet=0 > file.log 2>&1
code=$?
printf 'ready\nreceived typed after interrupts\n' > file.expected
if [ "$code" -ne 0 ] || ! cmp -s file.uart file.expected; then
  echo "input file: exit code $code (124: no receive interrupt), the UART's output:"; cat file.uart file.log; fail=1
fi

timeout "$(bound_left)" "$sim" -a "$dir/uart_rx_irq.elf" -C bp.ku101_uart0.out_file=telnet.uart -C bp.terminal_0.start_telnet=0 \
  > telnet.log 2>&1 &
pid=$!
port=
while [ -z "$port" ] && kill -0 $pid 2>/dev/null && within_bound; do
  port=$(sed -n 's/^terminal_0: Listening for serial connection on port \([0-9]*\)$/\1/p' telnet.log)
  [ -n "$port" ] || sleep 0.1
done
# The client types its line once "ready" has come, then reads until the run closes the connection.
timeout "$(bound_left)" python3 - "$port" > telnet.client 2>&1 <<'CLIENT'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
seen = b""
while b"ready" not in seen:
    chunk = s.recv(4096)
    if not chunk:
        sys.exit("closed before ready")
    seen += chunk
s.sendall(b"hello\n")
while s.recv(4096):
    pass
CLIENT
wait $pid
code=$?
printf 'ready\nreceived hello after interrupts\n' > telnet.expected
if [ "$code" -ne 0 ] || ! cmp -s telnet.uart telnet.expected; then
  echo "telnet: exit code $code (124: no receive interrupt), port '$port', the UART's output:"
  cat telnet.uart telnet.client telnet.log; fail=1
fi
exit $fail
