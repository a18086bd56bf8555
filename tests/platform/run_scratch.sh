# Sourced by the platform's run tests, after tests/tools/script_bound.sh: $sim and $dir from the first two arguments, a scratch
# folder as the working directory (removed at exit), no display, no banner, $fail at 0, and
# $ports: options that keep the four terminals without a client from port $1 of
# terminal_options on, and the board window shut.
sim=$1 dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
unset DISPLAY WAYLAND_DISPLAY
export SC_COPYRIGHT_MESSAGE=DISABLE KY_HOB_DISABLE_BANNER=1
fail=0

# terminal_options PORT: sets $ports.
terminal_options() {
  ports="-C bp.vis.disable_visualisation=1"
  for n in 0 1 2 3; do ports="$ports -C bp.terminal_$n.start_telnet=0 -C bp.terminal_$n.start_port=$1"; done
}

# terminal_port LOG: the port terminal 0 says in LOG it listens on, waited for within the
# script's bound.
terminal_port() {
  port=
  while [ -z "$port" ] && within_bound; do
    port=$(sed -n 's/^terminal_0: Listening for serial connection on port \([0-9]*\)$/\1/p' "$1")
    sleep 0.1
  done
  echo "$port"
}
