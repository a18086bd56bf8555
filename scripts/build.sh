#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh <dir> <cmake options...>
# KT_JOBS sets the number of parallel jobs (default: every core); KT_BUILD_TARGET builds one
# target instead of all.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$1"; shift
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" -j "${KT_JOBS:-$(nproc)}" ${KT_BUILD_TARGET:+--target "$KT_BUILD_TARGET"}
