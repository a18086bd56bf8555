#!/usr/bin/env bash
# Sets up the machine, builds the release configuration and runs the debugger Vistrel.
# Usage: ./vistrel.sh [OPTIONS] [PROJECT | MODEL [APPLICATION...]]   (--help lists the options)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DKT_TESTS=OFF
exec "$root/build/release/ZumoTools/Vistrel/GUI/Vistrel" "$@"
