#!/bin/sh
# The whole platform built, run through init, reset and terminate, and destroyed: its resident
# memory with the platform built stays under 300 MiB, and memcheck finds no invalid access and
# no lost block. Under the sanitizers (second argument 1) the run itself is the check: the
# shadow memory makes the resident figure meaningless and memcheck cannot run there.
#   lifecycle_memory.sh PROGRAM SANITIZED
set -eu
program="$1"
sanitized="$2"
if [ "$sanitized" = 1 ]; then
  exec "$program"
fi
"$program" --max-rss-mib 300
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind is not installed: memcheck skipped" >&2
  exit 77
fi
valgrind --tool=memcheck --error-exitcode=3 --leak-check=full --errors-for-leak-kinds=definite \
  --show-leak-kinds=definite --track-origins=no "$program"
