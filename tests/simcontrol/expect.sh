# Sourced by the simulator script tests: `$prog`, a scratch folder `$tmp` removed at exit,
# and expect CODE PATTERN ARGS...: exit code CODE and PATTERN (grep -E) in stdout+stderr, and
# no warning that the kernel was stopped twice.
prog="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

expect() {
  want="$1"; pattern="$2"; shift 2
  out=$("$prog" "$@" 2>&1)
  rc=$?
  if [ "$rc" != "$want" ] || ! printf '%s\n' "$out" | grep -Eq -- "$pattern" ||
     printf '%s\n' "$out" | grep -Eq 'W545|sc_stop has already been called'; then
    echo "FAIL: $prog $* -> exit $rc (want $want; pattern $pattern), output:"; printf '%s\n' "$out"
    fail=1
  fi
}
