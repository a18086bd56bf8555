// The cache engine from its entries to a memory below: the operation table, the port window and
// bufferable override, the reset and enable choice, the refusals of bad requests, latency, and a
// reference bench of masters issuing random traffic on SystemC threads against a model written
// from the rules, not from the engine.
#include "engine_memory.h"

#include "bus/far_atomic_request.h"
#include "cache/engine/cache_trace.h"
#include "cache/engine/gcache.h"
#include "cache/pv_cache/pv_cache.h"
#include "cache/engine/verbosity.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using cache_test::engine_memory;

// Single requests are handed to the engine's component entries, and each test then looks at the
// answer, the log of the memory below, the statistics counters and the error text. The fixture
// joins one engine to one memory through two downstream ports, so the log tells which port an
// access took. Its line() helper wraps the bytes in an access and a line piece and keeps the
// finished access for later checks. Table-driven tests mostly build a new engine per case, because
// counters, logs and the record of reported refusals carry over from one request to the next.
constexpr uint32_t kNS = pv::MemoryAttributes::kNonSecure;

struct no_policy
{
};

struct Engine
{
    // Without a scheduler the engine gets a null one, which is enough here because these tests
    // issue one request at a time from the test's own thread.
    explicit Engine(const std::string& mode = "on", cache_test::sc_thread_scheduler* s = nullptr)
    {
        engine.init("top.ic", 64, s, mode);
        engine.set_downstream_port(0, &port0);
        engine.set_downstream_port(1, &port1);
        engine.set_error_stream(&errors);
    }
    // One piece of a read or write of n one-byte beats.
    pv::Tx_Result line(bool read, uint64_t address, uint8_t* data, uint32_t n, uint32_t flags,
                       ACE::ace_operation_t op, uint32_t port = 0, const cache::component_entry_state_t* st = nullptr)
    {
        pv::bus_access_t access;
        access.operation = op;
        // Beats of one byte make the beat count equal to the byte count, so n = 16 is 16 beats and
        // beatsDone can be compared with a number of bytes.
        access.beatLog2 = 0;
        access.beatCount = n;
        access.data = data;
        cache::line_piece_t piece;
        piece.address = address;
        piece.access = &access;
        piece.attributes.flags = flags;
        // With no state given, a default one is used, which has the cache enabled and out of
        // reset; tests of reset or bypass pass their own.
        const cache::component_entry_state_t state = st != nullptr ? *st : cache::component_entry_state_t{};
        const pv::Tx_Result r = read ? engine.component_read_line(state, port, &piece)
                                     : engine.component_write_line(state, port, &piece);
        // The access is a local that the engine fills in with latency, flags and beats done, so it
        // is copied out before it goes away.
        lastAccess = access;
        return r;
    }
    cache::GCache<no_policy> engine;
    engine_memory memory;
    engine_memory::port_t port0{&memory, 0};
    engine_memory::port_t port1{&memory, 1};
    std::ostringstream errors;
    pv::bus_access_t lastAccess;
};

// The downstream operation table as the rules give it: (operation, non-shareable).
const std::pair<ACE::ace_operation_t, bool> kTable[24] = {
    {ACE::ReadNoSnoop, true},  {ACE::ReadNoSnoop, true},  {ACE::ReadNoSnoop, true},   {ACE::ReadNoSnoop, true},
    {ACE::ReadNoSnoop, true},  {ACE::ReadNoSnoop, true},  {ACE::CleanShared, true},   {ACE::CleanInvalid, true},
    {ACE::MakeInvalid, true},  {ACE::NoOperation, false}, {ACE::NoOperation, false},  {ACE::WriteNoSnoop, true},
    {ACE::WriteNoSnoop, true}, {ACE::WriteNoSnoop, true}, {ACE::WriteNoSnoop, true},  {ACE::WriteNoSnoop, true},
    {ACE::WriteNoSnoop, true}, {ACE::NoOperation, false}, {ACE::NoOperation, false},  {ACE::MemoryBarrier, false},
    {ACE::NoOperation, false}, {ACE::NoOperation, false}, {ACE::DebugRead, true},     {ACE::DebugWrite, true},
};

// Each operation is translated on both ports and compared with the table above. A set bit in a
// port's mask wins over the table: the operation becomes NoOperation and is marked non-shareable,
// even in rows where the table says otherwise.
TEST(CacheEngine, OperationTableUnderPortMasksAndWindow)
{
    Engine e;
    cache::downstream_routing_t& routing = e.engine.routing();
    for (uint32_t port : {0u, 1u})
        for (uint32_t op = 0; op < 24; ++op) {
            SCOPED_TRACE(testing::Message() << "port " << port << " op " << op);
            const cache::translation_t t = routing.translate(static_cast<ACE::ace_operation_t>(op), port);
            const bool masked = (cache::kDefaultOperationMask >> op) & 1u;
            EXPECT_EQ(t.operation, masked ? ACE::NoOperation : kTable[op].first);
            EXPECT_EQ(t.non_shareable, masked ? true : kTable[op].second);
        }
    // A port's broadcast bits clear: its maintenance operations leave as NoOperation.
    routing.operation_mask[1] |= 0x1C0;
    // 0x1C0 is bits 6, 7 and 8, the table's rows for CleanShared, CleanInvalid and MakeInvalid.
    // The mask belongs to one port, so port 0 still passes CleanShared on.
    EXPECT_EQ(routing.translate(ACE::CleanShared, 1).operation, ACE::NoOperation);
    EXPECT_EQ(routing.translate(ACE::CleanShared, 0).operation, ACE::CleanShared);
    // 24 is the first value past the table's last row, 23; it must give NoOperation and not be
    // used as an index.
    EXPECT_EQ(routing.translate(static_cast<ACE::ace_operation_t>(24), 0).operation, ACE::NoOperation);

    // Both ends of the window are inclusive: 0x1000 and 0x1FFF go to port 1, their neighbours
    // 0xFFF and 0x2000 to port 0. The top bits of an address are ignored in the comparison, so
    // 0x8000000000001000 counts as 0x1000.
    routing.window_lo = 0x1000;
    routing.window_hi = 0x1FFF;
    const std::pair<uint64_t, uint32_t> ports[] = {
        {0x1000, 1}, {0x1FFF, 1}, {0xFFF, 0}, {0x2000, 0}, {0x8000000000001000ull, 1}, {0xE000000000002000ull, 0}};
    for (const auto& p : ports)
        EXPECT_EQ(routing.port_of(p.first), p.second) << std::hex << p.first;
}

TEST(CacheEngine, WritesLeaveTranslatedOnTheWindowsPortWithTheOverrideApplied)
{
    struct Case
    {
        ACE::ace_operation_t op;
        uint32_t shareability;
        uint64_t address;
        // One bit per port: bit 0 acts on port 0 and bit 1 on port 1. The fourth case sets 2 and
        // leaves on port 1, so it loses its bufferable flag; the last sets 1, leaves on port 1
        // too, and keeps it.
        uint32_t bufferableOverride;
        ACE::ace_operation_t below;
        uint32_t port;
        bool bufferable;
        // True when bit 23 or either shareability bit survives. A translated write loses all
        // three, while a WriteNoSnoop passes with them unchanged.
        bool shareableBelow;
    };
    const Case cases[] = {
        {ACE::WriteNoSnoop, 0, 0x100, 0, ACE::WriteNoSnoop, 0, true, true},     // untranslated: bit 23 kept
        {ACE::WriteNoSnoop, 3, 0x100, 1, ACE::WriteNoSnoop, 0, false, true},  // system: not translated
        {ACE::WriteBack, 1, 0x100, 0, ACE::WriteNoSnoop, 0, true, false},     // translated, shareability gone
        {ACE::WriteClean, 2, 0x2100, 2, ACE::WriteNoSnoop, 1, false, false},  // window: port 1, its override
        {ACE::WriteBack, 2, 0x2100, 1, ACE::WriteNoSnoop, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ACE::operationName(c.op) << " sh " << c.shareability << " 0x" << std::hex
                                        << c.address);
        Engine e;
        e.engine.routing().window_lo = 0x2000;
        e.engine.routing().window_hi = 0x2FFF;
        e.engine.routing().bufferable_override = c.bufferableOverride;
        uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // Bit 4 (bufferable) and bit 23 are set in each case, so their absence below is the
        // engine's doing. A shareability of 2 adds 0x200.
        const uint32_t flags = 0x10 | 0x800000 | (c.shareability << 8) | kNS | 0xFF;
        ASSERT_EQ(e.line(false, c.address, data, 8, flags, c.op), pv::Tx_Result::OK);
        ASSERT_EQ(e.memory.log.size(), 1u);
        const cache_test::below_entry_t& b = e.memory.log[0];
        EXPECT_EQ(b.operation, c.below);
        EXPECT_EQ(b.port, c.port);
        EXPECT_EQ(b.address, c.address) << "no space bits below";
        // The space travels in the attributes and not in the upper address bits, so the address
        // must arrive exactly as issued and the space is checked separately.
        EXPECT_EQ(b.space, 1u);
        EXPECT_EQ((b.attributes.flags & 0x10) != 0, c.bufferable);
        EXPECT_EQ((b.attributes.flags & 0x800300) != 0, c.shareableBelow);
        EXPECT_EQ(0, std::memcmp(&e.memory.bytes(1)[c.address], data, 8));
    }
}

TEST(CacheEngine, DispatchCountsAndAnswersByOperation)
{
    struct Case
    {
        bool read;
        ACE::ace_operation_t op;
        uint32_t shareability;
        pv::Tx_Result result;
        size_t below;
        // A pointer to a member lets each row name the counter it expects to move, so one loop can
        // check different fields of the statistics.
        uint32_t cache::stats_t::*counter;
    };
    using S = cache::stats_t;
    // The counter follows the operation after promotion, not the one asked for: a ReadNoSnoop with
    // shareability 1 counts as read_once. Evict and MemoryBarrier succeed without anything going
    // below.
    const Case cases[] = {
        {true, ACE::ReadNoSnoop, 0, pv::Tx_Result::OK, 1, &S::read_no_snoop},
        {true, ACE::ReadNoSnoop, 1, pv::Tx_Result::OK, 1, &S::read_once}, // promoted; no cache above: below
        {true, ACE::ReadShared, 2, pv::Tx_Result::OK, 1, &S::read_shared},
        {false, ACE::WriteBack, 1, pv::Tx_Result::OK, 1, &S::write_back_forwarded},
        {false, ACE::WriteClean, 2, pv::Tx_Result::OK, 1, &S::write_clean},
        {false, ACE::Evict, 1, pv::Tx_Result::OK, 0, &S::evict},
        {true, ACE::MemoryBarrier, 0, pv::Tx_Result::OK, 0, &S::memory_barrier},
        {false, ACE::WriteNoSnoop, 0, pv::Tx_Result::OK, 1, &S::write_no_snoop},
        {false, ACE::WriteUnique, 1, pv::Tx_Result::OK, 1, &S::write_unique}, // not cacheable: below
        {true, ACE::CleanInvalid, 1, pv::Tx_Result::OK, 1, &S::clean_invalid}, // no copy above: below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ACE::operationName(c.op) << " sh " << c.shareability);
        Engine e;
        uint8_t data[16] = {};
        EXPECT_EQ(e.line(c.read, 0x400, data, 16, c.shareability << 8, c.op), c.result);
        EXPECT_EQ(e.memory.log.size(), c.below);
        // The engine is new for each case, so exactly 1 also shows that the request was not
        // counted twice on its way through.
        EXPECT_EQ(e.engine.stats().*(c.counter), 1u);
        if (c.result == pv::Tx_Result::ABORT) {
            EXPECT_NE(e.errors.str().find("top.ic: "), std::string::npos);
            EXPECT_EQ(e.engine.stats().diagnostic_output, 1u);
        }
    }
    // A second refusal of the same operation is not reported again; values above 23 touch nothing.
    // (A write that asks for a ReadOnce is one such refusal.)
    Engine e;
    uint8_t data[4] = {};
    EXPECT_EQ(e.line(false, 0x400, data, 4, 0x200, ACE::ReadOnce), pv::Tx_Result::ABORT);
    // The address differs from the first refusal's, which shows that reports are suppressed by
    // operation and not by address. The access itself is still aborted.
    EXPECT_EQ(e.line(false, 0x440, data, 4, 0x200, ACE::ReadOnce), pv::Tx_Result::ABORT);
    EXPECT_EQ(e.engine.stats().diagnostic_output, 1u);
    EXPECT_EQ(e.line(true, 0x400, data, 4, 0, static_cast<ACE::ace_operation_t>(30)), pv::Tx_Result::ABORT);
}

// While held in reset the engine aborts reads, writes and far atomics but lets debug reads through
// to memory. Verbosity decides whether the refusal is explained, not whether it happens: level 1
// prints the message, level 0 prints nothing, and both abort.
TEST(CacheEngine, ResetRefusesAllButDebugAccessesAndSpacesChooseTheirEnableFlag)
{
    Engine e;
    cache::verbosity_level = 1;
    // The marker is written straight into space 0, the space that flags of 0 select, so finding it
    // in data shows that the debug read really reached memory.
    e.memory.bytes(0)[0x80] = 0x5A;
    cache::component_entry_state_t reset;
    reset.held_in_reset = 1;
    uint8_t data[4] = {};
    EXPECT_EQ(e.line(true, 0x80, data, 4, 0, ACE::ReadNoSnoop, 0, &reset), pv::Tx_Result::ABORT);
    // rfind with position 0 matches at the start of the string and nowhere else, so this checks
    // the opening of the message and leaves the description of the request after it open.
    EXPECT_EQ(e.errors.str().rfind("Cache contents: Received a downstream request whilst cache is held in reset.\n"
                                   "This implies that the upstream system is not in reset but we are.\n"
                                   "The request from upstream was:-\n    ", 0), 0u);
    EXPECT_EQ(e.line(true, 0x80, data, 4, 0, ACE::DebugRead, 0, &reset), pv::Tx_Result::OK);
    EXPECT_EQ(data[0], 0x5A);
    far_atomic::far_atomic_request_t fa;
    const uint8_t one[8] = {1};
    fa.init(far_atomic::atomic_add, false, true, one, 4, 0);
    cache::far_atomic_access_t fx;
    fx.request = &fa;
    fx.address = 0x80;
    EXPECT_EQ(e.engine.component_far_atomic(reset, 0, &fx), pv::Tx_Result::ABORT);
    EXPECT_EQ(e.memory.log.size(), 1u) << "only the debug read went below";
    cache::verbosity_level = 0;
    // The earlier message has to be cleared first, or the check for silence below would find it.
    e.errors.str("");
    EXPECT_EQ(e.line(false, 0x80, data, 4, 0, ACE::WriteNoSnoop, 0, &reset), pv::Tx_Result::ABORT);
    EXPECT_TRUE(e.errors.str().empty());

    // Enable flag 1 serves non-secure and realm, flag 0 the others: with only flag 1 set, those
    // enter the engine (counted) and the others bypass it (not counted, still served).
    cache::component_entry_state_t only1;
    only1.enabled[0] = 0;
    only1.enabled[1] = 1;
    const std::pair<uint32_t, bool> spaces[] = {{0, false}, {1, true}, {2, false}, {3, true}, {4, false}, {5, false}};
    for (const auto& s : spaces) {
        Engine f;
        pv::MemoryAttributes a;
        a.setAddressSpaceCode(s.first);
        ASSERT_EQ(f.line(true, 0x40, data, 4, a.flags, ACE::ReadNoSnoop, 0, &only1), pv::Tx_Result::OK);
        // A bypassed read still returns OK and still shows up in the memory's log; the counter
        // staying at 0 is what tells it from one that entered the engine.
        EXPECT_EQ(f.engine.stats().read_no_snoop, s.second ? 1u : 0u) << "space " << s.first;
        ASSERT_EQ(f.memory.log.size(), 1u);
        EXPECT_EQ(f.memory.log[0].space, s.first);
    }
}

TEST(CacheEngine, RefusesAccessesPastTheTopOfTheAddressSpaceAndTagPathSizesItCannotHold)
{
    Engine e;
    uint8_t data[16] = {};
    // Addresses have 56 bits here. Sixteen bytes from 0x00FFFFFFFFFFFFF8 would end at
    // 0x0100000000000007, past the top, so the access is refused before anything goes below.
    EXPECT_EQ(e.line(true, 0x00FFFFFFFFFFFFF8ull, data, 16, 0, ACE::ReadNoSnoop), pv::Tx_Result::ABORT);
    EXPECT_EQ(e.line(false, 0x00FFFFFFFFFFFFF8ull, data, 16, 0, ACE::WriteNoSnoop), pv::Tx_Result::ABORT);
    cache::component_entry_state_t off;
    off.enabled[0] = off.enabled[1] = 0;
    // The range check also holds with both enable flags off, so bypassing the cache does not let
    // such an access through.
    EXPECT_EQ(e.line(true, 0x00FFFFFFFFFFFFF8ull, data, 16, 0, ACE::ReadNoSnoop, 0, &off), pv::Tx_Result::ABORT);
    EXPECT_TRUE(e.memory.log.empty());
    // The sum comes to 0x00FFFFFFFFFFFFF0, whose sixteen bytes end exactly at the top. The engine
    // accepts it, and the different result, DECODEABORT and not ABORT, shows that the answer came
    // from the memory.
    EXPECT_EQ(e.line(true, 0x00FFFFFFFFFFFFF0ull - 0x10000 + 0x10000, data, 16, 0, ACE::ReadNoSnoop),
              pv::Tx_Result::DECODEABORT) << "the last 16 bytes are a range; the memory has no such address";

    // Sizes that are not a power of two up to 64 cannot travel as tag elements: refused unread.
    for (uint8_t size : {3, 6, 12}) {
        Engine f;
        cache::metadata_request_t m;
        m.size = size;
        pv::MetaData::details::AcquireMetaDataDMIOp_t<0> acquire;
        pv::MetaData::MetaDataMultipleOp_t<pv::MetaData::details::AcquireMetaDataDMIOp_t<0>&> op(acquire);
        m.operation = &op;
        cache::metadata_access_t ma;
        ma.request = &m;
        ma.address = 0x100;
        // The return value is about prefetching and is WONTPREFETCH even for a refusal; the
        // outcome of the operation itself is in the request's result field.
        EXPECT_EQ(f.engine.component_metadata_operation({}, 0, &ma), pv::Tx_Result::WONTPREFETCH);
        EXPECT_EQ(m.result, uint32_t(pv::Tx_Result::ABORT));
        EXPECT_TRUE(f.memory.log.empty());
    }
}

// With a per-access latency the added time is that latency times the beats, rounded up: 24 bytes
// on an 8-byte bus are 3 beats and add 30, while 25 bytes need 4 and add 40. With a per-byte
// latency it is bytes times latency, 24 * 2 = 48.
TEST(CacheEngine, ReadLatencyPerAccessOrPerByte)
{
    struct Case
    {
        uint64_t perAccess, perByte;
        uint32_t width, bytes;
        // perByteOut is the rate handed back to the master. From a per-access latency it is the
        // latency divided by the bus width in whole numbers: 10 / 8 gives 1, and a very wide bus
        // gives 0. With width 0 and a per-access latency set, both results are 0, even though a
        // per-byte latency of 5 is set as well.
        uint64_t added, perByteOut;
    };
    // A bus wider than any access is one beat, even at widths whose ceiling passes 32 bits.
    const Case cases[] = {{10, 0, 8, 24, 30, 1},          {10, 0, 8, 25, 40, 1},
                          {10, 5, 0, 24, 0, 0},           {0, 2, 8, 24, 48, 2},
                          {10, 0, 0xFFFFFFFFu, 32, 10, 0}, {10, 0, 0xFFFFFFF0u, 32, 10, 0}};
    for (const Case& c : cases) {
        Engine e;
        e.engine.latencies().latency[cache::read_access_latency] = c.perAccess;
        e.engine.latencies().latency[cache::read_latency] = c.perByte;
        e.engine.latencies().read_bus_width = c.width;
        uint8_t data[32] = {};
        ASSERT_EQ(e.line(true, 0x0, data, c.bytes, 0, ACE::ReadNoSnoop), pv::Tx_Result::OK);
        // The memory's own time is kept and the cache's is added to it, so the first case ends at
        // 3 + 30 = 33.
        EXPECT_EQ(e.lastAccess.userData, 3 + c.added) << "the memory's 3 ticks and the cache's";
        EXPECT_EQ(e.lastAccess.readLatency, c.perByteOut);
        EXPECT_EQ(e.lastAccess.beatsDone, c.bytes);
        EXPECT_EQ(e.lastAccess.flags, 0x08) << "the response flags from below reach the access";
    }
}

struct Fired
{
    // The callback is static because the trace interface takes a plain function and an untyped
    // pointer; self carries the Fired object that collects the events.
    static void callback(void* self, const Xolt::v1::EventClass* c, const uint8_t* record)
    {
        Fired* f = static_cast<Fired*>(self);
        std::vector<uint64_t> values;
        for (uint32_t i = 0; i < c->GetNumFields(); ++i) {
            // v starts at zero because fields may be narrower than eight bytes and the copy fills
            // just the field's own size. A field wider than eight bytes would write past v, so
            // listeners should ask for small fixed-size fields.
            uint64_t v = 0;
            std::memcpy(&v, record + c->GetFieldOffset(i), c->GetField(i)->GetSize());
            values.push_back(v);
        }
        f->events.push_back(values);
    }
    std::vector<std::vector<uint64_t>> events;
};

TEST(CacheEngine, FarAtomicsServedBelowFireTheirTrace)
{
    Engine e;
    cache::atomic_slave_access_source_t source;
    cache::declare_atomic_slave_access(source);
    EXPECT_STREQ(source.GetField(3)->LookupEnumName(9), "compare_and_swap");
    EXPECT_STREQ(source.GetField(4)->LookupEnumName(1), "READ_FAIL");
    EXPECT_STREQ(source.GetField(9)->LookupEnumName(3), "realm");
    e.engine.set_atomic_slave_access_source(&source);

    // Issues one far atomic from master 7 and returns the result stored in the request; the
    // component's return value is not used. A 4-byte add uses just the leading 5 of the operand,
    // and the 9 after it serves compare-and-swap, which takes two values.
    auto issue = [&](uint8_t op, uint64_t address, uint32_t space, uint8_t size) {
        far_atomic::far_atomic_request_t fa;
        uint8_t operand[16] = {5, 0, 0, 0, 9, 0, 0, 0};
        fa.init(op, false, true, operand, size, 0);
        cache::far_atomic_access_t fx;
        fx.request = &fa;
        fx.address = address;
        fx.attributes.setAddressSpaceCode(space);
        fx.attributes.masterId = 7;
        e.engine.component_far_atomic({}, 0, &fx);
        return fa.get_result();
    };
    // Nobody listens: counted, not fired.
    EXPECT_EQ(issue(far_atomic::atomic_add, 0x80, 1, 4), pv::Tx_Result::OK);
    EXPECT_EQ(e.engine.stats().far_atomic_access, 1u);

    // The mask 0x21F has bits 0 to 4 and bit 9 set, one per field number, so each event holds six
    // values in that order.
    Fired fired;
    // The fixed-size fields: MASTER, PADDR, NS, OPERATION, ACCESS_RESULT and PAS.
    source.CreateEventClass(0x21F)->RegisterCallback(Fired::callback, &fired);
    EXPECT_EQ(issue(far_atomic::atomic_add, 0x80, 3, 4), pv::Tx_Result::OK);
    EXPECT_EQ(issue(far_atomic::atomic_compare_and_swap, 0x90, 0, 4), pv::Tx_Result::OK); // no match: no write
    EXPECT_EQ(issue(far_atomic::atomic_add, 0x20000, 1, 8), pv::Tx_Result::DECODEABORT);  // the read fails
    EXPECT_EQ(issue(far_atomic::atomic_metadata_op, 0x80, 1, 4), pv::Tx_Result::OK);
    ASSERT_EQ(fired.events.size(), 3u) << "metadata far atomics are not traced";
    const std::vector<uint64_t> expected[] = {
        {7, 0x80, 1, 0, 0, 3}, {7, 0x90, 0, 9, 0, 0}, {7, 0x20000, 1, 0, 1, 1}};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(fired.events[i], expected[i]) << "event " << i;
    // One add before anyone listened and three traced operations make four, so counting does not
    // depend on a listener, and the one whose read failed is included.
    EXPECT_EQ(e.engine.stats().far_atomic_access, 4u) << "the metadata far atomic is not counted while traced";
    // The add was read, executed here and written back; the compare that missed was only read.
    size_t writes = 0;
    for (const auto& b : e.memory.log)
        writes += b.read ? 0 : 1;
    // The two writes are the adds at 0x80 in spaces 1 and 3. The compare that missed and the add
    // whose read failed add none.
    EXPECT_EQ(writes, 2u);
    EXPECT_EQ(e.memory.bytes(3)[0x80], 5);
    // A shareable one to write-back memory is done here as well once no copy above holds the line.
    far_atomic::far_atomic_request_t fa;
    uint8_t operand[16] = {2};
    fa.init(far_atomic::atomic_add, false, true, operand, 4, 0);
    cache::far_atomic_access_t fx;
    fx.request = &fa;
    fx.address = 0xA0;
    // 0x2FF is shareability 2 with the whole low attribute byte set, which makes this atomic
    // shareable and cacheable, unlike those issued above.
    fx.attributes.flags = 0x2FF | pv::MemoryAttributes::kNonSecure;
    fx.attributes.masterId = 7;
    e.engine.component_far_atomic({}, 0, &fx);
    EXPECT_EQ(fa.get_result(), pv::Tx_Result::OK);
    EXPECT_EQ(e.memory.bytes(1)[0xA0], 2);
    // The write half of this atomic leaves by the shareable path, which is why it shows up in the
    // counter of forwarded unique writes.
    EXPECT_EQ(e.engine.stats().write_unique_forwarded, 1u);
}

// The preload-only policy's engine: a preload leaves the engine's entry with kind Default and is
// resolved there by its direction and shareability. A shareable one that asks for no uniqueness is
// a ReadOnce preload, a non-shareable one is refused as a no-snoop read, and one that asks for
// uniqueness is handled as a shareable write; none of them reaches memory.
TEST(CacheEngine, PreloadOnlyPolicyResolvesPreloads)
{
    struct Case
    {
        uint32_t shareability;
        // True asks for a plain read copy, false for uniqueness; it goes to handle_preload as its
        // second argument.
        bool read;
        uint32_t once, noSnoopRefused;
    };
    // Shareabilities 0 and 3 both count as non-shareable, so their reads are refused. The last two
    // rows ask for uniqueness and must move neither preload counter.
    const Case cases[] = {{1, true, 1, 0}, {2, true, 1, 0}, {0, true, 0, 1}, {3, true, 0, 1},
                          {1, false, 0, 0}, {2, false, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shareability " << c.shareability << (c.read ? " read" : " unique"));
        // The fixture's engine is built on the empty policy, so this test assembles its own with
        // the policy under test and a single downstream port.
        cache::GCache<PVCache::cache_policies> engine;
        engine_memory memory;
        engine_memory::port_t port{&memory, 0};
        std::ostringstream errors;
        engine.init("top.l1", 64, nullptr, "on");
        engine.set_downstream_port(0, &port);
        engine.set_error_stream(&errors);
        cache::preload_request_t preload;
        preload.attributes.flags = 0xFF | kNS | (c.shareability << pv::MemoryAttributes::kShareabilityShift);
        preload.address = 0x1040;
        // The answer is the same for accepted and refused preloads, so the counters are the one
        // way to tell them apart.
        EXPECT_EQ(engine.handle_preload(0, c.read, &preload), pv::Tx_Result::WONTPREFETCH);
        EXPECT_EQ(engine.stats().preload_read_once, c.once);
        EXPECT_EQ(engine.stats().preload_read_no_snoop_refused, c.noSnoopRefused);
        // Preloads have counters of their own; if one moved an ordinary access counter, it would
        // have been handled as a real read or write.
        EXPECT_EQ(engine.stats().read_no_snoop + engine.stats().read_once + engine.stats().write_no_snoop, 0u);
        EXPECT_TRUE(memory.log.empty());
        EXPECT_EQ(errors.str(), "");
    }
}

// The listener hears of a change only when an earlier latency was handed out to a master and may
// now be out of date. One notice uses that up, so of the changes to 6 and then 7 just the 6 is
// told, until another read hands a latency out.
TEST(CacheEngine, LatencyTableKindsAndTheChangeListener)
{
    Engine e;
    cache::latency_record_t& l = e.engine.latencies();
    std::vector<std::pair<uint32_t, uint64_t>> told;
    l.listener = [&](uint32_t kind, uint64_t value) { told.push_back({kind, value}); };
    l.set_latency(cache::read_latency, 4);
    EXPECT_TRUE(told.empty()) << "nothing handed out yet";
    // A read with data hands latencies out; the next change is told once.
    uint8_t data[8] = {};
    ASSERT_EQ(e.line(true, 0x40, data, 8, 0, ACE::ReadNoSnoop), pv::Tx_Result::OK);
    EXPECT_EQ(e.lastAccess.readLatency, 4u);
    EXPECT_EQ(l.handed_out, 1);
    l.set_latency(cache::read_latency, 4);
    EXPECT_TRUE(told.empty()) << "an unchanged value is not a change";
    l.set_latency(cache::read_latency, 6);
    l.set_latency(cache::read_latency, 7);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], std::make_pair(uint32_t(cache::read_latency), uint64_t(6)));
    // Kinds past the table are ignored, never indices.
    for (uint32_t kind : {9u, 100u, 0xFFFFFFFFu}) {
        // 9 is the first kind past the end of the table. Setting it has no effect and reading it
        // gives 0.
        l.set_latency(kind, 55);
        EXPECT_EQ(l.get_latency(kind), 0u);
    }
    // The change to 7 was stored although nobody was told of it, and the out-of-range kinds have
    // not overwritten it.
    EXPECT_EQ(l.get_latency(cache::read_latency), 7u);
}

} // namespace
