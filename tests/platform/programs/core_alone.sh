# Sourced by the platform's program tests, which set sim, reference, work and fail.
# same_as_core_alone NAME IMAGE CODE MODELLED...: IMAGE on the core alone (riscv_reference) and on
# the platform, once per MODELLED value of the interconnect's cache_state_modelled, both ending
# with CODE, with the same UART output and the same registers and checksum of the first MiB of
# memory at the exit. Never-written DRAM shows a fill pattern where the core alone reads zeros, so
# the cores' secure DRAM is made to fill with zeros. A difference is reported and sets fail=1.
same_as_core_alone() {
  local name="$1" image="$2" want="$3" expected code modelled
  shift 3
  "$reference" "$image" "$work/$name.alone" 0 0xfffff > "$work/$name.expected"
  expected=$?
  for modelled in "$@"; do
    QELCTMODEL_EXIT_DUMP="$work/$name.platform,0,0xfffff" \
      "$sim" -a "$image" -C bp.ku101_uart0.out_file="$work/$name.uart" \
      -C bp.s_dram.fill1=0 -C bp.s_dram.fill2=0 -C cache_state_modelled="$modelled" > "$work/$name.log" 2>&1
    code=$?
    if [ "$code" -ne "$want" ] || [ "$expected" -ne "$want" ]; then
      echo "$name ($modelled): exit codes $code on the platform, $expected alone, expected $want"
      tail -5 "$work/$name.log"; fail=1
    fi
    if ! cmp -s "$work/$name.uart" "$work/$name.expected"; then
      echo "$name ($modelled): the platform's UART output differs from the core alone:"
      diff "$work/$name.expected" "$work/$name.uart"; fail=1
    fi
    if ! grep -q '^memory 0 fffff ' "$work/$name.platform" 2>/dev/null ||
       ! cmp -s "$work/$name.platform" "$work/$name.alone"; then
      echo "$name ($modelled): registers or memory at the exit differ from the core alone:"
      diff "$work/$name.alone" "$work/$name.platform"; fail=1
    fi
    rm -f "$work/$name.platform" "$work/$name.uart"
  done
}
