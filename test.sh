#!/usr/bin/env bash
# Sets up the machine, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang, so the fuzz targets come from the same build) and runs every test through ctest.
# Extra arguments go to ctest, for example: ./test.sh -L fp
# ctest runs twice as many tests at once as the build runs jobs (KT_JOBS, default every core):
# many tests spend part of their time waiting on a window, a peer or a child process. KT_TEST_JOBS
# sets the number of tests at once.
# KT_TSAN=1 ./test.sh builds the two-thread stress tests with ThreadSanitizer instead (build/tsan)
# and runs only them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/setup.sh"
# No include may point up the layer order; the check names the file and the include.
python3 "$root/scripts/check_layers.py"
if [ -n "${KT_TSAN:-}" ] && [ "${KT_TSAN}" != 0 ]; then
  build="$root/build/tsan"
  KT_BUILD_TARGET=stress_tests "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DKT_TSAN=ON \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
  cd "$build"
  ctest --output-on-failure -j "${KT_JOBS:-$(nproc)}" --timeout 600 "$@"
  exit
fi
jobs="${KT_JOBS:-$(nproc)}"
test_jobs="${KT_TEST_JOBS:-$((2 * jobs))}"
build="$root/build/sanitize"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DKT_SANITIZE=ON -DKT_FUZZ_TARGETS=ON -DKT_WERROR=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_stack_use_after_return=0:detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build"
ctest --output-on-failure -j "$test_jobs" --timeout 600 "$@"
