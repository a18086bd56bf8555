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

# run NAME EXPECTED_OUTPUT SETTINGS...: one run without a display; fails the test unless it ends
# with status 0 and its output (UART0, else the log) holds the expected line.
run() {
  name=$1
  expected=$2
  shift 2
  env -u DISPLAY -u WAYLAND_DISPLAY LD_DEBUG=files LD_DEBUG_OUTPUT="$work/$name" "$sim" \
    -C bp.terminal_0.start_telnet=0 -C bp.ku101_uart0.out_file="$work/$name.uart" "$@" > "$work/$name.log" 2>&1
  code=$?
  cat "$work/$name".[0-9]* > "$work/$name.files" 2>/dev/null
  if [ "$code" -ne 0 ] || ! grep -qx "$expected" "$work/$name.uart" "$work/$name.log"; then
    echo "$name: exit code $code"; tail -5 "$work/$name.log"; fail=1
  fi
}
# loaded NAME LIBRARY: the run NAME loaded the library.
loaded() {
  grep -q "file=[^ ]*$2" "$work/$1.files"
}

run hello hello -a "$dir/hello.elf"
if ! loaded hello libunicorn; then
  echo "hello: the loader's record names no library the run used (is LD_DEBUG honoured?)"; fail=1
fi
if loaded hello libSDL2; then
  echo "hello: SDL2 was loaded by a run that plays no sound and has no display"; fail=1
fi

run tone "tone played" -a "$dir/tone.elf"
if ! loaded tone libSDL2; then
  echo "tone: SDL2 was not loaded by a run that plays a tone"; fail=1
fi
if grep -q "could not be opened" "$work/tone.log"; then
  echo "tone: the dummy audio driver did not open:"; tail -5 "$work/tone.log"; fail=1
fi

printf 'core 0\nprint "scripted"\nhalt\n' > "$work/script.txt"
run script scripted -C cluster0.script_file="$work/script.txt"
if ! loaded script libqelctmodel; then
  echo "script: the loader's record names no model library"; fail=1
fi
if loaded script libunicorn; then
  echo "script: the CPU emulator was loaded by cores that run a script"; fail=1
fi
exit $fail
