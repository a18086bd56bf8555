# A function with stack, register and block-local variables and COFF line numbers, for the
# COFF debug-symbol tests (assembled by the i686 COFF assembler).
	.file	"prog.c"
	.text
	.def	_counter; .scl 2; .type 4; .endef
	.globl _counter
	.data
_counter: .long 5
	.text
	.def	_sum; .scl 2; .type 0x24; .endef
	.globl _sum
_sum:
	.def	.bf; .val .; .scl 101; .line 12; .endef
	.ln 1
	push %ebp
	.def	_n; .val 8; .scl 9; .type 4; .endef
	.def	_acc; .val -4; .scl 1; .type 4; .endef
	.def	_i; .val 0x30000; .scl 4; .type 4; .endef
	.ln 2
	mov %esp,%ebp
	.def	.bb; .val .; .scl 100; .line 3; .endef
	.def	_t; .val -8; .scl 1; .type 14; .endef
	nop
	.def	.eb; .val .; .scl 100; .line 4; .endef
	.ln 3
	pop %ebp
	.def	.ef; .val .; .scl 101; .line 5; .endef
	ret
	.def	_zero; .scl 2; .type 0x24; .endef
	.globl _zero
_zero:
	.def	.bf; .val .; .scl 101; .line 20; .endef
	.ln 1
	xor %eax,%eax
	.ln 2
	.def	.ef; .val .; .scl 101; .line 2; .endef
	ret
	.def	_a_long_global_name; .scl 2; .type 5; .endef
	.globl _a_long_global_name
	.data
_a_long_global_name: .long 7
