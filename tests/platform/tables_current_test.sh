#!/bin/sh
# Checks that the committed description tables and expectations are what the platform
# description documents give today. Needs the documents: KT_PLATFORM_DOCS names their folder;
# without it the test is skipped (exit 77).
# Usage: tables_current_test.sh SOURCE_DIR
src="$1"
[ -n "$KT_PLATFORM_DOCS" ] && [ -d "$KT_PLATFORM_DOCS" ] || { echo "KT_PLATFORM_DOCS not set: skipped"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
python3 "$src/scripts/generate_platform_tables.py" "$tmp/descriptions" "$KT_PLATFORM_DOCS"/*.md || exit 1
diff -r "$tmp/descriptions" "$src/gen/platform/descriptions" || { echo "FAIL: generated tables differ"; fail=1; }
python3 "$src/tests/platform/extract_platform_tables.py" "$KT_PLATFORM_DOCS"/*.md > "$tmp/expected" || exit 1
grep -v '^#' "$src/tests/platform/platform_tables.expected" | diff - "$tmp/expected" || { echo "FAIL: expectations differ"; fail=1; }
python3 "$src/tests/platform/extract_list_params.py" "$KT_PLATFORM_DOCS"/*.md | diff - "$src/tests/platform/list_params.expected" || { echo "FAIL: parameter list expectations differ"; fail=1; }
python3 "$src/tests/platform/extract_debug_tables.py" "$KT_PLATFORM_DOCS"/*.md > "$tmp/debug_expected" || exit 1
grep -v '^#' "$src/tests/platform/debug_tables.expected" | diff - "$tmp/debug_expected" || { echo "FAIL: debug expectations differ"; fail=1; }
python3 "$src/tests/platform/extract_lattice_registers.py" "$KT_PLATFORM_DOCS"/*.md | diff - "$src/tests/platform/lattice_registers.expected" || { echo "FAIL: interconnect register table differs"; fail=1; }
python3 "$src/tests/platform/extract_register_lists.py" "$KT_PLATFORM_DOCS"/*.md | diff - "$src/tests/platform/register_lists.expected" || { echo "FAIL: register lists differ"; fail=1; }
python3 "$src/tests/platform/extract_wiring.py" "$KT_PLATFORM_DOCS"/*.md | diff - "$src/tests/platform/wiring.expected" || { echo "FAIL: wiring expectations differ"; fail=1; }
python3 "$src/tests/platform/extract_library_descriptions.py" "$KT_PLATFORM_DOCS"/*.md > "$tmp/library_expected" || exit 1
grep -v '^#' "$src/tests/platform/library_descriptions.expected" | diff - "$tmp/library_expected" || { echo "FAIL: library descriptions differ"; fail=1; }
exit $fail
