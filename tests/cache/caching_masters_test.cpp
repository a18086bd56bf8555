// Caching masters on the interconnect's coherent ports: each holds lines in the five states and
// answers snoops as a cache with lines does under the coherence rules, written here from those rules
// and not from the engine. Shareable reads from another master must see the newest data, leave the
// holders' states legal, and lose no dirty data once every holder (the requester of a ReadUnique
// that took a dirty line among them) has written back.
#include "bus/far_atomic_request.h"
#include "bus/pvbusmaster.h"
#include "bus/slave/bus_slave.h"
#include "bus/slave/bus_slave_control.h"
#include "cache/gcache.h"
#include "cache/lattice_interconnect.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

enum state_t { I, SC, SD, UC, UD };
const char* const kStateNames[] = {"I", "SC", "SD", "UC", "UD"};

bool dirty(state_t s) { return s == SD || s == UD; }
bool unique(state_t s) { return s == UC || s == UD; }

constexpr uint64_t kLine = 64;
constexpr uint8_t kMemoryByte = 0x11;
constexpr uint8_t kDirtyByte = 0xDD;

struct line_t
{
    state_t state = I;
    std::array<uint8_t, kLine> bytes{};
};

// A cache with lines. Snoop answers:
// - ReadOnce: a valid holder hands a copy over and keeps its state.
// - ReadClean, ReadNotSharedDirty, ReadShared: a valid holder hands a copy over and keeps the line
//   shared; a dirty holder keeps the duty to write it back (it answers without PassDirty).
// - ReadUnique, CleanInvalid: a valid holder hands the line over with its dirtiness and invalidates.
// - MakeInvalid: invalidates without data.
// - CleanShared: a dirty holder hands the data over with PassDirty and stays shared clean.
// Every answer says IsShared when a copy is kept and WasUnique when the line was unique.
struct CachingMaster : pv::pvbusmaster_t::device_if
{
    std::map<uint64_t, line_t> lines;
    std::string failure;

    state_t state(uint64_t line) const
    {
        auto it = lines.find(line);
        return it == lines.end() ? I : it->second.state;
    }

    void aceSnoopRequest(int32_t, ACE::SnoopRequest* s) override
    {
        const uint64_t first = s->first & ACE::SnoopRequest::kAddressMask;
        const uint64_t at = first & ~(kLine - 1);
        line_t& l = lines[at];
        const state_t was = l.state;
        uint8_t flags = 0;
        if (was == I) {
            s->setResponseFlags(0);
            return;
        }
        bool give = true, passDirty = false;
        state_t next = was;
        switch (s->operation) {
        case ACE::ReadOnce:
            break;
        case ACE::ReadClean:
        case ACE::ReadNotSharedDirty:
        case ACE::ReadShared:
            next = dirty(was) ? SD : SC;
            break;
        case ACE::ReadUnique:
        case ACE::CleanInvalid:
            passDirty = dirty(was);
            next = I;
            break;
        case ACE::MakeInvalid:
            give = false;
            next = I;
            break;
        case ACE::CleanShared:
            give = dirty(was);
            passDirty = dirty(was);
            next = SC;
            break;
        default:
            failure += "snoop operation " + std::to_string(int(s->operation)) + " not expected; ";
            give = false;
        }
        if (give && s->data != nullptr && s->last >= s->first) {
            const uint64_t last = s->last & ACE::SnoopRequest::kAddressMask;
            std::memcpy(s->data, l.bytes.data() + (first - at), last - first + 1);
            flags |= ACE::SnoopRequest::DataTransfer;
        } else if (give && passDirty) {
            failure += "dirty data asked for without a buffer; ";
        }
        if (passDirty && (flags & ACE::SnoopRequest::DataTransfer) != 0)
            flags |= ACE::SnoopRequest::PassDirty;
        else if (passDirty)
            next = was; // nowhere to hand the dirty data: the line stays as it was
        if (next != I)
            flags |= ACE::SnoopRequest::IsShared;
        if (unique(was))
            flags |= ACE::SnoopRequest::WasUnique;
        l.state = next;
        s->setResponseFlags(flags);
    }
    // A debug snoop copies a valid line's bytes out (a debug write's in) and changes no state.
    void debugACESnoopRequest(int32_t, ACE::SnoopRequest* s) override
    {
        const uint64_t first = s->first & ACE::SnoopRequest::kAddressMask;
        const uint64_t at = first & ~(kLine - 1);
        const state_t st = state(at);
        if (st == I || s->data == nullptr || s->last < s->first) {
            s->setResponseFlags(0);
            return;
        }
        const uint64_t last = s->last & ACE::SnoopRequest::kAddressMask;
        if (s->operation == ACE::DebugWrite) {
            std::memcpy(lines[at].bytes.data() + (first - at), s->data, last - first + 1);
            s->setResponseFlags(unique(st) ? ACE::SnoopRequest::WasUnique : 0);
            return;
        }
        std::memcpy(s->data, lines[at].bytes.data() + (first - at), last - first + 1);
        s->setResponseFlags(ACE::SnoopRequest::DataTransfer | (unique(st) ? ACE::SnoopRequest::WasUnique : 0));
    }
};

struct Owner : mn::Component
{
    Owner() : mn::Component("top:masters", nullptr) {}
};

pv::Tx_Result transfer(pv::pvbusmaster_t& master, ACE::ace_operation_t op, uint64_t address, uint8_t* data,
                       bool write, uint32_t width = 8, uint32_t beats = kLine / 8)
{
    pv::MemoryAttributes a;
    a.flags = pv::MemoryAttributes::kNonSecure | 0x2FF;
    pv::access_head_t head;
    head.operation = op;
    pv::transaction_context_t context;
    std::vector<uint8_t> responses(beats, 0);
    context.data = data;
    context.beats = beats;
    context.response = responses.data();
    context.log2BeatSize = __builtin_ctz(width);
    return write ? master.write(&a, &head, address, context) : master.read(&a, &head, address, &context);
}

// The interconnect with memory below and the two caching masters on ports 3 and 4, snoops on.
struct Bench
{
    Bench()
    {
        LatticeInterconnect::construction_values_t v;
        v.cache_line_length_in_bytes = kLine;
        ic.reset(LatticeInterconnect_create("top.ic", nullptr, v, 8, 8));
        memory.reset(new pv::BusSlave("top.mem", nullptr, 0, 20, 0, 0));
        memoryControl.connect(memory->findPort("control"));
        memoryControl.setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        ic->findPortIndexed("downstream", 0)->connect(memory->findPort("pvbus_s"));
        for (int32_t i = 0; i < 5; ++i) {
            masters[i].initDefault(i, "m", &owner, i >= 3 ? &caches[i - 3] : nullptr);
            masters[i].connect(ic->findPortIndexed("upstream", i));
        }
        ic->run_simulation_reset(0);
        ic->control().setSnoopEnable(3, true);
        ic->control().setSnoopEnable(4, true);
    }
    uint8_t* image(uint64_t at) { return memory->getWriteStorage(at, nullptr); }
    // Line requests the engine took: every access here is one line, so one request whatever its beats.
    uint64_t requests()
    {
        const cache::stats_t& s = ic->engine().stats();
        return uint64_t(s.read_once) + s.read_clean + s.read_shared + s.read_not_shared_dirty + s.read_unique +
               s.write_back + s.write_clean;
    }
    // One line at memory byte m; cache c holds it in state s with bytes h.
    void place(uint64_t at, uint8_t m, int c, state_t s, uint8_t h)
    {
        std::memset(image(at), m, kLine);
        line_t& l = caches[c].lines[at];
        l.state = s;
        l.bytes.fill(s == I ? 0 : h);
    }

    std::unique_ptr<LatticeInterconnect::Cache> ic;
    std::unique_ptr<pv::BusSlave> memory;
    pv::BusSlaveControl memoryControl;
    Owner owner;
    CachingMaster caches[2];
    pv::pvbusmaster_t masters[5];
};

// Reads of every beat width see the whole line of a dirty holder, debug reads change no state, and
// the holders' own WriteBack, WriteClean and Evict leave memory and their lines as the rules say.
TEST(CachingMasters, BeatWidthsDebugReadsAndTheHoldersOwnWrites)
{
    Bench b;
    uint64_t at = 0x20000;
    struct ReadCase
    {
        ACE::ace_operation_t op;
        uint32_t width, beats;
        state_t held, after;
    };
    const ReadCase reads[] = {
        {ACE::ReadUnique, 4, 16, UD, I}, {ACE::ReadUnique, 16, 4, SD, I}, {ACE::ReadUnique, 32, 2, UD, I},
        {ACE::ReadUnique, 64, 1, SD, I}, {ACE::ReadShared, 4, 16, UD, SD}, {ACE::ReadOnce, 16, 4, UC, UC},
        {ACE::DebugRead, 8, 8, UD, UD},  {ACE::DebugRead, 4, 16, SC, SC}, {ACE::ReadClean, 8, 8, I, I},
    };
    for (const ReadCase& c : reads) {
        const std::string what = "op " + std::to_string(int(c.op)) + " width " + std::to_string(c.width);
        const uint8_t newest = dirty(c.held) ? kDirtyByte : kMemoryByte;
        b.place(at, kMemoryByte, 1, c.held, newest);
        std::vector<uint8_t> data(kLine, 0);
        const uint64_t before = b.requests();
        ASSERT_EQ(transfer(b.masters[0], c.op, at, data.data(), false, c.width, c.beats), pv::Tx_Result::OK) << what;
        if (c.op != ACE::DebugRead)
            EXPECT_EQ(b.requests() - before, 1u) << what;
        EXPECT_EQ(data, std::vector<uint8_t>(kLine, newest)) << what;
        EXPECT_EQ(b.caches[1].state(at), c.after) << what;
        at += kLine;
    }
    // A read over two lines, each dirty in a different cache: both are handed over whole.
    b.place(at, kMemoryByte, 0, UD, 0xA3);
    b.place(at + kLine, kMemoryByte, 1, UD, 0xA4);
    std::vector<uint8_t> two(2 * kLine, 0);
    ASSERT_EQ(transfer(b.masters[0], ACE::ReadUnique, at, two.data(), false, 8, 16), pv::Tx_Result::OK);
    EXPECT_EQ(std::vector<uint8_t>(two.begin(), two.begin() + kLine), std::vector<uint8_t>(kLine, 0xA3));
    EXPECT_EQ(std::vector<uint8_t>(two.begin() + kLine, two.end()), std::vector<uint8_t>(kLine, 0xA4));
    EXPECT_EQ(b.caches[0].state(at), I);
    EXPECT_EQ(b.caches[1].state(at + kLine), I);
    at += 2 * kLine;

    // The holders' own writes: the image after each, then a read from port 0 sees it.
    struct WriteCase
    {
        ACE::ace_operation_t op;
        state_t held;
        uint8_t image;
    };
    const WriteCase writes[] = {
        {ACE::WriteBack, UD, kDirtyByte},
        {ACE::WriteBack, SD, kDirtyByte},
        {ACE::WriteClean, UD, kDirtyByte},
        {ACE::WriteClean, SD, kDirtyByte},
        {ACE::Evict, SC, kMemoryByte},
        {ACE::Evict, UC, kMemoryByte},
    };
    for (const WriteCase& c : writes) {
        const std::string what = "op " + std::to_string(int(c.op)) + " from " + kStateNames[c.held];
        b.place(at, kMemoryByte, 0, c.held, dirty(c.held) ? kDirtyByte : kMemoryByte);
        line_t& l = b.caches[0].lines[at];
        const bool evict = c.op == ACE::Evict;
        const uint64_t before = b.requests();
        ASSERT_EQ(transfer(b.masters[3], c.op, at, evict ? nullptr : l.bytes.data(), true), pv::Tx_Result::OK)
            << what;
        if (!evict)
            EXPECT_EQ(b.requests() - before, 1u) << what;
        l.state = c.op == ACE::WriteClean ? (unique(c.held) ? UC : SC) : I;
        EXPECT_EQ(std::vector<uint8_t>(b.image(at), b.image(at) + kLine), std::vector<uint8_t>(kLine, c.image))
            << what;
        std::vector<uint8_t> data(kLine, 0);
        ASSERT_EQ(transfer(b.masters[0], ACE::ReadOnce, at, data.data(), false), pv::Tx_Result::OK) << what;
        EXPECT_EQ(data, std::vector<uint8_t>(kLine, c.image)) << what;
        at += kLine;
    }
    EXPECT_EQ(b.caches[0].failure, "");
    EXPECT_EQ(b.caches[1].failure, "");
}

TEST(CachingMasters, ShareableReadsSeeTheNewestDataAndLeaveTheHoldersLegal)
{
    Bench bench;
    CachingMaster (&caches)[2] = bench.caches;
    pv::pvbusmaster_t (&masters)[5] = bench.masters;

    // Every pair of states two caches may hold one line in.
    std::vector<std::pair<state_t, state_t>> pairs;
    for (state_t a : {I, SC, SD, UC, UD})
        for (state_t b : {I, SC, SD, UC, UD})
            if (!(unique(a) && b != I) && !(unique(b) && a != I) && !(dirty(a) && dirty(b)))
                pairs.push_back({a, b});
    ASSERT_EQ(pairs.size(), 12u);
    const ACE::ace_operation_t reads[] = {ACE::ReadOnce, ACE::ReadClean, ACE::ReadNotSharedDirty, ACE::ReadShared,
                                          ACE::ReadUnique};

    auto image = [&](uint64_t at) { return bench.image(at); };
    struct line_case_t
    {
        uint64_t address;
        bool dirtyAnywhere;
    };
    std::vector<line_case_t> used;
    std::map<uint64_t, std::vector<uint8_t>> requesterDirty;
    uint64_t address = 0x10000;
    for (ACE::ace_operation_t op : reads) {
        for (auto [a, b] : pairs) {
            const std::string what = std::string("op ") + std::to_string(int(op)) + " holders " + kStateNames[a] +
                                     "/" + kStateNames[b];
            const bool dirtyAnywhere = dirty(a) || dirty(b);
            const uint8_t newest = dirtyAnywhere ? kDirtyByte : kMemoryByte;
            ASSERT_NE(image(address), nullptr);
            std::memset(image(address), kMemoryByte, kLine);
            state_t initial[2] = {a, b};
            for (int c = 0; c < 2; ++c) {
                line_t& l = caches[c].lines[address];
                l.state = initial[c];
                l.bytes.fill(initial[c] == I ? 0x00 : newest);
            }
            uint8_t data[kLine] = {};
            ASSERT_EQ(transfer(masters[0], op, address, data, false), pv::Tx_Result::OK) << what;
            for (uint64_t i = 0; i < kLine; ++i)
                ASSERT_EQ(data[i], newest) << what << " byte " << i;

            const state_t after[2] = {caches[0].state(address), caches[1].state(address)};
            int uniqueOrDirty = 0;
            for (int c = 0; c < 2; ++c) {
                uniqueOrDirty += unique(after[c]) || dirty(after[c]) ? 1 : 0;
                if (op == ACE::ReadUnique)
                    EXPECT_EQ(after[c], I) << what << ": a ReadUnique leaves no other copy";
                if (after[c] != I)
                    EXPECT_EQ(caches[c].lines[address].bytes[0], newest) << what;
            }
            EXPECT_LE(uniqueOrDirty, 1) << what;
            if (unique(after[0]) || unique(after[1]))
                EXPECT_TRUE(after[0] == I || after[1] == I) << what << ": a unique line beside another copy";
            // A ReadUnique hands the requester the dirty line: from then on it owes the write-back.
            if (op == ACE::ReadUnique && dirtyAnywhere)
                requesterDirty[address].assign(data, data + kLine);
            used.push_back({address, dirtyAnywhere});
            address += kLine;
        }
    }
    EXPECT_EQ(caches[0].failure, "");
    EXPECT_EQ(caches[1].failure, "");

    // Every holder writes its dirty lines back: then memory holds every line's newest data.
    for (int c = 0; c < 2; ++c) {
        for (auto& [at, l] : caches[c].lines) {
            if (!dirty(l.state))
                continue;
            ASSERT_EQ(transfer(masters[3 + c], ACE::WriteBack, at, l.bytes.data(), true), pv::Tx_Result::OK);
            l.state = I;
        }
    }
    for (auto& [at, bytes] : requesterDirty)
        ASSERT_EQ(transfer(masters[0], ACE::WriteBack, at, bytes.data(), true), pv::Tx_Result::OK);
    for (const line_case_t& u : used)
        for (uint64_t i = 0; i < kLine; ++i)
            ASSERT_EQ(image(u.address)[i], u.dirtyAnywhere ? kDirtyByte : kMemoryByte)
                << "line " << std::hex << u.address << " byte " << std::dec << i;
}

} // namespace

namespace {

// The attribute word of a maintenance request from port 0: shareable write-back, non-secure.
pv::Tx_Result maintain(pv::pvbusmaster_t& master, ACE::ace_operation_t op, uint64_t address)
{
    pv::MemoryAttributes a;
    a.flags = pv::MemoryAttributes::kNonSecure | 0x2FF;
    pv::access_head_t head;
    head.operation = op;
    pv::transaction_context_t context;
    uint8_t line[kLine] = {};
    std::vector<uint8_t> responses(kLine / 8, 0);
    context.data = line;
    context.beats = kLine / 8;
    context.response = responses.data();
    context.log2BeatSize = 3;
    return master.read(&a, &head, address, &context);
}

} // namespace

// CleanShared, CleanInvalid and CleanUnique from a master without lines, for every legal pair of
// holder states, with the maintenance ended at the interconnect and forwarded below: dirty data a
// holder hands over reaches memory before the answer and holders end as the rules say; a write-back
// of handed-over data that fails is the request's answer.
TEST(CachingMasters, CleanOperationsWriteHandedDirtyDataBackAndLeaveTheHoldersLegal)
{
    for (const bool forwarded : {false, true}) {
        Bench bench;
        if (forwarded)
            bench.ic->control_state().on_broadcast_cache_main_changed(1);
        uint64_t address = 0x20000;
        for (ACE::ace_operation_t op : {ACE::CleanShared, ACE::CleanInvalid, ACE::CleanUnique})
            for (state_t a : {I, SC, SD, UC, UD})
                for (state_t b : {I, SC, SD, UC, UD}) {
                    if ((unique(a) && b != I) || (unique(b) && a != I) || (dirty(a) && dirty(b)))
                        continue;
                    address += kLine;
                    SCOPED_TRACE(testing::Message() << ACE::operationName(op) << " holders " << kStateNames[a] << "/"
                                                    << kStateNames[b] << (forwarded ? " forwarded" : " ended here"));
                    // Every valid copy holds the newest data: the dirty one's when there is one.
                    const bool anyDirty = dirty(a) || dirty(b);
                    const uint8_t newest = anyDirty ? kDirtyByte : kMemoryByte;
                    bench.place(address, kMemoryByte, 0, a, newest);
                    bench.place(address, kMemoryByte, 1, b, newest);
                    EXPECT_EQ(maintain(bench.masters[0], op, address), pv::Tx_Result::OK);
                    for (uint64_t i = 0; i < kLine; ++i)
                        ASSERT_EQ(bench.image(address)[i], newest) << "byte " << i;
                    for (int c = 0; c < 2; ++c) {
                        const state_t was = c == 0 ? a : b;
                        const state_t now = bench.caches[c].state(address);
                        if (op == ACE::CleanShared)
                            EXPECT_EQ(now, was == I ? I : SC) << "cache " << c;
                        else
                            EXPECT_EQ(now, I) << "cache " << c;
                    }
                }
        for (const CachingMaster& c : bench.caches)
            EXPECT_EQ(c.failure, "");
    }

    // A dirty line whose memory refuses writes: the write-back of the handed-over data fails, and so
    // does the clean (ended at the interconnect, it would otherwise answer OK); the failure is counted.
    Bench bench;
    const uint64_t beyond = uint64_t(1) << 21;
    bench.memoryControl.setAccess(beyond, beyond + 0xFFF, pv::ACCESSTYPE_WRITE, pv::ACCESSMODE_ABORT);
    bench.caches[0].lines[beyond].state = UD;
    bench.caches[0].lines[beyond].bytes.fill(kDirtyByte);
    const uint32_t failures = bench.ic->engine().stats().downstream_failures;
    EXPECT_NE(maintain(bench.masters[0], ACE::CleanInvalid, beyond), pv::Tx_Result::OK);
    EXPECT_EQ(bench.ic->engine().stats().downstream_failures, failures + 1);
    EXPECT_EQ(bench.caches[0].failure, "");
}

// MakeInvalid and MakeUnique from a master without lines drop every copy above without fetching
// it: memory keeps its bytes (dirty data is discarded, the requester overwrites the line), and the
// buffer the snoops answer into is reused.
TEST(CachingMasters, MakeOperationsDropEveryCopyWithoutItsData)
{
    for (const bool forwarded : {false, true}) {
        Bench bench;
        if (forwarded)
            bench.ic->control_state().on_broadcast_cache_main_changed(1);
        uint64_t address = 0x40000;
        for (ACE::ace_operation_t op : {ACE::MakeInvalid, ACE::MakeUnique})
            for (state_t a : {I, SC, SD, UC, UD})
                for (state_t b : {I, SC, SD, UC, UD}) {
                    if ((unique(a) && b != I) || (unique(b) && a != I) || (dirty(a) && dirty(b)))
                        continue;
                    address += kLine;
                    SCOPED_TRACE(testing::Message() << ACE::operationName(op) << " holders " << kStateNames[a] << "/"
                                                    << kStateNames[b] << (forwarded ? " forwarded" : " ended here"));
                    bench.place(address, kMemoryByte, 0, a, kDirtyByte);
                    bench.place(address, kMemoryByte, 1, b, kDirtyByte);
                    EXPECT_EQ(maintain(bench.masters[0], op, address), pv::Tx_Result::OK);
                    EXPECT_EQ(bench.caches[0].state(address), I);
                    EXPECT_EQ(bench.caches[1].state(address), I);
                    for (uint64_t i = 0; i < kLine; ++i)
                        ASSERT_EQ(bench.image(address)[i], kMemoryByte) << "byte " << i;
                }
        EXPECT_EQ(bench.ic->engine().spare_line_buffers.size(), 1u);
        EXPECT_EQ(bench.ic->engine().stats().make_invalid, 12u);
        EXPECT_EQ(bench.ic->engine().stats().make_unique, 12u);
        for (const CachingMaster& c : bench.caches)
            EXPECT_EQ(c.failure, "");
    }
}

// WriteUnique of part of a line from a master without lines, for every legal pair of holder
// states: every copy above goes, and memory ends with the newest line (a dirty holder's when there
// was one) under the bytes written, in one write below when data was merged.
TEST(CachingMasters, WriteUniqueMergesIntoADirtyCopyAndLeavesNoOtherCopy)
{
    Bench bench;
    uint64_t address = 0x60000;
    uint32_t merged = 0, forwarded = 0;
    for (const uint32_t offset : {0u, 8u, 48u})
        for (state_t a : {I, SC, SD, UC, UD})
            for (state_t b : {I, SC, SD, UC, UD}) {
                if ((unique(a) && b != I) || (unique(b) && a != I) || (dirty(a) && dirty(b)))
                    continue;
                address += kLine;
                SCOPED_TRACE(testing::Message() << "offset " << offset << " holders " << kStateNames[a] << "/"
                                                << kStateNames[b]);
                const bool anyDirty = dirty(a) || dirty(b);
                const uint8_t newest = anyDirty ? kDirtyByte : kMemoryByte;
                bench.place(address, kMemoryByte, 0, a, newest);
                bench.place(address, kMemoryByte, 1, b, newest);
                uint8_t bytes[16];
                for (uint8_t i = 0; i < 16; ++i)
                    bytes[i] = uint8_t(0x40 + i);
                EXPECT_EQ(transfer(bench.masters[0], ACE::WriteUnique, address + offset, bytes, true, 8, 2),
                          pv::Tx_Result::OK);
                (anyDirty ? merged : forwarded) += 1;
                EXPECT_EQ(bench.caches[0].state(address), I);
                EXPECT_EQ(bench.caches[1].state(address), I);
                for (uint32_t i = 0; i < kLine; ++i) {
                    const bool written = i >= offset && i < offset + 16;
                    ASSERT_EQ(bench.image(address)[i], written ? bytes[i - offset] : newest) << "byte " << i;
                }
            }
    EXPECT_EQ(bench.ic->engine().stats().write_unique_dirty_merge, merged);
    EXPECT_EQ(bench.ic->engine().stats().write_unique_forwarded, forwarded);
    for (const CachingMaster& c : bench.caches)
        EXPECT_EQ(c.failure, "");
}

// A debugger's write from a master without lines changes every copy: the holders' lines keep their
// states and get the bytes, and memory gets them too.
TEST(CachingMasters, DebugWritesReachEveryCopyAndChangeNoState)
{
    Bench bench;
    uint64_t address = 0x80000;
    for (state_t a : {I, SC, SD, UC, UD})
        for (state_t b : {I, SC, SD, UC, UD}) {
            if ((unique(a) && b != I) || (unique(b) && a != I) || (dirty(a) && dirty(b)))
                continue;
            address += kLine;
            SCOPED_TRACE(testing::Message() << "holders " << kStateNames[a] << "/" << kStateNames[b]);
            bench.place(address, kMemoryByte, 0, a, kDirtyByte);
            bench.place(address, kMemoryByte, 1, b, kDirtyByte);
            uint8_t bytes[16];
            for (uint8_t i = 0; i < 16; ++i)
                bytes[i] = uint8_t(0x60 + i);
            EXPECT_EQ(transfer(bench.masters[0], ACE::DebugWrite, address + 24, bytes, true, 8, 2), pv::Tx_Result::OK);
            for (int c = 0; c < 2; ++c) {
                const state_t was = c == 0 ? a : b;
                ASSERT_EQ(bench.caches[c].state(address), was) << "cache " << c;
                if (was == I)
                    continue;
                for (uint32_t i = 0; i < kLine; ++i) {
                    const bool written = i >= 24 && i < 40;
                    ASSERT_EQ(bench.caches[c].lines[address].bytes[i], written ? bytes[i - 24] : kDirtyByte)
                        << "cache " << c << " byte " << i;
                }
            }
            for (uint32_t i = 0; i < kLine; ++i) {
                const bool written = i >= 24 && i < 40;
                ASSERT_EQ(bench.image(address)[i], written ? bytes[i - 24] : kMemoryByte) << "byte " << i;
            }
        }
    for (const CachingMaster& c : bench.caches)
        EXPECT_EQ(c.failure, "");
}

namespace {

// A far atomic to shareable write-back memory is a coherent write of its bytes: every copy above
// goes first, a dirty one is merged and the atomic carried out on the merged line, which goes below
// whole; with no dirty copy the atomic is carried out on memory. The executor on a copy of the
// newest line is the oracle for the bytes.
TEST(CachingMasters, FarAtomicsMergeIntoADirtyCopyAndLeaveNoOtherCopy)
{
    Bench bench;
    uint64_t address = 0x70000;
    uint32_t merged = 0, forwarded = 0;
    for (const uint32_t offset : {0u, 20u, 56u})
        for (state_t a : {I, SC, SD, UC, UD})
            for (state_t b : {I, SC, SD, UD}) {
                if ((unique(a) && b != I) || (unique(b) && a != I) || (dirty(a) && dirty(b)))
                    continue;
                address += kLine;
                SCOPED_TRACE(testing::Message() << "offset " << offset << " holders " << kStateNames[a] << "/"
                                                << kStateNames[b]);
                const bool anyDirty = dirty(a) || dirty(b);
                const uint8_t newest = anyDirty ? kDirtyByte : kMemoryByte;
                bench.place(address, kMemoryByte, 0, a, newest);
                bench.place(address, kMemoryByte, 1, b, newest);
                uint8_t operand[8] = {0x35, 0x01, 0, 0, 0, 0, 0, 0};
                far_atomic::far_atomic_request_t fa;
                fa.init(far_atomic::atomic_add, false, true, operand, 8, 0);
                std::array<uint8_t, kLine> expected;
                expected.fill(newest);
                far_atomic::far_atomic_request_t oracle;
                oracle.init(far_atomic::atomic_add, false, true, operand, 8, 0);
                oracle.perform(expected.data() + offset);
                cache::far_atomic_access_t fx;
                fx.request = &fa;
                fx.address = address + offset;
                fx.attributes.flags = pv::MemoryAttributes::kNonSecure | 0x2FF;
                bench.ic->engine().component_far_atomic({}, 0, &fx);
                EXPECT_EQ(fa.get_result(), pv::Tx_Result::OK);
                (anyDirty ? merged : forwarded) += 1;
                EXPECT_EQ(bench.caches[0].state(address), I);
                EXPECT_EQ(bench.caches[1].state(address), I);
                for (uint32_t i = 0; i < kLine; ++i)
                    ASSERT_EQ(bench.image(address)[i], expected[i]) << "byte " << i;
            }
    EXPECT_EQ(bench.ic->engine().stats().write_unique_dirty_merge, merged);
    EXPECT_EQ(bench.ic->engine().stats().write_unique_forwarded, forwarded);
    for (const CachingMaster& c : bench.caches)
        EXPECT_EQ(c.failure, "");
}

} // namespace
