#!/bin/sh
# A program draws four colour bars into a frame buffer and shows them on the colour LCD
# controller (the board's LCD site set to it): windowless the run ends with "lcd shown" and exit
# code 0; on a virtual X display the screen, read from the server's own frame buffer file,
# holds 240 rows of the four 80-pixel bars in the program's colours.
# Usage: lcd_picture_test.sh SIMULATOR PROGRAM_DIR
sim=$1
dir=$2
tmp=$(mktemp -d)
xvfb=""
run=""
trap '[ -n "$run" ] && kill $run 2>/dev/null; [ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
fail=0

out=$(timeout 120 "$sim" -a "$dir/lcd.elf" -C bp.ku101_uart0.out_file=- -C bp.vx_sysregs.mmbSiteDefault=0 \
  -C bp.vis.disable_visualisation=1 2>&1)
code=$?
if ! printf '%s\n' "$out" | grep -qx "lcd shown" || [ "$code" -ne 0 ]; then
  echo "FAIL: windowless run: exit code $code"; printf '%s\n' "$out" | tail -5; fail=1
fi

Xvfb -displayfd 3 -screen 0 1024x768x24 -fbdir "$tmp" -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
for i in $(seq 1 100); do
  [ -s "$tmp/display" ] && break
  sleep 0.1
done
if [ ! -s "$tmp/display" ]; then
  echo "FAIL: the virtual display did not start"; cat "$tmp/xvfb.log"; exit 1
fi
export DISPLAY=":$(head -n 1 "$tmp/display")"
"$sim" -a "$dir/lcd_hold.elf" -C bp.ku101_uart0.out_file=- -C bp.vx_sysregs.mmbSiteDefault=0 >"$tmp/out" 2>&1 &
run=$!
# The program's output waits in a buffer while it holds the picture: the screen is looked at
# until the picture is there, for a while.
found=0
for i in $(seq 1 300); do
  if python3 - "$tmp/Xvfb_screen0" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
# A window dump: big-endian header, the window name, the colour map, then the pixels.
header_size, version, fmt, depth, width, height = struct.unpack(">6I", data[:24])
bpl = struct.unpack(">I", data[48:52])[0]
bpp = struct.unpack(">I", data[44:48])[0]
ncolors = struct.unpack(">I", data[76:80])[0]
byte_order = struct.unpack(">I", data[28:32])[0]
start = header_size + 12 * ncolors
assert bpp == 32, bpp
want = [(0xFF, 0, 0), (0, 0xFF, 0), (0, 0, 0xFF), (0x80, 0xC0, 0x40)]
rows = 0
for y in range(height):
    row = data[start + y * bpl:start + y * bpl + 4 * width]
    px = [struct.unpack("<I" if byte_order == 0 else ">I", row[4 * x:4 * x + 4])[0] & 0xFFFFFF for x in range(width)]
    rgb = [(p >> 16, p >> 8 & 0xFF, p & 0xFF) for p in px]
    seq = [((r << 16) | (g << 8) | b) for r, g, b in want]
    for x in range(width - 320 + 1):
        if px[x] == seq[0] and all(px[x + 80 * k + i] == seq[k] for k in range(4) for i in (0, 79)) and \
           all(px[x + i] == seq[i // 80] for i in range(320)):
            rows += 1
            break
sys.exit(0 if rows == 240 else 1)
PY
  then found=1; break; fi
  sleep 0.2
done
if [ $found -ne 1 ]; then
  echo "FAIL: the screen does not show the four bars on 240 rows"; tail -5 "$tmp/out"; fail=1
fi
exit $fail
