#!/bin/sh
# Runs the simulator program with options and checks exit codes and messages.
# Usage: simulator_cli_test.sh PROGRAM
. "$(dirname "$0")/expect.sh"

expect 0 '^Dorn_Kestr_Plxv8R [0-9]' --version
expect 1 "option '-Q' requires an argument" -Q
expect 1 "option '--min-sync-latency' requires an argument" --min-sync-latency
expect 1 "invalid value '-5' for option '-Q'" -Q -5
expect 1 "invalid value 'x' for option '-M=x'" -M=x
expect 1 "invalid value '4294967296'" --quantum 4294967296
expect 1 "unknown option '--bogus'" --bogus
expect 1 "option '-C' requires an argument" -C
expect 1 "expected INSTANCE.PARAMETER=VALUE, got 'novalue'" -C novalue
expect 1 "unknown parameter 'cpu.freq'" -C cpu.freq=3
# A doubled dot names no parameter: the setting is refused, not dropped without a word.
expect 1 "unknown parameter 'bp.ku101_uart0..out_file'" -C bp.ku101_uart0..out_file=out.txt
expect 1 "unknown parameter 'bp..dram_size'" -C bp..dram_size=4
expect 1 "unknown parameter 'TRACE.Pimbrel.trace-file': no trace plug-in 'Pimbrel' is loaded \(see --plugin\)" \
  -C TRACE.Pimbrel.trace-file=t.txt
expect 1 "cannot read configuration file '$tmp/missing'" -f "$tmp/missing"
printf '# comment\n\n  top.param = "v" \nbroken line\n' > "$tmp/conf"
expect 1 "$tmp/conf:4: expected INSTANCE.PARAMETER=VALUE" -f "$tmp/conf"
expect 1 "$tmp/conf:3: unknown parameter 'top.param'" -f "$tmp/conf"
expect 0 '^-Q, --quantum N +Number of ticks to simulate per quantum$' --help
expect 0 '-C, --parameter' -h
expect 0 'cluster0.NUM_CORES +int +default 4 \[1, 4\]' --list-params
# A clock's divider is unsigned: its range is listed, and a negative value is refused, not
# taken as one near 2^64.
expect 0 'bp.clockdivider.div +int +default 1 \[0, 18446744073709551615\]' --list-params
expect 1 "value -1 of parameter 'bp.clockdivider.div' is out of range \[0, 18446744073709551615\]" \
  -C bp.clockdivider.div=-1
# A registry address planted in the environment for this very process (exec keeps the pid)
# is checked before use: unmapped or foreign memory gives a fresh table, not a crash.
for planted in DEADBEEF 0x1000 "$(printf '%x' 4096)"; do
  out=$(sh -c 'exec env "KY_SINGLETON_REGISTRY_$$=$1" "$0" --version' "$prog" "$planted" 2>&1)
  rc=$?
  if [ $rc != 0 ] || ! printf '%s\n' "$out" | grep -q '^Dorn_Kestr_Plxv8R '; then
    echo "FAIL: planted registry address $planted -> exit $rc:"; printf '%s\n' "$out"; fail=1
  fi
done

# Options of the simulator are taken before the layer sees the rest.
expect 0 '^Dorn_Kestr_Plxv8R ' -Q 5000 --version -M=7 --disable-model-exitcode

exit $fail
