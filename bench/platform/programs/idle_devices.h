// A device set up as its driver would at start, then left alone while the program computes:
// idle_device_start() runs the set-up that IDLE_DEVICE names (the build's -DIDLE_DEVICE=timers,
// lcd, ...). Nothing the set-up starts has anything to do before the computation ends: timers
// and watchdogs count towards a point far ahead, the displays show a still frame, the network
// cards wait for frames that never come, the audio output has nothing queued.
#pragma once

#include <stdint.h>

#pragma GCC diagnostic ignored "-Wunused-function" // each build sets up one of the devices

static inline void idle_write32(uintptr_t a, uint32_t v) { *(volatile uint32_t*)a = v; }
static inline uint32_t idle_read32(uintptr_t a) { return *(volatile uint32_t*)a; }
static inline void idle_write16(uintptr_t a, uint16_t v) { *(volatile uint16_t*)a = v; }
static inline uint16_t idle_read16(uintptr_t a) { return *(volatile uint16_t*)a; }

#define read32 idle_read32
#define write32 idle_write32
#define QUEUE_NUM 8
#include "virtio.h" // the test programs' driver side (-I tests/platform/programs)
#undef read32
#undef write32

#define IDLE_CSR(text) ".option push\n.option arch, +zicsr\n" text "\n.option pop"

// The interrupt distributor on, every shared line enabled for core 0 and the external interrupt
// enabled at the core (mstatus.MIE stays clear: nothing is ever taken).
static void idle_setup_distributor(void)
{
    const uintptr_t d = 0xAF000000UL;
    idle_write32(d + 0x0, 1);
    for (int i = 0; i < 8; ++i)
        idle_write32(d + 0x100 + 4 * i, 0xFFFFFFFFu);
    __asm__ volatile(IDLE_CSR("csrs mie, %0") ::"r"((uint64_t)1 << 11));
}

// The core's own timer compared against a count a day ahead, its interrupt enabled.
static void idle_setup_core_timer(void)
{
    volatile uint64_t* mtime = (volatile uint64_t*)(0xAC000000UL + 0xBFF8);
    volatile uint64_t* mtimecmp = (volatile uint64_t*)(0xAC000000UL + 0x4000);
    *mtimecmp = *mtime + 86400ull * 100000000ull;
    __asm__ volatile(IDLE_CSR("csrs mie, %0") ::"r"((uint64_t)1 << 7));
}

// Both dual timers, all four counters periodic at the full 32-bit load with their interrupts on.
static void idle_setup_timers(void)
{
    const uintptr_t timers[2] = {0x9C110000UL, 0x9C120000UL};
    for (int t = 0; t < 2; ++t)
        for (int c = 0; c < 2; ++c) {
            const uintptr_t base = timers[t] + 0x20 * c;
            idle_write32(base + 0x00, 0xFFFFFFFFu);
            idle_write32(base + 0x08, 0x80 | 0x40 | 0x20 | 0x02); // enable, periodic, interrupt, 32-bit
        }
}

// The board's watchdog and the trusted watchdog unlocked, loaded to the full count, interrupt and
// reset on, locked again.
static void idle_setup_watchdogs(void)
{
    const uintptr_t dogs[2] = {0x9C0F0000UL, 0xAA490000UL};
    for (int i = 0; i < 2; ++i) {
        idle_write32(dogs[i] + 0xC00, 0x5AFE0901u);
        idle_write32(dogs[i] + 0x00, 0xFFFFFFFFu);
        idle_write32(dogs[i] + 0x08, 0x3);
        idle_write32(dogs[i] + 0xC00, 0);
    }
}

// The real-time clock started, its match a year ahead and its interrupt unmasked.
static void idle_setup_rtc(void)
{
    const uintptr_t rtc = 0x9C170000UL;
    idle_write32(rtc + 0x0C, 1);
    idle_write32(rtc + 0x04, idle_read32(rtc) + 365u * 86400u);
    idle_write32(rtc + 0x10, 1);
}

// The generic timer's first frame compared against a count far ahead with its interrupt on, the
// generic watchdog enabled with its longest offset of architecture version 0.
static void idle_setup_generic_timers(void)
{
    const uintptr_t control = 0xAA810000UL, frame = 0xAA820000UL, watchdog = 0xAA440000UL;
    idle_write32(control + 0x40, 0x3F);
    idle_write32(frame + 0x20, 0);
    idle_write32(frame + 0x24, 0x7FFFFFFFu);
    idle_write32(frame + 0x2C, 1);
    idle_write32(watchdog + 0x08, 0xFFFFFFFFu);
    idle_write32(watchdog + 0x00, 1);
}

// UART1 on for transmit and receive with its receive interrupts unmasked.
static void idle_setup_uart1(void)
{
    const uintptr_t uart1 = 0x9C0A0000UL;
    idle_write32(uart1 + 0x38, (1u << 4) | (1u << 6));
    idle_write32(uart1 + 0x30, 0x301);
}

// Both keyboard and mouse interfaces on with their receive interrupts.
static void idle_setup_kmi(void)
{
    idle_write32(0x9C060000UL, (1u << 2) | (1u << 4));
    idle_write32(0x9C070000UL, (1u << 2) | (1u << 4));
}

// The colour LCD showing a 640 x 480 frame of 32-bit pixels from DRAM (whatever it holds), its
// frame interrupt on.
static void idle_setup_lcd(void)
{
    const uintptr_t clcd = 0x9C1F0000UL;
    idle_write32(clcd + 0x00, (640 / 16 - 1) << 2);
    idle_write32(clcd + 0x04, 480 - 1);
    idle_write32(clcd + 0x10, 0x80400000UL);
    idle_write32(clcd + 0x1C, 0x8);
    idle_write32(clcd + 0x18, 0x800 | 0x20 | (5 << 1) | 1); // power, TFT, 24 bits, enable
}

// The HD LCD showing a 1280 x 720 frame of 32-bit pixels from DRAM (whatever it holds), its frame
// interrupt on.
static void idle_setup_hdlcd(void)
{
    const uintptr_t hd = 0xFFF60000UL;
    idle_write32(hd + 0x218, 1280 - 1);
    idle_write32(hd + 0x208, 720 - 1);
    idle_write32(hd + 0x108, 720 - 1);
    idle_write32(hd + 0x100, 0x80800000UL);
    idle_write32(hd + 0x240, 3 << 3);
    idle_write32(hd + 0x244, 8 << 8 | 16);
    idle_write32(hd + 0x248, 8 << 8 | 8);
    idle_write32(hd + 0x24C, 8 << 8 | 0);
    idle_write32(hd + 0x14, 0x4);
    idle_write32(hd + 0x230, 1);
}

// The audio codec interface on and channel 1's transmit enabled (16-bit stereo), nothing written.
static void idle_setup_audio(void)
{
    const uintptr_t aaci = 0x9C040000UL;
    idle_write32(aaci + 0x78, 1);
    idle_write32(aaci + 0x04, (1u << 3) | (1u << 4) | 1u);
}

// The 91C111 receiving and transmitting, its receive interrupt unmasked.
static void idle_setup_smsc(void)
{
    const uintptr_t eth = 0x9A000000UL;
    idle_write16(eth + 0x0E, 1);
    idle_write16(eth + 0x0C, idle_read16(eth + 0x0C) | 0x0800);
    idle_write16(eth + 0x0E, 0);
    idle_write16(eth + 0x04, 0x0100);
    idle_write16(eth + 0x00, 0x0001);
    idle_write16(eth + 0x0E, 2);
    *(volatile uint8_t*)(eth + 0x0D) = 0x01;
}

static struct queue idle_queues[6];

// A virtio device through its handshake with every queue set and DRIVER_OK; receive queues hold
// device-writable buffers.
static void idle_virtio_start(uintptr_t base, uint32_t id, int queues, struct queue* q)
{
    if (!virtio_negotiate(base, id, 0))
        return;
    for (int i = 0; i < queues; ++i)
        virtio_set_queue(base, (uint32_t)i, &q[i]);
    idle_write32(base + 0x64, 0);
    virtio_driver_ok(base);
}

static uint8_t idle_rx_buffers[QUEUE_NUM][1536];

static void idle_setup_virtio_net(void)
{
    struct queue* rx = &idle_queues[0];
    idle_virtio_start(0x9C150000UL, 1, 2, idle_queues);
    for (uint16_t i = 0; i < QUEUE_NUM; ++i) {
        rx->desc[i] = (struct desc){(uintptr_t)idle_rx_buffers[i], sizeof idle_rx_buffers[i], 2, 0};
        virtio_post(rx, i);
    }
    idle_write32(0x9C150000UL + 0x50, 0);
}

static void idle_setup_virtio_block(void) { idle_virtio_start(0x9C130000UL, 2, 1, &idle_queues[2]); }
static void idle_setup_virtio_9p(void) { idle_virtio_start(0x9C140000UL, 9, 1, &idle_queues[3]); }
static void idle_setup_virtio_rng(void) { idle_virtio_start(0x9C200000UL, 4, 1, &idle_queues[4]); }

// The card interface powered on with its clock running.
static void idle_setup_mci(void)
{
    idle_write32(0x9C050000UL + 0x00, 0x3);
    idle_write32(0x9C050000UL + 0x04, 0x100 | 0x40);
}

// Everything above at once, as firmware that sets up its whole board.
static void idle_setup_all(void)
{
    idle_setup_distributor();
    idle_setup_core_timer();
    idle_setup_timers();
    idle_setup_watchdogs();
    idle_setup_rtc();
    idle_setup_generic_timers();
    idle_setup_uart1();
    idle_setup_kmi();
    idle_setup_lcd();
    idle_setup_hdlcd();
    idle_setup_audio();
    idle_setup_smsc();
    idle_setup_virtio_net();
    idle_setup_virtio_block();
    idle_setup_virtio_9p();
    idle_setup_virtio_rng();
    idle_setup_mci();
}

#define IDLE_SETUP_(d) idle_setup_##d
#define IDLE_SETUP(d) IDLE_SETUP_(d)
static inline void idle_device_start(void) { IDLE_SETUP(IDLE_DEVICE)(); }
