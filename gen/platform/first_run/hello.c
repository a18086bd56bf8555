// The program ./run.sh runs when it is given no arguments: it greets through UART0 from the
// first RISC-V core, shows a few things the core sees of the board, and ends the run with exit
// code 0 through semihosting.
#include <stdint.h>
#include <stdio.h>

#define UART0 0x9c090000UL
#define UART_DR 0x00
#define UART_FR 0x18
#define UART_CR 0x30
#define UART_TXFF (1u << 5)

static inline void write32(uintptr_t a, uint32_t v) { *(volatile uint32_t*)a = v; }
static inline uint32_t read32(uintptr_t a) { return *(volatile uint32_t*)a; }

static int uart_put(char c, FILE* f)
{
    (void)f;
    while (read32(UART0 + UART_FR) & UART_TXFF)
        ;
    write32(UART0 + UART_DR, (unsigned char)c);
    return (unsigned char)c;
}

static FILE uart_file = FDEV_SETUP_STREAM(uart_put, NULL, NULL, _FDEV_SETUP_WRITE);
FILE* const stdin = &uart_file;
FILE* const stdout = &uart_file;
FILE* const stderr = &uart_file;

// The C library is built without the CSR extension's name in its architecture string.
#define read_csr(name)                                                                         \
    ({                                                                                         \
        uint64_t v_;                                                                           \
        __asm__ volatile(".option push\n.option arch, +zicsr\ncsrr %0, " #name "\n.option pop" \
                         : "=r"(v_));                                                          \
        v_;                                                                                    \
    })

static unsigned long fib(unsigned n)
{
    unsigned long a = 0, b = 1;
    while (n--) {
        unsigned long t = a + b;
        a = b;
        b = t;
    }
    return a;
}

int main(void)
{
    write32(UART0 + UART_CR, 0x301);  // transmit and receive on
    printf("Hello from RISC-V core %lu of the platform, printing through UART0.\n",
           (unsigned long)read_csr(mhartid));
    printf("fib(50) = %lu, computed by the core in %lu instructions.\n", fib(50),
           (unsigned long)read_csr(minstret));
    printf("The program ends the run through semihosting, exit code 0.\n");
    return 0;
}
