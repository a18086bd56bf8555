#!/usr/bin/env bash
# Builds the release configuration and runs every benchmark (or those named: ./bench.sh bench_fp).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/setup.sh"
build="$root/build/bench"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DKT_BENCH=ON -DKT_TESTS=OFF
cd "$build/bench"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  mapfile -t names < <(find . -maxdepth 2 -type f -executable -name 'bench_*' -printf '%f\n' | sort)
fi
for n in "${names[@]}"; do
  exe=$(find . -maxdepth 2 -type f -executable -name "$n" | head -n 1)
  [ -n "$exe" ] || { echo "bench: no benchmark named $n" >&2; exit 1; }
  echo "== $n"
  (cd "$(dirname "$exe")" && "./$n" --benchmark_counters_tabular=true)
done
