#!/bin/sh
# Runs the simulator program around the test top component and checks how runs end.
# Usage: simulator_run_test.sh PROGRAM
. "$(dirname "$0")/expect.sh"
# refuse PATTERN ARGS...: PATTERN must not appear.
refuse() {
  pattern="$1"; shift
  out=$("$prog" "$@" 2>&1)
  if printf '%s\n' "$out" | grep -Eq -- "$pattern"; then
    echo "FAIL: $* printed $pattern:"; printf '%s\n' "$out"
    fail=1
  fi
}

# The control protocol in order, the run, the end.
order=$("$prog" 2>/dev/null | grep '^top:' | tr '\n' '|')
want='top: scheduler found|top: configure (0 parameters)|top: init|top: interconnect|top: reset 0|top: quantum 100000000 latency 1000000|top: ran to 100|top: terminate|top: destroyed|'
[ "$order" = "$want" ] || { echo "FAIL: order $order"; fail=1; }

expect 0 'top: ran to 5000$' -C run_ticks=5000 -Q 100
# Ticks of -Q and -M are 10 ns each; the kernel counts picoseconds.
expect 0 'top: quantum 50000000 latency 70000$' -Q 5000 -M=7
expect 0 'top: quantum 50000000 latency 1000000$' --quantum=5000
expect 0 'top: quantum 0 latency 1000000$' -Q=
printf '# run longer\nrun_ticks = 777\n' > "$tmp/run.conf"
expect 0 'top: ran to 777$' -f "$tmp/run.conf"
expect 0 'top: ran to 100$' -C sub.level=7
expect 1 "value 9 of parameter 'sub.level' is out of range \[0, 7\]" -C sub.level=9
expect 1 "parameter 'halt' needs true or false, got 'maybe'" -C halt=maybe
expect 0 'sub.level +int +default 3 \[0, 7\]' --list-params

# Exit codes: errors give 1, the highest model code wins unless disabled, low byte 0 is not success.
expect 3 'an error of the model' -C errors=1 -C exit_code=3
expect 1 'an error of the model' -C errors=1 -C exit_code=3 --disable-model-exitcode
expect 1 'ran to' -C errors=1 -C exit_code=-2
expect 1 'ran to' -C exit_code=256
KY_HOB_VERBOSITY_LEVEL=500 expect 44 'exitcode found 300 \(truncated to one byte 44\)' -C exit_code=300
expect 1 'broken link' -C 'message=broken link'

# With SystemC's own actions an error throws out of sc_start and the run still ends cleanly.
KY_HOB_DISABLE_NON_DEFAULT_SYSC_ACTIONS=1 expect 1 'ERROR: uncaught exception occurred. Exception message follows:' -C errors=1
KY_HOB_DISABLE_NON_DEFAULT_SYSC_ACTIONS=1 expect 1 'top: destroyed' -C errors=1

# Other ways to end: a halt request, a callback posted by a host thread after 200 ms.
expect 0 'top: terminate' -C halt=1
expect 0 'top: callback from the host thread at 100' -C host_post=1

# Reports: the asynchronous report thread shows every error; deprecation hint at exit.
KY_HOB_ENABLE_ASYNC_REPORT=1 expect 1 'Error: test_top: an error of the model' -C errors=2
expect 0 'You can turn off warnings about' -C deprecation=1
expect 0 'old_style: mn::Timer::setFrequency\(\) is not supported' -C deprecation=1
KY_HOB_DEPRECATION_WARNINGS=0 refuse 'setFrequency|You can turn off' -C deprecation=1

# --version neither builds nor runs the top.
expect 0 '^Dorn_Kestr_Plxv8R ' --version
refuse '^top:' --version

# --log takes the reports into the file.
expect 1 'ran to' --log "$tmp/run.log" -C errors=1
grep -q 'an error of the model' "$tmp/run.log" || { echo "FAIL: report not in the log"; fail=1; }
# Each report is in the log as it happens, in order, with its time.
expect 1 'ran to' --log "$tmp/three.log" -C errors=3
[ "$(grep -c 'an error of the model' "$tmp/three.log")" = 3 ] || { echo "FAIL: not three reports in the log"; fail=1; }
# A log that cannot be written ends the process at its first failed write, with the reason, and
# exit 1: the run itself stops there when it writes its reports, and goes no further than the
# report thread when that one writes them.
if [ -w /dev/full ]; then
  for async in '' 1; do
    if [ -n "$async" ]; then
      out=$(KY_HOB_ENABLE_ASYNC_REPORT=1 "$prog" --log /dev/full -C errors=2 2>&1)
    else
      out=$("$prog" --log /dev/full -C errors=2 2>&1)
    fi
    rc=$?
    if [ "$rc" != 1 ] || ! printf '%s\n' "$out" | grep -q "cannot write the log file '/dev/full': No space left on device" ||
       { [ -z "$async" ] && printf '%s\n' "$out" | grep -q 'top: terminate'; }; then
      echo "FAIL: --log /dev/full (async '$async') -> exit $rc, output:"; printf '%s\n' "$out"
      fail=1
    fi
  done
else
  echo "/dev/full is not writable here: the lost-log case is not run"
fi

exit $fail
