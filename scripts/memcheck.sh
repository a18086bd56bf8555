#!/usr/bin/env bash
# Builds the whole-platform lifecycle program without sanitizers (build/memcheck) and runs its
# memory checks: resident memory with the platform built under 300 MiB, and valgrind's memcheck
# over construction, init, reset, terminate and destruction.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build="$root/build/memcheck"
KT_BUILD_TARGET=platform_lifecycle "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug
exec sh "$root/tests/platform/lifecycle_memory.sh" "$build/tests/tools/platform_lifecycle" 0
