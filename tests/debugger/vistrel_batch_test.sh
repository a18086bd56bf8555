#!/bin/sh
# Runs Vistrel as a user would without a display: options, help, limits, files that are
# missing or malformed, and the exit statuses.
# Usage: vistrel_batch_test.sh PROGRAM
. "$(dirname "$0")/../simcontrol/expect.sh"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export XDG_CONFIG_HOME="$tmp/config"

expect 1 'Usage: Vistrel \[OPTIONS\.\.\.\] \[PROJECT \| MODEL \[APPLICATION\]\]' --help
expect 1 '^Vistrel [0-9.]+ \(.*\) - Linux 64-bit' --version
expect 1 'Vistrel: unrecognized option `--bogus' --bogus
expect 1 "option \`--debug=1' is ambiguous" --debug=1
# The class list: status 0 even after an option that stops; hidden classes only with hhelp.
expect 0 '^Vistrel: General Vistrel verbose messages' -E help
expect 0 '^ZUMO: ZUMO communication trace' -E hhelp
expect 0 'Usage: Vistrel.*' -E help -h
expect 1 'Usage: Vistrel' -h -E help
expect 1 "ignoring unknown message class 'Help'" --nogui -E Help
expect 1 '^PCInfo: PC value, source file and line info, disassembly\. enabled' --nogui -E '"Debug", PCInfo'
expect 1 '^Debug: Vistrel internal debugging output enabled' --nogui -E ,Debug,
expect 1 'nothing to run without GUI' --nogui
# A program that ends before it serves a simulation is not connected to.
expect 1 'Cannot connect remote Target: /bin/true' --nogui --debug-sysc /bin/true
# Limits: no number or a negative one is an error, not "no limit".
expect 1 "invalid value 'abc' for option --timelimit" --nogui --timelimit abc
expect 1 "invalid value '-5' for option --cyclelimit" --nogui --cyclelimit -5
expect 1 'nothing to run' --nogui -T 1e12 --cyclelimit 10k
expect 1 'time limit will be ignored' -T 5 --list-params
# Models, sessions and output files.
expect 1 "Error: model or executable file '$tmp/missing.so' does not exist" --nogui -m "$tmp/missing.so"
printf '\177ELF\002 model' > "$tmp/model.so"
expect 1 "Cannot load model library '$tmp/model.so'" --nogui "$tmp/model.so"
printf '\177ELF\001 model' > "$tmp/model32.so"
expect 1 "cannot start 'Tarrow'" --nogui --list-params "$tmp/model32.so"
expect 1 "Cannot open session file '$tmp/none.vts'" --nogui "$tmp/none.vts"
# With a session, the model is not opened.
out=$("$prog" --nogui -p "$tmp/none.vts" -m "$tmp/model.so" 2>&1)
case "$out" in *"Cannot load model library"*) echo "FAIL: the model was opened besides the session: $out"; fail=1 ;; esac
printf 'Session "Vistrel" ( a = ; )\n' > "$tmp/broken.vts"
expect 1 '^Error \(Error Loading Session\) Error loading session file:$' --nogui -p "$tmp/broken.vts"
expect 1 '^Parse error: syntax error on line 1$' --nogui -p "$tmp/broken.vts"
printf 'Session "Other" ( )\n' > "$tmp/foreign.vts"
expect 1 'File is not saved by Vistrel application' --nogui "$tmp/foreign.vts"
printf 'Session "Vistrel" ( Model "m" ( filename = "m.so"; ) )\n' > "$tmp/model.vts"
expect 1 "cannot open or connect to model 'm'" --nogui "$tmp/model.vts"
expect 1 "cannot open logfile '$tmp/no/dir/out.txt' for writing" --nogui -F "$tmp/no/dir/out.txt" -m "$tmp/model.so"
expect 1 'Possible remote connections:' --list-connections
# The listing goes to standard output, so that it can be piped.
listed=$("$prog" --list-connections 2>/dev/null)
case "$listed" in
  "Possible remote connections:"*) ;;
  *) echo "FAIL: --list-connections printed no list on standard output: '$listed'"; fail=1 ;;
esac
expect 1 'please set environment variable ZUMO_CLIENTPORT_TCP' --nogui --env-connect
expect 1 'exiting with exit status=1' --nogui -V -m "$tmp/model.so"
# A run without GUI keeps no settings.
if [ -e "$tmp/config/QEL" ]; then echo "FAIL: a batch run made $tmp/config/QEL"; fail=1; fi

# The GUI needs a display; batch runs do not.
expect 1 'cannot start the GUI: no display .* use --nogui' 
DISPLAY=:59999 expect 1 'cannot start the GUI .*use --nogui'

exit $fail
