# Sourced by test scripts: the one bound of the whole script, as tests/tools/program_bound.h is
# for test programs. A wait polls for its event while within_bound holds; the bound is 540 s from
# the sourcing, a little under ctest's own 600 s, so that a wait that never ends still fails with
# the script's own message.
kt_bound_end=$(( $(date +%s) + 540 ))
within_bound() { [ "$(date +%s)" -lt "$kt_bound_end" ]; }
# The seconds left of the bound, for a command's own time-out: timeout "$(bound_left)" COMMAND.
bound_left() { kt_left=$(( kt_bound_end - $(date +%s) )); [ "$kt_left" -gt 0 ] || kt_left=1; echo "$kt_left"; }
