// A debug read beside a far atomic whose write is on its way below, on the SystemC kernel: the
// read answers the bytes in flight, or those of memory, whether the write lands, and the atomic's
// storage is used again, while the read itself waits below.
#include "engine_memory.h"

#include "bus/far_atomic_request.h"
#include "cache/engine/gcache.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using cache_test::engine_memory;
using cache_test::wait_ns;

struct no_policy
{
};

// Memory below that takes a fixed time for each access, debug reads their own.
class timed_port_t : public cache::downstream_port_if
{
public:
    explicit timed_port_t(engine_memory& m) : memory(m) {}
    pv::Tx_Result sendReadAccess(const pv::MemoryAttributes& a, cache::operation_record_t& op, uint64_t address,
                                 pv::bus_access_t& payload) override
    {
        wait_ns(op.operation == ACE::DebugRead ? debugNs : accessNs);
        return memory.access(0, true, a, op, address, payload);
    }
    pv::Tx_Result sendWriteAccess(const pv::MemoryAttributes& a, cache::operation_record_t& op, uint64_t address,
                                  pv::bus_access_t& payload) override
    {
        wait_ns(accessNs);
        return memory.access(0, false, a, op, address, payload);
    }
    engine_memory& memory;
    double accessNs = 10;
    double debugNs = 10;
};

TEST(CacheEngineDebugRead, BytesOfAFarAtomicInFlightAreTheirsWhileTheyLastAndMemorysAfter)
{
    constexpr uint64_t kAt = 0x1008;   // the far atomic's eight bytes
    constexpr uint64_t kFrom = 0x1004; // the debug read's sixteen, across them
    constexpr uint64_t kOther = 0x2000;
    // The atomic's element is read in [0, 10] ns and written in [10, 20]; a second atomic on the
    // same thread starts at 20. The debug read starts at start and waits below for wait.
    struct Case
    {
        const char* what;
        double start, wait;
        bool swapped; // the answer holds the swapped-in bytes
    };
    const Case cases[] = {
        {"before the write", 2, 3, false},
        {"during the write, done before it lands", 12, 3, true},
        {"during the write, done after it lands and the next atomic begins", 15, 10, true},
        {"during the write, done after the next atomic read its element", 15, 17, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cache_test::sc_thread_scheduler scheduler;
        cache::GCache<no_policy> engine;
        engine.init("debugread.ic", 64, &scheduler, "on");
        engine_memory memory;
        timed_port_t port(memory);
        port.debugNs = c.wait;
        engine.set_downstream_port(0, &port);
        std::ostringstream errors;
        engine.set_error_stream(&errors);
        for (uint64_t i = 0; i < 0x3000; ++i)
            memory.bytes(0)[i] = uint8_t(i * 13 + 5);
        std::vector<uint8_t> image = memory.bytes(0);
        const uint8_t swapIn[8] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};
        const cache::component_entry_state_t state;
        pv::MemoryAttributes attributes;
        attributes.setAddressSpaceCode(0);

        pv::Tx_Result atomics[2];
        sc_core::sc_spawn([&] {
            uint8_t operand[16] = {};
            for (int k = 0; k < 2; ++k) {
                std::memcpy(operand, k == 0 ? swapIn : &image[kOther], 8);
                operand[0] ^= uint8_t(k); // the second changes a byte: it is written back too
                far_atomic::far_atomic_request_t fa;
                fa.init(8, false, true, operand, 8, 0); // swap
                cache::far_atomic_access_t fx;
                fx.request = &fa;
                fx.attributes = attributes;
                fx.address = k == 0 ? kAt : kOther;
                engine.component_far_atomic(state, 0, &fx);
                atomics[k] = fa.get_result();
            }
        });
        uint8_t seen[16];
        std::memset(seen, 0x5A, sizeof seen);
        pv::Tx_Result debug = pv::Tx_Result::Undefined;
        sc_core::sc_spawn([&] {
            wait_ns(c.start);
            pv::bus_access_t access;
            access.operation = ACE::DebugRead;
            access.beatLog2 = 0;
            access.beatCount = sizeof seen;
            access.data = seen;
            cache::line_piece_t piece{kFrom, &access, attributes};
            debug = engine.component_read_line(state, 1, &piece);
        });
        sc_core::sc_start();
        ASSERT_EQ(debug, pv::Tx_Result::OK);
        EXPECT_EQ(atomics[0], pv::Tx_Result::OK);
        EXPECT_EQ(atomics[1], pv::Tx_Result::OK);
        EXPECT_EQ(0, std::memcmp(&memory.bytes(0)[kAt], swapIn, 8)) << "the swap landed";
        EXPECT_EQ(memory.bytes(0)[kOther], uint8_t(image[kOther] ^ 1)) << "the second atomic was written back";
        std::vector<uint8_t> want(image.begin() + long(kFrom), image.begin() + long(kFrom) + 16);
        if (c.swapped)
            std::memcpy(&want[kAt - kFrom], swapIn, 8);
        EXPECT_EQ(std::vector<uint8_t>(seen, seen + 16), want);
        EXPECT_TRUE(errors.str().empty()) << errors.str();
    }
}

} // namespace
