// The memory protection engine between a master and real memory: an independent model of page
// owners and of the bytes each owner sees, under random traffic in several contexts (foreign
// reads XORed with both keys, takeovers re-encrypted), the corruption strategies (strategy 2
// against glibc's nrand48 from the same state), traces, grants and reset behaviour.
#include "bus/protection/memory_protection_engine.h"
#include "metadata_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using mdtest::AnsweringGenerator;
using pv::PVMemoryProtectionEngine;

struct Context
{
    uint32_t pas;
    uint16_t mecid;
};

// The MECID rides in ExtendedID bits 36 to 21 when no attribute encoding is given.
pv::MemoryAttributes in(Context c)
{
    pv::MemoryAttributes a;
    a.setAddressSpaceCode(c.pas);
    a.extendedId = uint64_t(c.mecid) << 21;
    return a;
}

struct Rig : mdtest::MemoryPath<PVMemoryProtectionEngine>
{
    PVMemoryProtectionEngine* mpe;

    explicit Rig(mn::Params params) : MemoryPath(pv::PVMemoryProtectionEngine_GetFactory(), "top:mpe", params), mpe(dut)
    {
    }
    uint64_t read(uint64_t address, Context c)
    {
        uint64_t v = 0;
        EXPECT_EQ(master.read(address, &v, 8, in(c)), pv::Tx_Result::OK);
        return v;
    }
    void write(uint64_t address, Context c, uint64_t v)
    {
        EXPECT_EQ(master.write(address, &v, 8, in(c)), pv::Tx_Result::OK);
    }
};

const uint8_t kKeys[4] = {0x11, 0x22, 0x44, 0x88};

mn::Params enabled(mn::Params extra = {})
{
    extra["enable"] = "true";
    extra["secure_pas_enc_key"] = "0x11";
    extra["non_secure_pas_enc_key"] = "0x22";
    extra["root_pas_enc_key"] = "68";
    extra["realm_pas_enc_key"] = "0x88";
    return extra;
}

uint64_t spread(uint8_t x) { return 0x0101010101010101ull * x; }

// With the MECID left out of the key, a context's key is its space's key parameter (spaces 4 to 7
// that of their low two bits); a MECID difference is still a different owner.
TEST(MemoryProtectionEngine, RandomTrafficInSeveralContextsMatchesAnOwnerModel)
{
    Rig rig(enabled({{"block_size_in_bytes", "1"}, {"ignore_mecid", "true"}}));
    const Context contexts[] = {{0, 0}, {1, 0}, {1, 7}, {2, 0}, {3, 5}, {5, 0}};
    std::map<uint64_t, int> owner;                    // page -> context index
    std::map<uint64_t, uint64_t> plain;               // 8-byte word -> bytes as its page's owner sees them
    auto key = [&](int i) { return kKeys[contexts[i].pas & 3]; };
    for (uint64_t page = 0x10000; page < 0x16000; page += 0x1000)
        std::memset(rig.raw(page), 0, 0x1000);
    std::mt19937_64 random(1037);
    for (int step = 0; step < 4000; ++step) {
        const int c = int(random() % 6);
        const uint64_t page = 0x10000 + 0x1000 * (random() % 6);
        const uint64_t word = page + 8 * (random() % 8);
        auto it = owner.find(page);
        if (random() % 2) {
            const uint64_t got = rig.read(word, contexts[c]);
            if (it == owner.end()) {
                owner[page] = c; // a first read claims the page
                ASSERT_EQ(got, plain[word]);
            } else {
                ASSERT_EQ(got, plain[word] ^ spread(key(it->second) ^ key(c))) << step;
                ASSERT_EQ(owner[page], it->second); // reads never change owners
            }
        } else {
            const uint64_t v = random();
            if (it != owner.end() && it->second != c) {
                // Takeover: the page's bytes re-encrypted from the old key to the new one.
                const uint64_t x = spread(key(it->second) ^ key(c));
                for (uint64_t w = page; w < page + 0x1000; w += 8)
                    plain[w] ^= x; // the whole page, words never written included
            }
            owner[page] = c;
            rig.write(word, contexts[c], v);
            plain[word] = v;
        }
    }
    // In the end every page reads, in its owner's context, as the model has it.
    for (const auto& p : owner)
        for (uint64_t w = p.first; w < p.first + 64; w += 8)
            ASSERT_EQ(rig.read(w, contexts[p.second]), plain[w]) << std::hex << w;
}

TEST(MemoryProtectionEngine, TheMecidChangesTheKeyUnlessItIsIgnored)
{
    for (bool ignore : {false, true}) {
        Rig rig(enabled({{"block_size_in_bytes", "1"}, {"ignore_mecid", ignore ? "true" : "false"}}));
        rig.write(0x4000, {1, 3}, 0x0123456789ABCDEFull);
        const uint64_t seen = rig.read(0x4000, {1, 4}) ^ 0x0123456789ABCDEFull;
        EXPECT_EQ(seen == 0, ignore) << std::hex << seen;
        if (!ignore) {
            EXPECT_EQ(seen, spread(uint8_t(seen))); // one key byte, XORed into every byte
            // Keys combine: A->B then B->C equals A->C.
            rig.write(0x5000, {1, 4}, 0);
            const uint64_t bc = rig.read(0x5000, {1, 9});
            rig.write(0x6000, {1, 3}, 0);
            EXPECT_EQ(rig.read(0x6000, {1, 9}), seen ^ bc);
        }
    }
}

TEST(MemoryProtectionEngine, CorruptionStrategiesFillATakenPage)
{
    for (int strategy : {0, 1, 2}) {
        Rig rig(enabled({{"corruption_strategy", std::to_string(strategy)}}));
        rig.write(0x8000, {1, 0}, 0xAAAAAAAAAAAAAAAAull);
        rig.write(0x9000, {1, 0}, 0xAAAAAAAAAAAAAAAAull);
        rig.write(0x8010, {3, 0}, 0x5555);
        rig.write(0x9010, {3, 0}, 0x5555);
        std::vector<uint8_t> expected(4096);
        if (strategy == 2) {
            unsigned short x[3] = {0x330E, 0xABCD, 0x1234};
            for (auto& b : expected) {
                b = uint8_t(nrand48(x));
                nrand48(x);
            }
        } else {
            std::fill(expected.begin(), expected.end(), strategy == 0 ? 1 : 3);
        }
        for (uint64_t page : {0x8000ull, 0x9000ull}) {
            std::vector<uint8_t> bytes(rig.raw(page), rig.raw(page) + 4096);
            uint64_t written = 0x5555;
            std::memcpy(&expected[0x10], &written, 8);
            EXPECT_EQ(bytes, expected) << "strategy " << strategy << " page " << std::hex << page;
        }
    }
}

TEST(MemoryProtectionEngine, EqualKeysTakeAPageOverWithoutTouchingIt)
{
    Rig rig(enabled({{"ignore_mecid", "true"}, {"corruption_strategy", "1"}}));
    rig.write(0xA000, {1, 1}, 42);
    const size_t before = rig.device.calls.size();
    rig.write(0xA008, {1, 2}, 43); // another MECID, the same key: owner changes, bytes stay
    EXPECT_EQ(rig.read(0xA000, {1, 2}), 42u);
    EXPECT_EQ(rig.mpe->pages().find(0xA000)->encryptionContext.mecid, 2);
    EXPECT_EQ(rig.device.calls.size(), before);
}

TEST(MemoryProtectionEngine, TracesNameTheContextsOfEachDecision)
{
    Rig rig(enabled());
    pv::TraceHandler& t = *rig.mpe->traces();
    bus_test::TraceRecorder update(t.ecOwnership), match(t.ecMatch), mismatch(t.ecMismatch);
    EXPECT_STREQ(t.ecMismatch.GetName(), "PAS_MISMATCH");
    rig.read(0x3000, {3, 5});
    ASSERT_EQ(update.events.size(), 1u);
    EXPECT_EQ(update.events[0].u(0), 0x3000u);
    EXPECT_EQ(update.events[0].u(1), 255u);
    EXPECT_EQ(update.events[0].u(2), 0u);
    EXPECT_EQ(update.events[0].u(3), 3u);
    EXPECT_EQ(update.events[0].u(4), 5u);
    EXPECT_TRUE(match.events.empty());
    rig.write(0x3008, {0, 0}, 1); // a Secure write takes the Realm page: mismatch only
    ASSERT_EQ(mismatch.events.size(), 1u);
    EXPECT_EQ(mismatch.events[0].u(1), 3u);
    EXPECT_EQ(mismatch.events[0].u(3), 0u);
    EXPECT_EQ(mismatch.events[0].u(5), 0u);
    EXPECT_EQ(update.events.size(), 1u);
}

TEST(MemoryProtectionEngine, AForeignReadLeavesWithoutAGrantAndForeignWritesAreRefusedThere)
{
    Rig rig(enabled());
    rig.write(0x2000, {1, 0}, 0);
    pv::MismatchedECTransactionIntermediary intermediary(*rig.mpe);
    AnsweringGenerator generator(in({1, 0})); // equal keys: no XOR, and still no grant
    uint8_t data[8] = {};
    pv::bus_access_t record;
    record.data = data;
    record.beatLog2 = 3;
    record.beatCount = 1;
    pv::Tx_Result r(pv::Tx_Result::ABORT);
    EXPECT_EQ(intermediary.read(&r, 0x2000, &record, &generator), pv::Tx_Result::OK);
    EXPECT_FALSE(generator.finalSeen);
    EXPECT_EQ(record.readGrant, nullptr);
    EXPECT_FALSE(record.hasGrantRange());
    EXPECT_EQ(intermediary.write(&r, 0x2000, &record, &generator), pv::Tx_Result::ABORT);
    EXPECT_EQ(r, pv::Tx_Result::ABORT);
}

TEST(MemoryProtectionEngine, ParameterProblemsArePrintedOnceAtTheFirstResetWhichKeepsOwners)
{
    Rig rig(enabled({{"block_size_in_bytes", "512"}, {"corruption_strategy", "7"}}));
    EXPECT_EQ(rig.mpe->blockSize(), 1u);
    EXPECT_EQ(rig.mpe->corruptionStrategy(), 0);
    rig.write(0x1000, {2, 0}, 9);
    EXPECT_TRUE(rig.messages.seen.empty());
    rig.mpe->controlPort().reset(0);
    rig.mpe->controlPort().reset(0);
    ASSERT_EQ(rig.messages.seen.size(), 2u);
    EXPECT_EQ(rig.messages.seen[0],
              std::make_pair(0, std::string("top.mpe: unsupported encryption block size, configuring "
                                            "encryption_block_size to 1.")));
    EXPECT_EQ(rig.messages.seen[1], std::make_pair(-1, std::string("top.mpe: corruption_strategy 7 is outside "
                                                                   "0..2; using 0.")));
    EXPECT_EQ(rig.mpe->resetGeneration(), 2u);
    EXPECT_EQ(rig.mpe->pages().find(0x1000)->encryptionContext.pas, 2);
    EXPECT_EQ(rig.read(0x1000, {2, 0}), 9u);
}

TEST(MemoryProtectionEngine, DisabledEverythingPassesAndNothingIsOwned)
{
    Rig rig({});
    rig.write(0x1000, {1, 0}, 5);
    EXPECT_EQ(rig.read(0x1000, {0, 3}), 5u);
    EXPECT_EQ(rig.mpe->pages().find(0x1000), nullptr);
    rig.mpe->controlPort().reset(0);
    EXPECT_EQ(rig.mpe->resetGeneration(), 0u);
}

TEST(MemoryProtectionEngine, RunsJoinOnlyAcrossTheSameGroup)
{
    pv::PageOwnershipMap map;
    pv::EncryptionContext a, b;
    a.pas = 1;
    b.pas = 0;
    auto* g1 = map.claim(0x1000, a);
    EXPECT_EQ(map.claim(0x2000, a), g1); // joins the previous run
    EXPECT_EQ(map.runs().size(), 3u);     // [0..0xfff] none, [0x1000..0x2fff] a, rest none
    auto* g2 = map.claim(0x1000, b);      // b takes the first page; the second keeps a's group
    EXPECT_NE(g2, g1);
    EXPECT_EQ(map.find(0x2000), g1);
    EXPECT_EQ(map.find(0x1fff), g2);
    EXPECT_EQ(map.claim(0x1000, a), g1);  // back to a: joins the following run of a
    EXPECT_EQ(map.find(0x2fff), g1);
    EXPECT_EQ(map.runs().size(), 3u);
}

} // namespace
