// The engine with its downstream port on the bus fabric: a bus master port to a bus slave's
// memory. Non-shareable reads and writes of every size and alignment, translated write-backs and
// far atomics pass the engine end to end; the slave's own memory is the oracle.
#include "cache/engine/bus_master_port.h"
#include "cache/engine/gcache.h"
#include "cache/engine/line_tags_op.h"
#include "tests/bus/endpoint_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

namespace {

// An empty type to fill GCache's template parameter; no test here names a member of it.
struct policy
{
};

// One bus with a slave, a port onto it and an engine above, built anew for each test or for each
// side of a comparison. Tests drive the engine or the port from the top and then look at the
// slave's storage from the bottom, so a wrong answer on the way cannot hide in both places.
struct OnBus
{
    OnBus()
    {
        rig.makeMemory();
        // The pieces are built from the bus upwards: the port keeps the raw generator pointer and
        // the engine keeps the raw port pointer, while the unique_ptrs here stay the owners.
        generator.reset(rig.control.createRandomContextTransactionGenerator());
        port.reset(new cache::bus_master_downstream_port(generator.get()));
        // The scheduler argument is null because the accesses are made straight from the test body
        // and not from SystemC threads.
        engine.init("top.ic", 64, nullptr, "on");
        engine.set_downstream_port(0, port.get());
    }
    ~OnBus()
    {
        // This body runs before any member is destroyed, so the port goes before the generator it
        // was built on, and both go before the rig that made the generator.
        port.reset();
        generator.reset();
    }
    // A host pointer into the slave's storage that passes by the engine and the port, which lets
    // tests both plant bytes and check them. Callers index from it only inside the 4 KiB page of
    // the address, such as 0x400 bytes from 0x8000.
    uint8_t* memory(uint64_t address) { return rig.slave->getWriteStorage(address, nullptr); }
    // Sends one piece through the engine as n beats of one byte, so any address and length can be
    // expressed without alignment rules. The callers keep address + n inside one 64-byte line;
    // data must hold n bytes and is the source of a write and the target of a read.
    pv::Tx_Result line(bool read, uint64_t address, uint8_t* data, uint32_t n, uint32_t flags, ACE::ace_operation_t op)
    {
        pv::bus_access_t access;
        access.operation = op;
        access.beatLog2 = 0;
        access.beatCount = n;
        access.data = data;
        cache::line_piece_t piece{address, &access, {}};
        piece.attributes.flags = flags;
        const cache::component_entry_state_t on;
        return read ? engine.component_read_line(on, 0, &piece) : engine.component_write_line(on, 0, &piece);
    }
    bus_test::MasterAndSlave rig;
    std::unique_ptr<pv::RandomContextTransactionGenerator> generator;
    std::unique_ptr<cache::bus_master_downstream_port> port;
    cache::GCache<policy> engine;
};

// Reads and writes are mixed over one page, so later reads also meet the bytes of earlier writes.
TEST(CacheEngineOnTheBus, ReadsAndWritesOfEverySizePassEndToEnd)
{
    OnBus bus;
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing
    // round comes back on the next run.
    std::mt19937_64 rng(11);
    for (int round = 0; round < 300; ++round) {
        const uint32_t n = 1 + uint32_t(rng() % 64);
        // The offset is at most 0xF7F and n at most 64, so the last byte lies at or below 0x3FBE
        // and the access stays in the page at 0x3000.
        const uint64_t address = 0x3000 + rng() % (0x1000 - 128);
        // One line piece at a time, as the component cuts them.
        const uint64_t end = std::min<uint64_t>((address | 63) + 1, address + n);
        // For address 0x303A and n = 20 the line ends at 0x3040 and the request at 0x304E, so end
        // is 0x3040 and len is 6; the rest of the request is dropped, not sent as a second piece.
        const uint32_t len = uint32_t(end - address);
        uint8_t data[64];
        if (rng() % 2) {
            for (uint32_t i = 0; i < len; ++i)
                data[i] = uint8_t(rng());
            ASSERT_EQ(bus.line(false, address, data, len, pv::MemoryAttributes::kNonSecure, ACE::WriteNoSnoop),
                      pv::Tx_Result::OK);
            // The slave is checked as soon as the call returns: a non-shareable write must already
            // be below by then and not be held in the engine.
            ASSERT_EQ(0, std::memcmp(bus.memory(address), data, len)) << std::hex << address << " " << std::dec << len;
        } else {
            ASSERT_EQ(bus.line(true, address, data, len, pv::MemoryAttributes::kNonSecure, ACE::ReadNoSnoop),
                      pv::Tx_Result::OK);
            ASSERT_EQ(0, std::memcmp(bus.memory(address), data, len)) << std::hex << address << " " << std::dec << len;
        }
    }
    // The byte checks alone would also pass if the accesses were counted as some other kind; these
    // counters tie them to the engine's non-shareable reads and writes.
    EXPECT_GT(bus.engine.stats().read_no_snoop, 0u);
    EXPECT_GT(bus.engine.stats().write_no_snoop, 0u);
}

TEST(CacheEngineOnTheBus, WriteBacksAndFarAtomicsReachTheMemory)
{
    OnBus bus;
    uint8_t line[64];
    for (int i = 0; i < 64; ++i)
        line[i] = uint8_t(i * 3);
    // An outer-shareable WriteBack leaves translated as a non-shareable write.
    ASSERT_EQ(bus.line(false, 0x5000, line, 64, 0x200 | pv::MemoryAttributes::kNonSecure, ACE::WriteBack),
              pv::Tx_Result::OK);
    // The whole line must be in memory straight after the call, and the counter below must show
    // exactly one forwarded write-back.
    EXPECT_EQ(0, std::memcmp(bus.memory(0x5000), line, 64));
    EXPECT_EQ(bus.engine.stats().write_back_forwarded, 1u);

    // A far atomic is read, done in the engine and written back.
    uint32_t value = 40;
    // The 40 is planted directly in the slave's storage, so the engine can learn it only by
    // reading below. The atomic then adds 2: memory must hold 42 and the request's old value 40.
    std::memcpy(bus.memory(0x5100), &value, 4);
    far_atomic::far_atomic_request_t fa;
    const uint32_t two = 2;
    fa.init(far_atomic::atomic_add, false, true, reinterpret_cast<const uint8_t*>(&two), 4, 0);
    cache::far_atomic_access_t fx;
    fx.request = &fa;
    fx.address = 0x5100;
    fx.attributes.flags = pv::MemoryAttributes::kNonSecure;
    // The return value is not the atomic's outcome: it is WONTPREFETCH even though the atomic
    // succeeds, so callers must ask the request for its result.
    EXPECT_EQ(bus.engine.component_far_atomic({}, 0, &fx), pv::Tx_Result::WONTPREFETCH) << "the outcome is in the request";
    EXPECT_EQ(fa.get_result(), pv::Tx_Result::OK);
    std::memcpy(&value, bus.memory(0x5100), 4);
    EXPECT_EQ(value, 42u);
    uint32_t old = 0;
    std::memcpy(&old, fa.oldValue, 4);
    EXPECT_EQ(old, 40u);
}

// The same bus master port behind a port of another kind, so that the engine reaches it only
// through the virtual calls and never by name.
class virtual_only_port_t : public cache::downstream_port_if
{
public:
    // Only a reference is kept, so the wrapped port must outlive this one. The inherited
    // bus_master pointer is left unset, and the far atomic test asserts that it is null before it
    // relies on this side taking the virtual calls.
    explicit virtual_only_port_t(cache::downstream_port_if& to) : to_(to) {}
    pv::Tx_Result sendReadAccess(const pv::MemoryAttributes& a, cache::operation_record_t& o, uint64_t address,
                                 pv::bus_access_t& payload) override
    {
        return to_.sendReadAccess(a, o, address, payload);
    }
    pv::Tx_Result sendWriteAccess(const pv::MemoryAttributes& a, cache::operation_record_t& o, uint64_t address,
                                  pv::bus_access_t& payload) override
    {
        return to_.sendWriteAccess(a, o, address, payload);
    }
    pv::Tx_Result sendPlainRead(const pv::MemoryAttributes& a, cache::operation_record_t& o, uint64_t address,
                                pv::bus_access_t& access, bool withResponses) override
    {
        // The base class has its own version of this call. Forwarding it makes the bus port's
        // version run, so that the two sides of a comparison differ only in how the port is
        // reached.
        return to_.sendPlainRead(a, o, address, access, withResponses);
    }
    pv::Tx_Result sendElementAccess(bool read, const pv::MemoryAttributes& a, cache::operation_record_t& o,
                                    uint64_t address, int32_t log2, uint32_t count, uint8_t* data,
                                    pv::MetaData::MetaDataOpInterface* op) override
    {
        // Forwarded for the same reason: with the base's version the element would reach the bus
        // port as a payload and not by its element call.
        return to_.sendElementAccess(read, a, o, address, log2, count, data, op);
    }

private:
    cache::downstream_port_if& to_;
};

// Far atomics that the engine performs by reading and writing their element below: through the
// bus master's port, which the engine calls by name, and through the same port behind a port of
// another kind. Every answer, old value, counter, memory and device byte and device call agrees.
TEST(CacheEngineOnTheBus, AFarAtomicThroughTheBusMastersPortByNameIsTheVirtualCallsAtomic)
{
    constexpr uint64_t kMemory = 0x5000, kDevice = 0xA000, kSpan = 0x200;
    OnBus byName, general;
    virtual_only_port_t wrapped(*general.port);
    // This replaces the port that the OnBus constructor set, so from here on general reaches its
    // bus only through the wrapper, while byName keeps its direct port.
    general.engine.set_downstream_port(0, &wrapped);
    // These two lines guard the comparison: if both ports had the pointer, or neither, both sides
    // could take the same path and the test would prove nothing.
    ASSERT_NE(byName.port->bus_master, nullptr);
    ASSERT_EQ(wrapped.bus_master, nullptr);
    std::mt19937_64 rng(23);
    for (OnBus* bus : {&byName, &general}) {
        bus->rig.slaveControl.setAccess(kDevice, kDevice + 0xFFF, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
        // The device's bytes are indexed by absolute address, so the vector has to reach 0xB000
        // for the window 0xA000 to 0xAFFF to have storage.
        bus->rig.device.bytes.assign(kDevice + 0x1000, 0);
    }
    for (uint64_t i = 0; i < kSpan; ++i) {
        // Each byte is drawn once and given to both buses; from equal starting contents, a later
        // difference can only come from the path taken.
        const uint8_t m = uint8_t(rng()), d = uint8_t(rng());
        for (OnBus* bus : {&byName, &general}) {
            bus->memory(kMemory)[i] = m;
            bus->rig.device.bytes[kDevice + i] = d;
        }
    }
    const uint8_t kOps[] = {far_atomic::atomic_add,        far_atomic::atomic_bit_clear, far_atomic::atomic_exclusive_or,
                            far_atomic::atomic_bit_set,    far_atomic::atomic_signed_max, far_atomic::atomic_unsigned_min,
                            far_atomic::atomic_swap,       far_atomic::atomic_compare_and_swap};
    // 3 and 128 are refused sizes.
    const uint8_t kSizes[] = {1, 2, 4, 8, 16, 32, 64, 3, 128};
    for (int round = 0; round < 600; ++round) {
        // Every random choice of the round is made before the loop over the buses, so both sides
        // get the same atomic.
        const uint8_t op = kOps[rng() % std::size(kOps)];
        const uint8_t size = kSizes[rng() % std::size(kSizes)];
        const uint64_t base = rng() % 4 == 0 ? kDevice : kMemory;
        // Mostly aligned to the size; now and then at any byte, which the engine reads byte by byte.
        uint64_t address = base + rng() % (kSpan - 128);
        // Size 8 clears the low three bits, and size 128 is aligned to 64. The refused size 3 has
        // the mask ~2, so it may still land on an odd address. The offset is below 0x180, so even
        // 128 bytes end inside the 0x200 bytes that are compared.
        if (rng() % 4 != 0)
            address &= ~uint64_t(size > 64 ? 63 : size - 1);
        // Large enough for the biggest size in kSizes, so that even a refused request points at
        // real bytes.
        uint8_t operand[128];
        // About one byte in eight is forced to zero, on top of the zeros that a random byte gives
        // now and then.
        for (uint8_t& b : operand)
            b = uint8_t(rng() % 8 == 0 ? 0 : rng());
        // Random operands would hardly ever equal memory at the larger sizes, so half of the
        // compares are made to match. Only byName is read: the assertion that ends each round has
        // already shown that both memories are equal.
        if (op == far_atomic::atomic_compare_and_swap && rng() % 2 && size <= 64 && base == kMemory)
            std::memcpy(operand, byName.memory(address), size); // a compare that matches
        pv::MemoryAttributes attributes;
        attributes.flags = (rng() % 4 != 0 ? pv::MemoryAttributes::kNonSecure : 0u) | uint32_t(rng() % 2 ? 0x22 : 0);
        attributes.masterId = uint32_t(rng() % 16);
        // One flat record per side. Everything worth comparing is appended in a fixed order, so a
        // single vector comparison covers it all; anything added here must be added for both
        // sides.
        std::vector<uint64_t> seen[2];
        int side = 0;
        for (OnBus* bus : {&byName, &general}) {
            // The request carries the result and the old value back, so each side needs a fresh
            // one; a shared request would hand the first side's answers to the second.
            far_atomic::far_atomic_request_t request(op, false, true, operand, size, 0);
            cache::far_atomic_access_t access;
            access.request = &request;
            access.address = address;
            access.attributes = attributes;
            std::vector<uint64_t>& s = seen[side++];
            // What a read of the device sees of the access: its tag operation above all.
            bus->rig.device.accessHook = [&s](pv::bus_access_t* x, const pv::MemoryAttributes* a) {
                // The hook runs during the atomic, so these words come before the result in the
                // record. A null attribute pointer is noted as zeros.
                s.insert(s.end(), {x->metaDataOp != nullptr, x->responses != nullptr, x->userPayload != nullptr,
                                   x->beatCount, uint64_t(x->beatLog2), a != nullptr ? a->flags : 0u,
                                   a != nullptr ? a->masterId : 0u});
            };
            const pv::Tx_Result result = bus->engine.component_far_atomic({}, 0, &access);
            // The hook holds a reference to this round's record, which is gone when the round
            // ends, so it is taken off before anything else can call it.
            bus->rig.device.accessHook = nullptr;
            s.insert(s.end(), {result.raw(), request.get_result().raw(), request.handled(), request.oldValueCaptured});
            s.insert(s.end(), request.oldValue, request.oldValue + far_atomic::far_atomic_request_t::kOldValueBytes);
            s.insert(s.end(), bus->memory(kMemory), bus->memory(kMemory) + kSpan);
            s.insert(s.end(), bus->rig.device.bytes.begin() + kDevice, bus->rig.device.bytes.begin() + kDevice + kSpan);
            for (const auto& c : bus->rig.device.calls)
                s.insert(s.end(), {c.address, c.width, c.write, c.debug, uint64_t(c.operation), c.flags});
            // The calls pile up in the device until cleared; without this, each round would record
            // the calls of the earlier rounds again.
            bus->rig.device.calls.clear();
// The list macro expands to one push for each counter it names, so the comparison follows the list
// by itself. The counters are running totals and are not reset between rounds.
#define KT_NOTE_COUNTER(name) s.push_back(uint64_t(bus->engine.stats().name));
            KT_CACHE_COUNTERS(KT_NOTE_COUNTER)
#undef KT_NOTE_COUNTER
        }
        ASSERT_EQ(seen[0], seen[1]) << "round " << round << ": op " << int(op) << ", " << int(size) << " bytes at 0x"
                                    << std::hex << address;
    }
}

// Write-backs through the bus master's port by name and through the virtual calls: dirty and clean
// lines of every shareability, with and without the instruction and bufferable bits, in memory and
// in a device window, under the bufferable override or not, cleaned, cleaned and invalidated or
// written back one by one. Both send the same accesses (operation, width, attribute word), leave
// the same bytes below and the same lines and counters in the engine.
TEST(CacheEngineOnTheBus, AWriteBackThroughTheBusMastersPortByNameIsTheVirtualCallsWriteBack)
{
    constexpr uint64_t kMemory = 0x4000, kDevice = 0xA000;
    // Two ways of eight sets make 16 entries, and one base address covers 8 x 64 = 0x200 bytes,
    // one line for each set.
    constexpr uint32_t kWays = 2, kSets = 8, kLine = 64;
    OnBus byName, general;
    virtual_only_port_t wrapped(*general.port);
    general.engine.set_downstream_port(0, &wrapped);
    for (OnBus* bus : {&byName, &general}) {
        ASSERT_EQ(bus->engine.configure_entries(kWays, kSets, 4), "");
        bus->rig.slaveControl.setAccess(kDevice, kDevice + 0xFFF, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
        bus->rig.device.bytes.assign(kDevice + 0x1000, 0);
    }
    std::mt19937_64 rng(31);
    uint64_t writes = 0;
    for (int round = 0; round < 200; ++round) {
        struct Line
        {
            bool valid, dirty;
            uint64_t address;
            uint32_t flags;
            uint8_t bytes[kLine];
        };
        Line lines[kWays * kSets];
        for (uint32_t i = 0; i < kWays * kSets; ++i) {
            Line& l = lines[i];
            // On average 16 x 3/4 x 2/3 = 8 entries a round are both valid and dirty; the clean
            // and the empty ones check that nothing extra is written.
            l.valid = rng() % 4 != 0;
            l.dirty = rng() % 3 != 0;
            // Entry i is way i % kWays of set i / kWays.
            const uint64_t base = rng() % 3 == 0 ? kDevice : kMemory + (rng() % 4) * kSets * kLine;
            // Every base is a multiple of 0x200, so adding set x 64 keeps the line in its set:
            // entry 5 is way 1 of set 2 and gets base + 0x80. Both ways of a set may draw the same
            // address, and the two buses must agree in that case too.
            l.address = base + uint64_t(i / kWays) * kLine;
            l.flags = pv::MemoryAttributes::kNonSecure | uint32_t(rng() % 4) << pv::MemoryAttributes::kShareabilityShift |
                      uint32_t(rng() & 0xFF) | (rng() % 2 ? pv::MemoryAttributes::kInstruction : 0u);
            for (uint8_t& b : l.bytes)
                b = uint8_t(rng());
        }
        const uint32_t override = uint32_t(rng() % 2);
        // 0 cleans all entries, 1 cleans and invalidates them, 2 evicts entry by entry.
        const int how = int(rng() % 3);
        std::vector<uint64_t> seen[2];
        int side = 0;
        for (OnBus* bus : {&byName, &general}) {
            cache::gcache_engine& e = bus->engine;
            e.routing().bufferable_override = override;
            for (uint32_t i = 0; i < kWays * kSets; ++i) {
                const Line& l = lines[i];
                // Cleaning without invalidating leaves last round's lines in place, so each entry
                // is emptied first; otherwise an entry meant to be empty in this round would keep
                // an old line.
                if (e.ram().tag(i).valid())
                    e.invalidate_entry(i);
                if (!l.valid)
                    continue;
                pv::MemoryAttributes a;
                a.flags = l.flags;
                // The entry gets its state, key and attributes here; the line's bytes are copied
                // into the data store in the next step, before any write-back can read them.
                e.fill_entry(i, l.dirty, true, cache::tag_key_for(l.address, a.flags, a.flags, kLine - 1), a);
                std::memcpy(e.ram().data(i), l.bytes, kLine);
            }
            std::vector<uint64_t>& s = seen[side++];
            if (how == 0) {
                e.clean_all_entries(2, false);
            } else if (how == 1) {
                e.clean_all_entries(2, true);
            } else {
                for (uint32_t i = 0; i < kWays * kSets; ++i) {
                    cache::write_back_request_t request;
                    // The write-back is issued only when prepare_eviction says that there is one
                    // to send, and its result joins the record. The last argument is true for way
                    // 0 and false for way 1 of each set, so both forms run in the same round.
                    if (e.prepare_eviction(i, request, i % 2 == 0))
                        s.push_back(e.write_back_line(request).raw());
                }
            }
            // The tags are read after the write-backs, so the record shows which lines each way
            // left in the engine and which it dropped.
            for (uint32_t i = 0; i < kWays * kSets; ++i)
                s.insert(s.end(), {e.ram().tag(i).tag, e.ram().tag(i).space});
            for (const auto& c : bus->rig.device.calls)
                s.insert(s.end(), {c.address, c.width, c.write, c.debug, uint64_t(c.operation), c.flags});
            bus->rig.device.calls.clear();
            // Four bases of 0x200 bytes each: the whole range of memory that a line of this test
            // can map to.
            s.insert(s.end(), bus->memory(kMemory), bus->memory(kMemory) + 4 * kSets * kLine);
            s.insert(s.end(), bus->rig.device.bytes.begin() + kDevice,
                     bus->rig.device.bytes.begin() + kDevice + kSets * kLine);
#define KT_NOTE_COUNTER(name) s.push_back(uint64_t(e.stats().name));
            KT_CACHE_COUNTERS(KT_NOTE_COUNTER)
#undef KT_NOTE_COUNTER
        }
        ASSERT_EQ(seen[0], seen[1]) << "round " << round << ", way " << how << ", override " << override;
        // Assigned and not added up, because the counters already run on from round to round. One
        // side is enough, as the assertion above has shown that both sides' counters are equal.
        writes = byName.engine.stats().write_backs_kept + byName.engine.stats().write_backs_evicted;
    }
    // About 8 dirty lines a round over 200 rounds makes some 1600, so 500 leaves wide room and
    // still fails if the rounds stop producing write-backs.
    EXPECT_GT(writes, 500u) << "the rounds wrote lines back";
}

// Accesses through the bus port one after another, each with its own beats, answers and latency
// word: an access carries nothing of the one before it (an access without answers leaves the
// earlier answers alone, a zero latency word comes back as the slave's latency alone).
TEST(CacheEngineOnTheBus, EachAccessThroughThePortCarriesOnlyItsOwnWords)
{
    OnBus bus;
    for (uint32_t i = 0; i < 128; ++i)
        bus.memory(0x6000)[i] = uint8_t(i ^ 0x5A);
    struct Step
    {
        bool read;
        uint32_t beats;
        uint64_t latency; // the word handed in
        bool answers;
    };
    // Steps with answers and a latency word are followed by steps with neither, so anything the
    // port kept from the access before would show in the next one.
    const Step steps[] = {{true, 8, 1000, true}, {true, 2, 0, false}, {false, 4, 77, true}, {false, 1, 0, false},
                          {true, 16, 5, true},   {true, 8, 0, false}};
    auto run = [&](const Step& s, uint8_t* data, uint8_t* answers, uint64_t& word) {
        // The payload and the record are new for each call, so state that leaks from one access to
        // the next could only have been kept at the port or below it.
        pv::bus_access_t payload;
        payload.operation = s.read ? ACE::ReadNoSnoop : ACE::WriteNoSnoop;
        payload.beatLog2 = 3;
        payload.beatCount = s.beats;
        payload.data = data;
        payload.responses = s.answers ? answers : nullptr;
        payload.userData = s.latency;
        pv::MemoryAttributes a;
        a.flags = pv::MemoryAttributes::kNonSecure;
        cache::operation_record_t record;
        record.operation = payload.operation;
        // The port is called directly, without the engine, so the words checked are those of the
        // port and the bus.
        const pv::Tx_Result r = s.read ? bus.port->sendReadAccess(a, record, 0x6000, payload)
                                       : bus.port->sendWriteAccess(a, record, 0x6000, payload);
        word = payload.userData;
        return r;
    };
    // What the slave adds to a zero word.
    uint8_t scratch[128];
    uint8_t answers[16];
    uint64_t slaveLatency = 0;
    // With a zero word going in, what comes back is the slave's own latency. One beat stands for
    // all lengths here, and the check in the loop holds every other length to the same value.
    ASSERT_EQ(run({true, 1, 0, false}, scratch, answers, slaveLatency), pv::Tx_Result::OK);
    uint8_t image[128];
    // The expected contents: a copy of the slave's first 128 bytes, updated below with each write.
    std::memcpy(image, bus.memory(0x6000), 128);
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << (s.read ? "read" : "write") << " of " << s.beats << " beats");
        uint8_t data[128];
        // The beat count is part of the pattern, so the two writes differ: the first byte is 4 for
        // the four-beat write and 1 for the one-beat write.
        for (uint32_t i = 0; i < 8 * s.beats; ++i)
            data[i] = s.read ? 0 : uint8_t(i * 11 + s.beats);
        std::fill(answers, answers + 16, uint8_t(0xEE));
        uint64_t word = 0;
        ASSERT_EQ(run(s, data, answers, word), pv::Tx_Result::OK);
        // The first step hands in 1000 and must get 1000 plus the slave's latency; the second
        // hands in 0 and must get that latency alone, with nothing left of the 1000.
        EXPECT_EQ(word, s.latency + slaveLatency);
        // Eight beats with answers must fill bytes 0 to 7 and leave 8 to 15 at 0xEE; a step
        // without answers must leave all 16 at 0xEE.
        for (uint32_t i = 0; i < 16; ++i)
            EXPECT_EQ(answers[i], s.answers && i < s.beats ? pv::Tx_Result(pv::Tx_Result::OK).asResponseByte() : 0xEE)
                << "answer " << i;
        // After both writes the 16-beat read must find bytes 0 to 7 from the second write, 8 to 31
        // from the first and the starting pattern from 32 on.
        if (!s.read)
            std::memcpy(image, data, 8 * s.beats);
        EXPECT_EQ(0, std::memcmp(s.read ? data : bus.memory(0x6000), image, 8 * s.beats));
    }
}

// A far atomic's element sent through the bus port on its own short way is the access the payload
// record would make through the channel's send: the same answer, bytes, coherency flags and tag
// operation outcome in memory, and the same access as a device sees it (its operation, attribute
// word, tag operation, answers and payload), for reads and writes of every beat size, with and
// without the tag operation.
TEST(CacheEngineOnTheBus, AnElementThroughThePortIsItsPayloadsAccess)
{
    OnBus bus;
    constexpr uint64_t kDevice = 0xA000;
    bus.rig.slaveControl.setAccess(kDevice, kDevice + 0xFFF, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
    std::vector<std::vector<uint64_t>> seen;
    bus.rig.device.accessHook = [&](pv::bus_access_t* x, const pv::MemoryAttributes* a) {
        seen.push_back({x->metaDataOp != nullptr, x->responses != nullptr, x->userPayload != nullptr,
                        x->userData, a != nullptr ? a->flags : 0u});
    };
    // Returns what the device saw since the last call and empties both lists, so it has to be
    // called after each device access or the next way would be charged with these calls too.
    auto device_calls = [&] {
        std::vector<std::vector<uint64_t>> calls = seen;
        for (const auto& c : bus.rig.device.calls)
            calls.push_back({c.address, c.width, c.write, c.debug, uint64_t(c.operation), c.flags});
        seen.clear();
        bus.rig.device.calls.clear();
        return calls;
    };
    std::mt19937 rng(5);
    for (uint32_t i = 0; i < 0x400; ++i)
        bus.memory(0x8000)[i] = uint8_t(rng());
    struct outcome_t
    {
        // Starts as a failure, so an outcome that was never filled in cannot pass for OK.
        pv::Tx_Result result = pv::Tx_Result::ABORT;
        std::vector<uint8_t> data, memory;
        uint8_t flags = 0;
        uint8_t status = 0;
        uint8_t tags[8] = {};
    };
    // Makes one access in either form and gathers what it left behind. The bytes are copied first,
    // because a read overwrites them and both forms must start from the same buffer.
    auto send = [&](bool shortWay, bool read, uint64_t address, int32_t log2, uint32_t count, bool withTags,
                    const std::vector<uint8_t>& bytes) {
        outcome_t o;
        o.data = bytes;
        cache::line_tags_element_t element;
        // The element writes its tags straight into the outcome, so they are part of what is
        // returned without a copy step.
        element.tags = o.tags;
        cache::get_line_tags_t get(element);
        cache::get_line_tags_op_t getOp(get);
        cache::set_line_tags_t set(element);
        cache::set_line_tags_op_t setOp(set);
        pv::MetaData::MetaDataOpInterface* op = nullptr;
        if (withTags)
            op = read ? static_cast<pv::MetaData::MetaDataOpInterface*>(&getOp) : &setOp;
        pv::MemoryAttributes a;
        a.flags = pv::MemoryAttributes::kNonSecure | (withTags ? 1u << 25 : 0u);
        cache::operation_record_t record;
        record.operation = ACE::Default;
        cache::downstream_port_if& port = *bus.port;
        // Naming the base class in the call switches off virtual dispatch: the base's form, which
        // goes by way of a payload, runs on the very same port. That makes it the reference for
        // the port's own override.
        o.result = shortWay ? port.sendElementAccess(read, a, record, address, log2, count, o.data.data(), op)
                            : port.downstream_port_if::sendElementAccess(read, a, record, address, log2, count,
                                                                         o.data.data(), op);
        o.flags = record.response_flags;
        o.status = element.status;
        o.memory.assign(bus.memory(0x8000), bus.memory(0x8000) + 0x400);
        return o;
    };
    for (uint32_t round = 0; round < 200; ++round) {
        const bool read = rng() % 2 == 0;
        const bool withTags = rng() % 2 == 0;
        const int32_t log2 = int32_t(rng() % 4);
        const uint32_t count = 1 + rng() % (log2 == 0 ? 16 : 4);
        // With beats of 8 bytes the offset 0x2FF becomes 0x2F8, and four beats end at 0x318,
        // inside the 0x400 bytes that are saved and compared.
        const uint64_t address = 0x8000 + (rng() % 0x300 & ~((uint64_t(1) << log2) - 1));
        std::vector<uint8_t> bytes(64);
        for (uint8_t& b : bytes)
            b = uint8_t(rng());
        SCOPED_TRACE(testing::Message() << (read ? "read" : "write") << " of " << count << " x 2^" << log2
                                        << (withTags ? " with tags" : "") << " at 0x" << std::hex << address);
        const std::vector<uint8_t> image(bus.memory(0x8000), bus.memory(0x8000) + 0x400);
        const outcome_t general = send(false, read, address, log2, count, withTags, bytes);
        // Memory is put back between the two forms; otherwise a short way that wrote nothing would
        // still show the bytes the general form had written.
        std::memcpy(bus.memory(0x8000), image.data(), image.size());
        const outcome_t shortWay = send(true, read, address, log2, count, withTags, bytes);
        EXPECT_EQ(shortWay.result, general.result);
        EXPECT_EQ(shortWay.result, pv::Tx_Result::OK);
        EXPECT_EQ(shortWay.data, general.data);
        EXPECT_EQ(shortWay.memory, general.memory);
        EXPECT_EQ(shortWay.flags, general.flags);
        EXPECT_EQ(shortWay.status, general.status);
        EXPECT_EQ(0, std::memcmp(shortWay.tags, general.tags, sizeof shortWay.tags));
        const uint64_t at = kDevice + (address - 0x8000);
        const std::vector<uint8_t> deviceImage(bus.rig.device.bytes.begin(), bus.rig.device.bytes.end());
        const outcome_t generalThere = send(false, read, at, log2, count, withTags, bytes);
        // The calls are collected before the short way runs, since both forms use the same device
        // and the same lists.
        const std::vector<std::vector<uint64_t>> generalSeen = device_calls();
        std::copy(deviceImage.begin(), deviceImage.end(), bus.rig.device.bytes.begin());
        const outcome_t shortThere = send(true, read, at, log2, count, withTags, bytes);
        EXPECT_EQ(shortThere.result, generalThere.result);
        EXPECT_EQ(shortThere.data, generalThere.data);
        EXPECT_EQ(device_calls(), generalSeen);
        // Two empty lists would compare equal, so the reference must have reached the device at
        // least once.
        EXPECT_FALSE(generalSeen.empty());
        // The checks of a round do not stop at the first mismatch, so all differences of that
        // access are reported; later rounds would only repeat them.
        if (HasFailure())
            return;
    }
}

// A port that sends each access as a head and a context through the generator's context forms,
// the engine's payload fields copied one by one: the reference the bus master port must match.
class ContextPort : public cache::downstream_port_if
{
public:
    // The generator is borrowed and must outlive this port. Plain reads and elements are not
    // overridden, so they take the base class's forms.
    explicit ContextPort(pv::RandomContextTransactionGenerator* generator) : generator_(generator) {}
    pv::Tx_Result sendReadAccess(const pv::MemoryAttributes& attributes, cache::operation_record_t& operation,
                                 uint64_t address, pv::bus_access_t& payload) override
    {
        return issue(true, attributes, operation, address, payload);
    }
    pv::Tx_Result sendWriteAccess(const pv::MemoryAttributes& attributes, cache::operation_record_t& operation,
                                  uint64_t address, pv::bus_access_t& payload) override
    {
        return issue(false, attributes, operation, address, payload);
    }

private:
    pv::Tx_Result issue(bool read, const pv::MemoryAttributes& attributes, cache::operation_record_t& operation,
                        uint64_t address, pv::bus_access_t& payload)
    {
        pv::access_head_t head;
        // The operation comes from the record, not from the payload's own operation field.
        head.operation = operation.operation;
        pv::transaction_context_t context;
        context.log2BeatSize = payload.beatLog2;
        context.data = payload.data;
        context.beats = payload.beatCount;
        context.response = payload.responses;
        context.userData = payload.userData;
        context.metaDataOp = payload.metaDataOp;
        context.userPayload = payload.userPayload;
        const pv::Tx_Result result = read ? generator_->read(&attributes, &head, address, &context)
                                          : generator_->write(&attributes, &head, address, &context);
        // The latency word travels in the context, so it has to be copied back or the caller would
        // see the word it handed in.
        payload.userData = context.userData;
        // Only the two coherency bits of the head are passed on, and they replace whatever the
        // record held before.
        operation.response_flags = head.flags & (pv::access_head_t::kResponseBit2 | pv::access_head_t::kResponseBit3);
        return result;
    }

    pv::RandomContextTransactionGenerator* generator_;
};

// Every way the bus master port sends an access below (a read or write payload, a plain read,
// an element, a write of beats) beside the same access sent as a head and a context on a like
// bus: seeded accesses to memory and to a device, with and without tags, answers, payloads and
// latency words, must leave the same result, bytes, answers, latency word, coherency flags, tag
// outcome, memory and device calls.
TEST(CacheEngineOnTheBus, EveryWayThroughThePortSendsWhatTheContextFormSends)
{
    constexpr uint64_t kMemory = 0x8000, kDevice = 0xA000;
    struct Side
    {
        Side()
        {
            // Memory stops at 0x9FFF, just below the device window, and covers both pages that the
            // comparison reads.
            rig.makeMemory(0, 0x9FFF);
            rig.slaveControl.setAccess(kDevice, kDevice + 0xFFF, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_DEVICE);
            generator.reset(rig.control.createRandomContextTransactionGenerator());
            // Both ports sit on the same generator, but a side is only used through one of them,
            // so each bus sees a single kind of traffic.
            port.reset(new cache::bus_master_downstream_port(generator.get()));
            context.reset(new ContextPort(generator.get()));
            // The hook keeps the address of this Side, so a Side must stay where it was built; its
            // own destructor and its unique_ptr members rule out moving and copying.
            rig.device.accessHook = [this](pv::bus_access_t* x, const pv::MemoryAttributes* a) {
                // Coherency bits for the port to hand back, and a latency of its own.
                x->flags = uint8_t(x->flags | ((++reads * 4) & 0x0C));
                x->userData += 3;
                seen.push_back({x->metaDataOp != nullptr, x->responses != nullptr, x->userPayload != nullptr,
                                x->userData, uint64_t(x->operation), a != nullptr ? a->flags : 0u});
            };
        }
        ~Side()
        {
            port.reset();
            context.reset();
            generator.reset();
        }
        std::vector<std::vector<uint64_t>> deviceCalls()
        {
            std::vector<std::vector<uint64_t>> calls = seen;
            for (const auto& c : rig.device.calls)
                calls.push_back({c.address, c.width, c.write, c.debug, uint64_t(c.operation), c.flags});
            seen.clear();
            rig.device.calls.clear();
            return calls;
        }
        bus_test::MasterAndSlave rig;
        std::unique_ptr<pv::RandomContextTransactionGenerator> generator;
        std::unique_ptr<cache::bus_master_downstream_port> port;
        std::unique_ptr<ContextPort> context;
        std::vector<std::vector<uint64_t>> seen;
        // Counts the hook's calls and steps the coherency bits through 4, 8, 12 and 0. The two
        // sides stay in step only while they make equally many device accesses, so one extra
        // access also upsets the flags of the later ones.
        uint64_t reads = 0;
    };
    struct outcome_t
    {
        pv::Tx_Result result = pv::Tx_Result::ABORT;
        std::vector<uint8_t> data, answers;
        uint64_t word = 0;
        uint8_t flags = 0;
        uint8_t status = 0;
        uint8_t tags[8] = {};
        bool atomicHandled = false;
        std::vector<uint8_t> memory;
    };
    enum Way { ReadPayload, WritePayload, PlainRead, Element, WriteBeats };
    struct Step
    {
        Way way;
        bool read, withTags, withAnswers, farAtomic;
        bool plainAnswers; // a plain read's own choice, whatever answers the payload has
        uint64_t address, word;
        int32_t log2;
        uint32_t beats;
        ACE::ace_operation_t operation;
    };
    auto send = [](Side& side, bool viaPort, const Step& s, const std::vector<uint8_t>& bytes) {
        outcome_t o;
        o.data = bytes;
        // One more than the longest access of 16 beats, so an answer written past the end falls on
        // a byte that is compared.
        o.answers.assign(17, 0xEE);
        cache::line_tags_element_t element;
        element.tags = o.tags;
        cache::get_line_tags_t get(element);
        cache::get_line_tags_op_t getOp(get);
        cache::set_line_tags_t set(element);
        cache::set_line_tags_op_t setOp(set);
        pv::MetaData::MetaDataOpInterface* op = nullptr;
        if (s.withTags)
            op = s.read ? static_cast<pv::MetaData::MetaDataOpInterface*>(&getOp) : &setOp;
        pv::MemoryAttributes a;
        a.flags = pv::MemoryAttributes::kNonSecure | (s.withTags ? 1u << 25 : 0u);
        uint8_t operand[4] = {2, 0, 0, 0};
        far_atomic::far_atomic_request_t atomic(far_atomic::atomic_add, false, false, operand, 4, 0);
        pv::UserPayloadBase holder(sizeof atomic, &atomic, pv::PayloadFarAtomic);
        // The attribute's payload kind and the payload pointer set below go together: both say far
        // atomic or neither does.
        if (s.farAtomic)
            a.setPayloadKind(pv::PayloadFarAtomic);
        cache::operation_record_t record;
        record.operation = s.operation;
        pv::bus_access_t payload;
        payload.operation = s.operation;
        payload.beatLog2 = s.log2;
        payload.beatCount = s.beats;
        payload.data = o.data.data();
        payload.responses = s.withAnswers ? o.answers.data() : nullptr;
        payload.userData = s.word;
        payload.metaDataOp = op;
        payload.userPayload = s.farAtomic ? &holder : nullptr;
        // The two ports have different types, so one is cast to the common base to give the
        // conditional a single type.
        cache::downstream_port_if& port = viaPort ? static_cast<cache::downstream_port_if&>(*side.port) : *side.context;
        switch (s.way) {
        case ReadPayload: o.result = port.sendReadAccess(a, record, s.address, payload); break;
        case WritePayload: o.result = port.sendWriteAccess(a, record, s.address, payload); break;
        case PlainRead: o.result = port.sendPlainRead(a, record, s.address, payload, s.plainAnswers); break;
        case Element:
            o.result = viaPort ? port.sendElementAccess(s.read, a, record, s.address, s.log2, s.beats, o.data.data(), op)
                               : port.downstream_port_if::sendElementAccess(s.read, a, record, s.address, s.log2,
                                                                            s.beats, o.data.data(), op);
            break;
        case WriteBeats:
            if (viaPort) {
                // This call is made on the bus port itself and takes neither answers, a user
                // payload nor a record. The reference therefore clears the first two before its
                // ordinary write, and the flags are noted as 0 for both sides.
                o.result = side.port->write_beats(a, s.operation, s.address, s.log2, o.data.data(), s.beats, op,
                                                 payload.userData);
            } else {
                payload.responses = nullptr;
                payload.userPayload = nullptr;
                o.result = port.sendWriteAccess(a, record, s.address, payload);
            }
            break;
        }
        o.word = payload.userData;
        o.flags = s.way == WriteBeats ? 0 : record.response_flags;
        o.status = element.status;
        o.atomicHandled = atomic.handled();
        // Each page's host pointer is asked for separately, so nothing assumes that the two pages
        // lie next to each other in host memory.
        for (const uint64_t page : {kMemory, kMemory + 0x1000}) {
            const uint8_t* host = side.rig.slave->getWriteStorage(page, nullptr);
            o.memory.insert(o.memory.end(), host, host + 0x1000);
        }
        return o;
    };
    const ACE::ace_operation_t operations[] = {ACE::Default, ACE::ReadNoSnoop, ACE::ReadShared, ACE::WriteNoSnoop,
                                               ACE::WriteBack, ACE::WriteUnique};
    Side viaPort, viaContext;
    std::mt19937_64 rng(2718);
    for (uint32_t round = 0; round < 600; ++round) {
        Step s;
        s.way = Way(rng() % 5);
        // Two of the ways are reads by nature, an element goes either way, and the remaining two
        // are writes. The operation is drawn without regard to this, so a read may carry a write's
        // operation code.
        s.read = s.way == ReadPayload || s.way == PlainRead || (s.way == Element && rng() % 2 == 0);
        s.withTags = rng() % 2 == 0;
        s.withAnswers = rng() % 3 != 0;
        s.plainAnswers = rng() % 2 == 0;
        // A far atomic goes out only as a read payload and never together with a tag operation.
        s.farAtomic = s.way == ReadPayload && !s.withTags && rng() % 6 == 0;
        s.log2 = int32_t(rng() % 4);
        s.beats = 1 + uint32_t(rng() % (s.log2 == 0 ? 16 : 8));
        if (rng() % 4 == 0) {
            s.log2 = 6; // a line
            s.beats = 1;
        }
        // The offset 0x1000 - 8 gives 0x8FF8 in memory, so a 64-byte beat there runs on to 0x9037.
        // In the device the same offset lies 8 bytes from the end of its window, and a longer
        // access runs past it.
        const uint64_t base = rng() % 3 == 0 ? kDevice : kMemory;
        // Now and then across the end of the memory's page into the next.
        s.address = base + (rng() % 8 == 0 ? 0x1000 - 8 : (rng() % 0x800 & ~((uint64_t(1) << s.log2) - 1)));
        s.word = rng() % 2 == 0 ? 0 : rng() % 5000;
        s.operation = operations[rng() % (sizeof operations / sizeof operations[0])];
        std::vector<uint8_t> bytes(64 * 16);
        for (uint8_t& b : bytes)
            b = uint8_t(rng());
        SCOPED_TRACE(testing::Message() << "round " << round << " way " << int(s.way) << (s.read ? " read" : " write")
                                        << " of " << s.beats << " x 2^" << s.log2 << (s.withTags ? " with tags" : "")
                                        << (s.farAtomic ? " far atomic" : "") << " at 0x" << std::hex << s.address);
        // Each way has its own bus, so nothing needs restoring between them; both memories change
        // alike from round to round, and a difference would stop the test at once.
        const outcome_t got = send(viaPort, true, s, bytes);
        const outcome_t want = send(viaContext, false, s, bytes);
        // No result is required to be OK here: an access that is refused has to be refused in the
        // same way, with the same traces, on both sides.
        ASSERT_EQ(got.result, want.result);
        ASSERT_EQ(got.data, want.data);
        ASSERT_EQ(got.answers, want.answers);
        ASSERT_EQ(got.word, want.word);
        ASSERT_EQ(got.flags, want.flags);
        ASSERT_EQ(got.status, want.status);
        ASSERT_EQ(0, std::memcmp(got.tags, want.tags, sizeof got.tags));
        ASSERT_EQ(got.atomicHandled, want.atomicHandled);
        ASSERT_EQ(got.memory, want.memory);
        ASSERT_EQ(viaPort.deviceCalls(), viaContext.deviceCalls());
        ASSERT_EQ(viaPort.rig.device.bytes, viaContext.rig.device.bytes);
    }
}

} // namespace
