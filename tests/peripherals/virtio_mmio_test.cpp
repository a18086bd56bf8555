// The virtio MMIO register window driven as a guest driver does, with the register offsets of
// the kernel's virtio_mmio.h: both layouts bring an entropy device up and read random bytes,
// and the register rules (widths, selectors, queue sizes, page sizes, debug reads) as tables.
#include "peripherals/virtio/core/entropy_device.h"
#include "peripherals/virtio/core/mmio_registers.h"
#include "tests/peripherals/virtio_driver.h"

#include <gtest/gtest.h>

#include <linux/virtio_mmio.h>

namespace {

using namespace virtiodriver;
using virtio_v1::MmioRegisters;

// A device behind a register window. legacy goes to both the transport and the window so that they
// agree on the layout, while enabled goes to the window alone and t.enabled stays true. The
// members must stay in this order, as dev takes the address of t and regs that of dev.
struct Board
{
    explicit Board(bool legacy, bool enabled = true)
        : t(1 << 22, legacy), dev(&t, {{"seed", "3"}}), regs(&dev, legacy, enabled)
    {
        dev.init();
    }
    uint32_t rd(uint32_t offset)
    {
        uint8_t b[4];
        EXPECT_TRUE(regs.read(offset, 4, b)) << std::hex << offset;
        uint32_t v;
        std::memcpy(&v, b, 4);
        return v;
    }
    void wr(uint32_t offset, uint32_t value)
    {
        EXPECT_TRUE(regs.write(offset, 4, reinterpret_cast<const uint8_t*>(&value))) << std::hex << offset;
    }
    Transport t;
    virtio_v1::EntropyDevice dev;
    MmioRegisters regs;
};

// The driver start of the standard's MMIO section for either layout, then one 16-byte request.
TEST(VirtioMmio, DriversOfBothLayoutsReadRandomBytes)
{
    for (bool legacy : {false, true}) {
        Board b(legacy);
        EXPECT_EQ(b.rd(VIRTIO_MMIO_MAGIC_VALUE), 0x74726976u);
        EXPECT_EQ(b.rd(VIRTIO_MMIO_VERSION), legacy ? 1u : 2u);
        EXPECT_EQ(b.rd(VIRTIO_MMIO_DEVICE_ID), 4u);
        b.wr(VIRTIO_MMIO_STATUS, 0);
        b.wr(VIRTIO_MMIO_STATUS, VIRTIO_CONFIG_S_ACKNOWLEDGE | VIRTIO_CONFIG_S_DRIVER);
        b.wr(VIRTIO_MMIO_DEVICE_FEATURES_SEL, 1);
        uint32_t high = b.rd(VIRTIO_MMIO_DEVICE_FEATURES);
        // VERSION_1 is bit 32, hence bit 0 of the upper word. Writing the word back accepts just
        // that bit on the modern layout, and the 0 written for the lower word declines the ring
        // features, event indexes among them.
        EXPECT_EQ(high, legacy ? 0u : 1u);
        b.wr(VIRTIO_MMIO_DRIVER_FEATURES_SEL, 1);
        b.wr(VIRTIO_MMIO_DRIVER_FEATURES, high);
        b.wr(VIRTIO_MMIO_DRIVER_FEATURES_SEL, 0);
        b.wr(VIRTIO_MMIO_DRIVER_FEATURES, 0);
        b.wr(VIRTIO_MMIO_QUEUE_SEL, 0);
        EXPECT_EQ(b.rd(VIRTIO_MMIO_QUEUE_NUM_MAX), 1024u);
        b.wr(VIRTIO_MMIO_QUEUE_NUM, 8);
        uint64_t desc, avail, used;
        if (legacy) {
            b.wr(VIRTIO_MMIO_GUEST_PAGE_SIZE, 4096);
            b.wr(VIRTIO_MMIO_QUEUE_ALIGN, 4096);
            // The page size and queue size are written first, because writing the PFN sets the
            // queue up. 0x10 times 4096 is 0x10000; eight 16-byte descriptors put the available
            // ring at 0x10080, and the used ring starts on the next 4096 boundary, 0x11000.
            b.wr(VIRTIO_MMIO_QUEUE_PFN, 0x10);
            desc = 0x10000;
            avail = desc + 16 * 8;
            used = 0x11000;
            // A queue in use reports a maximum of 0; freeing it with PFN 0 brings 1024 back, as a
            // later test shows.
            EXPECT_EQ(b.rd(VIRTIO_MMIO_QUEUE_NUM_MAX), 0u);
            EXPECT_EQ(b.rd(VIRTIO_MMIO_QUEUE_PFN), 0x10u);
        } else {
            // 0xB is ACKNOWLEDGE, DRIVER and FEATURES_OK (1 + 2 + 8). The last Status write below
            // adds DRIVER_OK (4), and the legacy value 7 goes without FEATURES_OK.
            b.wr(VIRTIO_MMIO_STATUS, 0xB);
            desc = 0x10000, avail = 0x11000, used = 0x12000;
            b.wr(VIRTIO_MMIO_QUEUE_DESC_LOW, static_cast<uint32_t>(desc));
            b.wr(VIRTIO_MMIO_QUEUE_DESC_HIGH, 0);
            b.wr(VIRTIO_MMIO_QUEUE_AVAIL_LOW, static_cast<uint32_t>(avail));
            b.wr(VIRTIO_MMIO_QUEUE_AVAIL_HIGH, 0);
            b.wr(VIRTIO_MMIO_QUEUE_USED_LOW, static_cast<uint32_t>(used));
            b.wr(VIRTIO_MMIO_QUEUE_USED_HIGH, 0);
            b.wr(VIRTIO_MMIO_QUEUE_READY, 1);
            EXPECT_EQ(b.rd(VIRTIO_MMIO_QUEUE_READY), 1u);
        }
        b.wr(VIRTIO_MMIO_STATUS, legacy ? 0x7 : 0xF);
        ASSERT_TRUE(b.dev.activated()) << legacy;
        auto* d = reinterpret_cast<vring_desc*>(&b.t.bus.ram[desc]);
        *d = vring_desc{0x30000, 16, VRING_DESC_F_WRITE, 0};
        auto* a = reinterpret_cast<vring_avail*>(&b.t.bus.ram[avail]);
        a->ring[0] = 0;
        a->idx = 1;
        // The device serves the queue inside this write, so the used ring can be read right after
        // it.
        b.wr(VIRTIO_MMIO_QUEUE_NOTIFY, 0);
        auto* u = reinterpret_cast<vring_used*>(&b.t.bus.ram[used]);
        EXPECT_EQ(u->idx, 1) << legacy;
        EXPECT_EQ(u->ring[0].len, 16u);
        EXPECT_EQ(b.rd(VIRTIO_MMIO_INTERRUPT_STATUS), 1u);
        EXPECT_TRUE(b.t.line);
        b.wr(VIRTIO_MMIO_INTERRUPT_ACK, 1);
        EXPECT_FALSE(b.t.line);
        uint64_t drawn;
        std::memcpy(&drawn, &b.t.bus.ram[0x30000], 8);
        EXPECT_NE(drawn, 0u);
    }
}

TEST(VirtioMmio, RefusedAccesses)
{
    // The rows cover a register read 2 bytes wide, an unaligned offset, a write to a read-only and
    // a read of a write-only register, registers of the other layout, the unassigned offset 0x0F8,
    // and configuration reads longer than the one byte there is.
    struct Case
    {
        bool legacy;
        bool write;
        uint32_t offset;
        unsigned width;
    } refused[] = {
        {false, false, VIRTIO_MMIO_MAGIC_VALUE, 2}, {false, false, 0x002, 4},
        {false, true, VIRTIO_MMIO_MAGIC_VALUE, 4},  {false, false, VIRTIO_MMIO_QUEUE_SEL, 4},
        {false, false, VIRTIO_MMIO_QUEUE_PFN, 4},   {true, false, VIRTIO_MMIO_QUEUE_READY, 4},
        {true, true, VIRTIO_MMIO_QUEUE_DESC_LOW, 4}, {false, true, VIRTIO_MMIO_GUEST_PAGE_SIZE, 4},
        {false, false, 0x0F8, 4},                   {false, false, 0x100, 8},
        {false, false, 0x100, 2},  // the entropy configuration is one byte long
        {true, false, VIRTIO_MMIO_CONFIG_GENERATION, 4},
    };
    for (const Case& c : refused) {
        Board b(c.legacy);
        uint8_t data[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        bool ok = c.write ? b.regs.write(c.offset, c.width, data) : b.regs.read(c.offset, c.width, data);
        EXPECT_FALSE(ok) << c.legacy << " " << c.write << " 0x" << std::hex << c.offset << " width " << c.width;
    }
    Board b(false);
    uint8_t byte = 7;
    EXPECT_TRUE(b.regs.read(0x100, 1, &byte));
    EXPECT_EQ(byte, 0);
}

TEST(VirtioMmio, SelectorsQueueSizesAndPageSizes)
{
    Board b(true);
    b.wr(VIRTIO_MMIO_DEVICE_FEATURES_SEL, 1);
    b.wr(VIRTIO_MMIO_DEVICE_FEATURES_SEL, 2);
    uint32_t value = 0;
    // With true as its last argument registerRead is the debug read, which also shows registers
    // that a guest may write but not read.
    ASSERT_TRUE(b.regs.registerRead(VIRTIO_MMIO_DEVICE_FEATURES_SEL, value, true));
    EXPECT_EQ(value, 1u) << "a selector above 1 is ignored";
    b.wr(VIRTIO_MMIO_QUEUE_SEL, 0);
    // 1025 is no power of 2 either, so its warning shows that the limit is tested first. Both bad
    // sizes leave 0 in the register, and 0 itself is taken without a warning.
    struct
    {
        uint32_t num;
        uint32_t stored;
        const char* warning;
    } sizes[] = {{1025, 0, "Queue's size exceeds the maximum limit"},
                 {24, 0, "Queue's size is not power of 2"},
                 {512, 512, ""},
                 {0, 0, ""}};
    for (const auto& s : sizes) {
        b.t.warning.str("");
        b.wr(VIRTIO_MMIO_QUEUE_NUM, s.num);
        ASSERT_TRUE(b.regs.registerRead(VIRTIO_MMIO_QUEUE_NUM, value, true));
        EXPECT_EQ(value, s.stored) << s.num;
        EXPECT_EQ(b.t.warning.str(), *s.warning ? "board.dev: " + std::string(s.warning) + "\n" : "") << s.num;
    }
    // The shift is the base-2 logarithm, rounded up: 3000 lies between 2^11 and 2^12 and gives 12.
    // A size of 0 stands for 2^32.
    struct
    {
        uint32_t pageSize;
        uint32_t shift;
    } pages[] = {{4096, 12}, {3000, 12}, {1, 0}, {0, 32}, {65536, 16}};
    for (const auto& p : pages) {
        b.wr(VIRTIO_MMIO_GUEST_PAGE_SIZE, p.pageSize);
        EXPECT_EQ(b.regs.guestPageShift(), p.shift) << p.pageSize;
    }
    // A page of 2^32: the queue address is the PFN shifted in 64 bits.
    b.wr(VIRTIO_MMIO_GUEST_PAGE_SIZE, 0);
    // The size table ended with 0, so a usable size has to be written again before the PFN.
    b.wr(VIRTIO_MMIO_QUEUE_NUM, 8);
    b.wr(VIRTIO_MMIO_QUEUE_PFN, 3);
    // Just the address is checked, and no buffer is posted, since 3 << 32 lies far beyond the 4
    // MiB of guest RAM.
    EXPECT_EQ(b.dev.requestQueue().descAddress(), 3ull << 32);
    b.wr(VIRTIO_MMIO_QUEUE_PFN, 0);
    EXPECT_EQ(b.dev.requestQueue().state(), virtio_v1::VirtQueue::Unset);
    EXPECT_EQ(b.rd(VIRTIO_MMIO_QUEUE_NUM_MAX), 1024u);

    // A disabled device: DeviceID 0, the selection never valid.
    Board off(false, false);
    EXPECT_EQ(off.rd(VIRTIO_MMIO_DEVICE_ID), 0u);
    off.wr(VIRTIO_MMIO_QUEUE_SEL, 0);
    // Queue 0 exists, as the 1024 above shows, but a disabled window answers as if it did not.
    EXPECT_EQ(off.rd(VIRTIO_MMIO_QUEUE_NUM_MAX), 0u);
    // A notify of a queue that does not exist only changes what the debug view shows.
    off.wr(VIRTIO_MMIO_QUEUE_NOTIFY, 9);
    ASSERT_TRUE(off.regs.registerRead(VIRTIO_MMIO_QUEUE_NOTIFY, value, true));
    EXPECT_EQ(value, 9u);
    // Status 0x100 has a low byte of 0: the transport and the device are reset.
    off.wr(VIRTIO_MMIO_STATUS, 0x100);
    ASSERT_TRUE(off.regs.registerRead(VIRTIO_MMIO_QUEUE_NOTIFY, value, true));
    EXPECT_EQ(value, 0u);
}

} // namespace
