#!/usr/bin/env bash
# Sets up the machine, builds the simulator and runs it. Without arguments it runs the bundled
# RISC-V program (gen/platform/first_run) and says how to run one's own image.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# What the set-up and the build print goes to standard error: standard output is the simulator's
# (./run.sh --list-params > params.txt holds the parameters alone).
"$root/scripts/setup.sh" >&2
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DKT_TESTS=OFF >&2
sim="$root/build/release/gen/Dorn_Kestr_Plxv8R"
if [ $# -eq 0 ]; then
  exec "$root/scripts/first_run.sh" "$sim" "$root/build/release/gen/first_run.elf"
fi
exec "$sim" "$@"
