#!/bin/sh
# A program plays six sine tones through the audio codec interface, one per sample word layout;
# SDL's disk audio driver writes what the host would hear to a file. Leaving out silence, the
# file holds exactly the program's samples as the interface turns them into 16 bits, in order,
# and sox finds each tone's frequency in both channels.
# Usage: tones_test.sh SIMULATOR PROGRAM_DIR
sim=$1
dir=$2
command -v sox >/dev/null 2>&1 || { echo "sox is not installed: skipped"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
out=$(SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$tmp/out.raw" "$sim" -a "$dir/tones.elf" \
  -C bp.ku101_uart0.out_file=- -C bp.vis.disable_visualisation=1 2>&1)
code=$?
if ! printf '%s\n' "$out" | grep -qx "tones played" || [ "$code" -ne 0 ]; then
  echo "FAIL: exit code $code"; printf '%s\n' "$out" | tail -5; exit 1
fi
python3 - "$tmp" <<'PY'
import re, struct, subprocess, sys
tmp = sys.argv[1]
data = open(tmp + "/out.raw", "rb").read()
if len(data) % 4:
    sys.exit("FAIL: %d bytes, not whole frames" % len(data))
# (frequency, quantised to 12 bits) per tone, with the recurrence's step as the program has it.
tones = [(1000, 8573, False), (800, 6860, False), (600, 5146, False), (1200, 10284, True),
         (500, 4289, False), (1500, 12847, True)]
FRAMES = 12000
want = []
for _, step, twelve in tones:
    x, y = 30000, 0
    for _ in range(FRAMES):
        l, r = ((x >> 4) << 4, (y >> 4) << 4) if twelve else (x, y)
        want.append(struct.pack("<hh", l, r))
        x -= (y * step) >> 16
        y += (x * step) >> 16
zero = b"\0\0\0\0"
heard = [data[i:i + 4] for i in range(0, len(data), 4)]
heard = [f for f in heard if f != zero]
if heard != want:
    diff = next((i for i in range(min(len(heard), len(want))) if heard[i] != want[i]), None)
    sys.exit("FAIL: %d sounding frames heard, %d played; first difference at %s" % (len(heard), len(want), diff))
bad = []
for k, (freq, _, _) in enumerate(tones):
    name = "%s/tone%d.raw" % (tmp, k)
    open(name, "wb").write(b"".join(heard[k * FRAMES:(k + 1) * FRAMES]))
    for channel in ("1", "2"):
        stat = subprocess.run(["sox", "-t", "raw", "-r", "48000", "-e", "signed", "-b", "16", "-c", "2", name,
                               "-n", "remix", channel, "stat"], capture_output=True, text=True).stderr
        m = re.search(r"Rough\s+frequency:\s+(\d+)", stat)
        if not m or abs(int(m.group(1)) - freq) > freq * 0.02:
            bad.append("tone %d channel %s: %s Hz, %d wanted" % (k, channel, m.group(1) if m else "?", freq))
if bad:
    sys.exit("FAIL: " + "; ".join(bad))
print("six tones heard at their frequencies")
PY
