// A FAT16 file system on the card, used as a small bare-metal loader uses it: the program brings
// the card up behind the card interface (0x9C050000), finds NOTES.TXT and DATA.BIN in the root
// directory and prints them (the text as it stands, the binary file in hexadecimal, sixteen bytes
// to a line), then creates WRITTEN.TXT: free clusters taken from the first FAT and chained in
// every FAT copy, the data written cluster by cluster, and a root directory entry. It ends by
// asking the board to shut down. Anything it cannot make sense of is printed as "error: ...".
#include "board.h"
#include "mci.h"

#include <string.h>

#define STATE_TRANSFER 4

static int sector_addressing;
static uint8_t sector[512];

static void shutdown(void)
{
    write32(SYS_CFGCTRL, 0xC0800000u); // start, write, function 8 (shutdown), site 0, device 0
    for (;;)
        ;
}

static void fail(const char* what)
{
    printf("error: %s\n", what);
    shutdown();
}

static uint32_t command(unsigned index, uint32_t argument, unsigned flags)
{
    write32(MCIClear, 0x7FF);
    write32(MCIArgument, argument);
    write32(MCICommand, ENABLE | flags | index);
    if (read32(MCIStatus) & 4)
        fail("command timed out");
    return read32(MCIResponse(0));
}

static uint32_t card_address(uint32_t lba) { return sector_addressing ? lba : lba * 512; }

static void read_sector(uint32_t lba, uint8_t* buffer)
{
    write32(MCIDataLength, 512);
    write32(MCIDataCtrl, 3);
    if (command(17, card_address(lba), RESPONSE) & 0xFFF80000u)
        fail("block read refused");
    for (unsigned i = 0; i < 512; i += 4) {
        const uint32_t v = read32(MCIFIFO);
        buffer[i] = (uint8_t)v;
        buffer[i + 1] = (uint8_t)(v >> 8);
        buffer[i + 2] = (uint8_t)(v >> 16);
        buffer[i + 3] = (uint8_t)(v >> 24);
    }
}

// The card is back in TRANSFER once the block is programmed.
static void write_sector(uint32_t lba, const uint8_t* buffer)
{
    write32(MCIDataLength, 512);
    write32(MCIDataCtrl, 1);
    if (command(24, card_address(lba), RESPONSE) & 0xFFF80000u)
        fail("block write refused");
    for (unsigned i = 0; i < 512; i += 4)
        write32(MCIFIFO, (uint32_t)buffer[i] | (uint32_t)buffer[i + 1] << 8 | (uint32_t)buffer[i + 2] << 16 |
                             (uint32_t)buffer[i + 3] << 24);
    for (int tries = 0;; ++tries) {
        const uint32_t status = command(13, 0x10000, RESPONSE);
        if (status & 0xFFF80000u)
            fail("block write failed");
        if (((status >> 9) & 0xF) == STATE_TRANSFER)
            break;
        if (tries == 100000)
            fail("block write never finished");
    }
}

static uint16_t u16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
static uint32_t u32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static void put16(uint8_t* p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
static void put32(uint8_t* p, uint32_t v) { put16(p, (uint16_t)v); put16(p + 2, (uint16_t)(v >> 16)); }

// The volume's layout, from its boot sector.
static uint32_t per_cluster, fat_start, fat_sectors, fat_count, root_start, root_sectors, data_start, clusters;

static void mount(void)
{
    read_sector(0, sector);
    if (sector[510] != 0x55 || sector[511] != 0xAA)
        fail("no boot sector signature");
    if (u16(sector + 11) != 512)
        fail("sectors are not 512 bytes");
    per_cluster = sector[13];
    fat_start = u16(sector + 14);
    fat_count = sector[16];
    const uint32_t root_entries = u16(sector + 17);
    fat_sectors = u16(sector + 22);
    const uint32_t total = u16(sector + 19) ? u16(sector + 19) : u32(sector + 32);
    if (per_cluster == 0 || fat_count == 0 || fat_sectors == 0 || root_entries == 0)
        fail("not a FAT16 volume");
    root_start = fat_start + fat_count * fat_sectors;
    root_sectors = (root_entries * 32 + 511) / 512;
    data_start = root_start + root_sectors;
    clusters = (total - data_start) / per_cluster;
    if (clusters < 4085 || clusters >= 65525)
        fail("not a FAT16 volume");
}

static uint8_t fat_cache[512];
static uint32_t fat_cached = 0xFFFFFFFFu; // the FAT sector in fat_cache

static uint32_t fat_entry(uint32_t cluster)
{
    const uint32_t lba = fat_start + cluster * 2 / 512;
    if (lba != fat_cached) {
        read_sector(lba, fat_cache);
        fat_cached = lba;
    }
    return u16(fat_cache + cluster * 2 % 512);
}

// Every FAT copy gets the entry.
static void set_fat_entry(uint32_t cluster, uint16_t value)
{
    fat_cached = 0xFFFFFFFFu;
    for (uint32_t copy = 0; copy < fat_count; ++copy) {
        const uint32_t lba = fat_start + copy * fat_sectors + cluster * 2 / 512;
        read_sector(lba, fat_cache);
        put16(fat_cache + cluster * 2 % 512, value);
        write_sector(lba, fat_cache);
    }
}

static uint32_t cluster_lba(uint32_t cluster) { return data_start + (cluster - 2) * per_cluster; }

// The root directory entry of an 8.3 name ("NAME    EXT"), copied into entry; 0 when absent.
static int find(const char* name, uint8_t* entry)
{
    for (uint32_t s = 0; s < root_sectors; ++s) {
        read_sector(root_start + s, sector);
        for (unsigned e = 0; e < 512; e += 32) {
            const uint8_t* d = sector + e;
            if (d[0] == 0)
                return 0;
            if (d[0] == 0xE5 || d[11] == 0x0F)
                continue;
            if (memcmp(d, name, 11) == 0) {
                memcpy(entry, d, 32);
                return 1;
            }
        }
    }
    return 0;
}

// Calls out(bytes, count) for the file's contents, cluster by cluster.
static void read_file(const uint8_t* entry, void (*out)(const uint8_t*, uint32_t))
{
    uint32_t left = u32(entry + 28);
    uint32_t cluster = u16(entry + 26);
    static uint8_t data[512];
    while (left > 0) {
        if (cluster < 2 || cluster >= clusters + 2)
            fail("broken cluster chain");
        for (uint32_t s = 0; s < per_cluster && left > 0; ++s) {
            read_sector(cluster_lba(cluster) + s, data);
            const uint32_t n = left < 512 ? left : 512;
            out(data, n);
            left -= n;
        }
        cluster = fat_entry(cluster);
    }
}

static void print_text(const uint8_t* bytes, uint32_t n) { fwrite(bytes, 1, n, stdout); }

static uint32_t hex_column;
static void print_hex(const uint8_t* bytes, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        printf(" %02x", bytes[i]);
        if (++hex_column == 16) {
            printf("\n");
            hex_column = 0;
        }
    }
}

// The text of WRITTEN.TXT: line k is "line k of the file the card was given.\n".
static char written[8192];
static uint32_t written_size;

static void make_written_text(void)
{
    for (int k = 0; k < 150; ++k)
        written_size += (uint32_t)snprintf(written + written_size, sizeof written - written_size,
                                           "line %d of the file the card was given.\n", k);
}

static void create_written(void)
{
    make_written_text();
    const uint32_t size = written_size;
    const uint32_t cluster_bytes = per_cluster * 512;
    const uint32_t needed = (size + cluster_bytes - 1) / cluster_bytes;
    uint32_t chain[64];
    if (needed > 64)
        fail("file too large for this program");
    uint32_t found = 0;
    for (uint32_t c = 2; c < clusters + 2 && found < needed; ++c)
        if (fat_entry(c) == 0)
            chain[found++] = c;
    if (found < needed)
        fail("volume full");
    static uint8_t data[512];
    for (uint32_t k = 0; k < needed; ++k)
        for (uint32_t s = 0; s < per_cluster; ++s) {
            const uint32_t at = k * cluster_bytes + s * 512;
            memset(data, 0, sizeof data);
            if (at < size)
                memcpy(data, written + at, size - at < 512 ? size - at : 512);
            write_sector(cluster_lba(chain[k]) + s, data);
        }
    for (uint32_t k = 0; k < needed; ++k)
        set_fat_entry(chain[k], k + 1 < needed ? (uint16_t)chain[k + 1] : 0xFFFF);
    // The first free root directory slot.
    for (uint32_t s = 0; s < root_sectors; ++s) {
        read_sector(root_start + s, sector);
        for (unsigned e = 0; e < 512; e += 32) {
            uint8_t* d = sector + e;
            if (d[0] != 0 && d[0] != 0xE5)
                continue;
            memset(d, 0, 32);
            memcpy(d, "WRITTEN TXT", 11);
            d[11] = 0x20; // archive
            const uint16_t date = (uint16_t)((2026 - 1980) << 9 | 12 << 5 | 18);
            put16(d + 16, date); // created
            put16(d + 18, date); // accessed
            put16(d + 24, date); // written
            put16(d + 26, (uint16_t)chain[0]);
            put32(d + 28, size);
            write_sector(root_start + s, sector);
            printf("written %u bytes in %u clusters\n", (unsigned)size, (unsigned)needed);
            return;
        }
    }
    fail("root directory full");
}

int main(void)
{
    uart_enable();
    command(0, 0, 0);
    command(8, 0x1AA, RESPONSE);
    command(55, 0, RESPONSE);
    sector_addressing = (command(41, 0x40300000, RESPONSE) >> 30) & 1;
    command(2, 0, RESPONSE | LONG);
    command(3, 0x10000, RESPONSE);
    command(7, 0x10000, RESPONSE);
    mount();

    uint8_t entry[32];
    if (!find("NOTES   TXT", entry))
        fail("NOTES.TXT not found");
    printf("== NOTES.TXT %u\n", (unsigned)u32(entry + 28));
    read_file(entry, print_text);
    if (!find("DATA    BIN", entry))
        fail("DATA.BIN not found");
    printf("== DATA.BIN %u\n", (unsigned)u32(entry + 28));
    read_file(entry, print_hex);
    if (hex_column)
        printf("\n");
    if (find("WRITTEN TXT", entry))
        fail("WRITTEN.TXT is already there");
    create_written();
    printf("done\n");
    shutdown();
}
