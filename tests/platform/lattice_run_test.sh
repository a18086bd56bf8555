#!/bin/sh
# The interconnect's register file on the whole platform, at 0xAC090000 as the cores see it:
# - a RISC-V program reads the identification registers, runs the cycle counter and lets it wrap;
# - a core's script reads PeripheralID2 with a Secure access, and a Non-secure read is refused
#   while SecureAccess is clear (with its diagnostic), and accepted once it is set;
# - log level 3 shows every access, and the register file reaches the interconnect's control;
# - a core's script enables port 3's snoops and polls Status until no change is pending, with
#   the cache state modelled or not;
# - with the cache state modelled a core's DRAM accesses enter the snooping engine (port 0) and
#   the register file's page passes below it (port 1), and the core's stores and loads agree.
# Usage: lattice_run_test.sh SIMULATOR PROGRAM_DIR
. "$(dirname "$0")/../tools/script_bound.sh"
. "$(dirname "$0")/run_scratch.sh"

"$sim" -a "$dir/lattice.elf" -C bp.ku101_uart0.out_file=uart.txt > run.log 2>&1
code=$?
cat > expected.txt <<'OUT'
id 44 00 00 00 20 b4 0b 00 0d f0 05 b1
stopped holds
running counts
flag before 0
wrapped yes flag 1
flag cleared 0
OUT
if [ "$code" -ne 0 ] || ! cmp -s expected.txt uart.txt; then
  echo "program: exit code $code, UART output:"; cat uart.txt run.log; fail=1
fi

cat > secure.txt <<'SCRIPT'
core 0
expect32 0xAC090FE8 0xB s
write32 0xAC090008 0x1 s
expect32 0xAC090FE8 0xB
print "secure access checked"
halt
SCRIPT
"$sim" -C cluster0.script_file=secure.txt -C lattice4.log_enabled=3 > log3.log 2>&1
# The register file finds the interconnect's control interface.
if grep -q 'failed to get LatticeInterconnectControl' log3.log; then
  echo "the control interface was not found:"; cat log3.log; fail=1
fi
if ! grep -q "secure access checked" log3.log ||
   [ "$(grep -c 'lattice4.latticeregisters: read Control and ID - Peripheral ID Registers : offset = 0x00000fe8 : 0x0000000b' log3.log)" -ne 2 ] ||
   ! grep -q 'lattice4.latticeregisters: write Control and ID - Secure Access registers : 0x00000001' log3.log; then
  echo "log level 3:"; cat log3.log; fail=1
fi

cat > refused.txt <<'SCRIPT'
core 0
read32 0xAC090FE8
halt
SCRIPT
"$sim" -C cluster0.script_file=refused.txt > refused.log 2>&1
code=$?
if [ "$code" -eq 0 ] ||
   ! grep -q 'lattice4.latticeregisters: Access violation for read from Lattice register at offset 0x0000000000000fe8' refused.log; then
  echo "Non-secure read: exit code $code"; cat refused.log; fail=1
fi
"$sim" -C cluster0.script_file=refused.txt -C lattice4.log_enabled=0 > quiet.log 2>&1
if grep -q 'Access violation' quiet.log; then
  echo "log level 0 printed the violation:"; cat quiet.log; fail=1
fi

cat > snoops.txt <<'SCRIPT'
core 0
expect32 0xAC094000 0x0 mask 0x1 s
write32 0xAC094000 0x1 s
poll32 0xAC09000C 0x1 0x0 timeout 100000 s
expect32 0xAC094000 0x1 mask 0x1 s
print "port 3 snoops enabled"
halt
SCRIPT
for modelled in 0 1; do
  "$sim" -C cluster0.script_file=snoops.txt -C cache_state_modelled=$modelled > snoops.log 2>&1
  code=$?
  if [ "$code" -ne 0 ] || ! grep -q "port 3 snoops enabled" snoops.log || grep -q "ERROR" snoops.log; then
    echo "snoop enable, cache_state_modelled=$modelled: exit code $code"; cat snoops.log; fail=1
  fi
done

# The interconnect's own sources reach the bypass trace from the composite's trace: enabling port
# 3's snoops clears bit 3 of the interconnect's map of snoop-disabled ports; its routing reasons
# come with it.
KY_TRACE_BYPASS=1 "$sim" -C cluster0.script_file=snoops.txt -C cache_state_modelled=1 > bypass.log 2>&1
code=$?
if [ "$code" -ne 0 ] || ! grep -q "lattice4.change_upstream_disabled_ports: old_bitmap: 0xffffffff new_bitmap: 0xfffffff7" bypass.log ||
   ! grep -q "lattice4.CacheBase_REMAP_ROUTE_TRACE: ROUTE_REASON: (cache state on and modelled) Txn with address 0x00000000ac094000 routed to port 1" bypass.log; then
  echo "bypass trace of the interconnect: exit code $code"; grep -i "disabled_ports\|error" bypass.log | head; fail=1
fi

cat > dram.txt <<'SCRIPT'
core 0
write32 0x100 0x12345678
expect32 0x100 0x12345678
write32 0x7FFFF000 0x9abcdef0
expect32 0x7FFFF000 0x9abcdef0
expect32 0xAC090FE8 0xB s
halt
SCRIPT
KY_TRACE_BYPASS=1 "$sim" -C cluster0.script_file=dram.txt -C cache_state_modelled=1 > dram.log 2>&1
code=$?
for routed in "0x0000000000000000 routed to port 0" "0x000000007ffff000 routed to port 0" \
              "0x00000000ac090000 routed to port 1"; do
  if ! grep -q "lattice4.CacheBase_REMAP_ROUTE_TRACE: .*Txn with address $routed" dram.log; then
    echo "the cores' pages with the cache state modelled: no route '$routed'"; fail=1
  fi
done
if [ "$code" -ne 0 ] || grep -q "ERROR\|script_expect_mismatch" dram.log; then
  echo "the cores' DRAM through the snooping engine: exit code $code"; grep -i "error\|expect" dram.log | head; fail=1
fi

[ $fail -eq 0 ] && echo "interconnect register file on the platform checked"
exit $fail
