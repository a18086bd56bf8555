// A bare-metal driver of the board's 91C111 Ethernet controller, as the test programs use it:
// registers, station address, sending through an allocated packet and polling the receive FIFO.
#pragma once

#include "board.h"
#include "ether_frames.h"

#include <string.h>

#define ETH 0x9A000000UL
#define BANK 0x0E
// Bank 0
#define TCR 0x00
#define RCR 0x04
#define MIR 0x08
// Bank 1
#define IA0 0x04
#define CONTROL 0x0C
// Bank 2
#define MMU_CMD 0x00
#define PNR 0x02
#define FIFO 0x04
#define PTR 0x06
#define DATA 0x08
#define INT 0x0C
#define INT_MASK 0x0D

#define PTR_RCV 0x8000
#define PTR_AUTO 0x4000
#define PTR_READ 0x2000
#define RCV_INT 0x01
#define ALLOC_INT 0x08
#define RX_OVRN_INT 0x10
#define TCR_TXENA 0x0001
#define TCR_PAD_EN 0x0080
#define TCR_EPH_LOOP 0x2000
#define CONTROL_AUTO_RELEASE 0x0800

typedef uint32_t __attribute__((may_alias)) aliased_word; // a frame's bytes read a word at a time
static inline void w32(uint32_t off, uint32_t v) { *(volatile uint32_t*)(ETH + off) = v; }
static inline void w16(uint32_t off, uint16_t v) { *(volatile uint16_t*)(ETH + off) = v; }
static inline uint16_t r16(uint32_t off) { return *(volatile uint16_t*)(ETH + off); }
static inline void w8(uint32_t off, uint8_t v) { *(volatile uint8_t*)(ETH + off) = v; }
static inline uint8_t r8(uint32_t off) { return *(volatile uint8_t*)(ETH + off); }
static inline void bank(int b) { w16(BANK, (uint16_t)b); }

// The station address the controller was given, from IA0 to IA5.
static inline void smsc_address(uint8_t mac[6])
{
    bank(1);
    for (int i = 0; i < 3; ++i) {
        const uint16_t v = r16(IA0 + 2 * i);
        mac[2 * i] = (uint8_t)v;
        mac[2 * i + 1] = (uint8_t)(v >> 8);
    }
}

// Receive and transmit on, with the transmit control bits given (TCR_TXENA, maybe TCR_EPH_LOOP
// or TCR_PAD_EN), each sent packet freed as soon as it has gone; the station address into mac.
static inline void smsc_start(uint8_t mac[6], uint16_t tcr)
{
    smsc_address(mac);
    bank(1);
    w16(CONTROL, r16(CONTROL) | CONTROL_AUTO_RELEASE);
    bank(0);
    w16(RCR, 0x0100);
    w16(TCR, tcr);
}

// False when the controller gives no packet (a disabled controller reads all zeros).
static inline int smsc_send(const uint8_t* frame, unsigned length)
{
    bank(2);
    w16(MMU_CMD, 1 << 5); // allocate
    unsigned polls = 0;
    while (!(r8(INT) & ALLOC_INT))
        if (++polls == 1000)
            return 0;
    const uint8_t n = r8(PNR + 1);
    if (n & 0x80)
        return 0;
    w8(PNR, n);
    w16(PTR, PTR_AUTO);
    w16(DATA, 0);
    w16(DATA, (uint16_t)((length + 6) & ~1u));
    unsigned i = 0;
    // The data register is 32 bits wide: a word-aligned frame goes four bytes a write.
    if (((uintptr_t)frame & 3) == 0)
        for (; i + 3 < length; i += 4)
            w32(DATA, *(const aliased_word*)(frame + i));
    for (; i + 1 < length; i += 2)
        w16(DATA, (uint16_t)(frame[i] | (frame[i + 1] << 8)));
    if (length & 1)
        w16(DATA, (uint16_t)(frame[i] | (0x60 << 8))); // last byte and ODD
    else
        w16(DATA, 0x40 << 8);
    w16(MMU_CMD, 6 << 5); // enqueue
    return 1;
}

// Waits for a received frame and copies it; its length, or 0 after the polls run out (polls 0:
// waits as long as it takes).
static inline unsigned smsc_receive(uint8_t* frame, unsigned room, unsigned long polls)
{
    bank(2);
    for (unsigned long p = 0; polls == 0 || p < polls; ++p) {
        if (r16(FIFO) & 0x8000)
            continue;
        w16(PTR, PTR_RCV | PTR_AUTO | PTR_READ);
        const uint16_t status = r16(DATA);
        unsigned length = (r16(DATA) & 0x7FF) - 6 + ((status & 0x1000) ? 1 : 0);
        if (length > room)
            length = room;
        for (unsigned i = 0; i < length; i += 2) {
            const uint16_t v = r16(DATA);
            frame[i] = (uint8_t)v;
            if (i + 1 < length)
                frame[i + 1] = (uint8_t)(v >> 8);
        }
        w16(MMU_CMD, 4 << 5); // remove and release
        return length;
    }
    return 0;
}

// A receive overrun the controller told of since the last look: counted and acknowledged.
static inline void smsc_note_overrun(unsigned* overruns)
{
    bank(2);
    if (r8(INT) & RX_OVRN_INT) {
        ++*overruns;
        w8(INT, RX_OVRN_INT);
    }
}
