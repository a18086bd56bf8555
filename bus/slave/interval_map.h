// A value for every 64-bit address, kept as runs: each key starts a run that holds its value up
// to the next key. Address 0 is always a key and no two neighbouring runs hold equal values.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>

namespace pv {

template <typename V>
class IntervalMap
{
public:
    using Map = std::map<uint64_t, V>;
    static constexpr uint64_t kLast = ~uint64_t(0);

    explicit IntervalMap(const V& initial = V()) { runs_.emplace(0, initial); }

    // The value in force at address.
    const V& at(uint64_t address) const { return std::prev(runs_.upper_bound(address))->second; }

    // The run holding address: its first and last address and its value.
    struct Run
    {
        uint64_t first;
        uint64_t last;
        const V& value;
    };
    Run runAt(uint64_t address) const
    {
        auto it = std::prev(runs_.upper_bound(address));
        auto next = std::next(it);
        return Run{it->first, next == runs_.end() ? kLast : next->first - 1, it->second};
    }

    // Gives [lo, hi] the value v; an empty range (hi < lo) changes nothing.
    void assign(uint64_t lo, uint64_t hi, const V& v)
    {
        if (hi < lo)
            return;
        if (hi != kLast) {
            auto after = runs_.find(hi + 1);
            if (after == runs_.end()) {
                const V old = at(hi);
                if (!(old == v))
                    runs_.emplace(hi + 1, old);
            }
        }
        runs_.erase(runs_.upper_bound(lo), hi == kLast ? runs_.end() : runs_.upper_bound(hi));
        runs_[lo] = v;
        if (lo != 0 && std::prev(runs_.find(lo))->second == v)
            runs_.erase(lo);
        // The run starting at hi + 1 may now repeat v (it did before, with other runs between).
        if (hi != kLast) {
            auto after = runs_.find(hi + 1);
            if (after != runs_.end() && std::prev(after)->second == after->second)
                runs_.erase(after);
        }
    }

    // Calls f(first, last, value) for every run that overlaps [lo, hi], in address order.
    template <typename F>
    void forEachRun(uint64_t lo, uint64_t hi, F f) const
    {
        if (hi < lo)
            return;
        for (auto it = std::prev(runs_.upper_bound(lo)); it != runs_.end() && it->first <= hi; ++it) {
            auto next = std::next(it);
            f(it->first, next == runs_.end() ? kLast : next->first - 1, it->second);
        }
    }

    const Map& runs() const { return runs_; }

private:
    Map runs_;
};

} // namespace pv
