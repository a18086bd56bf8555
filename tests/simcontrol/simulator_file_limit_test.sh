#!/bin/sh
# A run whose log file outgrows the process's file size limit (ulimit -f): the write fails, and
# the simulator says so and ends with exit code 1, as for any log it cannot write, instead of
# being killed by the limit's signal.
# Usage: simulator_file_limit_test.sh SIMULATOR
sim=$1
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY
cd "$work" || exit 1

# 200 failed expects, each reported and logged: far more than the 8 KiB the limit allows.
{
  echo 'core 0'
  i=0
  while [ $i -lt 200 ]; do echo "expect32 0x$((i * 4)) 0x5"; i=$((i + 1)); done
  echo 'halt'
} > script.txt

# The output goes through a pipe, which the limit does not cover; only the log is a file.
( ulimit -f 8; "$sim" -C cluster0.script_file=script.txt -C cluster0.expect_failure_halts=0 \
    -C bp.terminal_0.start_port=5790 -C bp.terminal_1.start_port=5790 -C bp.terminal_2.start_port=5790 \
    -C bp.terminal_3.start_port=5790 -C bp.vis.disable_visualisation=1 --log run.log; echo $? > rc ) 2>&1 |
  cat > out
rc=$(cat rc)
if [ "$rc" != 1 ]; then
  echo "FAIL: exit code $rc (expected 1)"; tail -5 out; fail=1
fi
grep -q "cannot write the log file 'run.log'" out || { echo "FAIL: the failed log write was not reported"; tail -5 out; fail=1; }
[ -s run.log ] || { echo "FAIL: the log holds nothing"; fail=1; }
exit $fail
