// Reads the card (behind the card interface at 0x9C050000) and the virtio block device
// (0x9C130000, modern layout) while another program changes their images. It brings both up,
// reads the block at 3 MiB of each and prints "ready"; then it reads those blocks again and again
// until each answers with an error (the test has shrunk both images to 1 MiB), prints the
// statuses and reads block 0, which the images still hold. It prints "waiting" and reads the far
// blocks until they are served again with data (the test has copied clean images of the same
// sizes over them), prints their first 16 bytes, and asks the board to shut down.
#include "board.h"
#include "mci.h"

#define FAR_BLOCK (3u << 11) // 3 MiB in 512-byte sectors
#define CARD_ERRORS 0xFFF90000u // the R1 error bits: out of range to the general error
#define BLK 0x9c130000UL

static uint32_t block[128];

#include "virtio_blk.h"

// One sector of the disk into `block`; the request's status (0 OK, 1 IOERR).
static unsigned readSector(uint32_t sector) { return blk_request(BLK, 0, sector, block, sizeof block); }

static void command(unsigned index, uint32_t argument, unsigned flags)
{
    write32(MCIClear, 0x7FF);
    write32(MCIArgument, argument);
    write32(MCICommand, ENABLE | flags | index);
}

// One block into `block`; the card's R1 status.
static uint32_t readBlock(uint32_t sector)
{
    write32(MCIDataLength, 512);
    write32(MCIDataCtrl, 3);
    command(17, sector, RESPONSE);
    const uint32_t status = read32(MCIResponse(0));
    if (status & CARD_ERRORS)
        return status;
    for (int i = 0; i < 128; ++i)
        block[i] = read32(MCIFIFO);
    return status;
}

static void printStart(const char* what)
{
    printf("%s:", what);
    for (int i = 0; i < 4; ++i)
        printf(" %08x", (unsigned)block[i]);
    printf("\n");
}

int main(void)
{
    uart_enable();
    mci_start_card();
    if ((readBlock(FAR_BLOCK) & CARD_ERRORS) || !blk_start(BLK)) {
        printf("the far block cannot be read\n");
        return 1;
    }
    printStart("far block");
    if (readSector(FAR_BLOCK) != 0) {
        printf("the far sector cannot be read\n");
        return 1;
    }
    printStart("far sector");
    printf("ready\n");
    uint32_t status;
    while (!((status = readBlock(FAR_BLOCK)) & CARD_ERRORS))
        ;
    printf("far block after the shrink: error %u\n", (unsigned)((status & CARD_ERRORS) != 0));
    while (readSector(FAR_BLOCK) == 0)
        ;
    printf("far sector after the shrink: status %u\n", (unsigned)blk_status);
    status = readBlock(0);
    printf("block 0: error %u\n", (unsigned)((status & CARD_ERRORS) != 0));
    printStart("block 0");
    printf("sector 0: status %u\n", readSector(0));
    printStart("sector 0");
    printf("waiting\n");
    // Until it is served with data: a copy may make the file whole in size before it writes it.
    while ((readBlock(FAR_BLOCK) & CARD_ERRORS) || block[0] == 0)
        ;
    printStart("far block again");
    while (readSector(FAR_BLOCK) != 0 || block[0] == 0)
        ;
    printStart("far sector again");
    write32(SYS_CFGCTRL, 0xC0800000u); // shutdown
    for (;;)
        ;
}
