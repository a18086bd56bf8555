#!/usr/bin/env bash
# Sets up the machine, builds the release configuration and runs the debugger Vistrel.
# Usage: ./vistrel.sh [OPTIONS] [PROJECT | MODEL [APPLICATION...]]   (--help lists the options)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# What the set-up and the build print goes to standard error, as with ./run.sh: standard output is
# the debugger's (./vistrel.sh --list-connections > simulations.txt holds the listing alone).
"$root/scripts/setup.sh" >&2
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DKT_TESTS=OFF >&2
exec "$root/build/release/ZumoTools/Vistrel/GUI/Vistrel" "$@"
