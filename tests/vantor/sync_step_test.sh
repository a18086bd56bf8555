#!/bin/sh
# Runs the simulator program around the stepping core and checks what its debugger thread was
# answered, in order: each step's recorded instructions as text, the state read back after it.
# Usage: sync_step_test.sh PROGRAM
prog="$1"
out=$("$prog" 2>&1)
rc=$?
got=$(printf '%s\n' "$out" | grep '^debugger:')
want='debugger: stopped: counter 10, remaining 0, execution {"enable":true}
debugger: buffer: {}
debugger: execution off: {"oldState":true}
debugger: step 5: 5 events, 0 dropped
debugger:   component.core.INSTRUCTION: time=11 PC=0x102c KIND=store
debugger:   component.core.INSTRUCTION: time=12 PC=0x1030 KIND=alu  
debugger:   component.core.INSTRUCTION: time=13 PC=0x1034 KIND=load 
debugger:   component.core.INSTRUCTION: time=14 PC=0x1038 KIND=store
debugger:   component.core.INSTRUCTION: time=15 PC=0x103c KIND=alu  
debugger: after: counter 15, remaining 0, execution {"enable":false}
debugger: step 1: 1 events, 0 dropped
debugger:   component.core.INSTRUCTION: time=16 PC=0x1040 KIND=load 
debugger: after: counter 16, remaining 0, execution {"enable":true}
debugger: step in cycles: E_unit_not_supported "Failed to set the remaining step count"
debugger: run: null
debugger: step while running: E_stepping_blocked "Cannot synchronously single step when simulation time is running."
debugger: step after the end: E_invalid_context "The simulation has ended."
debugger: after: remaining 0, execution {"enable":false}'
if [ "$rc" != 0 ] || [ "$got" != "$want" ]; then
  echo "FAIL: exit $rc, output:"; printf '%s\n' "$out"
  exit 1
fi
# A core that stops later: the step counts on from there.
got=$("$prog" -C stop_at=100 2>&1 | grep '^debugger: after:' | head -n 1)
[ "$got" = 'debugger: after: counter 105, remaining 0, execution {"enable":false}' ] || { echo "FAIL: $got"; exit 1; }
# Two debuggers step the stopped core at the same moment, round after round: each step is
# answered once (run, or refused while the other's is pending) and time stops after them.
out=$("$prog" -C race_rounds=40 2>&1)
rc=$?
got=$(printf '%s\n' "$out" | grep '^debugger: ' | tail -n 1)
if [ "$rc" != 0 ] || [ "$got" != 'debugger: race: 40 rounds, every step answered once, time stopped after each' ]; then
  echo "FAIL: exit $rc, output:"; printf '%s\n' "$out" | tail -n 20
  exit 1
fi
exit 0
