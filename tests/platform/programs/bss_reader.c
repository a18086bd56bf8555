// Prints the bytes around and inside the .bss that bss_fill_run.sh has the ELF loader clear,
// as the core reads them, then ends the run through semihosting.
#include <stdint.h>
#include <stdio.h>

int main(void)
{
    const uintptr_t start = BSS_START, end = BSS_END;
    const uintptr_t at[] = {start - 1, start, start + (end - start) / 2, end - 1, end};
    for (unsigned i = 0; i < sizeof at / sizeof at[0]; ++i)
        printf("byte %lx %02x\n", (unsigned long)at[i], *(volatile uint8_t*)at[i]);
    printf("marker %lx\n", (unsigned long)*(volatile uint64_t*)MARKER);
    return 0;
}
