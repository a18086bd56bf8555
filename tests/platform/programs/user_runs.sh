#!/bin/sh
# The simulator as a user runs it, programs built by the README's line, no display:
# - more output than a terminal queues, with no client that could start: the program runs on,
#   and an interrupt then ends the run through its normal end, the UART's file complete;
# - a shutdown tag ends the run at the character that completes it, even in long slices;
# - semihosting prints (picolibc sends stdout and stderr through SYS_WRITEC);
# - mret returns to machine mode whatever was written to mstatus.MPP;
# - a program that enabled UART0, or printed, then waits in wfi for an interrupt nothing will
#   raise ends by itself with exit code 0;
# - -a IMAGE alone: where UART0's output went (a terminal no client has opened) and how to print
#   it is said once on standard error; nothing is said when it goes to a file as well;
# - baud_rate=0, a baud rate above what the clock gives with timed FIFOs (which would never send)
#   and a missing load file end the run with exit code 1, and no message shows a position in our
#   sources;
# - a damaged gzip image for the ELF loader ends the run with zlib's reason, as gzip -t gives it;
# - an ELF image of another machine, a 32-bit one, an object file or a core dump, given to the
#   cores, ends the run naming why;
# - the terminals listen on ports in their order;
# - what a client types into UART0's terminal reaches the program, which never set a divisor.
# Usage: user_runs.sh SIMULATOR PROGRAM_DIR RISCV_GCC
. "$(dirname "$0")/../../tools/script_bound.sh"
sim=$1
dir=$2
gcc=$3
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY

# The terminals start from a port of their own: other tests on this host take and free ports from
# 5000 up, and a port freed between two terminals' binds would go to the later one.
"$sim" -a "$dir/bigprint.elf" -C bp.ku101_uart0.out_file="$work/big.uart" \
  -C bp.terminal_0.start_port=5730 -C bp.terminal_1.start_port=5730 -C bp.terminal_2.start_port=5730 \
  -C bp.terminal_3.start_port=5730 > "$work/big.log" 2>&1 &
pid=$!
until grep -q '^printed$' "$work/big.log" || ! kill -0 $pid 2>/dev/null || ! within_bound; do
  sleep 0.1
done
kill -INT $pid
wait $pid
code=$?
size=$(wc -c < "$work/big.uart")
if [ "$code" -ne 130 ] || [ "$size" -ne 20400 ] || ! grep -q '^printed$' "$work/big.log"; then
  echo "bigprint: exit code $code (expected 130), $size characters in the UART's file (expected 20400):"
  cat "$work/big.log"; fail=1
fi
# The terminals took their ports in their order.
ports=$(sed -n 's/^terminal_\([0-3]\): Listening for serial connection on port \([0-9]*\)$/\1 \2/p' "$work/big.log")
if [ "$(printf '%s\n' "$ports" | sort -n -k2 | cut -d' ' -f1 | tr -d '\n')" != 0123 ]; then
  echo "terminal ports not in terminal order:"; printf '%s\n' "$ports"; fail=1
fi

"$sim" -a "$dir/echo.elf" -C bp.ku101_uart0.out_file="$work/echo.uart" -C bp.terminal_0.start_telnet=0 \
  > "$work/echo.log" 2>&1 &
pid=$!
port=
while [ -z "$port" ] && kill -0 $pid 2>/dev/null && within_bound; do
  port=$(sed -n 's/^terminal_0: Listening for serial connection on port \([0-9]*\)$/\1/p' "$work/echo.log")
  [ -n "$port" ] || sleep 0.1
done
printf 'hiq' | socat - "TCP:127.0.0.1:$port" > "$work/echo.client"
wait $pid
code=$?
printf 'ready\ngot h\ngot i\nbye\n' > "$work/echo.expected"
if [ "$code" -ne 0 ] || ! cmp -s "$work/echo.uart" "$work/echo.expected"; then
  echo "echo: exit code $code, port '$port', the UART's file:"; cat "$work/echo.uart" "$work/echo.log"; fail=1
fi

# Long slices: the run still ends at the character that completes the tag.
"$sim" -a "$dir/lines.elf" -C bp.ku101_uart0.out_file="$work/lines.uart" -C 'bp.ku101_uart0.shutdown_tag=line 5' \
  -C cluster0.slice_instructions=1000000 -C bp.terminal_0.start_telnet=0 > "$work/lines.log" 2>&1
code=$?
printf 'line 0\nline 1\nline 2\nline 3\nline 4\nline 5' > "$work/lines.expected"
if [ "$code" -ne 0 ] || ! cmp -s "$work/lines.uart" "$work/lines.expected"; then
  echo "lines: exit code $code, the UART's file after the tag 'line 5':"; cat "$work/lines.uart"; echo; fail=1
fi

"$sim" -a "$dir/semihost.elf" > "$work/semihost.out" 2>&1
code=$?
if [ "$code" -ne 0 ] || ! grep -qx 'hello through semihosting' "$work/semihost.out" ||
   ! grep -qx 'and its standard error' "$work/semihost.out"; then
  echo "semihost: exit code $code, output:"; cat "$work/semihost.out"; fail=1
fi

# The bound only keeps a run that would wait for ever from hanging the test.
for name in wfi_after_uart wfi_after_print; do
  timeout "$(bound_left)" "$sim" -a "$dir/$name.elf" -C bp.ku101_uart0.out_file="$work/$name.uart" \
    -C bp.terminal_0.start_telnet=0 > "$work/$name.log" 2>&1
  code=$?
  if [ "$code" -ne 0 ] || { [ $name = wfi_after_print ] && ! grep -qx waiting "$work/$name.uart"; }; then
    echo "$name: exit code $code (124: still waiting), expected 0:"; cat "$work/$name.log"; fail=1
  fi
done

"$sim" -a "$dir/hello.elf" > "$work/unseen.out" 2> "$work/unseen.err"
code=$?
port=$(sed -n 's/^terminal_0: Listening for serial connection on port \([0-9]*\)$/\1/p' "$work/unseen.out")
if [ "$code" -ne 0 ] || [ -z "$port" ] ||
   [ "$(grep -c "^terminal_0: .*port $port.*-C bp\.ku101_uart0\.out_file=- prints it here" "$work/unseen.err")" -ne 1 ]; then
  echo "unseen output: exit code $code, port '$port', no single note on standard error:"; cat "$work/unseen.err"; fail=1
fi
"$sim" -a "$dir/hello.elf" -C bp.ku101_uart0.out_file="$work/seen.uart" > "$work/seen.out" 2> "$work/seen.err"
if grep -q "out_file=-" "$work/seen.err" || ! grep -qx hello "$work/seen.uart"; then
  echo "output to a file: a note that it went nowhere, or no 'hello' in the file:"; cat "$work/seen.err"; fail=1
fi

# mstatus.MPP holds machine mode whatever is written, so mret stays there.
"$sim" -a "$dir/mret_machine.elf" -C bp.ku101_uart0.out_file=- > "$work/mret.log" 2>&1
code=$?
if [ "$code" -ne 0 ] || [ "$(grep -c 'reads 3 after-mret mie 1 mpie 1 mpp 3 ecall cause 11 at 1$' "$work/mret.log")" -ne 4 ] ||
   ! grep -qx "still here" "$work/mret.log"; then
  echo "mret_machine: exit code $code, output:"; cat "$work/mret.log"; fail=1
fi

for case in "baud -C bp.ku101_uart0.baud_rate=0 -C bp.ku101_uart0.uart_enable=1 -a $dir/hello.elf" \
            "fastbaud -C bp.ku101_uart0.baud_rate=1000000 -C bp.ku101_uart0.uart_enable=1 \
             -C bp.ku101_uart0.untimed_fifos=0 -a $dir/hello.elf" \
            "loadfile -C elfloader.elf=$dir/hello.elf:$work/missing.map"; do
  set -- $case
  name=$1
  shift
  "$sim" -C bp.terminal_0.start_telnet=0 "$@" > "$work/$name.log" 2>&1
  code=$?
  if [ "$code" -ne 1 ] || ! grep -q '^Error: ' "$work/$name.log" || grep -q 'In file' "$work/$name.log"; then
    echo "$name: exit code $code (expected 1, with the error and no source position):"; cat "$work/$name.log"
    fail=1
  fi
done
# Images the cores cannot run: hello.elf with the x86-64 machine number, and a 32-bit RISC-V one.
cp "$dir/hello.elf" "$work/x86.elf"
printf '\076\000' | dd of="$work/x86.elf" bs=1 seek=18 conv=notrunc 2>/dev/null
printf '.globl _start\n_start: j _start\n' > "$work/rv32.S"
"$gcc" -nostdlib -nostartfiles -march=rv32imac -mabi=ilp32 -Wl,-Ttext=0 -o "$work/rv32.elf" "$work/rv32.S" || fail=1
# An object file to be linked, and hello.elf marked as a core dump: no program to start.
"$gcc" -c -march=rv64imac -mabi=lp64 -o "$work/object.elf" "$work/rv32.S" || fail=1
cp "$dir/hello.elf" "$work/core.elf"
printf '\004\000' | dd of="$work/core.elf" bs=1 seek=16 conv=notrunc 2>/dev/null
for case in "x86:an ELF image for machine 62, not RISC-V (243)" "rv32:a 32-bit ELF image" \
            "object:an ELF relocatable object, not an executable program" \
            "core:an ELF core file, not an executable program"; do
  name=${case%%:*}
  reason=${case#*:}
  "$sim" -C bp.terminal_0.start_telnet=0 -a "$work/$name.elf" > "$work/$name.log" 2>&1
  code=$?
  if [ "$code" -ne 1 ] || ! grep -qF "cannot load '$work/$name.elf': $reason" "$work/$name.log"; then
    echo "$name.elf: exit code $code (expected 1, with the refusal named):"; cat "$work/$name.log"; fail=1
  fi
done
# Damaged gzip images: a trailer whose CRC does not match, a missing trailer, a cut stream.
gzip -n -c "$dir/hello.elf" > "$work/good.gz"
size=$(wc -c < "$work/good.gz")
cp "$work/good.gz" "$work/badcrc.gz"
byte=$(od -An -tu1 -j $((size - 8)) -N1 "$work/good.gz" | tr -d ' ')
printf "$(printf '\\%03o' $((byte ^ 255)))" | dd of="$work/badcrc.gz" bs=1 seek=$((size - 8)) conv=notrunc 2>/dev/null
head -c $((size - 8)) "$work/good.gz" > "$work/notrailer.gz"
head -c $((size / 2)) "$work/good.gz" > "$work/cut.gz"
for case in "badcrc:the gzip file is damaged: its inflated data fail the CRC-32 check in its trailer (byte " \
            "notrailer:the gzip file is cut short: it ends at byte $((size - 8)) of $((size - 8)) inside its compressed data" \
            "cut:the gzip file is cut short: it ends at byte $((size / 2)) of $((size / 2)) inside its compressed data"; do
  name=${case%%:*}
  reason=${case#*:}
  gzip -t "$work/$name.gz" 2>/dev/null && { echo "$name: the image is not damaged"; fail=1; }
  "$sim" -C bp.terminal_0.start_telnet=0 -C elfloader.elf="$work/$name.gz" > "$work/$name.log" 2>&1
  code=$?
  if [ "$code" -ne 1 ] || ! grep -qF "$work/$name.gz: $reason" "$work/$name.log" ||
     grep -q 'file format not recognized' "$work/$name.log"; then
    echo "$name.gz: exit code $code (expected 1, with the gzip damage named):"; cat "$work/$name.log"
    fail=1
  fi
done
exit $fail
