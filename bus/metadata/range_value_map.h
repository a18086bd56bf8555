// Address runs mapped to values: every 64-bit address has one value, runs of equal values are
// merged, and insertChecked tells where a new range meets an earlier, different value.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>

namespace pv {
namespace MetaData {

template <typename T>
class RangeValueMap
{
public:
    static constexpr uint64_t kTop = ~uint64_t(0);

    RangeValueMap(T background = T(), T marker = T()) : background_(background), marker_(marker)
    {
        runs_[0] = background;
    }

    T background() const { return background_; }
    T marker() const { return marker_; }
    const std::map<uint64_t, T>& runs() const { return runs_; }

    T at(uint64_t address) const { return std::prev(runs_.upper_bound(address))->second; }
    // Last address of the run holding the address.
    uint64_t runEnd(uint64_t address) const
    {
        auto next = runs_.upper_bound(address);
        return next == runs_.end() ? kTop : next->first - 1;
    }

    // Every address of [first, last] gets the value; first <= last.
    void assign(uint64_t first, uint64_t last, T value)
    {
        const bool toTop = last == kTop;
        const T after = toTop ? T() : at(last + 1);
        runs_.erase(runs_.lower_bound(first), toTop ? runs_.end() : runs_.upper_bound(last));
        runs_[first] = value;
        if (!toTop) {
            runs_[last + 1] = after;
            merge(last + 1);
        }
        merge(first);
    }

    // Puts the value on [first, last]; pieces that held another value than the background or
    // this one (or the marker) get the marker instead. True when such a conflict was found.
    bool insertChecked(uint64_t first, uint64_t last, T value)
    {
        bool conflict = false;
        uint64_t a = first;
        for (;;) {
            const uint64_t e = runEnd(a);
            const T v = at(a);
            T piece = value;
            if (v == marker_ || (v != background_ && v != value)) {
                conflict = true;
                piece = marker_;
            }
            if (e >= last) {
                assign(a, last, piece);
                return conflict;
            }
            assign(a, e, piece);
            a = e + 1;
        }
    }

private:
    // Joins the run starting at key with the run before it when their values are equal.
    void merge(uint64_t key)
    {
        auto it = runs_.find(key);
        if (it == runs_.end() || it == runs_.begin())
            return;
        if (std::prev(it)->second == it->second)
            runs_.erase(it);
    }

    T background_;
    T marker_;
    std::map<uint64_t, T> runs_;
};

} // namespace MetaData
} // namespace pv
