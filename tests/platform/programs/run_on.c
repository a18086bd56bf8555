// Computes while interrupts come: the machine timer every PERIOD cycles and UART0's receive
// interrupt (37, through the distributor) whenever a character arrives, both taken in the middle
// of the computation. Each trap records its cause, the instruction count and mtime; each round
// ends with a read of UART0's flags. Everything is printed at the end, so two runs that differ
// in when anything happened print different lines.
#include "board.h"

#define ROUNDS 40
#define STEPS 2000
#define PERIOD 150001
#define MAX_TRAPS 64

static volatile uint64_t trap_cause[MAX_TRAPS], trap_count[MAX_TRAPS], trap_time[MAX_TRAPS];
static volatile uint32_t trap_data[MAX_TRAPS];
static volatile unsigned traps;
static uint64_t round_end[ROUNDS];

static void __attribute__((interrupt("machine"), aligned(4))) on_trap(void)
{
    const uint64_t cause = read_csr(mcause);
    uint32_t data = 0;
    if ((cause & 0xff) == 7) {
        write64(MTIMECMP(0), read64(MTIMECMP(0)) + PERIOD);
    } else {
        const uint32_t id = read32(CLAIM(0));
        data = id << 8 | (read32(UART0 + UART_DR) & 0xff);
        write32(CLAIM(0), id);
    }
    const unsigned i = traps;
    if (i < MAX_TRAPS) {
        trap_cause[i] = cause;
        trap_count[i] = read_csr(minstret);
        trap_time[i] = read64(MTIME);
        trap_data[i] = data;
        traps = i + 1;
    }
}

int main(void)
{
    uart_enable();
    write32(DISTRIBUTOR + 0x0, 1);
    write32(DISTRIBUTOR + 0x104, 1u << 5);
    write32(UART0 + UART_IMSC, UART_RXIM);
    write_csr(mtvec, (uintptr_t)on_trap);
    write64(MTIMECMP(0), read64(MTIME) + PERIOD);
    set_csr(mie, (1u << 7) | (1u << 11));
    set_csr(mstatus, 1u << 3);
    uint32_t crc = ~0u;
    uint64_t flags = 0;
    for (int r = 0; r < ROUNDS; ++r) {
        for (uint32_t i = 0; i < STEPS; ++i) {
            crc ^= i * 2654435761u;
            for (int k = 0; k < 8; ++k)
                crc = crc >> 1 ^ (0xEDB88320u & -(crc & 1));
        }
        flags = flags * 31 + read32(UART0 + UART_FR);
        round_end[r] = read_csr(minstret);
    }
    write_csr(mie, 0);
    printf("traps %u\n", traps);
    for (unsigned i = 0; i < traps; ++i)
        printf("trap %llx count %llu mtime %llu data %x\n", (unsigned long long)trap_cause[i],
               (unsigned long long)trap_count[i], (unsigned long long)trap_time[i], (unsigned)trap_data[i]);
    for (int r = 0; r < ROUNDS; ++r)
        printf("round %d ends %llu\n", r, (unsigned long long)round_end[r]);
    printf("crc %08x flags %llx\n", (unsigned)crc, (unsigned long long)flags);
    return 0;
}
