// Writing lines back: what each kind of line needs, the operation and port it leaves on, its data
// and tags below, and the line's state afterwards, also when the write fails.
#include "engine_memory.h"

#include "cache/engine/gcache.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// GCache needs a template argument, and an empty type is enough for the calls made here.
struct policy
{
};

// An engine with a single entry above two downstream ports. Both ports lead to the same memory and
// differ in their number, so the log shows which one a write took.
struct Rig
{
    Rig()
    {
        engine.init("top.ic", 64, nullptr, "on");
        // An empty string means the configuration was accepted. The check is an EXPECT because
        // ASSERT returns from the function, which a constructor does not allow.
        EXPECT_EQ(engine.configure_entries(1, 1, 4), "");
        engine.set_downstream_port(0, &port0);
        engine.set_downstream_port(1, &port1);
    }
    // Entry 0 holds a line at address in the non-secure space.
    void fill(uint64_t address, uint32_t shareability, bool dirty, uint32_t attributeFlags = 0x10 | 0xFF)
    {
        // The entry is written straight into the RAM, with no request through the engine, so a
        // test picks the exact state. Tag and record must agree on shareability, which is stored
        // in both.
        cache::TagAndDataRam& ram = engine.ram();
        ram.tag(0) = cache::tag_entry_t{(address & cache::kTagAddressMask) | cache::kTagValid | cache::kTagUnique |
                                            (dirty ? cache::kTagDirty : 0) |
                                            (uint64_t(shareability) << cache::kTagShareabilityShift),
                                        1};
        // The bytes run from 0xA0 to 0xDF without repeating, so a shifted or swapped beat shows up
        // in the comparison.
        for (int i = 0; i < 64; ++i)
            ram.data(0)[i] = uint8_t(0xA0 + i);
        // One tag for each 16-byte granule: the low four bits hold 5 to 8, and 0x10 marks the tag
        // as written.
        for (int g = 0; g < 4; ++g)
            ram.granule_tags(0)[g] = uint8_t(0x10 | (g + 5));
        // Shareability goes in at bit 8, so 2 becomes 0x200. kInstruction is set so that the test
        // can see it removed from the write.
        ram.record(0).attributes.flags = attributeFlags | (shareability << 8) | pv::MemoryAttributes::kNonSecure |
                                         pv::MemoryAttributes::kInstruction;
    }
    cache::GCache<policy> engine;
    cache_test::engine_memory memory;
    cache_test::engine_memory::port_t port0{&memory, 0};
    cache_test::engine_memory::port_t port1{&memory, 1};
};

TEST(LineWriteBack, WhatEachLineNeedsAndWhereItGoes)
{
    struct Case
    {
        const char* what;
        uint32_t shareability;
        bool dirty, keep;
        bool prepared;
        // The operation in the request, chosen from shareability and keep. It is not what the
        // memory sees: below, each of these writes arrives as WriteNoSnoop.
        ACE::ace_operation_t prepared_as;
        bool validAfter;
    };
    // Only a dirty line is written, and not even then if its shareability is 3. A clean line is
    // left alone when kept and invalidated without a write when not.
    const Case cases[] = {
        {"dirty system line: untouched", 3, true, false, false, ACE::NoOperation, true},
        {"clean line kept: nothing to do", 1, false, true, false, ACE::NoOperation, true},
        {"clean inner line dropped", 1, false, false, false, ACE::NoOperation, false},
        {"dirty non-shareable kept", 0, true, true, true, ACE::WriteNoSnoop, true},
        {"dirty outer kept", 2, true, true, true, ACE::WriteClean, true},
        {"dirty inner evicted", 1, true, false, true, ACE::WriteBack, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.fill(0x1040, c.shareability, c.dirty);
        cache::write_back_request_t request;
        // Writing back takes two steps: prepare_eviction fills the request, or returns false when
        // there is nothing to send, and write_back_line sends it and then updates the line.
        ASSERT_EQ(rig.engine.prepare_eviction(0, request, c.keep), c.prepared);
        if (c.prepared) {
            EXPECT_EQ(request.operation, c.prepared_as);
            // A 64-byte line in 8 beats, so 8 bytes in each.
            EXPECT_EQ(request.beats, 8u);
            EXPECT_EQ(request.attributes.flags & pv::MemoryAttributes::kInstruction, 0u);
            EXPECT_NE(request.attributes.flags & pv::MemoryAttributes::kPrivileged, 0u);
            ASSERT_EQ(rig.engine.write_back_line(request), pv::Tx_Result::OK);
            ASSERT_EQ(rig.memory.log.size(), 1u);
            const cache_test::below_entry_t& b = rig.memory.log[0];
            EXPECT_EQ(b.operation, ACE::WriteNoSnoop);
            EXPECT_EQ(b.address, 0x1040u);
            EXPECT_EQ(b.space, 1u);
            EXPECT_EQ(b.attributes.flags & 0x800300u, 0u) << "shareability stripped below";
            EXPECT_TRUE(b.tags);
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(rig.memory.bytes(1)[0x1040 + i], uint8_t(0xA0 + i));
            // Granule g sits at 0x1040 + 16 * g, so the last one, at 0x1070, must carry tag 8.
            for (int g = 0; g < 4; ++g)
                EXPECT_EQ(rig.memory.tag(1, 0x1040 + 16 * g) & 0xF, g + 5);
            EXPECT_FALSE(rig.engine.ram().tag(0).tag & cache::kTagDirty);
            EXPECT_EQ(rig.engine.ram().granule_tags(0)[0] & 0x10, 0) << "a clean line's written marks go";
        } else {
            EXPECT_TRUE(rig.memory.log.empty());
        }
        EXPECT_EQ(rig.engine.ram().tag(0).valid(), c.validAfter);
    }
    // Dropping a clean line is complete within prepare_eviction: the counter rises although
    // write_back_line is never called.
    Rig rig;
    rig.fill(0x1040, 1, false);
    cache::write_back_request_t r;
    rig.engine.prepare_eviction(0, r, false);
    EXPECT_EQ(rig.engine.stats().clean_lines_dropped, 1u);
}

TEST(LineWriteBack, FailedMaskedAndNonBufferableWrites)
{
    // A write the memory refuses: memory lacks the data, so the line keeps it, valid and dirty,
    // kept or evicted alike.
    for (bool keep : {true, false}) {
        Rig rig;
        std::ostringstream errors;
        rig.engine.set_error_stream(&errors);
        rig.fill(0x20000, 0, true); // beyond the memory
        cache::write_back_request_t r;
        ASSERT_TRUE(rig.engine.prepare_eviction(0, r, keep));
        // prepare_eviction still succeeds for this address; the failure appears only when the
        // write is sent. Valid and dirty may therefore be cleared only after the write has
        // succeeded, or the sole copy of the data would be lost.
        EXPECT_EQ(rig.engine.write_back_line(r), pv::Tx_Result::DECODEABORT);
        EXPECT_EQ(errors.str(), "top.ic: write-back of line UD-ns-0000000000020000-nsh failed (DECODEABORT): the line "
                                "is kept dirty\n");
        EXPECT_TRUE(rig.engine.ram().tag(0).valid());
        EXPECT_TRUE(rig.engine.ram().tag(0).tag & cache::kTagDirty);
        EXPECT_EQ(rig.engine.ram().data(0)[3], 0xA3);
    }
    // The port's mask turns the write into NoOperation: nothing is sent, the line still ends clean.
    {
        Rig rig;
        // Bit n of the mask stands for operation n on downstream port 0. It takes effect when the
        // line is written, so prepare_eviction still returns true, and as keep is false the line
        // ends invalid.
        rig.engine.routing().operation_mask[0] |= 1u << ACE::WriteNoSnoop;
        rig.fill(0x1040, 0, true);
        cache::write_back_request_t r;
        ASSERT_TRUE(rig.engine.prepare_eviction(0, r, false));
        EXPECT_EQ(rig.engine.write_back_line(r), pv::Tx_Result::OK);
        EXPECT_TRUE(rig.memory.log.empty());
        EXPECT_FALSE(rig.engine.ram().tag(0).valid());
    }
    // Window and override: port 1, outer bufferable bit cleared.
    {
        Rig rig;
        // The window covers page 0x1000, which holds the line at 0x1040, so write-backs follow the
        // same window as upstream requests. The log gives the plain port index, 1.
        rig.engine.routing().window_lo = 0x1000;
        rig.engine.routing().window_hi = 0x1FFF;
        rig.engine.routing().bufferable_override = 2;
        rig.fill(0x1040, 2, true);
        cache::write_back_request_t r;
        ASSERT_TRUE(rig.engine.prepare_eviction(0, r, false));
        EXPECT_EQ(rig.engine.write_back_line(r), pv::Tx_Result::OK);
        ASSERT_EQ(rig.memory.log.size(), 1u);
        EXPECT_EQ(rig.memory.log[0].port, 1u);
        // fill stores 0xFF in the low byte by default, which includes 0x10, so its absence here
        // comes from the override.
        EXPECT_EQ(rig.memory.log[0].attributes.flags & 0x10u, 0u);
    }
}

} // namespace
