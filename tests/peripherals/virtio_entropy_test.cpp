// The virtio entropy device on its queue: every generator's draws against an outside oracle
// (glibc's 48-bit generator, the standard library's MT19937, xorshift64* from its published
// shifts and multiplier), used lengths that match the bytes written, and every posted buffer
// served on one notification.
#include "peripherals/virtio/core/entropy_device.h"
#include "tests/peripherals/virtio_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace {

using namespace virtiodriver;
using virtio_v1::EntropyDevice;

constexpr uint64_t kVersion1 = 1ull << VIRTIO_F_VERSION_1;

// One device on its own transport and guest RAM, brought to DRIVER_OK so that a test can post
// buffers at once. EVENT_IDX is offered to it besides VERSION_1.
struct Rng
{
    Rng(uint32_t generator, uint32_t seed, uint32_t diagnostics = 0)
        : dev(&t, {{"seed", std::to_string(seed)}, {"generator", std::to_string(generator)},
                   {"diagnostics", std::to_string(diagnostics)}}),
          drv(t, dev, 8)
    {
        dev.init();
        drv.start(kVersion1 | (1ull << VIRTIO_RING_F_EVENT_IDX));
    }
    uint64_t numberAt(uint64_t address)
    {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= uint64_t(t.bus.ram[address + i]) << (8 * i);
        return v;
    }
    // Declaration order is construction order: dev takes the address of t, and drv keeps
    // references to both.
    Transport t;
    EntropyDevice dev;
    Driver drv;
};

// The oracles, one per generator, each seeded as the device is.
struct Oracle
{
    Oracle(uint32_t generator, uint32_t seed) : kind(generator), xorshift(seed), mt(seed)
    {
        // This is the seeding of srand48, with the seed above the constant 0x330E. Seed 1 gives
        // 0x1330E, split into state as 0x330E, 1, 0, since nrand48 expects the low 16 bits first.
        uint64_t x = (uint64_t(seed) << 16) + 0x330E;
        for (int i = 0; i < 3; ++i)
            state[i] = static_cast<unsigned short>(x >> (16 * i));
    }
    uint64_t next()
    {
        if (kind == 0) {
            // The multiplier scales the result and is not fed back into the state. A state of 0
            // would stay 0 for ever, so this oracle needs a nonzero seed.
            xorshift ^= xorshift >> 12;
            xorshift ^= xorshift << 25;
            xorshift ^= xorshift >> 27;
            return xorshift * 2685821657736338717ull;
        }
        if (kind == 1) {
            // Each half: 31 bits of one draw, then the top bit of the next draw's 32.
            uint64_t words[2];
            for (uint64_t& w : words) {
                uint64_t low31 = static_cast<uint64_t>(nrand48(state));
                uint32_t top32 = static_cast<uint32_t>(jrand48(state));
                // The shift binds before the mask, so bit 15 of the 32-bit draw lands in bit 31 of
                // w. Both calls advance the same state, which makes one 64-bit number cost four
                // draws, in this order.
                w = low31 | (uint64_t(top32 >> 15 & 1) << 31);
            }
            return words[0] << 32 | words[1];
        }
        // A named first draw fixes which one becomes the high half; in a single expression the
        // compiler could evaluate the two mt() calls in either order.
        uint64_t first = mt();
        return first << 32 | mt();
    }
    uint32_t kind;
    uint64_t xorshift;
    std::mt19937 mt;
    unsigned short state[3];
};

TEST(VirtioEntropy, DrawsMatchOutsideGenerators)
{
    for (uint32_t generator : {0u, 1u, 2u}) {
        for (uint32_t seed : {1u, 0xDEADBEEFu}) {
            Rng r(generator, seed);
            Oracle oracle(generator, seed);
            // Two chains on one notification: 24 bytes, then 16 bytes.
            r.drv.postChain(0, {{Driver::kData, 24, true}});
            r.drv.postChain(1, {{Driver::kData + 0x100, 16, true}});
            r.dev.notifyQueue(0);
            auto used = r.drv.takeUsed();
            ASSERT_EQ(used.size(), 2u) << "every posted buffer is served";
            EXPECT_EQ(used[0].len, 24u);
            EXPECT_EQ(used[1].len, 16u);
            // 24 and 16 bytes make five numbers. The addresses are visited in the order the chains
            // were posted, because each comparison takes the oracle's next draw.
            for (uint64_t at : {Driver::kData, Driver::kData + 8, Driver::kData + 16, Driver::kData + 0x100,
                                Driver::kData + 0x108})
                EXPECT_EQ(r.numberAt(at), oracle.next()) << generator << " seed " << seed << " at " << at;
            EXPECT_EQ(r.t.raised, 1);
        }
    }
    Rng r(1, 1);
    EXPECT_EQ(r.dev.rand48State(), 0x1330Eu);
}

TEST(VirtioEntropy, UsedLengthIsTheBytesWritten)
{
    Rng r(0, 7);
    Oracle oracle(0, 7);
    std::memset(&r.t.bus.ram[Driver::kData], 0xAA, 0x200);
    // A 12-byte buffer followed by a second writable buffer of 16: both are filled, the numbers
    // running on from one buffer into the next, and nothing beyond them.
    r.drv.postChain(0, {{Driver::kData, 12, true}, {Driver::kData + 0x100, 16, true}});
    // A chain with only a readable buffer gets length 0 and a warning.
    r.drv.postChain(2, {{Driver::kData + 0x80, 8, false}});
    r.dev.notifyQueue(0);
    auto used = r.drv.takeUsed();
    ASSERT_EQ(used.size(), 2u);
    EXPECT_EQ(used[0].len, 28u);
    EXPECT_EQ(used[1].len, 0u);
    // The 28 bytes take three and a half numbers. b is split, its low half ending the 12-byte
    // buffer and its high half opening the second; c fills 0x104 to 0x10B, and of d just the low
    // four bytes are used.
    uint64_t a = oracle.next(), b = oracle.next(), c = oracle.next(), d = oracle.next();
    EXPECT_EQ(r.numberAt(Driver::kData), a);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.t.bus.ram[Driver::kData + 8 + i], uint8_t(b >> (8 * i)));
        EXPECT_EQ(r.t.bus.ram[Driver::kData + 0x100 + i], uint8_t(b >> (32 + 8 * i)));
        EXPECT_EQ(r.t.bus.ram[Driver::kData + 0x10C + i], uint8_t(d >> (8 * i)));
    }
    EXPECT_EQ(r.numberAt(Driver::kData + 0x104), c);
    EXPECT_EQ(r.t.bus.ram[Driver::kData + 12], 0xAA);
    EXPECT_EQ(r.t.bus.ram[Driver::kData + 0x110], 0xAA);
    EXPECT_EQ(r.t.warning.str(), "board.dev: <vq0-requestq> Found no writeable buffer\n");
}

TEST(VirtioEntropy, ResetsContinueTheStreamAndConfigIsOneByte)
{
    Rng r(2, 99, 4);
    Oracle oracle(2, 99);
    r.drv.postChain(0, {{Driver::kData, 8, true}});
    r.dev.notifyQueue(0);
    // start() resets the device but not the driver's ring positions, so they are zeroed by hand;
    // otherwise the next post would fill slot 1 and publish idx 2.
    r.drv.availIdx = r.drv.lastUsed = 0;
    r.drv.start(kVersion1);
    r.drv.start(kVersion1);
    r.drv.postChain(0, {{Driver::kData + 8, 8, true}});
    r.dev.notifyQueue(0);
    EXPECT_EQ(r.numberAt(Driver::kData), oracle.next());
    EXPECT_EQ(r.numberAt(Driver::kData + 8), oracle.next());
    EXPECT_EQ(r.dev.configSize(), 1u);
    uint8_t zero = 0;
    r.dev.writeConfig(0, &zero, 1);
    EXPECT_NE(r.t.warning.str().find("Denied the write to config space @0"), std::string::npos);
    std::string info = r.t.info.str();
    EXPECT_NE(info.find("board.dev: Selected Random Generator Device: MERSENNE\n"), std::string::npos);
    EXPECT_NE(info.find("board.dev: Using seed value: 0x00000063\n"), std::string::npos);
    EXPECT_NE(info.find("board.dev: Generated Number: 0x"), std::string::npos);
}

TEST(VirtioEntropy, RandomSeedIsReportedUnderDeterminismChecks)
{
    struct Case
    {
        const char* value;
        uint32_t seed;
        bool warned;
    } cases[] = {{"yes", 0, true}, {"0", 0, false}, {nullptr, 0, false}, {"yes", 5, false}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("KELTRA_DETERMINISM_CHECKS", c.value, 1);
        else
            unsetenv("KELTRA_DETERMINISM_CHECKS");
        // A new transport per case starts with an empty warning stream. The variable is set before
        // the device exists because the warning is checked right after construction, without
        // init().
        Transport t;
        EntropyDevice dev(&t, {{"seed", std::to_string(c.seed)}});
        EXPECT_EQ(t.warning.str() == "Non-deterministic option (top.board.dev.seed=0)\n", c.warned)
            << (c.value ? c.value : "unset") << " " << t.warning.str();
        // Seed 0 asks for a random seed, so there is no fixed value to compare with.
        if (c.seed != 0) {
            EXPECT_EQ(dev.seed(), c.seed);
        }
    }
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    unsetenv("KELTRA_DETERMINISM_CHECKS");
}

} // namespace
