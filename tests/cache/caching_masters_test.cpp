// Caching masters on the interconnect's coherent ports: each holds lines in the five states and
// answers snoops as a cache with lines does under the coherence rules, written here from those rules
// and not from the engine. Shareable reads from another master must see the newest data, leave the
// holders' states legal, and lose no dirty data once every holder (the requester of a ReadUnique
// that took a dirty line among them) has written back.
#include "caching_master.h"

#include "bus/far_atomic_request.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace caching_test;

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
        if (c.op != ACE::DebugRead) {
            EXPECT_EQ(b.requests() - before, 1u) << what;
        }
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
        if (!evict) {
            EXPECT_EQ(b.requests() - before, 1u) << what;
        }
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

// The slave in front hands the cache a line one beat at a time and the cache serves the whole line
// at the first: the response word and the latency the engine wrote for the whole line must reach
// the requester, at every beat width. A requester told nothing of a copy that stays would take a
// ReadShared line as unique beside it.
TEST(CachingMasters, TheResponseWordAndLatencyOfTheWholeLineReachTheRequester)
{
    struct Case
    {
        ACE::ace_operation_t op;
        state_t held;
        uint8_t flags; // DataTransfer 0x01, PassDirty 0x04, IsShared 0x08, WasUnique 0x10
        state_t after;
    };
    // From the holder's snoop answers (caching_master.h) and the read rules: a snoop's data is
    // handed on with its PassDirty, IsShared and WasUnique and DataTransfer added.
    const Case cases[] = {
        {ACE::ReadShared, UC, 0x19, SC}, {ACE::ReadShared, UD, 0x19, SD}, {ACE::ReadShared, SC, 0x09, SC},
        {ACE::ReadShared, I, 0x00, I},   {ACE::ReadClean, UD, 0x19, SD},  {ACE::ReadOnce, SD, 0x09, SD},
    };
    const struct
    {
        uint32_t width, beats;
    } shapes[] = {{8, 8}, {64, 1}, {4, 16}, {16, 4}};
    constexpr uint64_t kSnoopIssue = 5;
    Bench b;
    for (uint32_t k = 0; k < cache::latency_kind_count; ++k)
        b.ic->engine().latencies().set_latency(k, 0);
    b.ic->engine().latencies().set_latency(cache::snoop_issue_latency, kSnoopIssue);
    uint64_t at = 0x50000;
    for (const Case& c : cases)
        for (const auto& shape : shapes) {
            SCOPED_TRACE(testing::Message() << ACE::operationName(c.op) << " beside " << kStateNames[c.held] << ", "
                                            << shape.beats << " beats of " << shape.width);
            b.place(at, kMemoryByte, 0, c.held, kDirtyByte);
            pv::MemoryAttributes a;
            a.flags = pv::MemoryAttributes::kNonSecure | 0x2FF;
            pv::access_head_t head;
            head.operation = c.op;
            std::vector<uint8_t> data(kLine, 0), responses(shape.beats, 0);
            pv::transaction_context_t context;
            context.data = data.data();
            context.beats = shape.beats;
            context.response = responses.data();
            context.log2BeatSize = __builtin_ctz(shape.width);
            ASSERT_EQ(b.masters[4].read(&a, &head, at, &context), pv::Tx_Result::OK);
            EXPECT_EQ(int(head.flags), int(c.flags));
            EXPECT_EQ(context.userData, kSnoopIssue) << "one snooped port, nothing else charged";
            EXPECT_EQ(data, std::vector<uint8_t>(kLine, c.held == I ? kMemoryByte : kDirtyByte));
            EXPECT_EQ(b.caches[0].state(at), c.after);
            at += kLine;
        }
    EXPECT_EQ(b.caches[0].failure, "");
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
                if (op == ACE::ReadUnique) {
                    EXPECT_EQ(after[c], I) << what << ": a ReadUnique leaves no other copy";
                }
                if (after[c] != I) {
                    EXPECT_EQ(caches[c].lines[address].bytes[0], newest) << what;
                }
            }
            EXPECT_LE(uniqueOrDirty, 1) << what;
            if (unique(after[0]) || unique(after[1])) {
                EXPECT_TRUE(after[0] == I || after[1] == I) << what << ": a unique line beside another copy";
            }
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
