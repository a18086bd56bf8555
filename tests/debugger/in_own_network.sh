#!/bin/bash
# Runs a command in a network namespace of its own when it can, so that the simulators it starts
# and the connections it lists are its own; ctest also holds a lock on the ports 7000-7063.
# Usage: in_own_network.sh COMMAND ARGS...
set -u
if [ -z "${KT_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  exec env KT_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$@"
fi
exec "$@"
