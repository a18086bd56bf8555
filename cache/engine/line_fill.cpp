// Filling a line for a request that misses, in caches that hold lines: the victim entry of the
// request's set, its write-back, a snoop of the other upstream caches and, when none supplied the
// line, a fetch from below.
#include "cache/engine/gcache.h"

#include <ostream>

namespace cache {

namespace {

// counter % n for n > 0, without a division for the common counts (one way, or a power of two).
inline uint32_t counter_mod(uint32_t counter, uint32_t n)
{
    return (n & (n - 1)) == 0 ? counter & (n - 1) : counter % n;
}

} // namespace

uint32_t gcache_engine::pick_way(uint32_t first, uint32_t last, uint32_t counter) const
{
    if (last < first)
        return kNoEntry;
    uint32_t candidates[32];
    uint32_t count = 0;
    for (uint32_t i = first; i <= last; ++i) {
        if (hazard_.is_entry_busy_if_enabled(i, ACE::NoOperation))
            continue;
        if (!const_cast<TagAndDataRam&>(ram_).tag(i).valid())
            return i;
        if (count < 32)
            candidates[count++] = i;
    }
    if (count == 0)
        return first + counter_mod(counter, last - first + 1);
    return candidates[counter_mod(counter, count)];
}

uint32_t gcache_engine::pick_usable_way(uint32_t first, uint32_t last, uint32_t counter, uint32_t mask) const
{
    if (last < first)
        return kNoEntry;
    uint32_t candidates[32], busy[32];
    uint32_t count = 0, busyCount = 0;
    // The mask covers ways 0 to 31; ways from 32 up are never locked down.
    for (uint32_t i = first; i <= last; ++i) {
        const uint32_t way = i - first;
        if (way < 32 && ((mask >> way) & 1u) == 0)
            continue;
        if (hazard_.is_entry_busy_if_enabled(i, ACE::NoOperation)) {
            if (busyCount < 32)
                busy[busyCount++] = i;
        } else if (!const_cast<TagAndDataRam&>(ram_).tag(i).valid()) {
            return i;
        } else if (count < 32) {
            candidates[count++] = i;
        }
    }
    if (count != 0)
        return candidates[counter_mod(counter, count)];
    if (busyCount != 0)
        return busy[counter_mod(counter, busyCount)];
    return kNoEntry;
}

uint32_t gcache_engine::choose_way(uint64_t setRange, uint32_t extraMask)
{
    const uint32_t counter = victim_counter++;
    const uint32_t first = uint32_t(setRange), last = uint32_t(setRange >> 32);
    if (last < first)
        return kNoEntry;
    const uint32_t n = last - first + 1;
    const uint32_t setMask = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
    const uint32_t usable = usable_ways & extraMask;
    if ((setMask & usable) == setMask)
        return pick_way(first, last, counter);
    if ((setMask & usable) != 0)
        return pick_usable_way(first, last, counter, usable);
    if (n > 32)
        return pick_usable_way(first, last, counter, usable);
    uint32_t m = usable_ways;
    for (uint32_t i = first; i <= last && m != 0; ++i, m >>= 1)
        if (m & 1u)
            return i;
    return kNoEntry;
}

bool gcache_engine::allocate_entry(request_t& r, write_back_request_t& victim, uint8_t* busyReport)
{
    uint32_t way = kNoEntry;
    for (;;) {
        uint64_t set = 1;
        ram_.set_of_address(tagged_address_of(r), &set);
        way = choose_way(set, 0xFFFFFFFFu);
        if (busyReport != nullptr) {
            *busyReport = hazard_.enabled() && way != kNoEntry && hazard_.is_entry_busy(way, ACE::NoOperation);
            if (*busyReport)
                return false;
        }
        if (!hazard_.enabled() || way == kNoEntry || !hazard_.is_entry_busy(way, r.operation))
            break;
        hazard_.wait_until_entry_free(way, r.operation);
    }
    if (way == kNoEntry) {
        // No usable way in the set: nothing is bound, nothing evicted.
        r.entry = kNoEntry;
        return false;
    }
    if (r.hazard != nullptr)
        r.hazard->set_entry(way);
    r.entry = way;
    const tag_entry_t& t = ram_.tag(way);
    const uint32_t code = r.key.space;
    if (t.valid() && (t.tag & kTagDirty) && code < 2 && ((t.tag ^ r.key.word) & kTagAddressMask) == 0 &&
        t.space == (code ^ 1u)) {
        // The line as requested differs from the victim's only in the security bit.
        const uint64_t tag0 = tag_value(t);
        if (ns_s_dirty_hit_ != nullptr && ns_s_dirty_hit_->isEnabled())
            ns_s_dirty_hit_->fire(t.tag & kTagAddressMask, way, tag0, way, tag0 ^ (1ull << 63));
        ++stats_.allocation_aliases;
    }
    return prepare_eviction(way, victim, false);
}

pv::Tx_Result gcache_engine::refuse_locked_set(const request_t& r)
{
    std::ostream& out = error_stream();
    out << name_ << ": no usable way in the set of ";
    print_ns_addr(out, tagged_address_of(r));
    out << " (every way locked down): ";
    print_operation(out, r.operation) << " refused";
    end_diagnostic(out);
    return pv::Tx_Result::ABORT;
}

pv::Tx_Result gcache_engine::fill_line(request_t& r, ACE::ace_operation_t snoopOp, ACE::ace_operation_t downOp,
                                       bool upgrade)
{
    // A system-shareable line is never allocated: the caller goes on as on a non-allocating miss.
    if (!may_allocate(r))
        return pv::Tx_Result::WONTPREFETCH;
    for (;;) {
        write_back_request_t victim;
        const bool evicting = allocate_entry(r, victim);
        if (r.entry == kNoEntry)
            return refuse_locked_set(r);
        miss_descriptor_t miss;
        fill_miss_descriptor(r, miss, nullptr, 0, snoopOp, downOp);
        const bool fetchable = choose_downstream(miss.down);
        if (miss.snoop.request.operation != ACE::NoOperation)
            select_snoop_targets(miss.snoop);
        if (evicting) {
            const pv::Tx_Result written = write_back_line(victim);
            if (!written.isOK()) {
                // The old line stays in the entry, dirty: the request is answered with the failure
                // rather than overwrite data memory does not hold.
                ++stats_.victim_write_backs_failed;
                return written;
            }
        }
        const pv::Tx_Result snooped = fill_line_from_snoop(miss);
        const uint8_t f = miss.snoop.crresp();
        if ((f & ACE::SnoopRequest::DataTransfer) != 0) {
            count_read_from_snoop(r.port, r.range);
            if (!upgrade || (f & ACE::SnoopRequest::WasUnique) != 0)
                return snooped;
            // No policy here sends an upgrade below; the line becomes unique unless it went meanwhile.
            tag_entry_t& t = ram_.tag(r.entry);
            if (!t.valid()) {
                if (r.hazard != nullptr) {
                    hazard_.clear_entry_busy(r.entry, r.hazard->kind);
                    r.hazard->entry = kNoEntry;
                }
                r.entry = kNoEntry;
                continue;
            }
            t.tag |= kTagUnique;
            return snooped;
        }
        if (!snooped.isOK())
            return snooped;
        if (!fetchable)
            return pv::Tx_Result::WONTPREFETCH;
        return fill_line_from_downstream(miss);
    }
}

pv::Tx_Result gcache_engine::fill_line_unique(request_t& r) { return fill_line(r, ACE::ReadUnique, ACE::ReadUnique, true); }

// No snoop; the line is read below as a plain read (a NoOperation descriptor would bring no data).
pv::Tx_Result gcache_engine::fill_line_without_snoop(request_t& r)
{
    return fill_line(r, ACE::NoOperation, ACE::ReadNoSnoop, false);
}

} // namespace cache
