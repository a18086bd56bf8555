#!/bin/bash
# Trace plug-in toggling through the simulator program: JSON files from the toggle_configs folder
# go into the host's toggle_xolt parameter through a configuration file, as a user writes them.
# Usage: toggle_host_test.sh PROGRAM CONFIG_FOLDER
prog="$1"
configs="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
output='Booting kernel\r\nBooting\r\n[root> ]\n'

# run NAME EXIT RESETS JSON_FILE_OR_TEXT: runs with a configuration file; output in $tmp/NAME.
run() {
  name="$1" want="$2" resets="$3" value="$4"
  if [ -f "$configs/$value" ]; then value=$(jq -c . "$configs/$value") || { echo "FAIL: jq $4"; fail=1; }; fi
  printf 'toggle_xolt = %s\noutput = %s\nresets = %s\n' "$value" "$output" "$resets" >"$tmp/$name.conf"
  "$prog" -f "$tmp/$name.conf" >"$tmp/$name" 2>&1
  rc=$?
  if [ "$rc" != "$want" ]; then
    echo "FAIL: $name exit $rc (want $want)"; cat "$tmp/$name"; fail=1
  fi
}
# has NAME PATTERN / lacks NAME PATTERN (grep -E on the run's output)
has() { grep -Eq -- "$2" "$tmp/$1" || { echo "FAIL: $1 lacks /$2/"; cat "$tmp/$1"; fail=1; }; }
lacks() { ! grep -Eq -- "$2" "$tmp/$1" || { echo "FAIL: $1 shows /$2/"; cat "$tmp/$1"; fail=1; }; }

# Three resets with one file: each reset gives the units back and starts again, the same way.
run boot 0 3 uart_boot.json
grep -E '^(host:|unit |line:)' "$tmp/boot" >"$tmp/boot.calls"
once='unit TRACE.Alpha disable (-1)
line: Booting kernel
unit TRACE.Alpha enable (0)
line: Booting
unit TRACE.Alpha disable (-1)
unit TRACE.Beta disable (-1)
line: [root> ]'
giveBack='unit TRACE.Alpha enable (0)
unit TRACE.Beta enable (0)'
printf 'host: reset 0\n%s\nhost: reset 1\n%s\n%s\nhost: reset 2\n%s\n%s\n' "$once" "$giveBack" "$once" "$giveBack" "$once" >"$tmp/boot.want"
diff "$tmp/boot.want" "$tmp/boot.calls" || { echo "FAIL: boot calls differ"; fail=1; }
lacks boot 'Warning|Error'

# Wrong member types are warnings: the rest of the file is in force and the run ends well.
run types 0 1 uart_wrong_types.json
has types 'Warning: .*Dorn_Kestr_Plxv8R\.toggle_xolt:'
has types 'Expected the value of the key start to be astring\.'
has types 'Expected the value of the key required to be atrue\.'
has types '^unit TRACE.Beta disable \(-1\)$'
lacks types 'TRACE.Alpha'

# A missing plug-in, a truncated file and an unknown member: one error at each reset, nothing
# switched, and the simulation goes on (the software's lines still come) to an exit code of 1.
run missing 1 2 uart_missing_plugin.json
has missing 'ToggleXoltInterfaceTRACE.Gamma not found\.'
has missing 'Missing trace plugin: TRACE.Gamma\. If this was intended then add the argument in the JSON: "required" : false'
has missing 'While errors exist the parameter Dorn_Kestr_Plxv8R\.toggle_xolt will be ignored\.'
[ "$(grep -c 'While errors exist' "$tmp/missing")" = 2 ] || { echo "FAIL: missing: one error per reset"; fail=1; }
has missing '^line: \[root> \]$'
lacks missing '^unit '
run truncated 1 1 '[{"start": "Booting"'
has truncated 'Error: .*Dorn_Kestr_Plxv8R\.toggle_xolt:'
has truncated 'Top level of JSON parameter given does not start with either an array or object\.'
has truncated '^line: Booting$'
lacks truncated '^unit '
run unknown 1 1 '{"start": "Booting", "colour": "red"}'
has unknown 'Parameter colour is not a valid parameter\.'
lacks unknown '^unit '
run element 1 1 '[{"start": "Booting"}, "stop"]'
has element 'At index: 1 of JSON\. Expected an object, instead got type string\.'
has element '^line: Booting$'
lacks element '^unit '

# help: the help text as information, then the simulation shuts down before any output.
run help 0 2 help
has help 'Shutting simulation down as parameter Dorn_Kestr_Plxv8R\.toggle_xolt == help'
has help 'The configuration is JSON formatted\.'
has help '"required" : true or'
lacks help '^line:|host: reset 1'

# The parameter's description as --list-params shows it.
"$prog" --list-params >"$tmp/params" 2>&1
has params 'Start/stop token for any ToggleXolt source'
exit $fail
