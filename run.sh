#!/usr/bin/env bash
# Sets up the machine, builds the simulator and runs it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DKT_TESTS=OFF
sim="$root/build/release/gen/Dorn_Kestr_Plxv8R"
exec "$sim" "$@"
