#!/bin/bash
# The debugger's three roads to a target, each run in batch mode as a user would: a model library
# loaded into the process (the test library), a running simulation named by its id (the test
# simulator with its debug server), and a simulator the debugger starts itself. Each run ends at
# its limit or with the simulation, with the message and status of that end, and with nothing
# left running. Runs in a network namespace of its own when it can; ctest also holds a lock on
# the ports 7000-7063.
# Arguments: Vistrel, the test simulator, the test model library.
set -u
if [ -z "${KT_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  exec env KT_NETNS=1 unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
. "$(dirname "$0")/../tools/script_bound.sh"
vistrel="$1"
sim="$2"
lib="$3"
tmp=$(mktemp -d)
pids=()
fail=0
cleanup() { for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY
export XDG_CONFIG_HOME="$tmp/config"

# Programs of the test cores: one word per step; 01 c: print c, 02: halt, 05 a: jump to a.
printf '\1h\0\0\1i\0\0\1\n\0\0\2\0\0\0' > "$tmp/hi.bin"
printf '\5\0\0\0' > "$tmp/loop.bin"

# run NAME WANT_STATUS PATTERN ARGS...: runs Vistrel, checks status, output and sanitizers.
run() {
  local name="$1" want="$2" pattern="$3"; shift 3
  "$vistrel" "$@" > "$tmp/$name.out" 2>&1
  local rc=$?
  if [ "$rc" != "$want" ]; then echo "FAIL: $name: status $rc, want $want"; cat "$tmp/$name.out"; fail=1; fi
  if ! grep -Eq -- "$pattern" "$tmp/$name.out"; then echo "FAIL: $name: no '$pattern' in:"; cat "$tmp/$name.out"; fail=1; fi
  if grep -Eq 'AddressSanitizer|runtime error:|LeakSanitizer' "$tmp/$name.out"; then
    echo "FAIL: $name: sanitizer report:"; cat "$tmp/$name.out"; fail=1
  fi
}

# ---- a model library in the process ----
run lib-instances 1 '^instance: cpu1 +\(component: TestCore, type: Core\)$' --nogui --list-instances "$lib" -C cores=2
grep -c '^instance:' "$tmp/lib-instances.out" | grep -qx 2 || { echo "FAIL: two instances wanted"; fail=1; }
run lib-params 1 '^cpu0.note +\(string, run-time \) default = .none.$' --nogui --list-params "$lib"
run lib-end 0 'Reason: Simulation requested shutdown' --nogui "$lib" -C cpu0.ram_file="$tmp/hi.bin"
grep -qx 'hi' "$tmp/lib-end.out" || { echo "FAIL: the program's output is missing"; cat "$tmp/lib-end.out"; fail=1; }
run lib-cycles 0 'running simulation for 5 cycles' -E Vistrel --nogui "$lib" -C cpu0.ram_file="$tmp/loop.bin" --cyclelimit 5
run lib-time 0 'Vistrel shutdown after time limit exceeded' --nogui "$lib" -C cpu0.ram_file="$tmp/loop.bin" -T 1
run lib-cores 1 'cores must lie in 1..4' --nogui "$lib" -C cores=9
long=$(head -c 1100 /dev/zero | tr '\0' x)
run lib-long 1 '1100 characters long; at most 1023 fit' --nogui "$lib" -C cpu0.note="$long"
# The simulation ends itself in each of its ways, once the run is under way.
for end in "shutdown:Reason: Simulation requested shutdown" "killed:Reason: Simulation requested shutdown" \
           "kill-interface:Reason: Simulation has sent kill interface signal" \
           "mode-222:Debugging of targets 'cpu0' and 'cpu1' is terminated"; do
  run "lib-${end%%:*}" 0 "${end#*:}" --nogui "$lib" -C cpu0.ram_file="$tmp/loop.bin" -C end="${end%%:*}" -C end_after_ms=2000
done

# The binding's calls, read back from the call log in the order they were made.
mkdir "$tmp/log" && (cd "$tmp/log" && "$vistrel" --nogui "$lib" -C cores=1 \
  -C cpu0.ram_file="$tmp/hi.bin" --zumo-log > out.txt 2>&1)
log=$(ls "$tmp"/log/ZumoLog-*-cpu0.xml 2>/dev/null | head -1)
if [ -z "$log" ]; then
  echo "FAIL: no call log"; ls "$tmp/log"; cat "$tmp/log/out.txt"; fail=1
else
  commands=$(xmllint --xpath '//ZumoXfaceBypass/command_in_' "$log" | grep -o '<command_in_>[^<]*' |
    sed 's/<command_in_>//' | head -9)
  version=$("$vistrel" --version 2>&1 | sed -n 's/^Vistrel \([0-9.]*\).*/\1/p')
  want="DebuggerIdentity:Oriel:$version
GetFeatures
GetNumberOfThreads
SetDebugScheduler
SupportsSaveRestore
SupportsStepBack
GetFramePointer
LoadFileExtension
AcceptsAppliInput:Seldar Vistrel"
  [ "$commands" = "$want" ] || { echo "FAIL: bypass commands in the log:"; echo "$commands"; fail=1; }
  # The calls around them: features, threads, registers, memory, mode and parameters, then the
  # callbacks registered last.
  calls=$(xmllint --xpath '/*/*' "$log" | grep -Eo '^ *<[A-Za-z_.]+ call_num' | sed 's/ call_num//; s/^ *<//' | uniq | tr '\n' ' ')
  for step in ZumoXfaceGetFeatures ZumoRegGetGroups ZumoRegGetMap ZumoMemGetSpaces ZumoMemGetBlocks \
              ZumoExecGetMode ZumoGetParameters ZumoXfaceAddCallback; do
    case "$calls" in *"$step"*) ;; *) echo "FAIL: no $step in the log: $calls"; fail=1 ;; esac
  done
  # The binding ends with the callbacks; what a view asks for afterwards is not part of it.
  order=$(printf '%s\n' $calls | grep -nE '^(ZumoXfaceGetFeatures|ZumoRegGetGroups|ZumoMemGetSpaces|ZumoExecGetMode|ZumoGetParameters|ZumoXfaceAddCallback)$' | cut -d: -f2 | uniq | sed '/^ZumoXfaceAddCallback$/q' | tr '\n' ' ')
  [ "$order" = "ZumoXfaceGetFeatures ZumoRegGetGroups ZumoMemGetSpaces ZumoExecGetMode ZumoGetParameters ZumoXfaceAddCallback " ] ||
    { echo "FAIL: binding order: $order"; fail=1; }
fi

# ---- a running simulation by its id ----
# A simulation that ends tells the debugger, or its connection goes first: either ends debugging.
ended='Reason: (Simulation requested shutdown|Simulation has sent kill interface signal|The connection to the simulation was lost)'
start_sim() { # start_sim NAME IMAGE: the simulator's pid in $spid, its port in $sport
  "$sim" -S -p -C ram_file="$2" > "$tmp/$1.log" 2>&1 &
  spid=$!
  pids+=($spid)
  while within_bound && kill -0 $spid 2>/dev/null; do grep -q 'listening on port' "$tmp/$1.log" && break; sleep 0.1; done
  sport=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$tmp/$1.log")
}
start_sim sim1 "$tmp/hi.bin"
listing=$("$vistrel" --list-connections 2>&1)
targets=$(printf '%s\n' "$listing" | sed -n "s/.*pid = $spid, .*nr. targets = \([0-9]*\),.*/\1/p")
run conn-instances 1 'instance: Dorn_Kestr_Plxv8R.cpu1 ' --nogui --connect "$sport" --list-instances
[ "$(grep -c '^instance:' "$tmp/conn-instances.out")" = "$targets" ] ||
  { echo "FAIL: instances differ from the server's $targets targets"; cat "$tmp/conn-instances.out"; fail=1; }
run conn-end 0 "$ended" --nogui --connect "$sport"
grep -qx 'hi' "$tmp/conn-end.out" || { echo "FAIL: the program's output is missing"; cat "$tmp/conn-end.out"; fail=1; }
# A simulator killed under the debugger.
start_sim sim2 "$tmp/loop.bin"
# Killed once the debugger has run the stopped simulation (a client of ours sees it running),
# however long a loaded machine takes to get there.
(while within_bound; do
   [ "$(python3 "$(dirname "$0")/../tools/zumo_raw_client.py" state "$sport" Dorn_Kestr_Plxv8R.cpu0 2>/dev/null |
        cut -d' ' -f1)" = 1 ] && break
   sleep 0.1
 done; kill -9 "$spid") &
# It said nothing: the connection was lost.
run conn-killed 0 'Reason: The connection to the simulation was lost' --nogui --connect "$sport"
run conn-none 1 'Cannot connect to remote Target' --nogui --connect 7063

# ---- a simulator the debugger starts ----
cp "$tmp/hi.bin" "$tmp/started-hi.bin"
run started-end 0 "$ended" --nogui --debug-sysc "$sim" -a "$tmp/started-hi.bin"
grep -qx 'hi' "$tmp/started-end.out" || { echo "FAIL: the program's output is missing"; cat "$tmp/started-end.out"; fail=1; }
cp "$tmp/loop.bin" "$tmp/started-loop.bin"
run started-time 0 'Vistrel shutdown after time limit exceeded' --nogui --debug-sysc "$sim" -a "$tmp/started-loop.bin" -T 2
# Only this run's simulators: another run of these tests on the machine starts its own.
if pgrep -f "$tmp/started-(hi|loop).bin" > /dev/null; then
  echo "FAIL: a started simulator is left:"; pgrep -af "$tmp/started-(hi|loop).bin"; fail=1
fi
# An executable named as the model is started and connected to.
run started-model 0 "$ended" --nogui "$sim" -C ram_file="$tmp/hi.bin"
run started-missing 1 "Error finding application '$tmp/none.bin'" --nogui --debug-sysc "$sim" -a "$tmp/none.bin"

# A 32-bit model goes to the batch model runner, here a script on PATH that lists parameters
# and serves the model with the test simulator.
mkdir "$tmp/bin"
cat > "$tmp/bin/Tarrow" <<RUNNER
#!/bin/bash
args=()
for a in "\$@"; do [ "\$a" = "$tmp/model32.so" ] || [ "\$a" = --quiet ] || args+=("\$a"); done
case " \$* " in
  *" --list-params "*) echo "top.cores=2   # (int   , init-time) default = '0x2'   : Number of cores"; exit 0 ;;
  *" --list-instances "*) echo "instance: top"; exit 0 ;;
esac
exec "$sim" "\${args[@]}"
RUNNER
chmod +x "$tmp/bin/Tarrow"
printf '\177ELF\001 model' > "$tmp/model32.so"
PATH="$tmp/bin:$PATH" run runner-params 1 "^top.cores=2 +# \\(int" --nogui --list-params "$tmp/model32.so"
PATH="$tmp/bin:$PATH" run runner-end 0 "$ended" --nogui "$tmp/model32.so" -C ram_file="$tmp/hi.bin"
grep -qx 'hi' "$tmp/runner-end.out" || { echo "FAIL: the program's output is missing"; cat "$tmp/runner-end.out"; fail=1; }

exit $fail
