#!/bin/bash
# Vistrel's settings held to its command line's rule: a configuration file that is missing, a
# directory or holds a faulty line, a parameter text the model cannot take, and an environment
# setting Vistrel cannot take each end the run at once with status 1 and say which; good ones
# run. With --debug-sysc the configuration file goes to the simulator Vistrel starts.
# Arguments: Vistrel, the test model library, the platform's simulator, a RISC-V image that ends.
set -u
. "$(dirname "$0")/../tools/script_bound.sh"
vistrel="$1" lib="$2" sim="$3" elf="$4"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset DISPLAY WAYLAND_DISPLAY ZUMO_TARGET_MACHINE
export XDG_CONFIG_HOME="$tmp/config"
fail=0
printf '\2\0\0\0' > "$tmp/halt.bin"

# run NAME STATUS PATTERN [ENV=VALUE ...] -- ARGUMENTS...
run() {
  name=$1 want=$2 pattern=$3
  shift 3
  envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  out=$(cd "$tmp" && env "${envs[@]}" timeout "$(bound_left)" "$vistrel" "$@" 2>&1)
  rc=$?
  if [ "$rc" != "$want" ] || ! printf '%s\n' "$out" | grep -Eq -- "$pattern"; then
    echo "FAIL: $name: status $rc (want $want), want /$pattern/ in:"; printf '%s\n' "$out"; fail=1
  fi
}

mkdir "$tmp/adir"
printf 'cores = "3\n' > "$tmp/open.cfg"
printf 'cores = "3" words\n' > "$tmp/after.cfg"
printf 'cores = 3 trailing words\n' > "$tmp/words.cfg"
printf '# the cores\ncores = 1 # one\ncpu0.ram_file = "%s"\n' "$tmp/halt.bin" > "$tmp/good.cfg"
model=(--nogui "$lib" -C cpu0.ram_file="$tmp/halt.bin")
run missing 1 "cannot read the configuration file '$tmp/absent.cfg': No such file or directory" -- \
  "${model[@]}" --config-file "$tmp/absent.cfg"
run directory 1 "cannot read the configuration file '$tmp/adir': Is a directory" -- "${model[@]}" --config-file "$tmp/adir"
run open-quote 1 'open.cfg:1: missing closing quote' -- "${model[@]}" --config-file "$tmp/open.cfg"
run after-quote 1 'after.cfg:1: unexpected text after the closing quote' -- "${model[@]}" --config-file "$tmp/after.cfg"
run words 1 "parameter \"cores\" needs a number, got '3 trailing words'" -- "${model[@]}" --config-file "$tmp/words.cfg"
run option-words 1 "needs a number, got '2x'" -- "${model[@]}" -C cores=2x
run good 0 'Reason: Simulation requested shutdown' -- --nogui "$lib" --config-file "$tmp/good.cfg"

# ZUMO_TARGET_MACHINE: a host, and a port from 1 to 65535 when there is a colon; the host must
# resolve, and the resolver's reason is given when it does not.
values=("127.0.0.1:abc" "127.0.0.1:70000" "127.0.0.1:" ":7000" "no-such-host.invalid:7000")
reasons=("the port 'abc'" "the port '70000'" "the port ''" "with a host" "the host 'no-such-host.invalid' does not resolve: ")
for k in "${!values[@]}"; do
  run "target-${values[$k]}" 1 "environment variable ZUMO_TARGET_MACHINE='${values[$k]}': .*${reasons[$k]}" \
    ZUMO_TARGET_MACHINE="${values[$k]}" -- --list-connections
done
run target-good 1 '^No connections found$' ZUMO_TARGET_MACHINE=127.0.0.1:7050 -- --list-connections
run loader-parameters 1 "environment variable OBJECT_LOADER_PARAMETERS_ELF='bogus=1'" OBJECT_LOADER_PARAMETERS_ELF=bogus=1 -- \
  "${model[@]}"

# --debug-sysc hands the file to the simulator: the flash image it names is saved at the end.
printf 'bp.flashloader0.fnameWrite = %s\nbp.terminal_0.start_telnet = 0\n' "$tmp/flash.gz" > "$tmp/sim.cfg"
cp "$elf" "$tmp/run.elf"
run debug-sysc 0 'Reason: Simulation' -- --nogui --debug-sysc "$sim" -a "$tmp/run.elf" --config-file "$tmp/sim.cfg" -T "$(bound_left)"
gzip -t "$tmp/flash.gz" 2>/dev/null || { echo "FAIL: debug-sysc: the simulator did not take the configuration file"; fail=1; }
exit $fail
