#!/bin/bash
# The simulator's command line and the ends of its runs as a user meets them: standard output,
# standard error and exit status of each case, through the programs themselves.
# Usage: simulator_user_test.sh PROGRAM TEST_PROGRAM (the second is built around a test top)
sim="$1"
top="$2"
tmp=$(mktemp -d)
trap 'chmod -R u+rwx "$tmp"; rm -rf "$tmp"' EXIT
fail=0

# row EXIT STDOUT STDERR ABSENT COMMAND...
# STDOUT and STDERR are grep -E patterns that must match a line of that stream ('' no check,
# EMPTY: the stream is empty); ABSENT must match no line of either. No run may warn that
# sc_stop was called twice.
row() {
  want="$1" outPattern="$2" errPattern="$3" absent="$4"
  shift 4
  "$@" >"$tmp/out" 2>"$tmp/err"
  rc=$?
  problems=""
  [ "$rc" = "$want" ] || problems="$problems exit $rc (want $want);"
  for stream in out err; do
    if [ $stream = out ]; then pattern="$outPattern"; else pattern="$errPattern"; fi
    if [ "$pattern" = EMPTY ]; then
      [ -s "$tmp/$stream" ] && problems="$problems std$stream not empty;"
    elif [ -n "$pattern" ] && ! grep -Eq -- "$pattern" "$tmp/$stream"; then
      problems="$problems std$stream lacks /$pattern/;"
    fi
  done
  for pattern in "$absent" 'W545|sc_stop has already been called'; do
    if [ -n "$pattern" ] && cat "$tmp/out" "$tmp/err" | grep -Eq -- "$pattern"; then
      problems="$problems /$pattern/ appears;"
    fi
  done
  if [ -n "$problems" ]; then
    echo "FAIL: $*:$problems"
    echo "--- stdout"; cat "$tmp/out"; echo "--- stderr"; cat "$tmp/err"
    fail=1
  fi
}

banner='SystemC 2\.[0-9.]+'
stopped='^Info: /OSCI/SystemC: Simulation stopped by user\.$'

# Configuration files: a '#' at a line's start or after white space starts a comment, on every
# value type; in double quotes it is kept, as is a '#' inside a word.
printf '# run longer\nrun_ticks = 777 # a number\nhost_post = on\t# a boolean\nmessage = boom # a text\n' >"$tmp/types.conf"
printf 'message = "boom # kept"   # only this is a comment\n' >"$tmp/quoted.conf"
printf 'message=/tmp/a#b\n' >"$tmp/word.conf"
printf 'message = "boom\n' >"$tmp/open.conf"
printf 'message = "boom"#x\n' >"$tmp/after.conf"
mkdir "$tmp/dir"
printf 'run_ticks = 5\n' >"$tmp/secret.conf"
chmod 000 "$tmp/secret.conf"

#   exit stdout                              stderr                  absent
# Listings and the version build no top component, run no control protocol, show no banner.
row 0 '^Dorn_Kestr_Plxv8R [0-9]'             EMPTY                   '^top:'  "$top" --version
row 0 '^Usage: '                             EMPTY                   '^top:'  "$top" -h
row 0 '^sub\.level +int +default 3'          EMPTY                   '^top:'  "$top" --list-params
row 0 '^Dorn_Kestr_Plxv8R [0-9]'             EMPTY                   ''       "$sim" --version
# A run shows the banner, builds the top at elaboration and reports the stop the model asked for.
row 0 "$stopped"                             "$banner"               ''       "$top"
row 0 '^top: interconnect$'                  "$banner"               ''       "$top" -Q 100
row 0 '^top: ran to 100$'                    EMPTY                   ''       env SC_COPYRIGHT_MESSAGE=DISABLE "$top"
row 0 "$stopped"                             ''                      ''       "$top" -C halt=1
row 0 "$stopped"                             ''                      ''       "$top" -C host_post=1
row 1 '^top: ran to 777$'                    ''            'a number|a boolean|a text' "$top" -f "$tmp/types.conf"
row 1 '^top: callback from the host thread'  ''                      ''       "$top" -f "$tmp/types.conf"
row 1 '^Error: hob::component: boom$'        ''                      ''       "$top" -f "$tmp/types.conf"
row 1 '^Error: hob::component: boom # kept$' ''                      ''       "$top" -f "$tmp/quoted.conf"
row 1 '^Error: hob::component: /tmp/a#b$'    ''                      ''       "$top" -f "$tmp/word.conf"
row 1 EMPTY "$tmp/open.conf:1: missing closing quote in 'message = \"boom'" ''   "$top" -f "$tmp/open.conf"
row 1 EMPTY "$tmp/after.conf:1: unexpected text after the closing quote"    ''   "$top" -f "$tmp/after.conf"
# What cannot be read or written is an error before anything runs.
row 1 EMPTY "cannot read configuration file '$tmp/dir': Is a directory"     ''   "$top" -f "$tmp/dir"
row 1 EMPTY "cannot read configuration file '$tmp/missing': No such file"   ''   "$top" -f "$tmp/missing"
if [ "$(id -u)" != 0 ]; then  # root reads any file
  row 1 EMPTY "cannot read configuration file '$tmp/secret.conf': Permission denied" '' "$top" -f "$tmp/secret.conf"
fi
row 1 EMPTY "cannot write the log file '$tmp/dir': Is a directory"         ''   "$top" --log "$tmp/dir"
row 1 EMPTY "cannot write the log file '$tmp/no/run.log': No such file"     ''   "$top" --log "$tmp/no/run.log"
row 1 EMPTY "cannot write the log file '': No such file"                    ''   "$top" --log=
# The simulator's own top component is listed like any other, without a banner.
row 0 '^cluster0\.NUM_CORES +int +default 4 \[1, 4\]' EMPTY "$stopped|$banner"  "$sim" --list-params
# A run that ends before it began: an error, no stop report and no banner.
row 1 EMPTY "^error: the top component 'Dorn_Kestr_Plxv8R' could not be created$" "$stopped|$banner|^top:" \
  "$top" -C refuse=1

# The help: descriptions start in one column, continuation lines under it, within 80 columns.
# The usage line carries the program as it was started, so its length follows the checkout's
# path: only its form is checked.
"$top" --help >"$tmp/help"
awk '
  NR == 1 { if ($0 !~ /^Usage: [^ ]+ \[options\]$/) { print "usage line: " $0; bad = 1 }; next }
  length($0) > 80 { print "line longer than 80 columns: " $0; bad = 1 }
  /^( |  |   |    )?-/ {
    names = $0; sub(/^ +/, "", names); lead = length($0) - length(names)
    match(names, /  +[^ ]/); cols[lead + RSTART + RLENGTH - 1] = 1; next
  }
  /^ +[^ ]/  { match($0, /[^ ]/); cols[RSTART] = 1 }
  END {
    n = 0; for (c in cols) n++
    if (n != 1) { print "descriptions start in " n " columns"; bad = 1 }
    exit bad
  }' "$tmp/help" || { echo "FAIL: help layout:"; cat "$tmp/help"; fail=1; }
for option in -C -f --list-params -h -Q -M --log --disable-model-exitcode --version; do
  grep -Eq -- "^ *$option[ ,]" "$tmp/help" || { echo "FAIL: help lacks $option"; fail=1; }
done

exit $fail
