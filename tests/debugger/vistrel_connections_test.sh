#!/bin/bash
# `Vistrel --list-connections` against real simulators: two servers and a listener that is not
# one (socat) give two lines, each with its simulator's process id; ZUMO_TARGET_MACHINE narrows
# the search to one port; none running says so. Runs in a network namespace of its own when it
# can; ctest also holds a lock on the ports 7000-7063.
# Arguments: Vistrel, the test simulator.
set -u
if [ -z "${KT_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  exec env KT_NETNS=1 unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
. "$(dirname "$0")/../tools/script_bound.sh"
vistrel="$1"
sim="$2"
tmp=$(mktemp -d)
pids=()
fail=0
cleanup() { for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

list() { "$vistrel" --list-connections 2>&1; }

out=$(list); rc=$?
[ "$rc" = 1 ] || { echo "FAIL: listing ended with $rc"; fail=1; }
printf '%s\n' "$out" | grep -q '^No connections found$' || { echo "FAIL: empty listing: $out"; fail=1; }

printf '\2\0\0\0' > "$tmp/halt.bin"
started=()
for n in 1 2; do
  "$sim" -S -p -C ram_file="$tmp/halt.bin" > "$tmp/sim$n.log" 2>&1 &
  pids+=($!)
  started+=($!)
done
socat TCP-LISTEN:7002,bind=127.0.0.1,reuseaddr,fork - </dev/null >/dev/null 2>&1 &
pids+=($!)
for n in 1 2; do
  while within_bound && kill -0 "${started[$((n - 1))]}" 2>/dev/null; do
    grep -q 'listening on port' "$tmp/sim$n.log" && break; sleep 0.1
  done
done
# The foreign listener too, before the search that must pass it by.
while within_bound && ! ss -Hltn 'sport = :7002' 2>/dev/null | grep -q .; do sleep 0.1; done

out=$(list)
printf '%s\n' "$out" | grep -q '^2 connections found$' || { echo "FAIL: want two connections:"; printf '%s\n' "$out"; fail=1; }
for p in "${started[@]}"; do
  printf '%s\n' "$out" | grep -Eq "^vistrel --connect \"700[01]\"	\(pid = $p, .*hostname = " ||
    { echo "FAIL: no line with pid $p:"; printf '%s\n' "$out"; fail=1; }
done
printf '%s\n' "$out" | grep -q '7002' && { echo "FAIL: the foreign listener was listed"; fail=1; }

out=$(ZUMO_TARGET_MACHINE=localhost:7001 list)
printf '%s\n' "$out" | grep -q '^1 connection found$' || { echo "FAIL: ZUMO_TARGET_MACHINE=localhost:7001:"; printf '%s\n' "$out"; fail=1; }
printf '%s\n' "$out" | grep -q '^vistrel --connect "7001"' || { echo "FAIL: not port 7001:"; printf '%s\n' "$out"; fail=1; }

exit $fail
