// Memory tags (granules, views, stores clipped to their region, buffers, printed forms) and
// the attribute, snoop, port-set and effective-operation tables that diagnostics print.
#include "bus/ace.h"
#include "bus/bus_access.h"
#include "bus/memory_attributes.h"
#include "bus/metadata_views.h"
#include "bus/port_set.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

using namespace pv::MetaData;

// Goes through the type's own operator<<, so the tests compare exactly what a diagnostic would
// print.
template <typename T>
std::string text(const T& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// Keeps just the last argument of each trace call, the granule count, so a vector's length tells
// how many calls came and its values how many granules they covered.
struct Sink : MetaDataTraceSink
{
    std::vector<uint64_t> reads, writes;
    void traceReadMetaData(uint64_t, const uint8_t*, uint64_t, uint64_t, uint64_t n) override { reads.push_back(n); }
    void traceWriteMetaData(uint64_t, const uint8_t*, uint64_t, uint64_t, uint64_t n) override { writes.push_back(n); }
};

TEST(MetaData, GranulesAndBufferIndexes)
{
    // Tag granules are 16 bytes: one byte at 0x1F stays in granule 0x10, two bytes reach 0x20, and
    // 32 bytes from 0x1008 end at 0x1027 and so touch 0x1000, 0x1010 and 0x1020.
    EXPECT_EQ(granuleCount(0x1F, 1), 1u);
    EXPECT_EQ(granuleCount(0x1F, 2), 2u);
    EXPECT_EQ(granuleCount(0x1008, 32), 3u);
    EXPECT_EQ(granuleCount(0x1000, 0), 0u);
    uint8_t stored[8] = {0x10, 0x01, 0x02, 0x03};
    TagStorage store(0x1000, 0x107F, stored);
    uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(store.readTags(0x1008, buffer, 0, 32), 3u);
    EXPECT_EQ(buffer[0], 0x10);
    EXPECT_EQ(buffer[2], 0x02);
    uint8_t part[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // The third argument is the piece's offset in its access: 0x1010 at offset 8 means the access
    // began at 0x1008, so granule 0x1010 goes to index 1 of the buffer.
    store.readTagValues(0x1010, part, 8, 24);
    EXPECT_EQ(part[0], 0xEE); // the access's first granule is not part of this piece
    EXPECT_EQ(part[1], 0x01);
    uint8_t value[1];
    // readTagValues drops bit 4, the written mark, from what it returns; the stored byte keeps it.
    store.readTagValues(0x1000, value, 0, 1);
    EXPECT_EQ(value[0], 0x00);
    EXPECT_EQ(stored[0], 0x10);
}

TEST(MetaData, MarkedWritesAndTheStoreEdges)
{
    uint8_t stored[4] = {0x00, 0x20, 0x00, 0x00};
    TagStorage store(0x0, 0x3F, stored);
    Sink sink;
    store.setTraceSink(&sink);
    const uint8_t unmarked[2] = {0x03, 0x04};
    // Neither tag has bit 4 set, so nothing is stored and the sink is not called.
    EXPECT_EQ(store.writeMarkedTags(0x0, unmarked, 0, 32), 0u);
    EXPECT_TRUE(sink.writes.empty());
    const uint8_t marked[2] = {0x13, 0x04};
    // The mark on the first tag is enough for both granules. The second becomes 0x34: tag 4, the
    // mark 0x10 added, and bit 0x20 kept from the old byte.
    store.writeMarkedTags(0x0, marked, 0, 32);
    EXPECT_EQ(stored[0], 0x13);
    EXPECT_EQ(stored[1], 0x34);
    EXPECT_EQ(sink.writes, std::vector<uint64_t>{2});

    // An access that straddles the end of the store touches only the granules inside it.
    uint8_t guarded[6] = {0, 0, 0, 0, 0xA5, 0xA5};
    // Granules are counted from 0x1000, not 0x1008, so the region has four, and the last two bytes
    // of the array are guards that must keep 0xA5.
    TagStorage small(0x1008, 0x103F, guarded); // first not aligned to 16
    const uint8_t tags[4] = {1, 2, 3, 4};
    EXPECT_EQ(small.writeTags(0x1020, tags, 0, 64), 2u);
    EXPECT_EQ(guarded[2], 1);
    EXPECT_EQ(guarded[3], 2);
    EXPECT_EQ(guarded[4], 0xA5);
    EXPECT_EQ(small.writeTags(0x0, tags, 0, 16), 0u);
    uint8_t out[4] = {};
    EXPECT_EQ(small.readTags(0x1000, out, 0, 16), 1u);
    EXPECT_EQ(out[0], 0);
}

TEST(MetaData, ViewsAndPrintedForms)
{
    uint8_t tags[4] = {0x11, 0x02, 0x03, 0x04};
    TagView view(tags, 0x100, 0x13F, 3);
    TagView sub = view.subView(0x120, 0x12F);
    EXPECT_EQ(sub.tags, tags + 2);
    TagView none;
    EXPECT_EQ(none.subView(0x120, 0x12F).tags, nullptr);
    // A view with no rights comes back with its old bounds instead of being narrowed.
    TagView noRights(tags, 0x100, 0x13F, 0);
    EXPECT_EQ(noRights.subView(0x120, 0x12F).first, 0x100u);
    // Address 0x110 of the view is mapped to 0x9010, and the tag pointer moves on by (0x110 -
    // 0x100) / 16 = 1.
    TagView moved = view.translate(0x110, 0x11F, 0x9010);
    EXPECT_EQ(moved.first, 0x9010u);
    EXPECT_EQ(moved.last, 0x901Fu);
    EXPECT_EQ(moved.tags, tags + 1);
    TagView missed = view.translate(0x200, 0x2FF, 0x9000);
    EXPECT_TRUE(missed.isEmpty());

    EXPECT_EQ(text(tag_byte_t{0x1A}), "a-D");
    EXPECT_EQ(text(MetaDataElement_t()), "UNUSED");
    MetaDataElement_t failed;
    failed.status = 7;
    EXPECT_EQ(text(failed), "ERROR");
    // 32 bytes starting 16 below the top run past the end of the address space, so last wraps
    // round and ends up below first.
    EXPECT_TRUE(pv::data_view_t(nullptr, 32, ~0ull - 15).first > pv::data_view_t(nullptr, 32, ~0ull - 15).last);
    const uint8_t data[3] = {0xAB, 0x01, 0xFF};
    pv::data_view_t dv(data, 3, 0x10F);
    dv.tags = tags;
    // One tag is printed per data byte, not per granule: 0x10F lies in the first granule (0x11),
    // while 0x110 and 0x111 share the second (0x02). Bit 4 prints as D, its absence as C.
    EXPECT_EQ(text(dv), "begin address: 0x000000000000010f\n(data:0x ab 01 ff,\nmetadata:0x 1-D 2-C 2-C)");
}

TEST(Printers, AttributesSnoopsPortSetsAndEffectiveOperations)
{
    struct Case
    {
        uint32_t flags;
        const char* expected;
    };
    // In 0x0E4 the low four bits print first: 4 is the error form, with the letter of its one set
    // bit in capitals, and E then gives WTrawaC. The GRE and nGRE rows differ only in 0x4000.
    const Case cases[] = {
        {0x233, "pSD-u0x0-m0xffffffff-ish-osh-NC-NC"},
        {0x0FF | 0x400 | 0x800 | 0x1000, "PNI-u0x0-m0xffffffff-rawaC-rawaC"},
        {0x0E4, "pSD-u0x0-m0xffffffff-[ERROR:bcRw]-WTrawaC"},
        {0x011 | 0x6000, "pSD-u0x0-m0xffffffff-GRE-GRE"},
        {0x011 | 0x2000, "pSD-u0x0-m0xffffffff-nGRE-nGRE"},
        {0x012 | 0x20000000 | 0x800, "pNSPD-u0x0-m0xffffffff-NC-NB-DV"},
        {0x300 | 0x400000, "pSD-u0x0-m0xffffffff-sys-SO-SO-non-address-routed"},
    };
    for (const Case& c : cases) {
        pv::MemoryAttributes a;
        a.flags = c.flags;
        EXPECT_EQ(text(a), c.expected) << std::hex << c.flags;
    }
    pv::MemoryAttributes a;
    a.flags = 0x60000 | 0x80000;
    a.masterId = 0x2a;
    a.setUserFlags(0xbeef);
    a.setPayloadKind(pv::PayloadFarAtomic);
    std::ostringstream tx;
    pv::print_transaction_attributes(tx, a);
    EXPECT_EQ(tx.str(), "pSD-u0xbeef-m0x2a-SO-SO-FarAtomic-ex-DEBUG-CMO");

    ACE::SnoopRequest snoop;
    EXPECT_EQ(text(snoop), "<NoOperation>");
    snoop.operation = ACE::CleanInvalid;
    snoop.first = ACE::SnoopRequest::kNonSecureBit | 0x1000;
    snoop.last = ACE::SnoopRequest::kNonSecureBit | 0x103F;
    snoop.setResponseFlags(ACE::SnoopRequest::PassDirty | ACE::SnoopRequest::DataTransfer | ACE::SnoopRequest::Error);
    // The non-secure bit turns into the ns- prefix and is left out of the address digits. Unique
    // is printed although no flag named so was set.
    EXPECT_EQ(text(snoop), "[ ns-0000000000001000, ns-000000000000103f]-CleanInvalid-PassDirty-Unique-DataTransfer-Error");

    cache::port_set_t ports;
    for (uint32_t p : {0u, 1u, 2u, 5u, 40u})
        ports.add(p);
    EXPECT_EQ(text(ports), "0-2,5,40");
    ports.add(300);
    EXPECT_EQ(text(ports), "0-2,5,40,300");
    // A set holding just port 3 prints as a 32-bit binary mask with bit 3 set, where the sets with
    // port 40 print as a list of ranges.
    cache::port_set_t three;
    three.add(3);
    EXPECT_EQ(text(three), "0b00000000_00000000_00000000_00001000");

    // The second argument decides the rewrite: here 0 and 3 reduce WriteClean and Evict to forms
    // without snooping, while 1 and 2 turn the NoSnoop operations into coherent ones. CleanUnique
    // with 1 is left as it is.
    EXPECT_EQ(pv::bus_access_t::effective_ace_operation(ACE::WriteClean, 0), ACE::WriteNoSnoop);
    EXPECT_EQ(pv::bus_access_t::effective_ace_operation(ACE::Evict, 3), ACE::NoOperation);
    EXPECT_EQ(pv::bus_access_t::effective_ace_operation(ACE::ReadNoSnoop, 2), ACE::ReadOnce);
    EXPECT_EQ(pv::bus_access_t::effective_ace_operation(ACE::WriteNoSnoop, 1), ACE::PseudoWriteOnce);
    EXPECT_EQ(pv::bus_access_t::effective_ace_operation(ACE::CleanUnique, 1), ACE::CleanUnique);
}

} // namespace
