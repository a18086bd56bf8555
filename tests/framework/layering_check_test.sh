#!/usr/bin/env bash
# The layering check: the real tree passes; a planted include that points up the order fails,
# naming the file, the line and the include; includes downward and within a layer pass.
set -euo pipefail
check="$KT_SOURCE_DIR/scripts/check_layers.py"
python3 "$check" "$KT_SOURCE_DIR"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/framework/text" "$tree/bus" "$tree/gen/platform" "$tree/tests"
printf '#include "framework/text/a.h"\n' > "$tree/bus/down.h"
printf '#include "framework/text/b.h"\n' > "$tree/framework/text/a.h"
printf '#include "bus/down.h"\n#include "framework/text/a.h"\n' > "$tree/gen/platform/top.cpp"
printf '#include "gen/platform/top.h"\n' > "$tree/tests/anything_test.cpp"
python3 "$check" "$tree"

printf '// ok\n#include "gen/platform/top.h"\n' > "$tree/framework/text/b.h"
if python3 "$check" "$tree" 2> "$tree/err"; then
  echo "FAIL: an upward include passed the check" >&2
  exit 1
fi
grep -q '^layering: framework/text/b.h:2: includes gen/platform/top.h (gen/platform is above framework)$' "$tree/err" || {
  echo "FAIL: the report does not name the file, line and include:" >&2
  cat "$tree/err" >&2
  exit 1
}

# The simulator's debug server takes the wire codec from debug/zumo, never from the debugger.
rm "$tree/framework/text/b.h"
mkdir -p "$tree/outside/hobframework" "$tree/debug/zumo"
printf '#include "debug/zumo/zumo_wire.h"\n' > "$tree/outside/hobframework/server.cpp"
python3 "$check" "$tree"
printf '#include "ZumoTools/Vistrel/GUI/connection/zdi_client.h"\n' >> "$tree/outside/hobframework/server.cpp"
if python3 "$check" "$tree" 2> "$tree/err"; then
  echo "FAIL: the simulator's server may include the debugger's connection" >&2
  exit 1
fi
grep -q '^layering: outside/hobframework/server.cpp:2: includes ZumoTools/Vistrel/GUI/connection/zdi_client.h' "$tree/err" || {
  echo "FAIL: the report does not name the server's include:" >&2
  cat "$tree/err" >&2
  exit 1
}
echo "layering check: ok"
