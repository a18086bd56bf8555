#!/bin/bash
# The board window's X server goes away under a running program (the session ends, the server is
# killed): the run ends at once with exit status 1 and says why, its output flushed; no abort and
# nothing run over a simulation still on the stack.
# Usage: display_lost_test.sh SIMULATOR PROGRAM_DIR X_WINDOW_TOOL
set -u
sim=$1
dir=$2
tool=$3
tmp=$(mktemp -d)
xvfb=""
run=""
trap '[ -n "$run" ] && kill -9 $run 2>/dev/null; [ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/../debugger/virtual_display.sh"
start_virtual_display
# Leaks are not looked for: the run ends without its destructors, as the display library ends it.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$sim" -a "$dir/panel.elf" \
  -C bp.vx_sysregs.mmbSiteDefault=0 -C bp.vis.window_title=display-lost >"$tmp/out" 2>&1 &
run=$!
window=""
while within_bound; do
  window=$("$tool" find display-lost 2>/dev/null) && break
  kill -0 $run 2>/dev/null || break
  sleep 0.2
done
[ -n "$window" ] || { echo "FAIL: no board window"; tail -20 "$tmp/out"; exit 1; }
kill $xvfb
wait $xvfb 2>/dev/null
xvfb=""
while within_bound; do
  kill -0 $run 2>/dev/null || break
  sleep 0.2
done
if kill -0 $run 2>/dev/null; then
  echo "FAIL: the run goes on without its display"; tail -20 "$tmp/out"; exit 1
fi
wait $run
status=$?
run=""
fail=0
[ "$status" = 1 ] || { echo "FAIL: exit status $status, not 1"; fail=1; }
grep -q "the display's server went away; the run ends" "$tmp/out" || { echo "FAIL: the run does not say why it ends"; fail=1; }
if grep -Eq 'terminate called|runtime error:|AddressSanitizer' "$tmp/out"; then
  echo "FAIL: the run did not end cleanly"; fail=1
fi
[ "$fail" = 0 ] || tail -20 "$tmp/out"
exit "$fail"
