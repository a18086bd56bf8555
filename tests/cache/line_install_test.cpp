// Installing a complete line in an entry: the tag's state bits, the memory-tag dirty marks, the
// per-page attribute records (first line's normalised attributes, a count, a link from the line
// record) and the "ALLOC_WRITE" trace.
#include "cache/engine/gcache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct policy
{
};

struct Fired
{
    static void callback(void* self, const Xolt::v1::EventClass* c, const uint8_t* record)
    {
        std::vector<uint64_t> values;
        for (uint32_t i = 0; i < c->GetNumFields(); ++i) {
            uint64_t v = 0;
            std::memcpy(&v, record + c->GetFieldOffset(i), c->GetField(i)->GetSize());
            values.push_back(v);
        }
        static_cast<Fired*>(self)->events.push_back(values);
    }
    std::vector<std::vector<uint64_t>> events;
};

struct Rig
{
    Rig()
    {
        engine.init("top.l3", 64, nullptr, "on");
        EXPECT_EQ(engine.configure_entries(2, 2, 2), "");
        cache::declare_alloc_write(source);
        engine.set_alloc_write_source(&source);
        source.CreateEventClass(0xF)->RegisterCallback(Fired::callback, &fired);
    }
    // A request for the line at address in the given space with the given attribute word.
    cache::request_t request(uint64_t address, uint32_t space, uint32_t flags, uint32_t entry)
    {
        cache::request_t r;
        r.attributes.flags = flags;
        r.attributes.setAddressSpaceCode(space);
        r.range = {cache::make_ns_addr(address, space), cache::make_ns_addr(address + 63, space)};
        r.key = cache::tag_key_for(address, r.attributes.flags, r.attributes.flags, 63);
        r.entry = entry;
        return r;
    }
    cache::GCache<policy> engine;
    cache::alloc_write_source_t source;
    Fired fired;
};

TEST(LineInstall, AttributeWordsAreNormalisedByTheRules)
{
    struct Case
    {
        uint32_t in, out;
    };
    const Case cases[] = {
        {0x4, 0xC},                  // one inner hint sets both; inner type 0xC drops bits 13-14 (none here)
        {0x8 | 0x6000, 0xC},         // the other inner hint; bits 13-14 dropped for an inner type above 1
        {0x1 | 0x6000, 0x6001},      // device bufferable keeps bits 13-14
        {0x0 | 0x2000, 0x2000},      // type 0 keeps them too
        {0xF | 0x6000, 0xF},         // 0xF drops them
        {0x3 | 0x4000, 0x3},         // inner type 3: hints clear, bit 14 dropped
        {0x40, 0xC0},                // one outer hint sets both
        {0xB0, 0xF0},                // outer type 0xB: hint bit 7 set, so bit 6 too
        {0x1C00, 0x0800},            // the privileged and instruction bits (10, 12) go; non-secure stays
        {0x300, 0x300},              // shareability kept
        {0x30000000, 0x30000000},    // the space bits kept
        {0xFFFFFFFF, 0x30000BFF},    // everything: only the kept bits, without 13-14
        {0x0F08000, 0x0},            // bits 15-27 never kept
    };
    for (const Case& c : cases)
        EXPECT_EQ(cache::normalised_attribute_word(c.in), c.out) << std::hex << c.in;
}

TEST(LineInstall, PagesCountTheirLinesAndKeepTheFirstLinesAttributes)
{
    Rig rig;
    auto& pages = rig.engine.page_attributes();
    // Two lines of one non-secure page with different attributes.
    cache::request_t a = rig.request(0x12340, 1, 0x4 | 0x300, 0);
    cache::request_t b = rig.request(0x12FC0, 1, 0xF | 0x6000, 1);
    rig.engine.install_line(a, false, true);
    rig.engine.install_line(b, true, false);
    const uint64_t nsPage = cache::make_ns_addr(0x12000, 1);
    const cache::page_attribute_record_t* p = pages.find(nsPage);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->lines, 2u);
    EXPECT_EQ(p->attributes, 0xCu | 0x300 | 0x800) << std::hex << p->attributes;
    EXPECT_EQ(rig.engine.ram().record(0).page_record, p);
    EXPECT_EQ(rig.engine.ram().record(1).page_record, p);
    EXPECT_EQ(rig.engine.ram().record(1).attributes.flags, b.attributes.flags);

    // The same physical page in the secure space is another page; the next page is another too.
    cache::request_t s = rig.request(0x12000, 0, 0x1, 2);
    cache::request_t n = rig.request(0x13000, 1, 0x1, 3);
    rig.engine.install_line(s, false, false);
    rig.engine.install_line(n, false, false);
    EXPECT_EQ(pages.size(), 3u);
    const cache::page_attribute_record_t* sp = pages.find(0x12000);
    ASSERT_NE(sp, nullptr);
    EXPECT_NE(sp, p);
    EXPECT_EQ(sp->lines, 1u);
    EXPECT_EQ(sp->attributes, 0x1u);
    EXPECT_EQ(pages.find(nsPage)->lines, 2u);
    EXPECT_EQ(rig.engine.ram().record(2).page_record, sp);

    // Installing the same line again counts again and keeps the first attributes.
    cache::request_t again = rig.request(0x12340, 1, 0x2 | 0x800, 0);
    rig.engine.install_line(again, false, false);
    EXPECT_EQ(pages.find(nsPage)->lines, 3u);
    EXPECT_EQ(pages.find(nsPage)->attributes, 0xCu | 0x300 | 0x800);
}

TEST(LineInstall, TagStateAndMemoryTagDirtyMarks)
{
    struct Case
    {
        bool dirty, unique;
    };
    const Case cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const Case& c : cases) {
        Rig rig;
        cache::tag_entry_t& t = rig.engine.ram().tag(1);
        // Stale state bits and every granule marked dirty before the installation.
        t.tag = cache::kTagDirty | cache::kTagUnique;
        uint8_t* g = rig.engine.ram().granule_tags(1);
        for (uint32_t i = 0; i < 4; ++i)
            g[i] = 0x13;
        cache::request_t r = rig.request(0x8040, 1, 0x2F, 1);
        rig.engine.install_line(r, c.dirty, c.unique);
        SCOPED_TRACE(testing::Message() << "dirty " << c.dirty << " unique " << c.unique);
        EXPECT_TRUE(t.valid());
        EXPECT_EQ((t.tag & cache::kTagUnique) != 0, c.unique);
        EXPECT_EQ((t.tag & cache::kTagDirty) != 0, c.dirty);
        EXPECT_EQ(t.tag & ~uint64_t(0x7000000000000007), r.key.word & ~uint64_t(0x7000000000000007));
        EXPECT_EQ(t.space, r.key.space);
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(g[i], c.dirty ? 0x13 : 0x03) << "granule " << i;
        EXPECT_FALSE(rig.engine.ram().tag(0).valid()) << "only the request's entry is filled";
    }
}

TEST(LineInstall, TheTraceNamesTheEntryTheLineWentInto)
{
    Rig rig;
    EXPECT_STREQ(rig.source.GetName(), "ALLOC_WRITE");
    EXPECT_STREQ(rig.source.GetField(3)->LookupEnumName(3), "realm");
    // Non-secure, secure and realm lines: bit 63 carries the non-secure bit, bits 56-62 are clear.
    cache::request_t ns = rig.request(0xABC0, 1, 0x4 | 0x1000, 2);
    cache::request_t s = rig.request(0xABC0, 0, 0x3, 2);
    cache::request_t realm = rig.request(0x1000, 3, 0x3, 0);
    rig.engine.install_line(ns, false, false);
    rig.engine.install_line_at(3, s, true, true);
    EXPECT_EQ(s.entry, 2u) << "the request's entry is restored";
    EXPECT_TRUE(rig.engine.ram().tag(3).valid());
    EXPECT_EQ(rig.engine.ram().record(3).page_record, rig.engine.page_attributes().find(0xA000));
    rig.engine.install_line(realm, false, false);
    ASSERT_EQ(rig.fired.events.size(), 3u);
    const std::vector<uint64_t> expected[] = {
        {0x800000000000ABC0ull, 2, ns.attributes.flags, 1},
        {0xABC0, 3, s.attributes.flags, 0},
        {0x8000000000001000ull, 0, realm.attributes.flags, 3},
    };
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(rig.fired.events[i], expected[i]) << "event " << i;
    EXPECT_EQ(ns.attributes.flags & 0x1004, 0x1004u) << "the attribute word is traced as it came";
}

} // namespace
