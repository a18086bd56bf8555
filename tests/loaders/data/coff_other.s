# A second source file: its line numbers restart the function offsets of the line table.
	.file	"other.c"
	.text
	.def	_twice; .scl 2; .type 0x24; .endef
	.globl _twice
_twice:
	.def	.bf; .val .; .scl 101; .line 40; .endef
	.ln 1
	mov 4(%esp),%eax
	.def	_x; .val 0x10000; .scl 17; .type 4; .endef
	.ln 2
	add %eax,%eax
	.ln 4
	.def	.ef; .val .; .scl 101; .line 4; .endef
	ret
