// Drives the card behind the card interface (0x9C050000) as a bare-metal driver does: brings it up,
// prints its OCR, CID and CSD, reads block 3 and then blocks 10 to 12 in one multiple-block read
// (each byte in hexadecimal, sixteen to a line), writes block 5 and blocks 20 and 21, and reads a
// block past the end of the card; then the last block of the capacity the CSD states and the one
// after it. Then it prints the board's identification and card-detect registers and asks the
// board to shut down, which ends the run when the board is set to.
#include "board.h"
#include "mci.h"

#define SYS_ID (SYSREGS + 0x00)
#define SYS_MCI (SYSREGS + 0x48)

static int command(unsigned index, uint32_t argument, unsigned flags)
{
    write32(MCIClear, 0x7FF);
    write32(MCIArgument, argument);
    write32(MCICommand, ENABLE | flags | index);
    return (read32(MCIStatus) & 4) ? -1 : 0; // time-out
}

static void print_block(void)
{
    for (int line = 0; line < 32; ++line) {
        for (int w = 0; w < 4; ++w) {
            uint32_t v = read32(MCIFIFO);
            for (int b = 0; b < 4; ++b)
                printf(" %02x", (unsigned)(v >> (8 * b)) & 0xFF);
        }
        printf("\n");
    }
}

static void write_block(unsigned seed)
{
    for (unsigned i = 0; i < 512; i += 4) {
        uint32_t v = 0;
        for (unsigned b = 0; b < 4; ++b)
            v |= (uint32_t)(((i + b) * 3 + seed) & 0xFF) << (8 * b);
        write32(MCIFIFO, v);
    }
}

int main(void)
{
    uart_enable();
    command(0, 0, 0);
    command(8, 0x1AA, RESPONSE);
    command(55, 0, RESPONSE);
    command(41, 0x40300000, RESPONSE);
    printf("ocr %08x\n", (unsigned)read32(MCIResponse(0)));
    command(2, 0, RESPONSE | LONG);
    printf("cid %08x %08x %08x %08x\n", (unsigned)read32(MCIResponse(0)), (unsigned)read32(MCIResponse(1)),
           (unsigned)read32(MCIResponse(2)), (unsigned)read32(MCIResponse(3)));
    command(3, 0x10000, RESPONSE);
    command(9, 0x10000, RESPONSE | LONG);
    printf("csd %08x %08x %08x %08x\n", (unsigned)read32(MCIResponse(0)), (unsigned)read32(MCIResponse(1)),
           (unsigned)read32(MCIResponse(2)), (unsigned)read32(MCIResponse(3)));
    // An SDHC card's C_SIZE, CSD bits 69:48: the capacity is (C_SIZE + 1) units of 512 KiB.
    const uint32_t cSize = (read32(MCIResponse(1)) & 0x3F) << 16 | read32(MCIResponse(2)) >> 16;
    const uint32_t sectors = (cSize + 1) * 1024;
    command(7, 0x10000, RESPONSE);
    printf("selected %08x\n", (unsigned)read32(MCIResponse(0)));

    write32(MCIDataLength, 512);
    write32(MCIDataCtrl, 3);
    command(17, 3, RESPONSE);
    print_block();

    command(23, 3, RESPONSE);
    write32(MCIDataLength, 3 * 512);
    write32(MCIDataCtrl, 3);
    command(18, 10, RESPONSE);
    for (int k = 0; k < 3; ++k)
        print_block();

    write32(MCIDataLength, 512);
    write32(MCIDataCtrl, 1);
    command(24, 5, RESPONSE);
    write_block(1);

    command(23, 2, RESPONSE);
    write32(MCIDataLength, 2 * 512);
    write32(MCIDataCtrl, 1);
    command(25, 20, RESPONSE);
    write_block(7);
    write_block(9);

    command(13, 0x10000, RESPONSE);
    printf("status %08x\n", (unsigned)read32(MCIResponse(0)));
    write32(MCIDataLength, 512);
    write32(MCIDataCtrl, 3);
    command(17, 0x7FFFFFFF, RESPONSE);
    printf("past the end %08x fifo %08x\n", (unsigned)read32(MCIResponse(0)), (unsigned)read32(MCIFIFO));
    const uint32_t edges[2] = {sectors - 1, sectors};
    for (int i = 0; i < 2; ++i) {
        write32(MCIDataLength, 512);
        write32(MCIDataCtrl, 3);
        command(17, edges[i], RESPONSE);
        const int out = (read32(MCIResponse(0)) & 0x80000000u) != 0;
        if (!out)
            for (int w = 0; w < 128; ++w)
                (void)read32(MCIFIFO);
        printf("%s of the capacity: %s\n", i ? "block after the last" : "last block", out ? "out of range" : "in range");
    }
    printf("done\n");
    printf("sys_id %08x mci %u\n", (unsigned)read32(SYS_ID), (unsigned)read32(SYS_MCI));
    write32(SYS_CFGCTRL, 0xC0800000u); // start, write, function 8 (shutdown), site 0, device 0
    for (;;)
        ;
}
