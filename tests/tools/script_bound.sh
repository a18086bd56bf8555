# Sourced by test scripts: the one bound of the whole script, as tests/tools/program_bound.h is
# for test programs. A wait polls for its event while within_bound holds; the bound is 540 s from
# the sourcing, a little under ctest's own 600 s, so that a wait that never ends still fails with
# the script's own message.
kt_bound_end=$(( $(date +%s) + 540 ))
within_bound() { [ "$(date +%s)" -lt "$kt_bound_end" ]; }
