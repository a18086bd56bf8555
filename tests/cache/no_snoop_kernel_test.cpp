// Non-shareable reads and writes of an engine that holds lines, on the SystemC kernel with a memory
// that waits inside every access: while one request's fill is waiting in memory other masters
// miss in the same set and must evict its entry. Every byte a thread reads is the one it last
// wrote, memory never sees two accesses to one line at once, and cleaning leaves the model's image.
#include "engine_memory.h"

#include "cache/engine/gcache.h"
#include "cache/engine/memory_type_policy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

struct policy
{
};

constexpr uint32_t kLine = 64, kSets = 2;

// Routes as the engine does by itself and sends every upstream request through the non-snooping
// paths; the rest of the hooks have nothing to add here.
struct NoSnoopDispatch : cache::gcache_engine::observer_if
{
    explicit NoSnoopDispatch(cache::gcache_engine& e) : engine(e) {}
    bool route_downstream(cache::downstream_request_t& request) override
    {
        request.port = 0;
        return request.operation != ACE::NoOperation;
    }
    void line_evicted(uint32_t, cache::ns_addr_t, bool) override {}
    void write_back_failed(uint32_t, cache::ns_addr_t, pv::Tx_Result) override {}
    void set_way_operation(bool, uint32_t, uint8_t, char) override {}
    void invalidate_all_operation(uint8_t) override {}
    void monitor_set(cache::ns_addr_t, uint64_t) override {}
    void monitor_cleared(cache::ns_addr_t, uint64_t) override {}
    bool dispatch_request(cache::request_t& r, bool isRead, pv::Tx_Result& result) override
    {
        r.operation = isRead ? ACE::ReadNoSnoop : ACE::WriteNoSnoop;
        result = isRead ? engine.serve_read_no_snoop(r, types) : engine.serve_write_no_snoop(r, types);
        return true;
    }
    cache::gcache_engine& engine;
    cache::memory_type_policy_t types;
};

pv::Tx_Result access(cache::gcache_engine& engine, uint32_t port, bool write, uint64_t address, uint8_t* data,
                     uint32_t bytes)
{
    pv::bus_access_t a;
    a.operation = write ? ACE::WriteNoSnoop : ACE::ReadNoSnoop;
    a.beatLog2 = 0;
    a.beatCount = bytes;
    a.data = data;
    cache::line_piece_t piece;
    piece.address = address;
    piece.access = &a;
    piece.attributes.flags = pv::MemoryAttributes::kNonSecure | 0xFF;
    piece.attributes.masterId = port;
    return write ? engine.handle_write(port, false, &piece) : engine.handle_read(port, true, &piece);
}

TEST(NoSnoopOnTheKernel, FillsWaitingInMemoryWhileOtherMastersEvict)
{
    for (const uint32_t ways : {1u, 2u}) {
        SCOPED_TRACE(ways);
        cache_test::sc_thread_scheduler scheduler;
        cache::GCache<policy> engine;
        engine.init("top.l1", kLine, &scheduler, "on");
        ASSERT_EQ(engine.configure_entries(ways, kSets, 4), "");
        cache_test::engine_memory memory;
        memory.maxWaitNs = 9;
        cache_test::engine_memory::port_t port{&memory, 0};
        engine.set_downstream_port(0, &port);
        NoSnoopDispatch dispatch(engine);
        engine.observer = &dispatch;
        // Eight lines over two sets; thread t owns bytes 16t to 16t+15 of every line.
        constexpr uint64_t base = 0x1000;
        std::vector<uint8_t> model(8 * kLine);
        std::mt19937 seed(64);
        for (uint8_t& b : model)
            b = uint8_t(seed());
        std::memcpy(&memory.bytes(1)[base], model.data(), model.size());
        int mismatches = 0, failures = 0, done = 0;
        for (uint32_t t = 0; t < 4; ++t)
            sc_core::sc_spawn([&, t] {
                std::mt19937 rng(100 + t);
                for (int i = 0; i < 150; ++i) {
                    const uint32_t bytes = 1 + rng() % 16;
                    const uint64_t offset = (rng() % 8) * kLine + 16 * t + rng() % (17 - bytes);
                    uint8_t data[16];
                    if (rng() % 2) {
                        for (uint32_t j = 0; j < bytes; ++j)
                            data[j] = uint8_t(rng());
                        if (!access(engine, t, true, base + offset, data, bytes).isOK())
                            ++failures;
                        std::memcpy(&model[offset], data, bytes);
                    } else {
                        if (!access(engine, t, false, base + offset, data, bytes).isOK())
                            ++failures;
                        if (std::memcmp(data, &model[offset], bytes) != 0)
                            ++mismatches;
                    }
                }
                ++done;
            });
        sc_core::sc_start();
        EXPECT_EQ(done, 4);
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(memory.overlaps, 0u);
        EXPECT_GT(engine.stats().read_misses + engine.stats().write_misses, 100u) << "the set was fought over";
        memory.maxWaitNs = 0; // no thread to wait in from here on
        EXPECT_EQ(engine.clean_all_entries(2, true), pv::Tx_Result::OK);
        EXPECT_EQ(0, std::memcmp(&memory.bytes(1)[base], model.data(), model.size()));
        engine.observer = nullptr;
    }
}

// A fill that memory answers OK while, inside that answer, the line came to be held in another way
// of the set (here put there by the port itself, as a request slipping past the hazard checks
// would): the request's own entry is not where a lookup finds the line, so the request looks it up
// again and is served from the way that holds it, never from bytes its fill did not bring.
TEST(NoSnoopFill, AnOkFillWhoseLineIsFoundElsewhereStartsAgain)
{
    cache::GCache<policy> engine;
    engine.init("top.l1", kLine, nullptr, "off");
    ASSERT_EQ(engine.configure_entries(2, kSets, 4), "");
    cache_test::engine_memory memory;
    struct SlippingPort : cache_test::engine_memory::port_t
    {
        using port_t::port_t;
        pv::Tx_Result sendReadAccess(const pv::MemoryAttributes& a, cache::operation_record_t& op, uint64_t address,
                                     pv::bus_access_t& payload) override
        {
            const pv::Tx_Result result = port_t::sendReadAccess(a, op, address, payload);
            if (slip) {
                slip = false;
                pv::MemoryAttributes line = a;
                line.flags = pv::MemoryAttributes::kNonSecure | 0xFF;
                engine->fill_entry(0, false, false, cache::tag_key_for(address, line.flags, line.flags, kLine - 1),
                                   line);
                std::memcpy(engine->ram().data(0), &memory->bytes(1)[address], kLine);
                engine->ram().data(0)[9] = 0xEE; // the bytes of the way that holds the line now
            }
            return result;
        }
        cache::gcache_engine* engine = nullptr;
        bool slip = true;
    } port{&memory, 0};
    port.engine = &engine;
    engine.set_downstream_port(0, &port);
    NoSnoopDispatch dispatch(engine);
    engine.observer = &dispatch;
    for (uint32_t i = 0; i < kLine; ++i)
        memory.bytes(1)[0x2000 + i] = uint8_t(i);
    // Lock-down leaves way 1 of the set to the fill.
    engine.usable_ways = 2;
    uint8_t data[16] = {};
    ASSERT_TRUE(access(engine, 1, false, 0x2000, data, 16).isOK());
    EXPECT_EQ(engine.stats().lost_fill_restarts, 1u);
    EXPECT_EQ(engine.stats().read_hits, 1u) << "found on the second lookup";
    EXPECT_EQ(data[8], 8);
    EXPECT_EQ(data[9], 0xEE) << "served from the way that holds the line";
    engine.observer = nullptr;
}

// A fill that fails with beats memory never answered (their codes left 0): those bytes were never
// delivered, so a read served from the failed fill's bytes fails with the fill's answer rather than
// return whatever the buffer held as OK.
TEST(NoSnoopFill, BeatsAFailedFillNeverAnsweredFailTheRead)
{
    cache::GCache<policy> engine;
    engine.init("top.l1", kLine, nullptr, "off");
    ASSERT_EQ(engine.configure_entries(2, kSets, 4), "");
    cache_test::engine_memory memory;
    struct SilentFailure : cache_test::engine_memory::port_t
    {
        using port_t::port_t;
        pv::Tx_Result sendReadAccess(const pv::MemoryAttributes&, cache::operation_record_t&, uint64_t,
                                     pv::bus_access_t& payload) override
        {
            // The first beat answered and refused, the rest never reached.
            if (payload.responses != nullptr && payload.beatCount != 0)
                payload.responses[0] = pv::Tx_Result(pv::Tx_Result::DECODEABORT).asResponseByte();
            return pv::Tx_Result::DECODEABORT;
        }
    } port{&memory, 0};
    engine.set_downstream_port(0, &port);
    NoSnoopDispatch dispatch(engine);
    engine.observer = &dispatch;
    uint8_t data[8] = {};
    EXPECT_EQ(access(engine, 1, false, 0x3000, data, 8), pv::Tx_Result::DECODEABORT) << "the answered beat";
    EXPECT_EQ(access(engine, 1, false, 0x3020, data, 8), pv::Tx_Result::DECODEABORT) << "a beat never answered";
    EXPECT_FALSE(engine.holds_line(cache::make_ns_addr(0x3000, 1)));
    EXPECT_EQ(engine.stats().line_buffer_service_ok, 0u);
    engine.observer = nullptr;
}

} // namespace
