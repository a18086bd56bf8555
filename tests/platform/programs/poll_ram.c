// Polls a word of RAM until a host callback sets it, as a driver polls a ring in memory for work a
// host thread hands it, and keeps its count of polls in RAM for the host thread to watch. The
// kind of loop is read from UART0's scratch register: 0 stores the count once a round of polls
// (the block-counting emulator runs it, or hands it to the interpreter's host code), 1 stores it
// on every poll (the interpreter of store-heavy code runs it), 2 also reads mscratch on every
// poll (a control register the emulator keeps: the core counts it one instruction at a time).
// Then writes minstret as it saw the word set to offset 0x108 and the number of polls to the
// scratch register, and exits.
#include "board.h"

#define SCRATCH 0x100
#define SEEN_AT 0x108
#define FLAG ((volatile uint64_t*)0x180000UL)  // set by the host's callback
#define POLLS ((volatile uint64_t*)0x180008UL) // the polls so far, for the host thread
#define ROUND 256

int main(void)
{
    const uint64_t kind = read64(UART0 + SCRATCH);
    uint64_t polls = 0;
    if (kind == 0) {
        for (;;) {
            for (int i = 0; i < ROUND; ++i) {
                if (*FLAG)
                    goto seen;
                ++polls;
            }
            *POLLS = polls;
        }
    } else if (kind == 1) {
        while (!*FLAG)
            *POLLS = ++polls;
    } else {
        while (!*FLAG) {
            (void)read_csr(mscratch);
            *POLLS = ++polls;
        }
    }
seen:;
    const uint64_t at = read_csr(minstret);
    write64(UART0 + SEEN_AT, at);
    write64(UART0 + SCRATCH, polls);
    return 0;
}
