#!/bin/sh
# A program plays a 1 kHz tone through the audio codec interface; SDL's disk audio driver writes
# what the host would hear to a file. Leaving out silence (before the start and wherever the
# simulation fell behind real time), the file holds exactly the program's samples, computed here
# the same way, in order.
# With the codec disabled, the program's wait for its FIFO to drain still ends.
# Usage: tone_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
sim=$1
dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
out=$(SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$tmp/out.raw" "$sim" -a "$dir/tone.elf" \
  -C bp.ku101_uart0.out_file=- -C bp.vis.disable_visualisation=1 2>&1)
code=$?
if ! printf '%s\n' "$out" | grep -qx "tone played" || [ "$code" -ne 0 ]; then
  echo "FAIL: exit code $code"; printf '%s\n' "$out" | tail -5; exit 1
fi
python3 - "$tmp/out.raw" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
if len(data) % 4:
    sys.exit("FAIL: %d bytes, not whole frames" % len(data))
def tone(i):
    p = i % 48
    return (p if p < 24 else 48 - p) * 2700 - 32400
want = [struct.pack("<hh", tone(i), -tone(i)) for i in range(24000)]
frames = [data[i:i + 4] for i in range(0, len(data), 4)]
# The host plays silence wherever the simulation fell behind real time (and before it starts):
# silent frames are left out on both sides, every other frame must be there, once, in order.
zero = b"\0\0\0\0"
heard = [f for f in frames if f != zero]
played = [f for f in want if f != zero]
if heard != played:
    diff = next((i for i in range(min(len(heard), len(played))) if heard[i] != played[i]), None)
    sys.exit("FAIL: %d sounding frames heard, %d played; first difference at %s" % (len(heard), len(played), diff))
start = next(i for i, f in enumerate(frames) if f != zero)
print("tone heard after %d silent frames" % start)
PY
[ $? -eq 0 ] || exit 1
# With the codec's host side disabled nothing is pending: the program's wait for the FIFO to
# drain ends, and so does the run.
out=$(SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$tmp/off.raw" timeout "$(bound_left)" "$sim" -a "$dir/tone.elf" \
  -C bp.ku101_uart0.out_file=- -C bp.vis.disable_visualisation=1 -C bp.ka301_aaci.enabled=0 2>&1)
code=$?
if ! printf '%s\n' "$out" | grep -qx "tone played" || [ "$code" -ne 0 ]; then
  echo "FAIL: disabled codec: exit code $code"; printf '%s\n' "$out" | tail -5; exit 1
fi
