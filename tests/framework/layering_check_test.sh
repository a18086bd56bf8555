#!/usr/bin/env bash
# The layering check: the real tree passes; a planted include that points up the order fails,
# naming the file, the line and the include; includes downward and within a layer pass; two
# headers of one layer that include each other fail, naming the cycle.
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

# The check fails on the planted tree with exactly the report line given.
refused() {
  if python3 "$check" "$tree" 2> "$tree/err"; then
    echo "FAIL: an upward include passed the check: $1" >&2
    exit 1
  fi
  grep -qxF "layering: $1" "$tree/err" || {
    echo "FAIL: the report does not name the file, line and include ($1):" >&2
    cat "$tree/err" >&2
    exit 1
  }
}

printf '// ok\n#include "gen/platform/top.h"\n' > "$tree/framework/text/b.h"
refused 'framework/text/b.h:2: includes gen/platform/top.h (gen/platform is above framework)'
rm "$tree/framework/text/b.h"

# The simulator's debug server takes the wire codec from debug/zumo, never from the debugger.
mkdir -p "$tree/outside/hobframework"
printf '#include "debug/zumo/zumo_wire.h"\n' > "$tree/outside/hobframework/server.cpp"
python3 "$check" "$tree"
printf '#include "ZumoTools/Vistrel/GUI/connection/zdi_client.h"\n' >> "$tree/outside/hobframework/server.cpp"
refused 'outside/hobframework/server.cpp:2: includes ZumoTools/Vistrel/GUI/connection/zdi_client.h (ZumoTools/Vistrel/GUI/connection is above outside/hobframework)'
printf '#include "debug/zumo/zumo_wire.h"\n' > "$tree/outside/hobframework/server.cpp"

printf '#include "bus/down.h"\n' > "$tree/bus/up.h"
printf '#include "bus/up.h"\n' >> "$tree/bus/down.h"
refused 'include cycle: bus/down.h -> bus/up.h -> bus/down.h'
echo "layering check: ok"
