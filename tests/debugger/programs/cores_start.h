// The entry of the debugger's bare-metal test programs, included at the end of one: each core
// starts at _start with its number in a0 and takes its own 1 << CORE_STACK_SHIFT bytes of stack
// above `stack`; core 0 calls main, the others CORE_SECONDARY.
#define CORES_START_TEXT(x) #x
#define CORES_START_VALUE(x) CORES_START_TEXT(x)
__asm__(".text\n"
        ".globl _start\n"
        ".type _start, @function\n"
        "_start:\n"
        "    la sp, stack\n"
        "    addi t0, a0, 1\n"
        "    slli t0, t0, " CORES_START_VALUE(CORE_STACK_SHIFT) "\n"
        "    add sp, sp, t0\n"
        "    bnez a0, 1f\n"
        "    call main\n"
        "1:  call " CORES_START_VALUE(CORE_SECONDARY) "\n"
        ".size _start, . - _start\n");
