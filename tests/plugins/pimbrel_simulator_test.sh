#!/bin/bash
# Trace plug-ins through the simulator program, as a user loads them: by --plugin and by
# KY_TRACE_PLUGINS, parameters as -C TRACE.<name>.<parameter>, the listing, the published
# defaults, the end of the run on the first message, and libraries the loader must refuse.
# Usage: pimbrel_simulator_test.sh PROGRAM LIBPIMBREL FAKE_LIBRARY_FOLDER
prog="$1" pimbrel="$2" fakes="$3"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
unset KY_TRACE_PLUGINS
fail=0

# run NAME EXIT ARGS...: output (stdout and stderr) in NAME.out
run() {
  name="$1" want="$2"; shift 2
  "$prog" "$@" >"$name.out" 2>&1
  rc=$?
  [ "$rc" = "$want" ] || { echo "FAIL: $name: exit $rc (want $want)"; cat "$name.out"; fail=1; }
}
has() { grep -Fq -- "$2" "$1" || { echo "FAIL: $1 lacks '$2'"; cat "$1"; fail=1; }; }
lacks() { ! grep -Fq -- "$2" "$1" || { echo "FAIL: $1 shows '$2'"; cat "$1"; fail=1; }; }
same() { cmp -s "$1" "$2" || { echo "FAIL: $1 differs:"; diff "$2" "$1"; fail=1; }; }

# The messages to a file; the published default of suppress_categories ("Why") hides one source,
# repeats are dropped with their supplement, and the event at termination reaches no plug-in.
run file 0 --plugin "$pimbrel" -C TRACE.Pimbrel.trace-file=arch.txt -C events=2
printf '%s\n' 'Warning: cpu0.UnknownBehaviour: at 0x0000000000001000' \
  'Error: cpu0.cached_attributes_mismatch: PADDR=0x0000000000001000' \
  '    Ud-ns-0x0000000000001000-ish-iHittable' \
  'Warning: cpu1.UnknownBehaviour: at 0x0000000000002000' \
  'Warning: cpu0.UnknownBehaviour: at 0x0000000000001004' \
  'Warning: cpu1.UnknownBehaviour: at 0x0000000000002000' >want.txt
same arch.txt want.txt
lacks file.out 'dead'

# The environment names it (twice, and once more on the command line: loaded once); an empty
# category list shows the "Why" source; repeat suppression off shows the second mismatch.
KY_TRACE_PLUGINS="$pimbrel;;$pimbrel" run env 0 --plugin "$pimbrel" -C TRACE.Pimbrel.suppress_categories= \
  -C TRACE.Pimbrel.suppress_repeated=false -C events=2
[ "$(grep -c 'UnknownBehaviour' env.out)" = 4 ] || { echo "FAIL: env: not 4 UnknownBehaviour lines"; cat env.out; fail=1; }
[ "$(grep -c 'cpu1.Reason: because 0x0000000000000007' env.out)" = 2 ] || { echo "FAIL: env: Why"; cat env.out; fail=1; }
[ "$(grep -c 'iHittable' env.out)" = 2 ] || { echo "FAIL: env: repeats"; cat env.out; fail=1; }

# The first message ends the run with status 1: that line, whole, and nothing after it.
run first 1 --plugin "$pimbrel" -C TRACE.Pimbrel.exit_on_first_output=1 -C TRACE.Pimbrel.trace-file=first.txt -C events=3
printf '%s\n' 'Warning: cpu0.UnknownBehaviour: at 0x0000000000001000' >want1.txt
same first.txt want1.txt

# A trace file past the file size limit (ulimit -f) or on a full disk: the failed write is reported
# once, as an error, and the run goes on to its normal end with exit code 1; the output goes
# through a pipe, which the limit does not cover.
( (ulimit -f 0; exec "$prog" --plugin "$pimbrel" -C TRACE.Pimbrel.trace-file=limit.txt -C events=2)
  echo $? >limit.rc ) 2>&1 | cat >limit.out
[ "$(cat limit.rc)" = 1 ] || { echo "FAIL: limit: exit $(cat limit.rc) (want 1)"; cat limit.out; fail=1; }
[ "$(grep -c "Error: TRACE.Pimbrel: writing to 'limit.txt' failed: File too large" limit.out)" = 1 ] ||
  { echo "FAIL: limit: the failed write not reported once"; cat limit.out; fail=1; }
has limit.out 'host: reset done'
run full 1 --plugin "$pimbrel" -C TRACE.Pimbrel.trace-file=/dev/full -C events=2
[ "$(grep -c "Error: TRACE.Pimbrel: writing to '/dev/full' failed: No space left on device" full.out)" = 1 ] ||
  { echo "FAIL: full: the failed write not reported once"; cat full.out; fail=1; }
# A trace file in a read-only directory (a read-only file system, which holds for root too): the
# run does not begin, and nothing goes to standard output in the file's place.
mkdir ro
if unshare -m true 2>/dev/null; then
  unshare -m sh -c 'mount -t tmpfs -o ro none ro && exec "$@"' sh "$prog" --plugin "$pimbrel" \
    -C TRACE.Pimbrel.trace-file=ro/arch.txt -C events=2 >readonly.out 2>&1
else
  chmod 555 ro
  "$prog" --plugin "$pimbrel" -C TRACE.Pimbrel.trace-file=ro/arch.txt -C events=2 >readonly.out 2>&1
fi
rc=$?
[ "$rc" = 1 ] || { echo "FAIL: readonly: exit $rc (want 1)"; cat readonly.out; fail=1; }
has readonly.out "Pimbrel: error: cannot open trace file 'ro/arch.txt': "
lacks readonly.out 'host: reset done'
lacks readonly.out 'UnknownBehaviour'

# Parameters: listed with their defaults; unknown ones and bad values refused before the run.
run list 0 --plugin "$pimbrel" --list-params
has list.out 'TRACE.Pimbrel.suppress_categories'
has list.out 'default "Why"'
has list.out 'TRACE.Pimbrel.exit_on_first_output'
run unknown 1 --plugin "$pimbrel" -C TRACE.Pimbrel.colour=red
has unknown.out "unknown parameter 'TRACE.Pimbrel.colour'"
lacks unknown.out 'host: reset done'
run badbool 1 --plugin "$pimbrel" -C TRACE.Pimbrel.suppress_repeated=perhaps
has badbool.out "needs true or false"
# A plug-in's integer takes the checks of the components' integers: its published bounds (count:
# 0 to 100), and nothing around the number.
for bad in 101 -1 ' 42' 0x65; do
  run badint 1 --plugin "$fakes/libFakePlain.so" -C "TRACE.FakePlain.count=$bad"
  lacks badint.out 'fake: Instantiate'
  lacks badint.out 'host: reset done'
done
run badint 1 --plugin "$fakes/libFakePlain.so" -C TRACE.FakePlain.count=101
has badint.out "value 101 of parameter 'TRACE.FakePlain.count' is out of range [0, 100]"
run hexint 0 --plugin "$fakes/libFakePlain.so" -C TRACE.FakePlain.count=0x64
has hexint.out 'fake: Instantiate TRACE.FakePlain 7=none/0 9=/100'

# The loader: either export works (call order and defaults shown by the fake), a file without
# them, a second library of the same name, a missing file and an export without a factory are
# errors that stop the run.
run plain 0 --plugin "$fakes/libFakePlain.so" -C TRACE.FakePlain.count=42
has plain.out 'fake: Instantiate TRACE.FakePlain 7=none/0 9=/42'
has plain.out 'fake: RegisterSimulation 2 components host.cluster0.cpu0 host.cluster0.cpu1'
sed -n '/fake: RegisterSimulation/,$p' plain.out | grep -q 'host: reset done' || { echo "FAIL: events before RegisterSimulation"; fail=1; }
sed -n '/host: reset done/,$p' plain.out | grep -q 'fake: Release TRACE.FakePlain' || { echo "FAIL: release"; cat plain.out; fail=1; }
run based 0 --plugin "$fakes/libFakeBased.so"
has based.out 'fake: Instantiate TRACE.FakeBased 7=none/0 9=/5'
run none 1 --plugin "$fakes/libFakeNone.so"
has none.out 'exports neither FakeNone_GetCAInterface nor GetCAInterface'
lacks none.out 'host: reset done'
run broken 1 --plugin "$fakes/libFakeBroken.so"
has broken.out 'offers no plug-in factory (PluginFactory0)'
mkdir copy && cp "$pimbrel" copy/
run samename 1 --plugin "$pimbrel" --plugin copy/"$(basename "$pimbrel")"
has samename.out "would make a second instance TRACE.Pimbrel (the first comes from '$pimbrel')"
lacks samename.out 'host: reset done'
run missing 1 --plugin "$tmp/libNowhere.so"
has missing.out "cannot load trace plug-in '$tmp/libNowhere.so'"
# A name without '/' is looked for on the library search path only: a library of that name in the
# working directory is not loaded in its place, and the error says how to name that file.
mkdir here && cp "$fakes/libFakePlain.so" here/
cd here || exit 1
run plain_name 1 --plugin libFakePlain.so -C TRACE.FakePlain.count=3
has plain_name.out "cannot load trace plug-in 'libFakePlain.so'"
has plain_name.out "for the file in the working directory, give ./libFakePlain.so"
lacks plain_name.out 'fake: Instantiate'
run dot_name 0 --plugin ./libFakePlain.so -C TRACE.FakePlain.count=3
has dot_name.out 'fake: Instantiate TRACE.FakePlain 7=none/0 9=/3'
run plain_missing 1 --plugin libNowhere.so
has plain_missing.out "cannot load trace plug-in 'libNowhere.so'"
lacks plain_missing.out 'give ./libNowhere.so'
cd "$tmp" || exit 1
exit $fail
