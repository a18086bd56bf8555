// Tag carve-outs: the region document's checks and messages, the address converters' edge
// cases in both tag orders, and, on a real bus path, the bytes of a carve-out page (computed
// here from the tags, nibble by nibble) against memory after every page state change.
#include "bus/metadata/carveout_region_parser.h"
#include "bus/metadata/tag_view_converters.h"
#include "metadata_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace pv::MetaData;

// Collects the parser's messages in the order they are reported. The callback holds this object's
// address, so a Parsed must not be copied or moved; reports is declared first so that it exists
// before the parser and outlives it.
struct Parsed
{
    std::vector<std::string> reports;
    MTETagCarveoutRegionParser parser{[this](const std::string& text) { reports.push_back(text); }};
};

// Takes one or more region objects, separated by commas, and makes them the regions array of a
// whole document.
std::string doc(const std::string& regions) { return "{ \"regions\": [ " + regions + " ] }"; }

// A carve-out byte holds two 4-bit tags and so stands for 32 bytes of tagged memory. That gives
// the derived ranges in the messages: a carve-out of 0x1000 bytes covers 0x20000, hence the tagged
// region [0x0, 0x1ffff], and from 0xffffffffffff0000 that length passes the end of the address
// space.
TEST(CarveoutRegions, EachRegionCheckHasItsMessage)
{
    struct Case
    {
        const char* region;
        const char* message; // null: accepted
    } cases[] = {
        {R"({ "begin": 0x0, "tag_carveout_region": [0x100000, 0x100fff], "block_size": 64 })", nullptr},
        {R"({ "begin": 0x0, "tag_carveout_region": [0x100000, 0x100fff] })", nullptr},
        {R"({ "begin": 0x0, "tag_carveout_region": [0x100000, 0x100fff], "block_size": 63 })",
         "All block sizes must be greater or equal to 64 (0x40) bytes but block size 0x3f was provided.\n"},
        {R"({ "begin": 0x0, "tag_carveout_region": [0x100000, 0x101fff], "block_size": 4097 })",
         "The model does not support block size larger than 4KiB (0x1000 bytes) now, but block size 0x1001 was "
         "provided.\n"},
        // A block that does not divide a page would straddle two pages.
        {R"({ "begin": 0x0, "tag_carveout_region": [0x100000, 0x102fff], "block_size": 0xc00 })",
         "The block size 0xc00 must divide the 4KiB (0x1000 bytes) page size.\n"},
        {R"({ "begin": 0x8000, "tag_carveout_region": [0x100000, 0x100fff] })",
         "error related to key \"begin\" (begin address of the tag view range): value  0x8000 must be aligned to "
         "0x10000\n"},
        {R"({ "begin": 0x0, "tag_carveout_region": [0x1000, 0x1000] })",
         "error related to key \"tag_carveout_region\" (begin address of the data view range): the size of range "
         "[0x1000, 0x1000] is not a multiple of 0x1000\n"},
        {R"({ "begin": 0x0, "tag_carveout_region": [0x1800, 0x27ff] })",
         "error related to key \"tag_carveout_region\" (begin address of the data view range): range [ 0x1800, "
         "0x27ff] is not aligned to 0x1000\n\n"},
        {R"({ "begin": 0x0, "tag_carveout_region": [0x2000, 0x1000] })",
         "error related to key \"tag_carveout_region\" (begin address of the data view range): the end inclusive "
         "value of the range 0x1000 must be greater than the begin value 0x2000\n"},
        {R"({ "begin": 0x0, "tag_carveout_region": 4096 })",
         "error related to key \"tag_carveout_region\" (begin address of the data view range): a range must be "
         "provided for this value with the format [<begin>, <end_incl>]; 4096 provided\n"},
        {R"({ "begin": 0x0, "tag_carveout_region": [-4096, 0x1fff] })",
         "error related to key \"tag_carveout_region\" (begin address of the data view range): both begin -4096 and "
         "end_incl 8191 must be addresses, not negative values\n"},
        {R"({ "begin": 0x0, "tag_carveout_region": [0x0, 0xfff] })",
         "the tag carveout region [0x0, 0xfff] cannot overlap the tagged region [0x0, 0x1ffff]\n"},
        {R"({ "begin": 0xffffffffffff0000, "tag_carveout_region": [0x0, 0xfff] })",
         "the tagged region of tag carveout region [0x0, 0xfff] would pass the end of the address space\n"},
        {R"({ "begin": 0x0, "tag_carveout_region": [0x100000, 0x100fff], "size": 1 })",
         "error related to key \"size\" (unexpected key): \n"},
    };
    for (const Case& c : cases) {
        // A new parser for each case, so that no region or message of an earlier case can take
        // part in the next one's checks.
        Parsed p;
        const bool ok = p.parser.loadCheckedString("parameter mte_tag_carveout_json", doc(c.region));
        EXPECT_EQ(ok, c.message == nullptr) << c.region;
        if (c.message == nullptr) {
            // The streamed operand is evaluated only when the check fails, so reports[0] is not
            // touched while the vector is empty.
            EXPECT_TRUE(p.reports.empty()) << p.reports[0];
            continue;
        }
        // A refused region gives its own message first and the general verdict second, both
        // prefixed with the name passed to loadCheckedString.
        ASSERT_EQ(p.reports.size(), 2u) << c.region;
        EXPECT_EQ(p.reports[0], std::string("parameter mte_tag_carveout_json: ") + c.message);
        EXPECT_EQ(p.reports[1], "parameter mte_tag_carveout_json: error loading JSON\n");
    }
}

TEST(CarveoutRegions, OverlapsAreFoundAfterTheDocumentAndReportedAfterTheVerdict)
{
    Parsed p;
    // Both regions are valid taken singly, and their tagged ranges [0x0, 0x1ffff] and [0x40000,
    // 0x7ffff] are disjoint; just the carve-outs collide, at 0x100000 to 0x100fff.
    EXPECT_FALSE(p.parser.loadCheckedString(
        "doc", doc(R"({ "begin": 0x0, "tag_carveout_region": [0x100000, 0x100fff] },
                      { "begin": 0x40000, "tag_carveout_region": [0x100000, 0x101fff], "block_size": 0x100 })")));
    ASSERT_EQ(p.reports.size(), 2u);
    EXPECT_EQ(p.reports[0], "doc: error loading JSON\n");
    EXPECT_EQ(p.reports[1], "doc: tag carveout memory region [0x100000, 0x101fff] overlaps with an earlier region\n");
    // Both regions stay in the list after the failure, so a caller must go by the returned bool
    // and not by whether regions() is empty.
    EXPECT_EQ(p.parser.regions().size(), 2u);
}

TEST(CarveoutRegions, StorageRegionsLimitWhereCarveoutsAndTaggedRangesMayLie)
{
    NoMetaDataStorageHandler regions;
    // An empty string means that the configuration was accepted. Two spaces are taggable up to
    // 0xfffff and two up to 0xfff, so the address ranges used below are decided by the larger
    // limit.
    ASSERT_EQ(regions.configure(R"({ "s":[0x0, 0xfffff], "ns":[0x0, 0xfffff], "rt":[0x0, 0xfff], "rl":[0x0, 0xfff] })"),
              "");
    Parsed p;
    p.parser.setNoMetaDataStorageInterface(&regions);
    // The carve-out is the last page below 0x100000, which is taggable in two of the spaces; one
    // such space is enough to refuse it.
    EXPECT_FALSE(p.parser.loadCheckedString("doc", doc(R"({ "begin": 0x0, "tag_carveout_region": [0xff000, 0xfffff] })")));
    EXPECT_NE(p.reports[0].find("tag carveout region [0xff000, 0xfffff] intersects taggable memory for at least one "
                                "PAS"),
              std::string::npos);
    Parsed q;
    q.parser.setNoMetaDataStorageInterface(&regions);
    // The carve-out itself lies clear of taggable memory, but its tagged range is 0x20000 long and
    // ends at 0x10ffff, beyond the limit 0xfffff. Partial cover is not enough.
    EXPECT_FALSE(q.parser.loadCheckedString("doc", doc(R"({ "begin": 0xf0000, "tag_carveout_region": [0x200000, 0x200fff] })")));
    EXPECT_NE(q.reports[0].find("taggable region [0xf0000, 0x10ffff] is not within taggable memory for any PAS"),
              std::string::npos);
    // One page on either side of the limit still intersects; starting exactly at 0x100000 does
    // not, as the configured ends are inclusive.
    EXPECT_TRUE(regions.intersectsTaggableMemory(0x100000 - 0x1000, 0x100000 + 0xfff));
    EXPECT_FALSE(regions.intersectsTaggableMemory(0x100000, 0x100fff));
}

TEST(CarveoutRegions, TagOrderNames)
{
    Parsed p;
    for (const char* good : {"big-endian", "big_endian"}) {
        EXPECT_TRUE(p.parser.parseTagOrder(good));
        EXPECT_EQ(p.parser.tagOrder(), 1);
    }
    EXPECT_TRUE(p.parser.parseTagOrder("little_endian"));
    EXPECT_EQ(p.parser.tagOrder(), 0);
    // Names are matched with their case, and after the refused one the order is still the 0 set
    // just before.
    EXPECT_FALSE(p.parser.parseTagOrder("Big-Endian"));
    EXPECT_EQ(p.parser.tagOrder(), 0);
}

// Converters over one region (made by hand: the edge cases put a data view inside its own tag
// view, which the parser refuses), tags in a storage whose default is 0.
struct Converters
{
    // Both converters' maps point at this region, and the converters also hold the address of
    // tags. The object must therefore stay where it was built, and these two members come first so
    // that they are destroyed after the converters.
    TagCarveoutRegion region;
    TagStorageMap tags;
    std::unique_ptr<TagViewDataViewPAConverterBase> same, reverse;

    // The tag view's end follows from the carve-out's size: for 0x10000 to 0x10fff it is 32 *
    // 0x1000 - 1 = 0x1ffff above tagBegin.
    Converters(uint64_t tagBegin, uint64_t dataBegin, uint64_t dataEnd, uint64_t block)
        : region{tagBegin, tagBegin + 32 * (dataEnd - dataBegin + 1) - 1, dataBegin, dataEnd, block}
    {
        for (bool rev : {false, true}) {
            std::unique_ptr<TagViewDataViewPAConverterBase>& c = rev ? reverse : same;
            // The two new expressions have unrelated pointer types, so one is cast to the base to
            // give the conditional operator a common type.
            c.reset(rev ? static_cast<TagViewDataViewPAConverterBase*>(new TagViewDataViewPAReverseOrderConverter)
                        : new TagViewDataViewPASameOrderConverter);
            // The maps are moved into the converter, so each pass of the loop has to build its own
            // pair.
            RegionMap t(nullptr, nullptr), d(nullptr, nullptr);
            t.assign(region.tagViewBegin, region.tagViewEnd, &region);
            d.assign(region.dataViewBegin, region.dataViewEnd, &region);
            c->setMaps(std::move(t), std::move(d));
            c->setTagStorage(&tags);
        }
    }
};

TEST(CarveoutConverters, AddressesOfTheEdgeCases)
{
    Converters c(0, 0x10000, 0x10fff, 4096);
    // In the same order a data byte at offset k stands for the 32 bytes from 32 * k: the last
    // byte, 0xFFF, gives 0x1FFE0. The last granule, 0x1FFF0, is that byte's second one and belongs
    // to the same page.
    EXPECT_EQ(c.same->tagViewPAToDataViewPage(0x1FFF0), 0x10000u);
    EXPECT_EQ(c.same->dataViewPAToTagViewPA(0x10FFF), 0x1FFE0u);
    EXPECT_EQ(c.reverse->tagViewPAToDataViewPage(0), 0x10000u);
    // With a block as large as the page the whole page is reversed, so its last byte stands for
    // the first two granules.
    EXPECT_EQ(c.reverse->dataViewPAToTagViewPA(0x10FFF), 0u);
    // Granule 0 is the high nibble of the page's last byte, granule 1 its low nibble.
    *c.tags.tagAddress(0) = 0xA;
    *c.tags.tagAddress(0x10) = 0x5;
    uint8_t page[4096];
    c.reverse->readDataViewPage(0x10000, page);
    EXPECT_EQ(page[0xFFF], 0xA5);
    // The same two tags in the same order: granule 0 (0xA) is now the low nibble of byte 0 and
    // granule 1 (0x5) the high one.
    c.same->readDataViewPage(0x10000, page);
    EXPECT_EQ(page[0], 0x5A);

    // A 64-byte block covers 64 * 32 = 0x800 bytes of tagged memory, so tag address 0x800 starts
    // the second block. Reversal stays inside a block, which puts this tag in the last byte of
    // that block and not of the page.
    Converters b(0, 0x10000, 0x10fff, 64);
    *b.tags.tagAddress(0x800) = 0x7; // second block of 64 bytes: at DB + 64 + 63, high nibble
    b.reverse->readDataViewPage(0x10000, page);
    EXPECT_EQ(page[64 + 63], 0x70);
    EXPECT_EQ(b.reverse->dataViewPAToTagViewPA(0x10000 + 64 + 63), 0x800u);
}

// The data view byte k of a page, from the tags, in the test's own terms: the stretch of 8192
// granules the page stands for, low nibble first (same order) or reversed per block.
uint8_t expectedByte(TagStorageMap& tags, uint64_t stretch, uint64_t k, uint64_t block, bool reverse)
{
    // The mask removes the written mark in bit 4, which has no place in a carve-out nibble.
    auto tagOf = [&](uint64_t granule) { return uint8_t(*tags.tagAddress(stretch + 16 * granule) & 0xF); };
    if (!reverse)
        return uint8_t(tagOf(2 * k) | (tagOf(2 * k + 1) << 4));
    const uint64_t b0 = k - k % block; // first byte of k's block
    const uint64_t nibbleLow = 2 * block - 1 - 2 * (k - b0);     // the nibble index in the block, reversed
    // For block 64 and k = 127, b0 is 64 and nibbleLow is 127 - 126 = 1, so g is 129: the low
    // nibble is granule 129 and the high one granule 128, at 0x800. nibbleLow is odd, so g - 1
    // stays inside the block.
    const uint64_t g = 2 * b0 + nibbleLow;                         // granule whose tag is the low nibble
    return uint8_t(tagOf(g) | (tagOf(g - 1) << 4));
}

TEST(CarveoutConverters, PagesRoundTripAndMarkEveryGranuleWritten)
{
    for (uint64_t block : {64u, 256u, 4096u}) {
        // Two pages, of which the test uses the second: its offset 0x1000 makes its tags start at
        // 32 * 0x1000 = 0x20000 and end below 0x40000.
        Converters c(0, 0x100000, 0x101fff, block);
        std::mt19937 rng{unsigned(block)};
        // Both converters share one tag storage, so the reverse pass overwrites the tags that the
        // same-order pass left.
        for (bool reverse : {false, true}) {
            TagViewDataViewPAConverterBase& conv = reverse ? *c.reverse : *c.same;
            uint8_t page[4096], back[4096];
            for (uint8_t& b : page)
                b = uint8_t(rng());
            conv.writeDataViewPage(0x101000, page);
            // The tags are checked against the independent formula before the round trip, because
            // a write and a read that shared one wrong order would still give the page back.
            for (uint64_t k = 0; k < 4096; ++k)
                ASSERT_EQ(page[k], expectedByte(c.tags, 0x20000, k, block, reverse)) << block << " " << k;
            // The random nibbles say nothing about bit 4, so the mark is checked on its own for
            // each of the page's 8192 granules.
            for (uint64_t g = 0x20000; g < 0x40000; g += 16)
                ASSERT_EQ(*c.tags.tagAddress(g) & 0x10, 0x10);
            conv.readDataViewPage(0x101000, back);
            ASSERT_EQ(std::vector<uint8_t>(page, page + 4096), std::vector<uint8_t>(back, back + 4096));
        }
    }
}

// On the bus: master -> controller -> memory, with a carve-out.
struct CarveRig : mdtest::MemoryPath<MetaDataController>
{
    MetaDataController* mdc;

    explicit CarveRig(const mn::Params& params) : MemoryPath(MetaDataController_GetFactory(), "top:mdc", params), mdc(dut)
    {
    }
    void writeTag(uint64_t address, uint8_t tag)
    {
        // A failing ASSERT leaves just this helper; the calling test goes on.
        ASSERT_EQ(mdtest::writeTags(master, address, 16, mdtest::tagged(1), {tag}), pv::Tx_Result::OK);
    }
    // Returns the tag byte with its written mark, so callers compare against tag | 0x10 where the
    // tag was loaded from a carve-out. EXPECT is used because ASSERT needs a function returning
    // void.
    uint8_t readTag(uint64_t address)
    {
        std::vector<uint8_t> tags;
        EXPECT_EQ(mdtest::readTags(master, address, 16, mdtest::tagged(1), tags), pv::Tx_Result::OK);
        return tags[0];
    }
    // Takes a carve-out page address, not a tagged one, and gives 99 when the handler has no
    // record of that page. The handler must exist.
    uint32_t state(uint64_t page)
    {
        const MTECarveoutHandler::PageRecord* r = mdc->carveoutHandler()->findPage(page);
        return r == nullptr ? 99 : static_cast<int>(r->state);
    }
};

TEST(CarveoutPages, CarveoutBytesFollowTheTagsThroughEveryStateInBothOrders)
{
    for (const char* order : {"little-endian", "big_endian"}) {
        // The two names differ in their first letter, which is enough to choose the order expected
        // below.
        const bool reverse = order[0] == 'b';
        CarveRig rig({{"is_enabled", "true"},
                      {"init_value", "3"},
                      {"mte_tag_carveout_tag_order", order},
                      {"mte_tag_carveout_json", doc(R"({ "begin": 0x0, "tag_carveout_region": [0x800000, 0x801fff],
                                                          "block_size": 128 })")}});
        ASSERT_TRUE(rig.mdc->initializationErrors().empty()) << rig.mdc->initializationErrors()[0];
        ASSERT_NE(rig.mdc->carveoutHandler(), nullptr);
        MTECarveoutHandler::trace_mte_carveout_page_state_change_t& changes = rig.mdc->carveoutHandler()->stateChange;
        // Attached before the first access, yet the first event checked at the end is the change
        // to TagDataViewsRO: a page's first appearance in TagViewRW is not recorded as a change.
        bus_test::TraceRecorder trace(changes);

        std::mt19937 random(reverse ? 2 : 1);
        // Tag view writes: the page appears in TagViewRW without a transfer.
        std::vector<std::pair<uint64_t, uint8_t>> written;
        for (int i = 0; i < 200; ++i) {
            // The two carve-out pages stand for 0x40000 bytes, so the addresses fall over both
            // pages; the mask aligns them to a granule.
            const uint64_t a = (random() % 0x40000) & ~uint64_t(15);
            const uint8_t t = uint8_t(random() & 0xF);
            rig.writeTag(a, t);
            written.emplace_back(a, t);
        }
        EXPECT_EQ(rig.state(0x800000), MTECarveoutHandler::TagViewRW);
        EXPECT_EQ(rig.state(0x801000), MTECarveoutHandler::TagViewRW);
        // A data view read stores the page: memory now holds the bytes the tags make.
        uint64_t v;
        // Reading just 8 bytes makes the handler store the whole page, which is why all 4096 bytes
        // can be compared.
        rig.master.read(0x800000, &v, 8);
        EXPECT_EQ(rig.state(0x800000), MTECarveoutHandler::TagDataViewsRO);
        // This points into the memory itself and is not a copy: after the write below, the same
        // pointer shows the new pattern.
        const uint8_t* bytes = rig.memory->getWriteStorage(0x800000, nullptr);
        for (uint64_t k = 0; k < 4096; ++k)
            ASSERT_EQ(bytes[k], expectedByte(rig.mdc->tagStorage(), 0, k, 128, reverse)) << order << " " << k;
        // A data view write makes the carve-out the master copy; a tag read then loads it back.
        const uint64_t pattern = 0xF0E1D2C3B4A59687ull;
        rig.master.write(0x800040, &pattern, 8);
        EXPECT_EQ(rig.state(0x800000), MTECarveoutHandler::DataViewRW);
        const uint8_t* after = rig.memory->getWriteStorage(0x800040, nullptr);
        ASSERT_EQ(std::memcmp(after, &pattern, 8), 0);
        for (uint64_t k = 0x40; k < 0x48; ++k) {
            // On a little-endian host the first byte is 0x87. In the same order its first granule
            // is at 0x40 * 32 = 0x800 and reads 0x17; reversed in blocks of 128 it is at 0x7E0 and
            // takes the high nibble, 0x18.
            const uint8_t byte = bytes[k];
            // The granules this byte stands for, found through the converter's inverse.
            const uint64_t first = rig.mdc->carveoutHandler()->converter()->dataViewPAToTagViewPA(0x800000 + k);
            // Holds the nibble of the byte's lower-addressed granule, which in the reversed order
            // is the high one.
            const uint8_t lowNibbleTag = reverse ? uint8_t(byte >> 4) : uint8_t(byte & 0xF);
            EXPECT_EQ(rig.readTag(first), lowNibbleTag | 0x10) << order << " " << k;
        }
        // The first of these tag reads loaded the page; from then on both views agree and the page
        // stays shared for reading.
        EXPECT_EQ(rig.state(0x800000), MTECarveoutHandler::TagDataViewsRO);
        // Every tag written earlier reads back unless the pattern replaced it.
        std::map<uint64_t, uint8_t> last;
        for (const auto& w : written)
            last[w.first] = w.second;
        for (const auto& w : last) {
            // This is the address of the carve-out page, not of a single byte, which is what the
            // comparison below relies on.
            const uint64_t byteAt = rig.mdc->carveoutHandler()->converter()->tagViewPAToDataViewPage(w.first);
            if (byteAt == 0x800000)
                continue; // that page was rewritten through the data view
            // These tags are expected without the mark 0x10: they were written unmarked over the
            // bus and their page was not loaded from the carve-out.
            EXPECT_EQ(rig.readTag(w.first), w.second) << std::hex << w.first;
        }
        // The first page alone changes three times: to TagDataViewsRO by the data read, to
        // DataViewRW by the data write, and back by the tag read.
        ASSERT_GE(trace.events.size(), 3u);
        EXPECT_EQ(trace.events[0].u(0), 0x800000u);
        EXPECT_EQ(trace.events[0].u(1), uint64_t(MTECarveoutHandler::TagViewRW));
        EXPECT_EQ(trace.events[0].u(2), uint64_t(MTECarveoutHandler::TagDataViewsRO));
        EXPECT_EQ(trace.events[1].u(2), uint64_t(MTECarveoutHandler::DataViewRW));
    }
}

TEST(CarveoutPages, AFirstDataViewAccessMakesThePageTheMasterCopyAndOutsideAccessesMakeNoPage)
{
    CarveRig rig({{"is_enabled", "true"},
                  {"mte_tag_carveout_json", doc(R"({ "begin": 0x0, "tag_carveout_region": [0x800000, 0x800fff] })")}});
    const uint64_t v = 0x21;
    rig.master.write(0x800000, &v, 8);
    // No tag was touched before, so the page goes straight to DataViewRW without passing through a
    // tag view state.
    EXPECT_EQ(rig.state(0x800000), MTECarveoutHandler::DataViewRW);
    EXPECT_EQ(rig.readTag(0x0), 0x11); // loaded: the byte 0x21 gives granule 0 the tag 1, marked written
    // Granule 1 takes the high nibble, 2, of the same byte: with no tag order given, the low
    // nibble comes first.
    EXPECT_EQ(rig.readTag(0x10), 0x12);
    EXPECT_EQ(rig.state(0x800000), MTECarveoutHandler::TagDataViewsRO);
    // This address is in neither the carve-out nor the tagged range 0x0 to 0x1ffff, so the access
    // passes without leaving a record.
    rig.master.write(0x900000, &v, 8);
    EXPECT_EQ(rig.state(0x900000), 99u);
}

TEST(CarveoutPages, ConfigurationProblemsLeaveTheHandlerDisengaged)
{
    const std::string good = doc(R"({ "begin": 0x0, "tag_carveout_region": [0x800000, 0x800fff] })");
    // The document is valid, so the unknown tag order alone keeps the handler from being created.
    CarveRig order({{"is_enabled", "true"}, {"mte_tag_carveout_json", good}, {"mte_tag_carveout_tag_order", "middle"}});
    EXPECT_EQ(order.mdc->carveoutHandler(), nullptr);
    ASSERT_EQ(order.mdc->initializationErrors().size(), 1u);
    EXPECT_EQ(order.mdc->initializationErrors()[0], "top.mdc: errors encountered in mte_tag_carveout_tag_order\n");
    // Giving both forms is reported, but the string still takes effect, so an initialization error
    // does not by itself mean that there is no handler.
    CarveRig both({{"is_enabled", "true"}, {"mte_tag_carveout_json", good}, {"mte_tag_carveout_json_file", "/x"}});
    ASSERT_EQ(both.mdc->initializationErrors().size(), 1u);
    EXPECT_EQ(both.mdc->initializationErrors()[0],
              "top.mdc: must not specify both mte_tag_carveout_json and mte_tag_carveout_json_file\n");
    EXPECT_NE(both.mdc->carveoutHandler(), nullptr); // the string form was loaded
    // One space is taggable up to 0xffffff, which takes in the carve-out at 0x800000. The region's
    // message and the parser's verdict come first, and the controller's own line is the third.
    CarveRig inside({{"is_enabled", "true"},
                     {"pa_regions_with_metadata_storage",
                      R"({ "s":[0x0, 0xffffff], "ns":[0x0, 0xfff], "rt":[0x0, 0xfff], "rl":[0x0, 0xfff] })"},
                     {"mte_tag_carveout_json", good}});
    EXPECT_EQ(inside.mdc->carveoutHandler(), nullptr);
    ASSERT_EQ(inside.mdc->initializationErrors().size(), 3u);
    EXPECT_EQ(inside.mdc->initializationErrors()[2], "top.mdc: errors encountered loading JSON\n");
}

} // namespace

namespace {

TEST(CarveoutPages, AFailedTransferKeepsTheStateAndReportsIt)
{
    CarveRig rig({{"is_enabled", "true"},
                  {"mte_tag_carveout_json", doc(R"({ "begin": 0x0, "tag_carveout_region": [0x800000, 0x800fff] })")}});
    // Records failed transfers apart from state changes; an event carries the page and the state
    // it was left in.
    bus_test::TraceRecorder errors(rig.mdc->carveoutHandler()->syncError);
    const uint64_t v = 0x21;
    rig.master.write(0x800000, &v, 8); // the carve-out page becomes the master copy
    // The carve-out can no longer be read: the load a tag read asks for fails.
    rig.memoryControl.setAccess(0x800000, 0x800fff, pv::ACCESSTYPE_READ, pv::ACCESSMODE_ABORT);
    std::vector<uint8_t> tags;
    // The result of the tag read itself is not checked; the test looks at the page's state and the
    // reported event.
    mdtest::readTags(rig.master, 0x0, 16, mdtest::tagged(1), tags);
    // The page must not move to TagDataViewsRO when nothing was loaded, since later tag reads
    // would then take old tags for current ones.
    EXPECT_EQ(rig.state(0x800000), MTECarveoutHandler::DataViewRW);
    ASSERT_EQ(errors.events.size(), 1u);
    EXPECT_EQ(errors.events[0].u(0), 0x800000u);
    EXPECT_EQ(errors.events[0].u(1), uint64_t(MTECarveoutHandler::DataViewRW));
}

} // namespace
