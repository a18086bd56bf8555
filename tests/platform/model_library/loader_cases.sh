#!/bin/sh
# The loader's texts and exit codes against the real stand-in library and two that each lack
# an entry point, and the search order seen by strace.
# Usage: loader_cases.sh PROBE REAL_LIBRARY_DIR NO_VERSION_DIR NO_FACTORY_DIR
probe="$1" real="$2" noversion="$3" nofactory="$4"
fail=0
check() { # expected-exit expected-text library-dir env... -- args...
    want_rc="$1" want="$2" dir="$3"; shift 3
    out=$(env LD_LIBRARY_PATH="$dir" "$@" 2>&1); rc=$?
    case "$out" in *"$want"*) ;; *) echo "FAIL: '$*' printed '$out', expected '$want'"; fail=1 ;; esac
    [ "$rc" = "$want_rc" ] || { echo "FAIL: '$*' exit $rc, expected $want_rc"; fail=1; }
}
check 0 "entries 1" "$real" "$probe" QEL_Plxv8-R_MP instantiate
check 1 "ERROR: Version mismatch between model and core. Expected: 11.28.23 found: 11.28.24" "$real" \
    QELCTMODEL_VERSION=11.28.24 "$probe" DebugROM
for v in TRUE Yes on 1; do
    check 0 "entries 1" "$real" QELCTMODEL_VERSION=11.28.24 KELTRA_DISABLE_VERSIONCHECK=$v "$probe" DebugROM
done
for v in 0 false 2 ""; do
    check 1 "Version mismatch" "$real" QELCTMODEL_VERSION=11.28.24 KELTRA_DISABLE_VERSIONCHECK=$v "$probe" DebugROM
done
check 1 "ERROR: Couldn't find CTModel version function in DLL." "$noversion" "$probe" DebugROM
check 1 "ERROR: Couldn't find CTModel core factory function in DLL." "$nofactory" "$probe" DebugROM
check 1 "ERROR: Couldn't instantiate factory from DLL." "$real" QELCTMODEL_FAULT=null_factory "$probe" DebugROM
check 1 "ERROR: Couldn't instantiate CTModel core from DLL." "$real" QELCTMODEL_FAULT=null_component "$probe" DebugROM instantiate
check 1 "ERROR: qelctmodel: cannot make a factory of 'DebugROM'" "$real" QELCTMODEL_FAULT=factory_error "$probe" DebugROM
check 0 "entries 0" "$real" QELCTMODEL_FAULT=no_entries "$probe" DebugROM
check 1 "ERROR: qelctmodel: unknown model 'NoSuchModel'" "$real" "$probe" NoSuchModel
check 1 "libqelctmodel.so: cannot open shared object file" /nonexistent "$probe" DebugROM
# The search: the probe's own directory (module and program coincide), then the system search.
if command -v strace >/dev/null; then
    trace=$(LD_LIBRARY_PATH="$real" strace -f -e trace=openat "$probe" DebugROM 2>&1 >/dev/null | grep libqelctmodel.so)
    first=$(echo "$trace" | head -1)
    case "$first" in *"$(dirname "$probe")/libqelctmodel.so"*) ;; *) echo "FAIL: first look-up: $first"; fail=1 ;; esac
    echo "$trace" | grep -q "$real/libqelctmodel.so" || { echo "FAIL: no system search: $trace"; fail=1; }
else
    echo "strace missing: search order not checked"; fail=1
fi
exit $fail
