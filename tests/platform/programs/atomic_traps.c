// Atomics that trap: misaligned ones and ones where nothing answers. Each line names the
// instruction, the offset or place, the trap's cause and whether mtval held the address the
// instruction was given; the memory word an atomic trapped on is left as it was.
#include "board.h"

#define NOWHERE 0x7FFFF0000UL // nothing there on the board or the platform

static volatile uint64_t cause, tval, traps;
static uint64_t words[4] __attribute__((aligned(64))) = {0x1111111111111111ull, 0x2222222222222222ull,
                                                         0x3333333333333333ull, 0x4444444444444444ull};

static void __attribute__((interrupt("machine"), aligned(4))) on_trap(void)
{
    cause = read_csr(mcause);
    tval = read_csr(mtval);
    ++traps;
    const uint64_t epc = read_csr(mepc);
    const uint16_t low = *(volatile uint16_t*)epc;
    write_csr(mepc, epc + ((low & 3) == 3 ? 4 : 2));
}

#define TRY(name, insn, where, address)                                                          \
    do {                                                                                         \
        cause = tval = traps = 0;                                                                \
        uint64_t value = 5;                                                                      \
        __asm__ volatile(insn : "+r"(value) : "r"(address) : "memory");                         \
        printf("%s %s traps %u cause %u tval %d\n", name, where, (unsigned)traps, (unsigned)cause, \
               traps ? tval == (uint64_t)(address) : -1);                                        \
    } while (0)

int main(void)
{
    uart_enable();
    write_csr(mtvec, (uintptr_t)on_trap);
    const uintptr_t base = (uintptr_t)words;
    TRY("amoadd.w", "amoadd.w %0, %0, (%1)", "+0", base);
    TRY("amoadd.w", "amoadd.w %0, %0, (%1)", "+2", base + 2);
    TRY("amoswap.w", "amoswap.w %0, %0, (%1)", "+1", base + 1);
    TRY("amoor.w", "amoor.w %0, %0, (%1)", "+3", base + 3);
    TRY("amomin.w", "amomin.w %0, %0, (%1)", "+2", base + 2);
    TRY("amoadd.d", "amoadd.d %0, %0, (%1)", "+4", base + 4);
    TRY("amoxor.d", "amoxor.d %0, %0, (%1)", "+7", base + 7);
    TRY("lr.w", "lr.w %0, (%1)", "+2", base + 2);
    TRY("lr.d", "lr.d %0, (%1)", "+4", base + 4);
    TRY("amoadd.w", "amoadd.w %0, %0, (%1)", "nowhere", NOWHERE);
    TRY("amoswap.d", "amoswap.d %0, %0, (%1)", "nowhere", NOWHERE);
    TRY("lr.d", "lr.d %0, (%1)", "nowhere", NOWHERE);
    printf("words %llx %llx %llx %llx\n", (unsigned long long)words[0], (unsigned long long)words[1],
           (unsigned long long)words[2], (unsigned long long)words[3]);
    return 0;
}
