// A seeded checker of the card behind the card interface (0x9C050000) under the command
// sequences card drivers make. It brings the card up as an SD driver does (CMD0, CMD8, ACMD41,
// CMD2, CMD3, CMD9, CMD7, ACMD51, ACMD13), finds the capacity the card serves by reading at the
// edge, and runs OPS operations: single and multiple-block reads and writes of 1 to 127 blocks (the data
// length register's 16 bits hold 127 blocks) at block 0, the last block, across the end and past
// it, counted by CMD23 or stopped by CMD12 before the first word, inside a block, between blocks
// or after the last; a multiple-block transfer left half way for a single-block one without
// CMD12; misaligned byte addresses on a byte-addressed card; CMD16 with other lengths; erases;
// CMD12 where the card refuses it; CMD13 between every operation and in the middle of transfers.
// The model holds the card to its own rules: a CMD23 count stays for every later multiple-block
// command, a block length other than 512 is refused with BLOCK_LEN_ERROR, an erase keeps the
// blocks, a transfer that reaches the end of the card stops there with OUT_OF_RANGE, and an
// error bit is told in one R1 response. The FIFO is read in
// words, halfwords and bytes, polled word by word, in bursts on the half-full level, and
// waiting for the interrupt line; it is written polled on "not full", in bursts on the half-empty
// level, and waiting for the interrupt line. Every word read is checked against a model of the
// card's content, every card status (its state and error bits) against a model of the card, the
// interface's status bits at the end of each transfer, and the interrupt line at the interrupt
// controller. The image starts with a pattern in its first and last 1 MiB of capacity and zeros
// elsewhere; the last lines give the model ("W block count tag" runs) for a comparison with the
// image file on the host, and the count of what went wrong. Exit code 2 when anything did.
// SEED and OPS choose the script; WRITE_STYLES and READ_STYLES (bit masks) the FIFO styles.
#include "board.h"
#include "mci.h"

#include <stdlib.h>
#include <string.h>

#ifndef SEED
#define SEED 1
#endif
#ifndef OPS
#define OPS 2000
#endif
#ifndef READ_STYLES
#define READ_STYLES 0xF // words, bursts, narrow reads, interrupt-driven
#endif
#ifndef WRITE_STYLES
#define WRITE_STYLES 0x7 // not full, bursts, interrupt-driven
#endif

#define MCIRespCmd (MCI + 0x10)
#define MCIDataCnt (MCI + 0x30)
#define MCIMask0 (MCI + 0x3C)
#define MCIFifoCnt (MCI + 0x48)

// The interface's status bits.
#define CMDTO (1u << 2)
#define CMDRE (1u << 6)
#define DE (1u << 8)
#define DBE (1u << 10)
#define TXACT (1u << 12)
#define RXACT (1u << 13)
#define TXHE (1u << 14)
#define RXHF (1u << 15)
#define TXF (1u << 16)
#define TXDAVL (1u << 20)
#define RDA (1u << 21)
#define FIFO_DEPTH 16

// The card status bits and states.
#define OUT_OF_RANGE (1u << 31)
#define ADDRESS_ERROR (1u << 30)
#define BLOCK_LEN_ERROR (1u << 29)
#define ILLEGAL_COMMAND (1u << 22)
#define READY_FOR_DATA (1u << 8)
#define TRANSFER 4
#define DATA 5
#define RECEIVE 6

#define MCI_LINE (32 + 9) // the board's line 9, the distributor's shared interrupts from 32
#define WAIT 200000       // polls of a bit before the driver gives up
#define PREFILL 2048      // blocks of pattern at each end of the capacity

static uint32_t cap, rca, blockCount = 0x80, pending, tags = 1;
static int sector;
static unsigned long faults, hangs;
// Operations done: reads and writes of each kind, read and write styles, and the others.
static unsigned long reads[3], writes[3], readStyles[4], writeStyles[3], misaligned, lengths, erases, stops,
    interruptedOps;
static unsigned long step;
static char context[96]; // the operation under way, for the messages

static uint32_t mix(uint32_t tag, uint32_t block, uint32_t i)
{
    uint32_t x = tag * 0x9E3779B1u ^ block * 0x85EBCA77u ^ (i + 1) * 0xC2B2AE3Du;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    x *= 0x297A2D39u;
    x ^= x >> 15;
    return x;
}

// The model: the tag of the last write of each block written (open addressing, key block + 1).
#define SLOTS (1u << 18)
static uint32_t keys[SLOTS], values[SLOTS], used;

static uint32_t* slot(uint32_t block, int insert)
{
    uint32_t h = (block * 0x9E3779B1u) & (SLOTS - 1);
    while (keys[h] != 0 && keys[h] != block + 1)
        h = (h + 1) & (SLOTS - 1);
    if (keys[h] == 0) {
        if (!insert)
            return 0;
        if (++used > SLOTS * 3 / 4) {
            printf("FAULT the model is full\n");
            exit(2);
        }
        keys[h] = block + 1;
    }
    return &values[h];
}

static int prefilled(uint32_t block) { return block < PREFILL || block + PREFILL >= cap; }

// The word the card must hold at word i of a block.
static uint32_t expected(uint32_t block, uint32_t i)
{
    const uint32_t* t = slot(block, 0);
    if (t)
        return mix(*t, block, i);
    return prefilled(block) ? mix(0, block, i) : 0;
}

static void fault(const char* what, uint32_t got, uint32_t want)
{
    ++faults;
    if (faults <= 40)
        printf("FAULT step %lu (%s): %s: got %08x want %08x\n", step, context, what, (unsigned)got, (unsigned)want);
}

static uint32_t status(void) { return read32(MCIStatus); }

// A command; the first response word, or 0xFFFFFFFF when it timed out.
static uint32_t command(unsigned index, uint32_t argument, unsigned flags)
{
    write32(MCIClear, 0x7FF);
    write32(MCIArgument, argument);
    write32(MCICommand, ENABLE | flags | index);
    if (!(flags & RESPONSE))
        return 0;
    const uint32_t s = status();
    if (s & CMDTO)
        return 0xFFFFFFFFu;
    if (!(s & CMDRE))
        fault("no response end", s, CMDRE);
    if (read32(MCIRespCmd) != index)
        fault("response command", read32(MCIRespCmd), index);
    return read32(MCIResponse(0));
}

// A command with an R1 response from the card, checked: the state the card was in and the error
// bits the card has gathered since the last R1, with `more` raised by the command itself.
static void r1(unsigned index, uint32_t argument, unsigned state, uint32_t more)
{
    const uint32_t got = command(index, argument, RESPONSE);
    const uint32_t want = (uint32_t)state << 9 | READY_FOR_DATA | pending | more;
    pending = 0;
    if (got != want) {
        char what[48];
        snprintf(what, sizeof what, "R1 of CMD%u", index);
        fault(what, got, want);
    }
}

// A command the card refuses in its state: no response, and ILLEGAL_COMMAND in the next R1.
static void refused(unsigned index, uint32_t argument)
{
    const uint32_t got = command(index, argument, RESPONSE);
    if (got != 0xFFFFFFFFu) {
        char what[48];
        snprintf(what, sizeof what, "CMD%u answered where refused", index);
        fault(what, got, 0xFFFFFFFFu);
    }
    pending |= ILLEGAL_COMMAND;
}

static uint32_t address(uint32_t block) { return sector ? block : block * 512u; }

static uint64_t rng = SEED * 0x9E3779B97F4A7C15ull + 1;
static uint32_t rnd(uint32_t n)
{
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return (uint32_t)((rng >> 11) % n);
}

// Waits for one of the bits; 0 when they never came.
static int await(uint32_t bits, int interrupt)
{
    if (interrupt) {
        write32(MCIMask0, bits);
        unsigned long n = 0;
        while (!(status() & bits) && ++n < WAIT) {
            const uint32_t id = read32(CLAIM(0));
            if (id != 0 && id != 1023)
                write32(CLAIM(0), id);
            if (!(status() & bits))
                __asm__ volatile("wfi");
        }
        // The line is raised while a masked bit is: the controller has it to claim.
        if (status() & bits) {
            uint32_t id = 1023;
            for (int i = 0; i < 1000 && (id == 1023 || id == 0); ++i)
                id = read32(CLAIM(0));
            if (id != MCI_LINE)
                fault("interrupt line with a masked bit set", id, MCI_LINE);
            else
                write32(CLAIM(0), id);
        }
        write32(MCIMask0, 0);
        return (status() & bits) != 0;
    }
    for (unsigned long n = 0; n < WAIT; ++n)
        if (status() & bits)
            return 1;
    return 0;
}

static int hung(const char* what)
{
    ++hangs;
    if (hangs <= 20)
        printf("HANG step %lu (%s): %s, status %08x\n", step, context, what, (unsigned)status());
    return 0;
}

// Reads `words` words of a transfer from block `block` on, word `from` of it, checking each.
// Answers whether they all came.
static int readWords(uint32_t block, uint32_t from, uint32_t words, unsigned style)
{
    for (uint32_t w = from; w < from + words;) {
        const uint32_t b = block + w / 128, i = w % 128;
        if (style == 1 && (status() & RXHF) && from + words - w >= FIFO_DEPTH / 2) {
            for (int k = 0; k < FIFO_DEPTH / 2; ++k, ++w) {
                const uint32_t v = read32(MCIFIFO);
                if (v != expected(block + w / 128, w % 128))
                    fault("burst read", v, expected(block + w / 128, w % 128));
            }
            continue;
        }
        if (!await(RDA, style == 3))
            return hung("read waits for data");
        const uint32_t want = expected(b, i);
        if (style == 2) {
            const uint32_t lane = rnd(4);
            if (rnd(2)) {
                const uint32_t v = *(volatile uint8_t*)(MCIFIFO + lane);
                if (v != ((want >> (8 * lane)) & 0xFF))
                    fault("byte read", v, (want >> (8 * lane)) & 0xFF);
            } else {
                const uint32_t h = lane & 2;
                const uint32_t v = *(volatile uint16_t*)(MCIFIFO + h);
                if (v != ((want >> (8 * h)) & 0xFFFF))
                    fault("halfword read", v, (want >> (8 * h)) & 0xFFFF);
            }
        } else {
            const uint32_t v = read32(MCIFIFO);
            if (v != want)
                fault("read", v, want);
        }
        ++w;
    }
    return 1;
}

// Writes `words` words of blocks tagged `tag`, from word `from` of block `block` on; `written`
// counts the words that went into the FIFO.
static uint32_t written;
static int writeWords(uint32_t block, uint32_t from, uint32_t words, uint32_t tag, unsigned style)
{
    for (uint32_t w = from; w < from + words;) {
        if (style == 1) {
            if (!await(TXHE, 0))
                return hung("write waits for half empty");
            const uint32_t n = from + words - w < FIFO_DEPTH / 2 ? from + words - w : FIFO_DEPTH / 2;
            for (uint32_t k = 0; k < n; ++k, ++w)
                write32(MCIFIFO, mix(tag, block + w / 128, w % 128));
            written = w;
            continue;
        }
        if (style == 2) {
            if (!await(TXHE, 1))
                return hung("write waits for the half-empty interrupt");
        } else {
            unsigned long n = 0;
            while ((status() & TXF) && ++n < WAIT)
                ;
            if (n == WAIT)
                return hung("write waits for room in the FIFO");
        }
        write32(MCIFIFO, mix(tag, block + w / 128, w % 128));
        written = ++w;
    }
    return 1;
}

static void setTag(uint32_t block, uint32_t tag) { *slot(block, 1) = tag; }

// The interface after a transfer has ended: no data path activity left (a read whose command
// was refused leaves its data path waiting), and data end as expected, as the status read
// before any stop command cleared the latches (`before`). The driver then turns the data path
// off, or leaves it for the next transfer to set up.
static void checkEnd(int dataEnd, int armed, uint32_t before)
{
    const uint32_t s = status();
    const uint32_t busy = armed ? RDA | TXACT : RXACT | TXACT | RDA;
    if (s & busy)
        fault("data path still active after the transfer", s, s & ~busy);
    if (!!(before & DE) != dataEnd)
        fault("data end", before & DE, dataEnd ? DE : 0);
    if (rnd(2))
        write32(MCIDataCtrl, 0);
}

enum { SINGLE, COUNTED, OPEN };

// A block to start at: the edges most of the time.
static uint32_t pickStart(uint32_t n)
{
    switch (rnd(8)) {
    case 0: return rnd(4);
    case 1: return cap - 1 - rnd(2);
    case 2: return cap >= n ? cap - n : 0;              // ends at the last block
    case 3: return cap - 1 - rnd(n);                    // across the end
    case 4: return cap + rnd(3);                        // past it
    case 5: return rnd(PREFILL + 16);                   // the first pattern
    case 6: return cap > PREFILL ? cap - PREFILL + rnd(PREFILL) : rnd(cap);
    default: return rnd(cap);
    }
}

// A transfer of n blocks from start: kind SINGLE, COUNTED (CMD23) or OPEN (stopped by CMD12
// after `stop` words). The model follows what the card is bound to do: a multiple-block command
// moves BLOCK_COUNT + 1 blocks at most (CMD23 sets the count for every later one) and stops at
// the end of the card with OUT_OF_RANGE.
static void transfer(int write, int kind, uint32_t start, uint32_t n, uint32_t stop, unsigned style)
{
    if (kind == COUNTED) {
        r1(23, n, TRANSFER, 0);
        blockCount = n - 1;
    }
    const uint32_t moves = kind == SINGLE ? 1 : blockCount + 1;
    const uint32_t fits = start >= cap ? 0 : (cap - start < moves ? cap - start : moves);
    const uint32_t wanted = kind == SINGLE ? 1 : n;
    snprintf(context, sizeof context, "%s kind %d at %lu of %lu blocks", write ? "write" : "read", kind,
             (unsigned long)start, (unsigned long)n);
    // Reads have their data path set up before the command; writes before it or once the
    // command is answered, as drivers do both.
    const int late = write && rnd(2);
    if (!late) {
        write32(MCIDataLength, wanted * 512);
        write32(MCIDataCtrl, write ? 1 : 3);
    }
    const unsigned index = write ? (kind == SINGLE ? 24 : 25) : (kind == SINGLE ? 17 : 18);
    r1(index, address(start), TRANSFER, fits ? 0 : OUT_OF_RANGE);
    if (late) {
        write32(MCIDataLength, wanted * 512);
        write32(MCIDataCtrl, 1);
    }
    if (!fits) {
        if (status() & RDA)
            fault("data for a refused read", status(), 0);
        checkEnd(0, !write, status());
        return;
    }
    // The words the driver moves: all it asked for that the card gives, or up to the stop.
    uint32_t words = (wanted < fits ? wanted : fits) * 128;
    if (kind == OPEN && stop < words)
        words = stop;
    const uint32_t tag = tags++;
    int ok = 1;
    written = 0;
    snprintf(context, sizeof context, "%s %s at %lu of %lu blocks, %lu words, style %u", write ? "write" : "read",
             kind == SINGLE ? "single" : kind == COUNTED ? "counted" : "open", (unsigned long)start,
             (unsigned long)n, (unsigned long)words, style);
    // A status request in the middle, at a random word.
    const uint32_t mid = rnd(3) == 0 && words > 0 ? rnd(words) : words;
    ok = write ? writeWords(start, 0, mid, tag, style) : readWords(start, 0, mid, style);
    if (ok && mid < words) {
        r1(13, rca << 16, write ? RECEIVE : DATA, 0);
        ok = write ? writeWords(start, mid, words - mid, tag, style) : readWords(start, mid, words - mid, style);
    }
    // A writer waits for its words to leave the FIFO (a paced card takes them block by block)
    // before it stops the card or takes the transfer as done.
    if (ok && write) {
        unsigned long n = 0;
        while ((status() & TXDAVL) && ++n < WAIT * 10)
            ;
        if (n == WAIT * 10)
            ok = hung("written words wait in the FIFO");
    }
    const uint32_t full = words / 128;
    if (write)
        for (uint32_t b = 0; b < (ok ? words : written) / 128; ++b)
            setTag(start + b, tag);
    if (!ok) {
        // The driver gives up: stops the card and goes on from the transfer state.
        command(12, 0, RESPONSE);
        pending = 0;
        command(13, rca << 16, RESPONSE);
        return;
    }
    // Where the card is now: still moving blocks, or back in the transfer state (with
    // OUT_OF_RANGE when it stopped at the end of the card).
    const int more = full < fits, atEnd = full == fits && fits < moves;
    const uint32_t before = status();
    if (kind == OPEN && atEnd && write) {
        // A card that paces its blocks looks for the block after the last one only when it has
        // written the last: until then the stop finds it still receiving.
        const uint32_t got = command(12, 0, RESPONSE);
        if (got == 0xFFFFFFFFu) {
            pending |= ILLEGAL_COMMAND | OUT_OF_RANGE;
        } else {
            if (got != ((uint32_t)RECEIVE << 9 | READY_FOR_DATA | pending))
                fault("R1 of CMD12 at the end of the card", got, RECEIVE << 9 | READY_FOR_DATA | pending);
            pending = 0;
        }
    } else if (kind == OPEN) {
        if (atEnd)
            pending |= OUT_OF_RANGE;
        if (more)
            r1(12, 0, write ? RECEIVE : DATA, 0);
        else
            refused(12, 0);
    } else if (atEnd && write) {
        // As a driver waits for the card to leave the receive state: once it looked for the
        // block after the last, it is back in the transfer state with OUT_OF_RANGE.
        uint32_t got = 0;
        for (int n = 0; n < 100000; ++n) {
            got = command(13, rca << 16, RESPONSE);
            if (((got >> 9) & 0xF) != RECEIVE || (got & OUT_OF_RANGE))
                break;
        }
        pending |= OUT_OF_RANGE;
        if (got != ((uint32_t)TRANSFER << 9 | READY_FOR_DATA | pending))
            fault("R1 of CMD13 after a write to the end", got, TRANSFER << 9 | READY_FOR_DATA | pending);
        pending = 0;
    } else if (atEnd) {
        pending |= OUT_OF_RANGE;
    }
    if (kind != OPEN && more) {
        fault("the card moves more blocks than asked", full, fits);
    }
    checkEnd(words == wanted * 128, 0, before);
}

// A multiple-block transfer left in the middle for a single-block one at another block, without
// CMD12: the card drops the first (its partial block unwritten) and serves the second.
static void interrupted(int write, int write2)
{
    uint32_t n = 2 + rnd(8);
    if (n > blockCount + 1)
        n = blockCount + 1;
    const uint32_t start = rnd(cap - 2 * n), partial = rnd(n * 128 - 1), tag = tags++;
    snprintf(context, sizeof context, "%s of %lu at %lu left after %lu words for a %s", write ? "write" : "read",
             (unsigned long)n, (unsigned long)start, (unsigned long)partial, write2 ? "write" : "read");
    written = 0;
    write32(MCIDataLength, n * 512);
    write32(MCIDataCtrl, write ? 1 : 3);
    r1(write ? 25 : 18, address(start), TRANSFER, 0);
    int ok = write ? writeWords(start, 0, partial, tag, 1) : readWords(start, 0, partial, 0);
    for (unsigned long n = 0; ok && write && (status() & TXDAVL); ++n)
        if (n == WAIT * 10)
            ok = hung("written words wait in the FIFO");
    if (write)
        for (uint32_t b = 0; b < (ok ? partial : written) / 128; ++b)
            setTag(start + b, tag);
    if (!ok)
        return;
    const uint32_t other = rnd(cap), tag2 = tags++;
    write32(MCIDataLength, 512);
    write32(MCIDataCtrl, write2 ? 1 : 3);
    r1(write2 ? 24 : 17, address(other), write ? RECEIVE : DATA, 0);
    if (!(write2 ? writeWords(other, 0, 128, tag2, 1) : readWords(other, 0, 128, 0)))
        return;
    for (unsigned long n = 0; write2 && (status() & TXDAVL); ++n)
        if (n == WAIT * 10) {
            hung("written words wait in the FIFO");
            return;
        }
    if (write2)
        setTag(other, tag2);
    checkEnd(1, 0, status());
}

static void bringUp(void)
{
    command(0, 0, 0);
    const int sdhc = command(8, 0x1AA, RESPONSE) == 0x1AA;
    if (command(55, 0, RESPONSE) != 0x20)
        fault("CMD55", read32(MCIResponse(0)), 0x20);
    const uint32_t ocr = command(41, 0x40300000, RESPONSE);
    sector = (ocr >> 30) & 1;
    if (sector != sdhc)
        fault("OCR capacity bit against CMD8", ocr, sdhc ? 0xC0FFFF80u : 0x80000000u);
    command(2, 0, RESPONSE | LONG);
    rca = rnd(2) ? 0 : 0x1234; // an SD driver asks with 0 and takes the card's answer
    rca = command(3, rca << 16, RESPONSE) >> 16;
    command(9, rca << 16, RESPONSE | LONG);
    const uint32_t c1 = read32(MCIResponse(1)), c2 = read32(MCIResponse(2));
    uint64_t csdBlocks;
    if (sdhc) {
        csdBlocks = (((uint64_t)(c1 & 0x3F) << 16 | c2 >> 16) + 1) * 1024;
    } else {
        const uint32_t size = (c1 & 0x3FF) << 2 | c2 >> 30, mult = (c2 >> 15) & 7, bl = (c1 >> 16) & 0xF;
        csdBlocks = (uint64_t)(size + 1) << (mult + 2 + bl - 9);
    }
    r1(7, rca << 16, 3, 0);
    // ACMD51: the configuration register through the FIFO.
    command(55, rca << 16, RESPONSE);
    write32(MCIDataLength, 8);
    write32(MCIDataCtrl, 3);
    command(51, 0, RESPONSE);
    const uint32_t s0 = read32(MCIFIFO), s1 = read32(MCIFIFO);
    if (s0 != 0x0500 || s1 != 0)
        fault("SCR", s0, 0x0500);
    if ((status() & (DE | DBE)) != (DE | DBE))
        fault("SCR data end", status(), DE | DBE);
    // ACMD13: the 64-byte SD status, all zeros, read in the transfer state's R1.
    command(55, rca << 16, RESPONSE);
    write32(MCIDataLength, 64);
    write32(MCIDataCtrl, 3);
    r1(13, rca << 16, TRANSFER, 0);
    for (int i = 0; i < 16; ++i) {
        const uint32_t v = await(RDA, 0) ? read32(MCIFIFO) : 0xFFFFFFFFu;
        if (v != 0)
            fault("SD status", v, 0);
    }
    if ((status() & (DE | DBE | RDA)) != (DE | DBE))
        fault("SD status data end", status(), DE | DBE);
    // The capacity the card serves: the first block it answers OUT_OF_RANGE for.
    uint32_t lo = 0, hi = sector ? 0xFFFFFFFFu : 0x800000u;
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        write32(MCIDataLength, 512);
        write32(MCIDataCtrl, 3);
        const uint32_t r = command(17, address(mid), RESPONSE);
        if (r & OUT_OF_RANGE) {
            hi = mid;
        } else {
            lo = mid;
            // A card that paces its blocks hands the block over a while after the command.
            for (int i = 0; i < 128; ++i) {
                if (!await(RDA, 0)) {
                    hung("the capacity read waits for data");
                    break;
                }
                (void)read32(MCIFIFO);
            }
        }
    }
    cap = hi;
    printf("capacity %lu csd %lu %s\n", (unsigned long)cap, (unsigned long)csdBlocks, sector ? "sdhc" : "sd");
    r1(13, rca << 16, TRANSFER, 0);
}

static int compare(const void* a, const void* b)
{
    const uint32_t x = *(const uint32_t*)a, y = *(const uint32_t*)b;
    return x < y ? -1 : x > y;
}

// The model as runs of blocks of one tag, for the host's comparison with the image.
static void dumpModel(void)
{
    static uint32_t list[SLOTS];
    uint32_t n = 0;
    for (uint32_t h = 0; h < SLOTS; ++h)
        if (keys[h])
            list[n++] = keys[h] - 1;
    qsort(list, n, sizeof list[0], compare);
    for (uint32_t i = 0; i < n;) {
        const uint32_t tag = *slot(list[i], 0);
        uint32_t j = i + 1;
        while (j < n && list[j] == list[j - 1] + 1 && *slot(list[j], 0) == tag)
            ++j;
        printf("W %lu %lu %lu\n", (unsigned long)list[i], (unsigned long)(j - i), (unsigned long)tag);
        i = j;
    }
}

static unsigned pick(unsigned styles, unsigned count)
{
    for (;;) {
        const unsigned s = rnd(count);
        if (styles & (1u << s))
            return s;
    }
}

int main(void)
{
    uart_enable();
    wake_on_interrupt(MCI_LINE);
    bringUp();
    for (step = 0; step < OPS; ++step) {
        const uint32_t what = rnd(100);
        snprintf(context, sizeof context, "op %lu", (unsigned long)what);
        if (what < 70) {
            const int write = rnd(2);
            const int kind = rnd(3);
            uint32_t n = kind == SINGLE ? 1 : 1 + (rnd(4) ? rnd(16) : rnd(127));
            if (kind == OPEN && n > blockCount + 1)
                n = blockCount + 1;
            const uint32_t start = pickStart(n);
            // The stop: before the first word, inside a block, at a block's end, after the last.
            uint32_t stop;
            switch (rnd(4)) {
            case 0: stop = 0; break;
            case 1: stop = rnd(n * 128); break;
            case 2: stop = 128 * (1 + rnd(n)); break;
            default: stop = n * 128; break;
            }
            const unsigned style = write ? pick(WRITE_STYLES, 3) : pick(READ_STYLES, 4);
            ++(write ? writes : reads)[kind];
            ++(write ? writeStyles : readStyles)[style];
            transfer(write, kind, start, n, stop, style);
        } else if (what < 76 && !sector) {
            // A byte address inside a block: ADDRESS_ERROR, nothing moves.
            write32(MCIDataLength, 512);
            write32(MCIDataCtrl, 3);
            r1(17, rnd(cap) * 512u + 1 + rnd(511), TRANSFER, ADDRESS_ERROR);
            checkEnd(0, 1, status());
            ++misaligned;
        } else if (what < 82) {
            static const uint32_t sizes[] = {1, 2, 8, 64, 256, 511, 513, 1024, 2048, 512};
            const uint32_t length = sizes[rnd(10)];
            r1(16, length, TRANSFER, length == 512 ? 0 : BLOCK_LEN_ERROR);
            ++lengths;
        } else if (what < 88) {
            // An erase: the card answers and keeps the blocks.
            const uint32_t first = pickStart(8), last = first + rnd(64);
            command(32, address(first), RESPONSE);
            command(33, address(last), RESPONSE);
            r1(38, 0, TRANSFER, 0);
            ++erases;
        } else if (what < 94) {
            // A command the card refuses in the transfer state.
            refused(12, 0);
            ++stops;
        } else {
            ++interruptedOps;
            interrupted(rnd(2), rnd(2));
        }
        r1(13, rca << 16, TRANSFER, 0);
    }
    printf("reads single %lu counted %lu open %lu; words %lu bursts %lu narrow %lu interrupt %lu\n", reads[0],
           reads[1], reads[2], readStyles[0], readStyles[1], readStyles[2], readStyles[3]);
    printf("writes single %lu counted %lu open %lu; not-full %lu bursts %lu interrupt %lu\n", writes[0], writes[1],
           writes[2], writeStyles[0], writeStyles[1], writeStyles[2]);
    printf("misaligned %lu lengths %lu erases %lu refused stops %lu interrupted %lu\n", misaligned, lengths, erases,
           stops, interruptedOps);
    dumpModel();
    printf("faults %lu hangs %lu\n", faults, hangs);
    return faults || hangs ? 2 : 0;
}
