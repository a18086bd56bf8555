// Range fills: a memory fills itself from its own fill and pages, giving storage only where the
// value differs from what it reads already, and stops at device and aborting regions; a mapper
// asks its controller about every window of a fill; an end point that does not know fills sets
// nothing, so the requester writes those bytes itself.
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/range_fill.h"
#include "bus/slave/bus_slave.h"
#include "endpoint_test_support.h"
#include "mapper_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bus_test::MasterAndSlave;
using bus_test::RangeObserver;

std::string hex(uint64_t v)
{
    std::ostringstream t;
    t << "0x" << std::hex << v;
    return t.str();
}

// The byte at address as a debug read through the bus sees it.
uint8_t byteAt(pv::TransactionGenerator* g, uint64_t address)
{
    uint8_t b = 0xEE;
    EXPECT_TRUE(g->read8(address, &b, true)) << hex(address);
    return b;
}

TEST(RangeFill, AMemoryFillsAGibibyteWithoutStorageForWhatReadsTheValueAlready)
{
    MasterAndSlave bus;
    bus.makeMemory();
    pv::TransactionGenerator* g = bus.generator();
    constexpr uint64_t kBase = 0x40000000, kBytes = uint64_t(1) << 30;
    // What an earlier run left: at both ends, across a page boundary and outside the range.
    const uint64_t marks[] = {kBase - 2, kBase + 0x12FFE, kBase + kBytes / 2, kBase + kBytes - 1, kBase + kBytes};
    for (uint64_t m : marks)
        for (uint64_t i = 0; i < 4; ++i) {
            const uint8_t v = 0xA5;
            ASSERT_TRUE(g->write8(m + i, &v, true));
        }
    const size_t pagesBefore = bus.slave->pages().size();
    pv::Tx_Result result;
    EXPECT_EQ(g->fill(kBase, kBytes, 0, true, &result), kBytes);
    EXPECT_EQ(result, pv::Tx_Result::OK);
    // Only the pages that had been written were touched; the rest still shares the fill.
    EXPECT_EQ(bus.slave->pages().size(), pagesBefore);
    for (uint64_t m : marks)
        for (uint64_t i = 0; i < 4; ++i) {
            const uint64_t a = m + i;
            const bool inside = a >= kBase && a < kBase + kBytes;
            EXPECT_EQ(byteAt(g, a), inside ? 0 : 0xA5) << hex(a);
        }
}

// A value other than what the memory reads: the pages the fill covers in part are written
// through their own write path and get storage; the pages it covers whole get neither storage
// nor a record, and show one shared page of the value.
TEST(RangeFill, AValueOtherThanWhatMemoryReadsGetsStorageOnlyForPagesCoveredInPart)
{
    struct Case
    {
        const char* what;
        uint32_t pattern; // the memory's fill, both words
        uint8_t value;
    } cases[] = {{"value 0x5A over zeros", 0, 0x5A}, {"zeros over a pattern", 0x11223344, 0}};
    for (const Case& c : cases) {
        MasterAndSlave bus;
        bus.makeMemory();
        bus.slaveControl.setFillPattern(c.pattern, c.pattern);
        pv::TransactionGenerator* g = bus.generator();
        const uint64_t start = 0x10FF3, length = 0x3018;
        EXPECT_EQ(g->fill(start, length, c.value, false, nullptr), length) << c.what;
        // Pages 0x10000 and 0x14000 in part; 0x11000 to 0x13000 whole.
        ASSERT_EQ(bus.slave->pages().size(), 2u) << c.what;
        for (uint64_t page : {0x10000u, 0x14000u}) {
            ASSERT_NE(bus.slave->findPage(page), nullptr) << c.what << " at " << hex(page);
            EXPECT_FALSE(bus.slave->findPage(page)->holdsNoStorage()) << c.what << " at " << hex(page);
        }
        EXPECT_EQ(bus.slave->valueChunkCount(), 1u) << c.what;
        for (uint64_t a : {start - 1, start, start + 0x100D, start + length - 1, start + length}) {
            const bool inside = a >= start && a < start + length;
            const uint8_t fill = static_cast<uint8_t>(c.pattern >> (8 * (a & 3)));
            EXPECT_EQ(byteAt(g, a), inside ? c.value : fill) << c.what << " at " << hex(a);
        }
    }
}

// Regions of other modes inside a fill: it passes an ignoring region, and stops at an
// aborting one (failing when it starts there) and at a device, whose bytes the requester writes.
TEST(RangeFill, AFillStopsAtAborterAndDeviceRegionsAndPassesIgnoredOnes)
{
    struct Case
    {
        const char* what;
        pv::accessMode mode;
        uint64_t filled;         // from 0x1000, with the region at [0x3000, 0x5000)
        uint64_t filledInRegion; // from 0x3000
    } cases[] = {{"ignore", pv::ACCESSMODE_IGNORE, 0x8000, 0x6000},
                 {"abort", pv::ACCESSMODE_ABORT, 0x2000, 0},
                 {"device", pv::ACCESSMODE_DEVICE, 0x2000, 0}};
    for (const Case& c : cases) {
        MasterAndSlave bus;
        bus.makeMemory();
        bus.slaveControl.setAccess(0x3000, 0x5000, pv::ACCESSTYPE_READ_WRITE, c.mode);
        pv::TransactionGenerator* g = bus.generator();
        pv::Tx_Result result;
        EXPECT_EQ(g->fill(0x1000, 0x8000, 0x77, false, &result), c.filled) << c.what;
        EXPECT_EQ(result, pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(g->fill(0x3000, 0x6000, 0x77, false, &result), c.filledInRegion) << c.what;
        EXPECT_EQ(result, c.filledInRegion != 0 ? pv::Tx_Result::OK : pv::Tx_Result::ABORT) << c.what;
        EXPECT_EQ(byteAt(g, 0x2FFF), 0x77) << c.what;
        if (c.mode == pv::ACCESSMODE_IGNORE) {
            EXPECT_EQ(byteAt(g, 0x5000), 0x77) << c.what;
        }
        // Nothing reached the device: its bytes are the requester's to write.
        for (const auto& call : bus.device.calls)
            EXPECT_FALSE(call.write) << c.what << " at " << hex(call.address);
    }
}

// A fill through a mapper: every page of it is decided by the controller, as its own access
// would be, and every byte lands where its own page's decision sends it (pages that follow on
// go down together, pages swapped in pairs one by one); a refused page ends the fill there,
// and the fill asked again past it goes on. A decision for the whole window is asked for once.
TEST(RangeFill, AMapperAsksItsControllerAboutEveryWindowOfAFill)
{
    enum Mode { Linear, Swapped, Whole };
    for (const Mode mode : {Linear, Swapped, Whole}) {
        const char* what = mode == Linear ? "linear" : mode == Swapped ? "swapped" : "whole window";
        pv::PVBusMapper<1, 1> mapper("top.mapper", nullptr);
        mappertest::Controller controller(mapper);
        MasterAndSlave bus;
        bus.makeMemory();
        pv::BusMasterImpl cpu("top.cpu", nullptr);
        cpu.pvbus_m.connect(&mapper.pvbus_s);
        mapper.downstreamPort(0).connect(bus.slave->findPort("pvbus_s"));
        pv::TransactionMasterControl control;
        control.connect(cpu.findPort("control"));
        std::unique_ptr<pv::TransactionGenerator> g(control.createTransactionGenerator());

        constexpr uint64_t kRefused = 0x25000, kShift = 0x100000;
        // Where the controller sends each page; a refused page goes nowhere.
        const auto pageTarget = [&](uint64_t page) -> uint64_t {
            if (mode == Whole)
                return page;
            if (mode == Linear && page == kRefused)
                return ~uint64_t(0);
            return (mode == Swapped ? page ^ 0x1000 : page) + kShift;
        };
        std::set<uint64_t> asked;
        controller.decide = [&](pv::RemapRequest& r) -> uint32_t {
            const uint64_t page = r.getAddress() & ~uint64_t(0xFFF);
            asked.insert(page);
            if (mode == Whole) {
                r.declareAddressIndependent();
                return 0;
            }
            if (pageTarget(page) == ~uint64_t(0))
                return pv::PVBUSMAPPER_ABORT;
            r.targetPage = pageTarget(page);
            return 0;
        };
        const uint64_t start = 0x20800, length = 0x8000, end = start + length;
        std::vector<uint64_t> pieces{start};
        pv::Tx_Result result;
        uint64_t filled = g->fill(start, length, 0x3C, false, &result);
        EXPECT_EQ(result, pv::Tx_Result::OK) << what;
        if (mode == Linear) {
            EXPECT_EQ(filled, kRefused - start) << what;
            EXPECT_EQ(asked, (std::set<uint64_t>{0x20000, 0x21000, 0x22000, 0x23000, 0x24000, kRefused})) << what;
            // Asked at the refused page the fill fails; past it, it runs to its end.
            EXPECT_EQ(g->fill(kRefused, 0x1000, 0x3C, false, &result), 0u) << what;
            EXPECT_EQ(result, pv::Tx_Result::ABORT) << what;
            filled = g->fill(kRefused + 0x1000, end - (kRefused + 0x1000), 0x3C, false, &result);
            EXPECT_EQ(filled, end - (kRefused + 0x1000)) << what;
        } else {
            EXPECT_EQ(filled, length) << what;
            if (mode == Whole)
                EXPECT_EQ(controller.remaps, 1) << what;
            else
                EXPECT_EQ(asked.size(), 9u) << what;
        }
        // Every byte below the mapper against the pages' decisions.
        pv::TransactionGenerator* below = bus.generator();
        std::set<uint64_t> expected;
        for (uint64_t a = start; a < end; ++a) {
            const uint64_t t = pageTarget(a & ~uint64_t(0xFFF));
            if (t != ~uint64_t(0))
                expected.insert(t + (a & 0xFFF));
        }
        const uint64_t lowest = (mode == Whole ? 0 : kShift) + 0x1F000, highest = lowest + 0xB000;
        for (uint64_t a = lowest; a < highest; ++a)
            ASSERT_EQ(byteAt(below, a), expected.count(a) ? 0x3C : 0) << what << " at " << hex(a);
    }
}

// An end point that does not know fills takes the access as a write without data: it sets no
// byte and the requester hears that nothing was filled.
TEST(RangeFill, AnEndPointThatDoesNotKnowFillsSetsNothing)
{
    pv::BusMasterImpl cpu("top.cpu", nullptr);
    mappertest::ProbeSlave probe(1);
    cpu.pvbus_m.connect(&probe);
    pv::TransactionMasterControl control;
    control.connect(cpu.findPort("control"));
    std::unique_ptr<pv::TransactionGenerator> g(control.createTransactionGenerator());
    pv::Tx_Result result;
    EXPECT_EQ(g->fill(0x1000, 0x10000, 0, false, &result), 0u);
    EXPECT_EQ(result, pv::Tx_Result::ABORT);
    ASSERT_EQ(probe.seen.size(), 1u);
    EXPECT_FALSE(probe.seen[0].isRead);
    EXPECT_EQ(probe.seen[0].address, 0x1000u);
}

} // namespace

namespace {

// A memory pattern without a zero byte, as the platform's memories have by default.
constexpr uint32_t kPattern1 = 0xdfdfdfcf, kPattern2 = 0xcfdfdfdf;

uint8_t patternByte(uint64_t a)
{
    return static_cast<uint8_t>(((a & 4) != 0 ? kPattern2 : kPattern1) >> (8 * (a & 3)));
}

// The bytes [address, address + n) as debug reads of single-byte beats see them, page by page.
std::vector<uint8_t> bytesAt(pv::TransactionGenerator* g, uint64_t address, uint64_t n)
{
    std::vector<uint8_t> out(n, 0xEE);
    for (uint64_t done = 0; done < n;) {
        const uint64_t a = address + done;
        const uint64_t piece = std::min<uint64_t>(n - done, 0x1000 - (a & 0xFFF));
        EXPECT_TRUE(g->readBeats(a, out.data() + done, 0, static_cast<uint32_t>(piece), true, nullptr)) << hex(a);
        done += piece;
    }
    return out;
}

// The first address where the memory differs from the model, or "none".
std::string firstDifference(pv::TransactionGenerator* g, uint64_t base, const std::vector<uint8_t>& model)
{
    const std::vector<uint8_t> seen = bytesAt(g, base, model.size());
    for (size_t i = 0; i < model.size(); ++i)
        if (seen[i] != model[i])
            return hex(base + i) + ": " + hex(seen[i]) + ", expected " + hex(model[i]);
    return "none";
}

} // namespace

// A zero fill of a gibibyte over memory that shows a pattern: the pages it covers whole share
// one read-only page of zeros, so neither storage nor page records grow; every byte reads zero
// through direct-access grants, bytes beside the range keep what they had.
TEST(RangeFill, AZeroGibibyteOverAPatternSharesOnePageOfZeros)
{
    MasterAndSlave bus;
    bus.makeMemory();
    bus.slaveControl.setFillPattern(kPattern1, kPattern2);
    pv::TransactionGenerator* g = bus.generator();
    constexpr uint64_t kBase = 0x40000000, kBytes = uint64_t(1) << 30;
    // Written before (pages with storage) inside and beside the range, and a page only read
    // before (a record showing the pattern).
    const uint64_t marks[] = {kBase - 8, kBase + 0x5010, kBase + kBytes - 4, kBase + kBytes};
    for (uint64_t m : marks) {
        const uint32_t v = 0xA5A5A5A5;
        ASSERT_TRUE(g->write32(m, &v, true));
    }
    EXPECT_EQ(byteAt(g, kBase + 0x123456), patternByte(kBase + 0x123456));
    const size_t pagesBefore = bus.slave->pages().size();
    const size_t blocksBefore = bus.slave->hostBlockCount();
    ASSERT_EQ(bus.slave->valueChunkCount(), 0u);

    pv::Tx_Result result;
    EXPECT_EQ(g->fill(kBase, kBytes, 0, true, &result), kBytes);
    EXPECT_EQ(result, pv::Tx_Result::OK);
    EXPECT_EQ(bus.slave->pages().size(), pagesBefore);
    EXPECT_EQ(bus.slave->hostBlockCount(), blocksBefore);
    EXPECT_EQ(bus.slave->valueChunkCount(), 1u);

    for (uint64_t a : {kBase - 8, kBase - 5, kBase + kBytes, kBase + kBytes + 3})
        EXPECT_EQ(byteAt(g, a), 0xA5) << hex(a);
    for (uint64_t a : {kBase - 4, kBase - 1, kBase + kBytes + 4, kBase + kBytes + 0x1000})
        EXPECT_EQ(byteAt(g, a), patternByte(a)) << hex(a);

    // Every page of the range either has a record, read here whole, or shows the shared page
    // of zeros; the fill made no record, so a few hundred records cover the written pages.
    static const uint8_t zeros[0x1000] = {};
    const uint8_t* shared = bus.slave->valueChunk(0);
    ASSERT_EQ(std::memcmp(shared, zeros, sizeof zeros), 0);
    std::vector<uint64_t> recorded;
    for (const auto& entry : bus.slave->pages())
        if (entry.first >= kBase && entry.first < kBase + kBytes)
            recorded.push_back(entry.first);
    const uint64_t kLast = kBase + kBytes - 1;
    bus.slave->filledContent().forEachRun(kBase, kLast, [&](uint64_t first, uint64_t last, const uint8_t* c) {
        // Pages not shared are the ones with records.
        if (c != shared) {
            for (uint64_t page = std::max(first, kBase); page <= std::min(last, kLast); page += 0x1000)
                EXPECT_NE(bus.slave->findPage(page), nullptr) << hex(page);
        }
    });
    for (uint64_t page : recorded)
        EXPECT_EQ(firstDifference(g, page, std::vector<uint8_t>(0x1000, 0)), "none");
    // Through the bus: reads and read grants of pages spread over the range, each one whole.
    pv::access_head_t head;
    for (uint64_t page = kBase; page < kBase + kBytes; page += 0x1000 * 4099) {
        ASSERT_EQ(firstDifference(g, page, std::vector<uint8_t>(0x1000, 0)), "none") << hex(page);
        pv::DMIDescriptor d;
        ASSERT_TRUE(g->acquireDMI(true, nullptr, &head, page + 0x800, &d)) << hex(page);
        ASSERT_TRUE(d.low <= page && d.high >= page + 0xFFF && d.pointer != nullptr) << hex(page);
        EXPECT_EQ(d.pointer + (page - d.low), shared) << hex(page);
    }
    // Reads and read grants of shared pages give nothing storage.
    EXPECT_EQ(bus.slave->hostBlockCount(), blocksBefore);
    for (uint64_t a : {kBase, kBase + 0x5013, kBase + 0x123456, kBase + kBytes / 2 + 0x7FF, kBase + kBytes - 1})
        EXPECT_EQ(byteAt(g, a), 0) << hex(a);
}

// The first write to a filled page copies the shared page: it reads back exactly with the rest
// of the page still the fill value, the shared page and the other filled pages stay as they were,
// a write grant never points at the shared page, and read grants of it are taken back when the
// page gets storage (and when a fill replaces what the page showed).
TEST(RangeFill, AWriteToAFilledPageCopiesTheSharedPageAndTakesBackItsGrants)
{
    MasterAndSlave bus;
    bus.makeMemory();
    bus.slaveControl.setFillPattern(kPattern1, kPattern2);
    pv::TransactionGenerator* g = bus.generator();
    RangeObserver o;
    g->setBusMasterObserver(&o);
    const auto revoked = [&](uint64_t a) {
        for (const auto& r : o.ranges)
            if (r.first <= a && a <= r.second)
                return true;
        return false;
    };
    pv::access_head_t head;
    pv::DMIDescriptor before;
    ASSERT_TRUE(g->acquireDMI(true, nullptr, &head, 0x21000, &before));
    EXPECT_EQ(before.pointer[0x10], patternByte(0x21010));

    ASSERT_EQ(g->fill(0x20000, 0x10000, 0, false, nullptr), 0x10000u);
    EXPECT_TRUE(revoked(0x21000));
    const size_t blocks = bus.slave->hostBlockCount();
    pv::DMIDescriptor r1, r2;
    ASSERT_TRUE(g->acquireDMI(true, nullptr, &head, 0x21000, &r1));
    ASSERT_TRUE(g->acquireDMI(true, nullptr, &head, 0x22000, &r2));
    EXPECT_EQ(r1.pointer[0x10], 0);
    // One shared page behind both.
    EXPECT_EQ(r1.pointer + (0x21000 - r1.low), r2.pointer + (0x22000 - r2.low));
    const uint8_t* shared = r2.pointer + (0x22000 - r2.low);

    o.ranges.clear();
    pv::DMIDescriptor w;
    ASSERT_TRUE(g->acquireDMI(false, nullptr, &head, 0x22000, &w));
    ASSERT_NE(w.pointer, nullptr);
    uint8_t* writable = w.pointer + (0x22000 - w.low);
    EXPECT_NE(writable, shared);
    EXPECT_TRUE(revoked(0x22000));
    writable[0x345] = 0x5A;
    const uint8_t v = 0x3C;
    ASSERT_TRUE(g->write8(0x21777, &v));

    std::vector<uint8_t> model(0x12000, 0);
    for (uint64_t a = 0x1F000; a < 0x20000; ++a)
        model[a - 0x1F000] = patternByte(a);
    for (uint64_t a = 0x30000; a < 0x31000; ++a)
        model[a - 0x1F000] = patternByte(a);
    model[0x22345 - 0x1F000] = 0x5A;
    model[0x21777 - 0x1F000] = 0x3C;
    EXPECT_EQ(firstDifference(g, 0x1F000, model), "none");
    static const uint8_t zeros[0x1000] = {};
    EXPECT_EQ(std::memcmp(shared, zeros, sizeof zeros), 0);
    // Both pages' own storage, at their places in one reserved block.
    EXPECT_EQ(bus.slave->hostBlockCount(), blocks + 1);

    pv::DMIDescriptor after;
    ASSERT_TRUE(g->acquireDMI(true, nullptr, &head, 0x21000, &after));
    const uint8_t* own = after.pointer + (0x21000 - after.low);
    EXPECT_NE(own, shared);
    EXPECT_EQ(own[0x777], 0x3C);
    g->setBusMasterObserver(nullptr);
}

// Storage that was never given out reads zero and is not written with a fill of zeros; a page
// that leaves its storage and is written again gets its place back written with what it shows,
// not with what the place held.
TEST(RangeFill, StorageGivenOutAgainIsWrittenWithWhatThePageShows)
{
    MasterAndSlave bus;
    bus.makeMemory();
    bus.slaveControl.setFillPattern(0, 0);
    pv::TransactionGenerator* g = bus.generator();
    const uint8_t first = 0xAB, second = 0xCD;
    ASSERT_TRUE(g->write8(0x5010, &first));
    EXPECT_EQ(byteAt(g, 0x5010), first);
    EXPECT_EQ(byteAt(g, 0x5011), 0);
    // The slave's own storage again: the page shows the fill until it is written.
    bus.slaveControl.provideReadWriteStorage(0x5000, 0x6000, nullptr);
    EXPECT_EQ(byteAt(g, 0x5010), 0);
    ASSERT_TRUE(g->write8(0x5020, &second));
    EXPECT_EQ(byteAt(g, 0x5020), second);
    EXPECT_EQ(byteAt(g, 0x5010), 0);
}

// Fills of several values and alignments, and writes between them, over patterned memory: every
// byte reads what a byte model says, and each value that filled whole pages has its own page.
TEST(RangeFill, FillsAndWritesOverAPatternReadAsAByteModelSays)
{
    MasterAndSlave bus;
    bus.makeMemory();
    bus.slaveControl.setFillPattern(kPattern1, kPattern2);
    constexpr uint64_t kSpan = 0x20000;
    struct Step
    {
        bool fill;
        uint64_t address, length;
        uint8_t value;
        size_t chunks; // shared pages afterwards
    } steps[] = {
        {true, 0x1000, 0x8000, 0, 1},       // whole pages
        {true, 0x3800, 0x3000, 0x77, 2},    // in part at both ends, whole between
        {false, 0x4100, 8, 0x11, 2},        // a write into a shared page
        {true, 0x4000, 0x1000, 0, 2},       // a page with storage, whole
        {true, 0x5000, 0x2000, 0x77, 2},    // what shows 0x77 already, and a page with storage
        {true, 0x2FFF, 0x1002, 0xCF, 2},    // one byte of a page, a whole page, one byte
        {true, 0x8000, 0x4000, 0x77, 2},    // partly over the first fill
        {true, 0x10000, 0x8000, 0xCF, 3},   // a byte of the pattern, but not all of it
        {false, 0x17FF8, 8, 0x22, 3},
        {true, 0x0, kSpan, 0x77, 3},        // over everything
    };
    // Read after every step, every page has a record when the next fill comes; read only at the
    // end, the fills meet memory without records.
    for (const bool everyStep : {false, true}) {
        MasterAndSlave bus;
        bus.makeMemory();
        bus.slaveControl.setFillPattern(kPattern1, kPattern2);
        pv::TransactionGenerator* g = bus.generator();
        std::vector<uint8_t> model(kSpan);
        for (uint64_t a = 0; a < kSpan; ++a)
            model[a] = patternByte(a);
        for (const Step& s : steps) {
            const std::string what = std::string(everyStep ? "read every step, " : "read at the end, ") +
                                     (s.fill ? "fill " : "write ") + hex(s.address) + "+" + hex(s.length);
            if (s.fill) {
                ASSERT_EQ(g->fill(s.address, s.length, s.value, false, nullptr), s.length) << what;
            } else {
                const std::vector<uint8_t> bytes(s.length, s.value);
                ASSERT_TRUE(
                    g->writeBeats(s.address, bytes.data(), 0, static_cast<uint32_t>(s.length), false, nullptr))
                    << what;
            }
            for (uint64_t i = 0; i < s.length; ++i)
                model[s.address + i] = s.value;
            EXPECT_EQ(bus.slave->valueChunkCount(), s.chunks) << what;
            if (everyStep || &s == &steps[sizeof steps / sizeof steps[0] - 1]) {
                ASSERT_EQ(firstDifference(g, 0, model), "none") << what;
            }
        }
    }
}

// What follows a fill sees the memory as if its bytes had been written: storage provided over
// it, modes changed, a new pattern, a region listing, then writes. A second memory written byte
// by byte is the reference.
TEST(RangeFill, AFilledMemoryBehavesAsTheSameBytesWrittenUnderWhatFollows)
{
    enum Then { Nothing, OwnReadWrite, OwnWrite, OwnRead, HostWrite, HostRead, ModesAway, NewPattern, Regions };
    const struct
    {
        const char* what;
        Then then;
    } cases[] = {{"nothing", Nothing},           {"own read-write storage", OwnReadWrite},
                 {"own write storage", OwnWrite}, {"own read storage", OwnRead},
                 {"host write storage", HostWrite}, {"host read storage", HostRead},
                 {"modes away and back", ModesAway}, {"a new pattern", NewPattern},
                 {"a region listing", Regions}};
    constexpr uint64_t kFirst = 0x8000, kLength = 0xC000, kEnd = kFirst + kLength;
    constexpr uint64_t kProvided = 0xA000, kProvidedEnd = 0x16000; // inside the fill and past it
    for (const auto& c : cases) {
        MasterAndSlave filled, written;
        std::vector<uint8_t> hostFilled(kProvidedEnd - kProvided, 0x6B), hostWritten(hostFilled);
        std::vector<std::vector<pv::PVBusSlaveRegionInfo>> regions;
        for (MasterAndSlave* bus : {&filled, &written}) {
            bus->makeMemory();
            bus->slaveControl.setFillPattern(kPattern1, kPattern2);
            pv::TransactionGenerator* g = bus->generator();
            if (bus == &filled) {
                ASSERT_EQ(g->fill(kFirst, kLength, 0, false, nullptr), kLength) << c.what;
            } else {
                const std::vector<uint8_t> zeros(0x1000, 0);
                for (uint64_t a = kFirst; a < kEnd; a += 0x1000)
                    ASSERT_TRUE(g->writeBeats(a, zeros.data(), 0, 0x1000, false, nullptr)) << c.what;
            }
            uint8_t* host = (bus == &filled ? hostFilled : hostWritten).data();
            pv::BusSlave& s = *bus->slave;
            switch (c.then) {
            case Nothing: break;
            case OwnReadWrite: s.provideStorage(kProvided, kProvidedEnd, nullptr, pv::StorageProvision::ReadWrite, 0, 0); break;
            case OwnWrite: s.provideStorage(kProvided, kProvidedEnd, nullptr, pv::StorageProvision::Write, 0, 0); break;
            case OwnRead: s.provideStorage(kProvided, kProvidedEnd, nullptr, pv::StorageProvision::Read, 0, 0); break;
            case HostWrite: s.provideStorage(kProvided, kProvidedEnd, host, pv::StorageProvision::Write, 0, 0); break;
            case HostRead: s.provideStorage(kProvided, kProvidedEnd, host, pv::StorageProvision::Read, 0, 0); break;
            case ModesAway:
                bus->slaveControl.setAccess(kProvided, kProvidedEnd, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_IGNORE);
                bus->slaveControl.setAccess(kProvided, kProvidedEnd, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
                break;
            case NewPattern: bus->slaveControl.setFillPattern(0x01020304, 0x05060708); break;
            case Regions: {
                std::vector<pv::PVBusSlaveRegionInfo> list;
                const uint32_t handle = s.getRegionIterHandle();
                pv::PVBusSlaveRegionInfo info;
                while (s.getNextRegionInfo(handle, &info))
                    list.push_back(info);
                regions.push_back(list);
                break;
            }
            }
            for (uint64_t a : {kFirst + 0x10, kProvided + 0x1008, kEnd - 1, kProvidedEnd - 2}) {
                const uint8_t v = static_cast<uint8_t>(a);
                ASSERT_TRUE(g->write8(a, &v)) << c.what;
            }
        }
        if (c.then == Regions) {
            ASSERT_EQ(regions.size(), 2u);
            ASSERT_EQ(regions[0].size(), regions[1].size()) << c.what;
            for (size_t i = 0; i < regions[0].size(); ++i) {
                EXPECT_EQ(regions[0][i].start, regions[1][i].start) << c.what;
                EXPECT_EQ(regions[0][i].end, regions[1][i].end) << c.what;
            }
        }
        const std::vector<uint8_t> expected = bytesAt(written.generator(), 0, 0x18000);
        EXPECT_EQ(firstDifference(filled.generator(), 0, expected), "none") << c.what;
        EXPECT_EQ(hostFilled, hostWritten) << c.what;
    }
}

// Memory that records never-written bytes is written page by page as before: every filled byte
// counts as written, and no page is shared.
TEST(RangeFill, TrackedMemoryIsWrittenPageByPage)
{
    MasterAndSlave bus;
    bus.makeMemory();
    bus.slaveControl.setFillPattern(kPattern1, kPattern2);
    pv::slave_config_t config;
    config.tracked_memory = 1;
    bus.slave->configure(&config);
    pv::TransactionGenerator* g = bus.generator();
    ASSERT_EQ(g->fill(0x4000, 0x4000, 0, false, nullptr), 0x4000u);
    EXPECT_EQ(bus.slave->valueChunkCount(), 0u);
    ASSERT_EQ(bus.slave->pages().size(), 4u);
    for (const auto& entry : bus.slave->pages()) {
        EXPECT_FALSE(entry.second->holdsNoStorage()) << hex(entry.first);
        const uint8_t* unwritten = entry.second->unwrittenMap();
        ASSERT_NE(unwritten, nullptr) << hex(entry.first);
        for (size_t i = 0; i < 0x1000 / 8; ++i)
            ASSERT_EQ(unwritten[i], 0) << hex(entry.first) << " byte " << i;
    }
    EXPECT_EQ(firstDifference(g, 0x4000, std::vector<uint8_t>(0x4000, 0)), "none");
}
