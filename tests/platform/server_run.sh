# Sourced by the scripts that run the simulator with its debug server (SCRIPT SIMULATOR
# PROGRAM_DIR): runs the script in a network namespace of its own when it can (ctest also holds a
# lock on the ports 7000-7063), and gives it sim and dir from its arguments, here (its folder), a
# scratch folder tmp and the simulator's pid, both cleaned up when the script ends, and
# start_simulator.
if [ -z "${KT_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  exec env KT_NETNS=1 unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
sim="$1"
dir="$2"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../tools/script_bound.sh"
tmp=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
# Starts the simulator with its debug server and the given arguments, its output in $tmp/sim.log;
# sets pid and port, or ends the script when no port is announced.
start_simulator() {
  timeout "$(bound_left)" "$sim" -S -p "$@" > "$tmp/sim.log" 2>&1 &
  pid=$!
  port=
  while within_bound; do
    port=$(sed -n 's/^ZUMO server listening on port \([0-9]*\).*/\1/p' "$tmp/sim.log")
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$port" ]; then echo "FAIL: no port from the simulator:"; cat "$tmp/sim.log"; exit 1; fi
}
