#!/bin/sh
# A program draws four colour bars into a frame buffer and shows them on an LCD controller (the
# board's LCD site set to it): windowless the run ends with "NAME shown" and exit code 0; on a
# virtual X display the screen, read from the server's own frame buffer file, holds HEIGHT rows
# of the four bars, WIDTH pixels together, in the program's colours.
# Usage: lcd_picture_test.sh SIMULATOR PROGRAM_DIR [NAME SITE WIDTH HEIGHT SCREEN]
# (defaults: lcd 0 320 240 1024x768, the colour LCD; hd 1 1920 1080 2048x1200 is the HD one).
. "$(dirname "$0")/../tools/script_bound.sh"
sim=$1
dir=$2
name=${3:-lcd}
site=${4:-0}
width=${5:-320}
height=${6:-240}
screen=${7:-1024x768}
tmp=$(mktemp -d)
xvfb=""
run=""
trap '[ -n "$run" ] && kill $run 2>/dev/null; [ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
fail=0

out=$("$sim" -a "$dir/$name.elf" -C bp.ku101_uart0.out_file=- -C bp.vx_sysregs.mmbSiteDefault=$site \
  -C bp.vis.disable_visualisation=1 2>&1)
code=$?
if ! printf '%s\n' "$out" | grep -qx "$name shown" || [ "$code" -ne 0 ]; then
  echo "FAIL: windowless run: exit code $code"; printf '%s\n' "$out" | tail -5; fail=1
fi

Xvfb -displayfd 3 -screen 0 ${screen}x24 -fbdir "$tmp" -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
while within_bound; do
  [ -s "$tmp/display" ] && break
  sleep 0.1
done
if [ ! -s "$tmp/display" ]; then
  echo "FAIL: the virtual display did not start"; cat "$tmp/xvfb.log"; exit 1
fi
export DISPLAY=":$(head -n 1 "$tmp/display")"
"$sim" -a "$dir/${name}_hold.elf" -C bp.ku101_uart0.out_file=- -C bp.vx_sysregs.mmbSiteDefault=$site >"$tmp/out" 2>&1 &
run=$!
# The program's output waits in a buffer while it holds the picture: the screen is looked at
# until the picture is there, for a while.
found=0
while within_bound; do
  kill -0 $run 2>/dev/null || break
  if python3 - "$tmp/Xvfb_screen0" "$width" "$height" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
want_w, want_h = int(sys.argv[2]), int(sys.argv[3])
# A window dump: big-endian header, the window name, the colour map, then the pixels.
header_size, version, fmt, depth, width, height = struct.unpack(">6I", data[:24])
bpl = struct.unpack(">I", data[48:52])[0]
bpp = struct.unpack(">I", data[44:48])[0]
ncolors = struct.unpack(">I", data[76:80])[0]
byte_order = struct.unpack(">I", data[28:32])[0]
start = header_size + 12 * ncolors
assert bpp == 32, bpp
colours = [0xFF0000, 0x00FF00, 0x0000FF, 0x80C040]
order = "<I" if byte_order == 0 else ">I"
bars = b"".join(struct.pack(order, c) * (want_w // 4) for c in colours)
rows = 0
for y in range(height):
    row = bytearray(data[start + y * bpl:start + y * bpl + 4 * width])
    # The unused byte of each pixel is not compared.
    unused = slice(3, None, 4) if byte_order == 0 else slice(0, None, 4)
    row[unused] = bytes(len(row[unused]))
    if bars in row:
        rows += 1
sys.exit(0 if rows == want_h else 1)
PY
  then found=1; break; fi
  sleep 0.2
done
if [ $found -ne 1 ]; then
  echo "FAIL: the screen does not show the four bars on 240 rows"; tail -5 "$tmp/out"; fail=1
fi
exit $fail
