#!/bin/sh
# A run loads the libraries it uses and no others: a program that never plays sound, without a
# display, loads no SDL2 (the audio output chooses its device when the program first plays); one
# that plays a tone loads it and is heard; cores that run a script load no CPU emulator. The
# loader's own record of the files it opens (LD_DEBUG=files) tells which were loaded.
# Usage: run_libraries_test.sh SIMULATOR PROGRAM_DIR
sim=$1
dir=$2
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1 SDL_AUDIODRIVER=dummy
loaded() {
  # $1: the run's loader log; $2: a library name
  grep -q "file=[^ ]*$2" "$1"
}
env -u DISPLAY -u WAYLAND_DISPLAY LD_DEBUG=files LD_DEBUG_OUTPUT="$work/hello" "$sim" -a "$dir/hello.elf" \
  -C bp.terminal_0.start_telnet=0 -C bp.ku101_uart0.out_file="$work/hello.uart" > "$work/hello.log" 2>&1
code=$?
cat "$work"/hello.* > "$work/hello.files" 2>/dev/null
if [ "$code" -ne 0 ] || ! grep -qx hello "$work/hello.uart"; then
  echo "hello: exit code $code"; tail -5 "$work/hello.log"; fail=1
fi
if ! loaded "$work/hello.files" libunicorn; then
  echo "hello: the loader's record names no library the run used (is LD_DEBUG honoured?)"; fail=1
fi
if loaded "$work/hello.files" libSDL2; then
  echo "hello: SDL2 was loaded by a run that plays no sound and has no display"; fail=1
fi
env -u DISPLAY -u WAYLAND_DISPLAY LD_DEBUG=files LD_DEBUG_OUTPUT="$work/tone" "$sim" -a "$dir/tone.elf" \
  -C bp.terminal_0.start_telnet=0 -C bp.ku101_uart0.out_file="$work/tone.uart" > "$work/tone.log" 2>&1
code=$?
cat "$work"/tone.[0-9]* > "$work/tone.files" 2>/dev/null
if [ "$code" -ne 0 ] || ! grep -qx "tone played" "$work/tone.uart"; then
  echo "tone: exit code $code"; tail -5 "$work/tone.log"; fail=1
fi
if ! loaded "$work/tone.files" libSDL2; then
  echo "tone: SDL2 was not loaded by a run that plays a tone"; fail=1
fi
if grep -q "could not be opened" "$work/tone.log"; then
  echo "tone: the dummy audio driver did not open:"; tail -5 "$work/tone.log"; fail=1
fi
cat > "$work/script.txt" <<'SCRIPT'
core 0
print "scripted"
halt
SCRIPT
env -u DISPLAY -u WAYLAND_DISPLAY LD_DEBUG=files LD_DEBUG_OUTPUT="$work/script" "$sim" \
  -C cluster0.script_file="$work/script.txt" -C bp.terminal_0.start_telnet=0 > "$work/script.log" 2>&1
code=$?
cat "$work"/script.[0-9]* > "$work/script.files" 2>/dev/null
if [ "$code" -ne 0 ] || ! grep -q scripted "$work/script.log"; then
  echo "script: exit code $code"; tail -5 "$work/script.log"; fail=1
fi
if ! loaded "$work/script.files" libqelctmodel; then
  echo "script: the loader's record names no model library"; fail=1
fi
if loaded "$work/script.files" libunicorn; then
  echo "script: the CPU emulator was loaded by cores that run a script"; fail=1
fi
exit $fail
