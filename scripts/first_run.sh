#!/usr/bin/env bash
# The first run: the bundled RISC-V program on the simulator, UART0 on this terminal, then how to
# run one's own image. ./run.sh without arguments comes here.
# Usage: first_run.sh SIMULATOR PROGRAM
set -uo pipefail
sim=$1
program=$2
if [ ! -f "$program" ]; then
  echo "run.sh: the bundled program $program was not built: riscv64-unknown-elf-gcc and picolibc" \
       "are missing (scripts/setup.sh installs them)" >&2
  exit 1
fi
echo "run.sh: running the bundled program $(basename "$program") on the simulator;" \
     "UART0 prints here, the program ends the run through semihosting."
"$sim" -a "$program" -C bp.ku101_uart0.out_file=-
code=$?
echo "run.sh: the simulator ended with exit code $code (./run.sh --help lists its options)."
echo "To run your own image: ./run.sh -a IMAGE.elf -C bp.ku101_uart0.out_file=-"
exit $code
