# Call-frame directives of every kind the assembler can express, for the big-endian test image.
    .cfi_sections .debug_frame
    .text
    .globl f1
f1:
    .cfi_startproc
    .long 0
    .cfi_def_cfa_offset 16
    .cfi_offset 31, -4
    .long 0
    .cfi_remember_state
    .cfi_offset 16, -8
    .cfi_register 17, 2
    .long 0
    .cfi_restore_state
    .long 0
    .cfi_same_value 16
    .cfi_undefined 18
    .cfi_def_cfa 30, 32
    .long 0, 0
    .cfi_restore 31
    .long 0
    .cfi_endproc
    .globl f2
f2:
    .cfi_startproc
    .long 0
    .cfi_adjust_cfa_offset 24
    .long 0
    .cfi_rel_offset 16, 8
    .long 0
    .cfi_endproc
