#!/bin/sh
# A whole simulator run under valgrind's memcheck: the platform is built, the ELF loader writes
# an image at reset, a load file puts each byte of the image's .data on UART0's data register,
# the UART writes them to its output file and ends the run on EOT, and teardown frees what it
# does not leave, still reachable, to the exit.
# memcheck must find no error and no lost block, the run must exit 0 and the output file must
# hold the .data bytes as objcopy extracts them.
# The sanitizer build cannot run under valgrind: it builds a plain simulator beside itself and
# names it as SIMULATOR. Without one the test builds its own (build/memcheck) when it is missing
# or out of date: unoptimised, with line tables only, which compiles in half the time of the
# optimised release build and gives memcheck exact lines (DWARF 4: valgrind 3.19 gives up on
# clang 14's default DWARF 5).
# Usage: valgrind_run.sh SOURCE_DIR [SIMULATOR]
set -u
root=$1
command -v valgrind >/dev/null 2>&1 || { echo "valgrind is not installed: skipped"; exit 77; }

build_memcheck() {
  KT_JOBS=${KT_VALGRIND_JOBS:-2} KT_BUILD_TARGET=Dorn_Kestr_Plxv8R \
    "$root/scripts/build.sh" "$root/build/memcheck" -DCMAKE_BUILD_TYPE=Debug -DKT_TESTS=OFF \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    "-DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -gdwarf-4" "-DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -gdwarf-4"
}
if [ $# -ge 2 ]; then
  sim=$2
  [ -x "$sim" ] || { echo "the plain simulator $sim was not built"; exit 1; }
else
  # This build runs beside the whole parallel test suite: a compiler the host kills for memory
  # leaves no message of its own, so one failed build is tried again (only what failed is redone)
  # before the test reports it, with the compiler's own errors.
  if ! build_memcheck >build.log 2>&1; then
    echo "building the simulator for memcheck failed once, trying again:"; grep -A3 "^FAILED" build.log | head -n 20
    build_memcheck >build.log 2>&1 || {
      echo "building the simulator for memcheck failed:"; grep -B2 -A12 "error:\|^FAILED" build.log | head -n 80
      tail -n 10 build.log; exit 1; }
  fi
  sim="$root/build/memcheck/gen/Dorn_Kestr_Plxv8R"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/hello.s" <<'EOF'
.globl _start
.text
_start: ret
.data
.ascii "Hello under memcheck\n\tevery byte through UARTDR\n"
.byte 4
EOF
as --64 -o "$work/hello.o" "$work/hello.s" && ld -nostdlib -Ttext=0x1000 -Tdata=0x2000 -o "$work/hello.elf" "$work/hello.o" ||
  { echo "could not build the image"; exit 1; }
objcopy -O binary -j .data "$work/hello.elf" "$work/data.bin"
size=$(stat -c %s "$work/data.bin")
{
  echo "** ELF_SECTION_RELOC_START **"
  i=0
  while [ "$i" -lt "$size" ]; do
    printf 'c%d,0x%x,0x9c090000,0,1,NS\n' "$i" $((0x2000 + i))
    i=$((i + 1))
  done
  echo "** ELF_SECTION_RELOC_END **"
} >"$work/hello.map"

valgrind --tool=memcheck --suppressions="$(dirname "$0")/valgrind_loader.supp" --leak-check=full --show-leak-kinds=definite,indirect \
  --errors-for-leak-kinds=definite,indirect --error-exitcode=99 --log-file="$work/memcheck.log" \
  "$sim" -C elfloader.elf="$work/hello.elf:$work/hello.map" -C bp.ku101_uart0.uart_enable=1 \
  -C bp.ku101_uart0.out_file="$work/out.txt" -C bp.ku101_uart0.shutdown_on_eot=1 >"$work/run.log" 2>&1
code=$?
fail=0
if [ "$code" -ne 0 ]; then
  echo "exit code $code under valgrind"; fail=1
fi
if ! cmp "$work/out.txt" "$work/data.bin"; then
  echo "the UART's output differs from the image's .data:"; od -c "$work/out.txt" | head; fail=1
fi
if ! grep -q "ERROR SUMMARY: 0 errors" "$work/memcheck.log"; then
  echo "memcheck found errors"; fail=1
fi
if [ "$fail" -ne 0 ]; then
  echo "--- simulator output"; tail -n 40 "$work/run.log"
  echo "--- memcheck"; tail -n 150 "$work/memcheck.log"
fi
grep "ERROR SUMMARY\|definitely lost\|indirectly lost\|in use at exit" "$work/memcheck.log"
exit $fail
