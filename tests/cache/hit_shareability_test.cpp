// Whether a held line may serve a request of the key's attributes: every pair of shareabilities,
// with and without ish/osh (and nsh/sys) counted as one, against the same and the other space, and
// with one other tag bit differing, checked against a model written from the rule itself.
#include "cache/engine/gcache.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using cache::kTagShareabilityShift;

// ish (1) and osh (2) form one class, nsh (0) and sys (3) the other.
bool inner_or_outer(uint32_t s) { return s == 1 || s == 2; }

TEST(HitShareability, EveryPairAgreesWithTheRule)
{
    struct bit_case_t
    {
        const char* name;
        uint64_t bit;     // 0: none differs
        bool mustAgree;   // a difference in this bit stops any hit
    };
    const bit_case_t bits[] = {
        {"none", 0, false},
        {"valid", cache::kTagValid, false},
        {"dirty", cache::kTagDirty, false},
        {"lowest address bit", 1ull << 4, true},
        {"highest address bit", 1ull << 55, true},
        {"inner hittable", cache::kTagIHittable, true},
        {"outer hittable", cache::kTagOHittable, true},
        {"read monitor", cache::kTagRmon, false},
        {"write monitor", cache::kTagWmon, false},
        {"prefetched", cache::kTagPrefetched, false},
    };
    const uint64_t line = 0x0000123456789AC0ull | cache::kTagValid | cache::kTagIHittable;
    for (const bit_case_t& b : bits)
        for (uint32_t held = 0; held < 4; ++held)
            for (uint32_t asked = 0; asked < 4; ++asked)
                for (int noDistinction = 0; noDistinction < 2; ++noDistinction)
                    for (uint32_t space = 0; space < 2; ++space) {
                        cache::tag_entry_t entry;
                        entry.tag = line | (uint64_t(held) << kTagShareabilityShift);
                        entry.space = 1;
                        cache::tag_key_t key;
                        key.word = (line ^ b.bit) | (uint64_t(asked) << kTagShareabilityShift);
                        key.space = uint8_t(space);
                        const bool classesMeet =
                            held == asked || (noDistinction != 0 && inner_or_outer(held) == inner_or_outer(asked));
                        const bool expected = space == 1 && !b.mustAgree && classesMeet;
                        EXPECT_EQ(cache::shareability_match(entry, key, noDistinction != 0), expected)
                            << "differing bit " << b.name << ", held " << held << ", asked " << asked
                            << ", noDistinction " << noDistinction << ", space " << space;
                    }
}

} // namespace
