// Entries of the current generation by a 64-bit key, for what a smaller table of a fixed size
// has let go: open addressing, an entry of another generation free, grown by doubling from
// first to at most most entries (each holding at most half as many). Entries are never taken
// out within a generation and all become free at once when it changes, so a key's entry is
// always in the run of taken entries from its hash.
#pragma once

#include <cstdint>
#include <vector>

namespace qelct {

// Traits: static uint64_t key(const Entry&), static uint32_t generation(const Entry&).
template <typename Entry, typename Traits>
class RecallTable
{
public:
    RecallTable(uint32_t first, uint32_t most) : first_(first), most_(most) {}

    const Entry* find(uint64_t key, uint32_t generation) const
    {
        if (entries_.empty() || generation_ != generation)
            return nullptr;
        const uint32_t mask = static_cast<uint32_t>(entries_.size()) - 1;
        for (uint32_t i = hash(key) & mask;; i = (i + 1) & mask) {
            const Entry& e = entries_[i];
            if (Traits::generation(e) != generation)
                return nullptr;
            if (Traits::key(e) == key)
                return &e;
        }
    }

    // Keeps entry (of generation), in place of one of the same key; nothing once full.
    void put(const Entry& entry, uint32_t generation)
    {
        if (generation_ != generation) {
            generation_ = generation;
            count_ = 0;
        }
        if (entries_.empty())
            entries_.resize(first_);
        if (2 * (count_ + 1) > entries_.size()) {
            if (entries_.size() >= most_)
                return;
            std::vector<Entry> old(2 * entries_.size());
            old.swap(entries_);
            count_ = 0;
            for (const Entry& e : old)
                if (Traits::generation(e) == generation)
                    put(e, generation);
        }
        const uint32_t mask = static_cast<uint32_t>(entries_.size()) - 1;
        for (uint32_t i = hash(Traits::key(entry)) & mask;; i = (i + 1) & mask) {
            Entry& e = entries_[i];
            const bool free = Traits::generation(e) != generation;
            if (free || Traits::key(e) == Traits::key(entry)) {
                count_ += free;
                e = entry;
                return;
            }
        }
    }

    // Needed once generations wrap round: entries of an old generation would pass for new.
    void clear()
    {
        entries_.clear();
        count_ = generation_ = 0;
    }

private:
    static uint32_t hash(uint64_t key) { return static_cast<uint32_t>(((key >> 1) * 0x9E3779B97F4A7C15ull) >> 32); }

    std::vector<Entry> entries_;
    uint32_t count_ = 0;      // entries of generation_
    uint32_t generation_ = 0;
    const uint32_t first_, most_;
};

} // namespace qelct
