// A shared cache with 64-byte lines below a cache with 32-byte lines, built from the component
// factories over memory, with a plain master and a far-atomic master beside the small cache. When
// the shared cache holds lines too the shape is refused before any access (it never snoops the
// port a request came from, so the small cache's copy of the rest of a line would go stale); when
// it holds none, the small cache answers a snoop of a whole 64-byte line for each of its lines.
#include "bus/far_atomic_request.h"
#include "bus/master/bus_master.h"
#include "bus/master/channel_handler.h"
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/engine/gcache.h"
#include "cache/pv_cache/pv_cache.h"
#include "framework/connect/signal_port.h"
#include "tests/cache/broadcast_inputs.h"
#include "tests/cache/byte_beats.h"
#include "tests/cache/factory_made.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Write-back cacheable, outer shareable, non-secure.
constexpr uint32_t kShared = 0xFFu | (2u << 8) | pv::MemoryAttributes::kNonSecure;
constexpr uint64_t kLine = 0x9000;

struct Owner : mn::Component
{
    Owner() : mn::Component("top:masters", nullptr) {}
};

class System
{
public:
    explicit System(const char* sharedSets)
    {
        mn::ComponentFactory* m = pv::BusSlave_GetFactory();
        memory_.reset(static_cast<pv::BusSlave*>(m->instantiate("top.mem", nullptr, {{"size", "0x100000"}})));
        m->release();
        memoryControl_.connect(memory_->findPort("control"));
        memoryControl_.setAccess(0, memory_->size() - 1, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        pv::slave_config_t performsAtomics;
        performsAtomics.enableOption5();
        memory_->configure(&performsAtomics);

        l2_ = cache_test::factoryMade<pv::CacheBaseCore>(
            PVCache_GetFactory(), "top.l2",
            {{"number_of_sets", sharedSets}, {"number_of_ways", "4"}, {"cache_line_length_in_bytes", "64"}});
        c0_ = cache_test::factoryMade<pv::CacheBaseCore>(
            PVCache_GetFactory(), "top.c0",
            {{"number_of_sets", "4"}, {"number_of_ways", "2"}, {"cache_line_length_in_bytes", "32"}});
        l2_->findPortIndexed("downstream", 0)->connect(memory_->findPort("pvbus_s"));
        c0_->findPortIndexed("downstream", 0)->connect(l2_->findPortIndexed("upstream", 0));
        cpu_.initDefault(0, "c0.cpu", &owner_, nullptr);
        cpu_.connect(c0_->findPortIndexed("upstream", 0));
        plain_.initDefault(3, "m3", &owner_, nullptr);
        plain_.connect(l2_->findPortIndexed("upstream", 3));
        mn::ComponentFactory* b = pv::BusMaster_GetFactory();
        atomics_.reset(static_cast<pv::BusMasterImpl*>(b->instantiate("top.m4", nullptr, {})));
        b->release();
        atomics_->pvbus_m.connect(l2_->findPortIndexed("upstream", 4));
        for (pv::CacheBaseCore* c : {l2_.get(), c0_.get()}) {
            cache_test::connectBroadcastInputs(*c, inputs_, true);
            c->controlPort().reset(0);
        }
        for (uint64_t i = 0; i < 64; ++i)
            *memory_->getWriteStorage(kLine + i, nullptr) = uint8_t(0x40 + i);
    }

    ~System()
    {
        atomics_.reset();
        c0_.reset();
        l2_.reset();
        memory_.reset();
    }

    static pv::Tx_Result access(pv::pvbusmaster_t& m, bool write, uint64_t address, uint8_t* data, uint32_t bytes)
    {
        pv::MemoryAttributes a;
        a.flags = kShared;
        return cache_test::byteBeats(m, write, a, pv::access_head_t(), address, data, bytes);
    }

    pv::Tx_Result cpu(bool write, uint64_t address, uint8_t* data, uint32_t bytes)
    {
        return access(cpu_, write, address, data, bytes);
    }
    pv::Tx_Result plain(bool write, uint64_t address, uint8_t* data, uint32_t bytes)
    {
        return access(plain_, write, address, data, bytes);
    }
    // A far atomic add of one byte from the master on the shared cache's port 4; its old value.
    pv::Tx_Result add(uint64_t address, uint8_t operand, uint8_t& old)
    {
        uint8_t operands[2] = {operand, 0};
        far_atomic::far_atomic_request_t request(far_atomic::atomic_add, false, true, operands, 1, 0);
        pv::MemoryAttributes a;
        a.flags = kShared;
        a.setPayloadKind(pv::PayloadFarAtomic);
        atomics_->channelMaster().userPayloadAccess(sizeof request, &request, a, address, nullptr, 0);
        old = request.oldValue[0];
        return request.get_result();
    }

    pv::CacheBaseCore& c0() { return *c0_; }
    uint8_t memory(uint64_t address) { return *memory_->getWriteStorage(address, nullptr); }

    // Valid entries of the engine that hold the line at address, with their tag words.
    static std::vector<uint64_t> holders(pv::CacheBaseCore& c, uint64_t address)
    {
        cache::TagAndDataRam& ram = c.engine().ram();
        const uint64_t length = c.engine().geometry().line_length;
        std::vector<uint64_t> tags;
        for (uint32_t i = 0; i < ram.high_water(); ++i) {
            const cache::tag_entry_t& t = ram.tag(i);
            if (t.valid() && (t.tag & cache::kTagAddressMask & ~(length - 1)) == (address & ~(length - 1)))
                tags.push_back(t.tag);
        }
        return tags;
    }

private:
    Owner owner_;
    std::unique_ptr<pv::BusSlave> memory_;
    pv::BusSlaveControl memoryControl_;
    std::unique_ptr<pv::CacheBaseCore> l2_, c0_;
    pv::pvbusmaster_t cpu_, plain_;
    std::unique_ptr<pv::BusMasterImpl> atomics_;
    std::vector<std::unique_ptr<mn::Signal>> inputs_;
};

std::string hex(const uint8_t (&line)[64])
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : line) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

TEST(ShorterLinesAbove, OverASharedCacheThatHoldsLinesTheRunEndsBeforeAnyAccess)
{
    EXPECT_EXIT(
        {
            System s("16");
            std::exit(0);
        },
        testing::ExitedWithCode(1),
        "Line length is 64 bytes in top.l2\nLine length is 32 bytes in top.c0(.|\n)*Caches that both hold lines need "
        "one line length on a bus path.\nThe model will now exit.");
}

// Both of the small cache's lines dirty under a shared cache that holds no line: a write or a far
// atomic on the second half from beside the small cache snoops the whole line away from it, and
// both halves' bytes reach every later reader and memory.
TEST(ShorterLinesAbove, AWholeLineSnoopTakesBothShorterLinesBelow)
{
    for (const bool atomic : {false, true}) {
        SCOPED_TRACE(atomic ? "far atomic on the second half" : "write on the second half");
        System s("0");
        std::vector<uint8_t> written(40);
        for (size_t i = 0; i < written.size(); ++i)
            written[i] = uint8_t(0xA0 + i);
        // Bytes 0x08-0x2F of the 64-byte line: both of the small cache's lines dirty.
        ASSERT_TRUE(s.cpu(true, kLine + 8, written.data(), uint32_t(written.size())).isOK());
        ASSERT_EQ(System::holders(s.c0(), kLine).size(), 1u);
        ASSERT_EQ(System::holders(s.c0(), kLine + 0x20).size(), 1u);
        ASSERT_NE(s.memory(kLine + 8), written[0]) << "memory is older";

        uint8_t expected[64];
        for (uint64_t i = 0; i < 64; ++i)
            expected[i] = i >= 8 && i < 0x30 ? written[i - 8] : uint8_t(0x40 + i);
        if (atomic) {
            uint8_t old = 0;
            ASSERT_TRUE(s.add(kLine + 0x24, 0x01, old).isOK());
            EXPECT_EQ(old, expected[0x24]);
            ++expected[0x24];
        } else {
            uint8_t b = 0x5C;
            ASSERT_TRUE(s.plain(true, kLine + 0x24, &b, 1).isOK());
            expected[0x24] = b;
        }
        EXPECT_TRUE(System::holders(s.c0(), kLine).empty()) << "the small cache's first line went";
        EXPECT_TRUE(System::holders(s.c0(), kLine + 0x20).empty()) << "and its second";

        uint8_t line[64];
        for (uint64_t i = 0; i < 64; ++i)
            line[i] = s.memory(kLine + i);
        EXPECT_EQ(hex(line), hex(expected)) << "memory";
        ASSERT_TRUE(s.plain(false, kLine, line, 64).isOK());
        EXPECT_EQ(hex(line), hex(expected)) << "read from beside";
        ASSERT_TRUE(s.cpu(false, kLine, line, 64).isOK());
        EXPECT_EQ(hex(line), hex(expected)) << "read through the small cache";
    }
}

} // namespace
