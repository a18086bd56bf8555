#!/bin/sh
# Signals that end the simulator's run: one interrupt, termination or hang-up signal ends the run
# through its normal end (the end's messages printed, exit code 128 plus the signal's number), and
# so does the same signal sent twice by one program in a burst, as timeout(1) sends it (to the
# program, then to its own process group).
# Usage: simulator_signals_test.sh SIMULATOR
. "$(dirname "$0")/../tools/script_bound.sh"
sim=$1
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY

# A core that polls a word it cleared, for a bit that never comes, keeps simulated time going until
# the signal comes: with nothing to run, the platform would reach the kernel's end of time by
# itself, and the run end, within seconds.
printf 'core 0\nwrite32 0x0 0x0\npoll32 0x0 0x1 0x1 timeout 0xffffffffffffffff\n' > "$work/spin.txt"

# start_polling OUTPUT [ARGUMENT...]: the platform, its core polling, in the background, its pid in
# $pid, its output to OUTPUT. The terminals start from a port of their own (other tests take ports
# from 5000 up).
start_polling() {
  out=$1
  shift
  "$sim" -C bp.terminal_0.start_port=5790 -C bp.terminal_1.start_port=5790 -C bp.terminal_2.start_port=5790 \
    -C bp.terminal_3.start_port=5790 -C bp.vis.disable_visualisation=1 -C cluster0.script_file="$work/spin.txt" \
    "$@" > "$out" 2>&1 &
  pid=$!
}

# await_run LOG: until LOG shows the simulation running, or the simulator has ended.
await_run() {
  until grep -q 'ALL RIGHTS RESERVED' "$1" || ! kill -0 $pid 2>/dev/null || ! within_bound; do
    sleep 0.1
  done
}

# run NAME SIGNAL CODE COUNT: the polling platform, SIGNAL sent COUNT times back to back by this
# shell once the simulation runs; the run must end normally with CODE.
run() {
  name=$1 signal=$2 code=$3 count=$4
  start_polling "$work/$name.log"
  await_run "$work/$name.log"
  case $count in
    1) kill -"$signal" $pid ;;
    2) kill -"$signal" $pid; kill -"$signal" $pid ;;
  esac
  wait $pid
  got=$?
  if [ "$got" -ne "$code" ] || ! grep -q 'ending the simulation (a second signal ends it at once)' "$work/$name.log" ||
     ! grep -q 'Simulation stopped by user' "$work/$name.log"; then
    echo "FAIL: $name: exit code $got (expected $code, through the run's normal end):"; cat "$work/$name.log"
    fail=1
  fi
}

run int INT 130 1
run int_burst INT 130 2
run term_burst TERM 143 2
run hup_burst HUP 129 2

# A signal's end that saves the flash image: a save that works keeps 128 plus the signal's number;
# one that fails (a full disk) is an error, exit code 1, so the two ends can be told apart.
for case in "saved $work/flash.gz 130" "full /dev/full 1"; do
  set -- $case
  start_polling "$work/save_$1.log" -C bp.flashloader0.fnameWrite="$2"
  await_run "$work/save_$1.log"
  kill -INT $pid
  wait $pid
  got=$?
  if [ "$got" -ne "$3" ]; then
    echo "FAIL: flash save $1 at a signal's end: exit code $got (expected $3):"; cat "$work/save_$1.log"
    fail=1
  fi
done
if ! gzip -t "$work/flash.gz" || ! grep -q "Error while writing file '/dev/full'" "$work/save_full.log"; then
  echo "FAIL: the saved image or the failed save's report:"; cat "$work/save_saved.log" "$work/save_full.log"
  fail=1
fi

# The reader of the simulator's output goes away (a debugger that started it and ended): the
# simulator's writes then fail, and the signal still ends the run through its normal end, which
# only the report log can show.
mkfifo "$work/out"
start_polling "$work/out" --log "$work/gone_reports.log"
cat "$work/out" > "$work/gone.log" &
reader=$!
await_run "$work/gone.log"
kill $reader
wait $reader 2>/dev/null
kill -TERM $pid
# The run's end writes its last report after the signal: until it is in the log, or the simulator
# has ended without it.
until grep -q 'Simulation stopped by user' "$work/gone_reports.log" 2>/dev/null || ! kill -0 $pid 2>/dev/null ||
  ! within_bound; do
  sleep 0.1
done
wait $pid
got=$?
if [ "$got" -ne 143 ] || ! grep -q 'Simulation stopped by user' "$work/gone_reports.log"; then
  echo "FAIL: output reader gone: exit code $got (expected 143, through the run's normal end):"
  cat "$work/gone.log" "$work/gone_reports.log"
  fail=1
fi

exit $fail
