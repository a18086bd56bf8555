/*
 * Keeps page owners as runs keyed by their first address, each reaching up to the next key. claim
 * picks the range and group for a 4 KiB page, and assign writes them into the map, merging with a
 * neighbour that holds the same group. The run at 0 is never erased, so stepping back from
 * upper_bound finds a run for every address.
 */
#include "bus/protection/page_ownership.h"

#include <iterator>

namespace pv {

PageOwnershipMap::PageOwnershipMap() : pool_(ObjectPool<Group>::make([] { return new Group(); }))
{
    runs_[0] = nullptr;
}

void PageOwnershipMap::assign(uint64_t first, uint64_t last, const std::shared_ptr<Group>& group)
{
    // On a fresh map, assigning 0x1000 to 0x1FFF leaves runs at 0 (no owner), 0x1000 (the group)
    // and 0x2000 (no owner).
    auto s = std::prev(runs_.upper_bound(first));
    if (last == kTop) {
        runs_.erase(std::next(s), runs_.end());
    } else {
        auto w = std::prev(runs_.upper_bound(last + 1));
        const std::shared_ptr<Group> after = w->second; // taken before erasing
        if (w != s)
            runs_.erase(std::next(s), std::next(w));
        if (after != group)
            runs_[last + 1] = after;
    }
    if (s->first < first) {
        if (s->second != group)
            runs_[first] = group;
    } else if (s->first != 0) {
        auto before = std::prev(s);
        if (before->second == group)
            runs_.erase(s);
        else
            s->second = group;
    } else {
        s->second = group;
    }
}

PageOwnershipMap::Group* PageOwnershipMap::claim(uint64_t page, const EncryptionContext& context)
{
    const uint64_t last = page + 0xFFF;
    Group* const old = find(page);
    uint64_t first = page, end = last;
    std::shared_ptr<Group> reuse;
    auto s = std::prev(runs_.upper_bound(page));
    auto next = std::next(s);
    const uint64_t runEnd = next == runs_.end() ? kTop : next->first - 1;
    // The left neighbour wins when both match; the right run then keeps its own group.
    if (s->first == page && s != runs_.begin() && std::prev(s)->second &&
        std::prev(s)->second->encryptionContext == context) {
        reuse = std::prev(s)->second;
        first = std::prev(s)->first;
    } else if (runEnd == last && next != runs_.end() && next->second && next->second->encryptionContext == context) {
        reuse = next->second;
        auto after = std::next(next);
        end = after == runs_.end() ? kTop : after->first - 1;
    }
    // Must precede assign, which may drop the last reference to the old group and return it to the
    // pool.
    if (old != nullptr)
        old->revokeAllDecisions();
    if (!reuse) {
        reuse = pool_->acquire();
        reuse->encryptionContext = context;
    }
    assign(first, end, reuse);
    return reuse.get();
}

} // namespace pv
