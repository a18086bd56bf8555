/*
 * Keeps a cache's tags, data, granule tags and line records in parallel arrays that share one
 * entry index, with phantom entries numbered after the real ones. Upstream ports can be granted
 * direct pointers into the line data; the prefetched bit and a token per port record this, and
 * clear_prefetched takes the grants back. Monitor updates, merges of returned data, withholding
 * and reset go through it, so a revocation has one path. Phantom entries are lent through a guard
 * that combines the taken flags with the hazard checker's busy marks.
 */
#include "cache/engine/tag_and_data_ram.h"

#include <algorithm>

namespace cache {

void line_geometry_t::configure(uint32_t lineLength, uint32_t w, uint32_t s, bool noDistinction)
{
    line_length = lineLength;
    // Works as a mask only for a power of two: a length of 64 gives mask 63 and shift 6.
    line_mask = lineLength - 1;
    line_shift = 0;
    for (uint32_t m = line_mask; m != 0; m >>= 1)
        ++line_shift;
    ways = w;
    sets = s;
    // Sets rounded up to a power of two: clear the lowest set bit until one bit is left.
    uint32_t top = s;
    while (top & (top - 1))
        top &= top - 1;
    // For 6 sets top is 4, so the mask is 7; for 8 sets it is also 7. With 6 sets, set_of_address
    // folds indices 6 and 7 back to 0 and 1 by one subtraction.
    uint32_t mask = top == 0 ? 0 : (top == s ? top - 1 : 2 * top - 1);
    set_index_mask = uint32_t(uint64_t(mask) << line_shift);
    no_ish_osh_distinction = noDistinction ? 1 : 0;
}

std::string check_geometry(uint32_t lineLength, uint32_t ways, uint32_t sets, uint32_t phantoms)
{
    if (lineLength < 8 || lineLength > 2048 || (lineLength & (lineLength - 1)) != 0)
        return "cache_line_length_in_bytes: " + std::to_string(lineLength) +
               " is not a power of two from 8 to 2048";
    if (ways != 0 && sets == 0)
        return "number of sets: 0 sets with " + std::to_string(ways) + " ways";
    // The limit leaves 0xFFFFFFFF unused as an index, since that value stands for no entry. The
    // sum is made in 64 bits, so it cannot wrap before the comparison.
    if (uint64_t(ways) * sets + phantoms > 0xFFFFFFFEull)
        return "number_of_phantom_entries: " + std::to_string(phantoms) + " phantom entries beside " +
               std::to_string(uint64_t(ways) * sets) + " entries pass the 32-bit entry count";
    // The earlier tests keep this product from overflowing. The limit of 2^40 bytes matters only
    // for long lines: at 2048 bytes it allows 536870912 entries.
    if ((uint64_t(ways) * sets + phantoms) * lineLength > (uint64_t(1) << 40))
        return "number_of_phantom_entries: " + std::to_string(phantoms) + " phantom entries of " +
               std::to_string(lineLength) + " bytes are more line storage than a host can hold";
    return "";
}

// Replaces all storage without revoking grants, so data pointers handed out earlier must no longer
// be in use.
void TagAndDataRam::resize(const line_geometry_t& geometry, uint32_t phantoms)
{
    geometry_ = geometry;
    granules_ = geometry.line_length / 16 ? geometry.line_length / 16 : 1;
    real_ = geometry.ways * geometry.sets;
    phantoms_ = phantoms;
    total_ = real_ + phantoms;
    high_water_ = real_;
    tags_.assign(total_, tag_entry_t{});
    data_.assign(uint64_t(total_) * geometry.line_length, 0);
    granule_tags_.assign(uint64_t(total_) * granules_per_line(), 0);
    records_.assign(total_, line_record_t{});
    taken_.assign(phantoms, 0);
}

void shadow_monitor_t::reset()
{
    active = 0;
    // Inactive slots need this value too, because holds_entry also compares those below the
    // highest active one.
    for (uint32_t& e : entry)
        e = 0xFFFFFFFFu;
    generator = kGeneratorStart;
}

bool shadow_monitor_t::holds_entry(uint32_t i) const
{
    uint32_t length = 0;
    for (uint64_t m = active; m != 0; m >>= 1)
        ++length;
    // With active equal to binary 1001 the length is 4, so slots 0 to 3 are compared. The second
    // bound is needed because the mask has 64 bits but there are only 48 slots.
    for (uint32_t b = 0; b < length && b < kSlots; ++b)
        if (entry[b] == i)
            return true;
    return false;
}

void TagAndDataRam::clear_prefetched(uint32_t i)
{
    uint64_t& tag = tags_[i].tag;
    if ((tag & kTagValid) == 0 || (tag & kTagPrefetched) == 0)
        return;
    // Dropped before the callbacks run, so a nested call for the same entry returns at the test
    // above.
    tag &= ~kTagPrefetched;
    line_record_t& r = records_[i];
    // Saved here because the loop clears watched, which counts towards the write-monitored bit
    // recomputed at the end.
    const bool writeIntent = r.watched != 0;
    uint64_t first = 1, last = 0;
    const ns_addr_range_t range = line_range_of_tag(tag, tags_[i].space, geometry_.line_mask);
    if (!range.empty()) {
        first = range.lo & 0x00FFFFFFFFFFFFFFull;
        last = range.hi & 0x00FFFFFFFFFFFFFFull;
    }
    for (uint32_t p = 0; p < kUpstreamGrantTokens; ++p) {
        r.watched = r.read_grant_given = r.write_grant_given = 0;
        const uint64_t token = r.prefetch_tokens[p];
        r.prefetch_tokens[p] = 0;
        if (token != 0 && revoke_prefetch)
            revoke_prefetch(p, token, first, last);
    }
    if (writeIntent)
        update_monitor(i);
}

bool TagAndDataRam::merge_returned_data(uint32_t i, const ns_addr_range_t& line, const returned_data_t& source)
{
    // Read first, since clearing the grants may recompute this bit and the caller needs the
    // earlier state.
    const bool monitored = (tags_[i].tag & kTagWmon) != 0;
    const line_record_t& r = records_[i];
    if (monitored && (r.read_grant_given || r.write_grant_given))
        clear_prefetched(i);
    const ns_addr_range_t& s = source.range;
    if (source.data == nullptr || s.hi < s.lo || line.hi < line.lo || s.lo > line.hi || s.hi < line.lo)
        return monitored;
    const ns_addr_t lo = std::max(s.lo, line.lo), hi = std::min(s.hi, line.hi);
    std::copy(source.data + (lo - s.lo), source.data + (hi - s.lo) + 1, data(i) + (lo - line.lo));
    if (source.tags != nullptr) {
        // Tags go by whole granules; the granules of the source are numbered from its first one.
        const uint64_t first = lo & ~uint64_t(15), last = hi & ~uint64_t(15);
        const uint64_t sourceBase = s.lo & ~uint64_t(15), lineBase = line.lo & ~uint64_t(15);
        uint8_t* to = granule_tags(i);
        for (uint64_t g = first; g <= last; g += 16)
            to[(g - lineBase) / 16] = source.tags[(g - sourceBase) / 16];
    }
    return monitored;
}

void TagAndDataRam::update_monitor(uint32_t i)
{
    line_record_t& r = records_[i];
    const bool reserved = reservations != nullptr && reservations->holds_entry(i);
    const bool watch = r.monitor_count != 0 || r.watched != 0 || reserved;
    // Grants must go before the line counts as monitored, or a holder could write through its
    // pointer without the monitors noticing.
    if (watch && (tags_[i].tag & kTagPrefetched) != 0)
        clear_prefetched(i);
    tags_[i].tag &= ~(kTagRmon | kTagWmon);
    if (watch)
        tags_[i].tag |= kTagWmon;
}

void TagAndDataRam::prevent_prefetch(bool release)
{
    const bool was = prefetch_prevented_ == 0;
    if (!release)
        ++prefetch_prevented_;
    else if (prefetch_prevented_ != 0)
        --prefetch_prevented_;
    // Only a change between zero and non-zero visits the lines: counts going 1, 2, 1 do nothing,
    // and a release at zero is ignored.
    if ((prefetch_prevented_ == 0) == was)
        return;
    for (uint32_t i = 0; i < total_; ++i)
        clear_prefetched(i);
}

bool TagAndDataRam::grant_read(uint32_t i, uint32_t port, pv::bus_access_t& access, uint64_t first, uint64_t last)
{
    uint64_t& tag = tags_[i].tag;
    if (!access.grantRequested || prefetch_prevented_ != 0 || port >= kUpstreamGrantTokens ||
        (tag & kTagValid) == 0 || (tag & kTagRmon) != 0 || last < first) {
        access.clearGrant();
        return false;
    }
    access.readGrant = data(i);
    access.grantFirst = first;
    access.grantLast = last;
    access.readGranted = 1;
    access.readLatency = 0;
    // Write rights are never handed out with a read: a write must reach the line to mark it dirty
    // and clear the monitors it breaks.
    access.writeGrant = nullptr;
    access.writeGranted = 0;
    line_record_t& r = records_[i];
    // The bus slave in front takes a null page as every page it serves.
    r.prefetch_tokens[port] = access.page != nullptr ? reinterpret_cast<uint64_t>(access.page) : kAnyPageToken;
    r.read_grant_given = 1;
    tag |= kTagPrefetched;
    return true;
}

bool TagAndDataRam::grant_write(uint32_t i, uint32_t port, pv::bus_access_t& access, uint64_t first, uint64_t last,
                                bool monitoredBefore)
{
    uint64_t& tag = tags_[i].tag;
    constexpr uint64_t kUniqueDirty = kTagUnique | kTagDirty;
    // The write itself may already have cleared the monitor bit, so the state from before it is
    // passed in and tested as well.
    if (!access.grantRequested || prefetch_prevented_ != 0 || port >= kUpstreamGrantTokens ||
        (tag & kTagValid) == 0 || (tag & kUniqueDirty) != kUniqueDirty || monitoredBefore ||
        (tag & kTagWmon) != 0 || last < first) {
        access.clearGrant();
        return false;
    }
    access.writeGrant = data(i);
    access.writeGranted = 1;
    access.writeLatency = 0;
    const bool readable = (tag & kTagRmon) == 0;
    access.readGrant = readable ? data(i) : nullptr;
    access.readGranted = readable ? 1 : 0;
    access.readLatency = 0;
    access.grantFirst = first;
    access.grantLast = last;
    line_record_t& r = records_[i];
    r.prefetch_tokens[port] = access.page != nullptr ? reinterpret_cast<uint64_t>(access.page) : kAnyPageToken;
    r.write_grant_given = 1;
    if (readable)
        r.read_grant_given = 1;
    tag |= kTagPrefetched;
    return true;
}

void TagAndDataRam::reset(bool clear)
{
    for (uint32_t i = 0; i < total_; ++i) {
        line_record_t& r = records_[i];
        // Revocation must precede the zeroing of the tag, because clear_prefetched skips invalid
        // entries and takes the revoked range from the tag.
        if (tags_[i].valid() && (tags_[i].tag & kTagPrefetched) != 0)
            clear_prefetched(i);
        r.watched = r.read_grant_given = r.write_grant_given = 0;
        for (uint64_t& token : r.prefetch_tokens)
            token = 0;
        if (clear)
            tags_[i] = tag_entry_t{};
        // Monitor counts and reservation slots are not reset here, so a line they still cover gets
        // its write-monitored bit again.
        update_monitor(i);
    }
}

uint32_t TagAndDataRam::find_free_phantom(const simple_hazard_checker& hazard) const
{
    // The taken flag is tested separately because busy marks are not kept while hazard checking is
    // off.
    for (uint32_t i = real_; i < total_; ++i)
        if (!taken_[i - real_] && !tags_[i].valid() && !hazard.is_entry_busy(i, ACE::ReadOnce))
            return i;
    return 0xFFFFFFFFu;
}

void TagAndDataRam::lower_high_water(const simple_hazard_checker& hazard)
{
    // Stops at the first entry still in use. With 8 real entries and phantoms 8 and 10 in use the
    // mark is 11; freeing 10 lowers it to 9.
    while (high_water_ > real_ && !taken_[high_water_ - 1 - real_] && !tags_[high_water_ - 1].valid() &&
           !hazard.is_entry_busy(high_water_ - 1, ACE::ReadOnce))
        --high_water_;
}

bool phantom_entry_guard_t::acquire()
{
    // Searches afresh after each wait, as being woken does not reserve an entry. The guard must
    // not already hold one, since index is overwritten.
    for (;;) {
        const uint32_t i = ram_.find_free_phantom(hazard_);
        if (i != 0xFFFFFFFFu) {
            hazard_.set_entry_busy(i, ACE::WriteBack);
            index = i;
            ram_.note_phantom_taken(i);
            return true;
        }
        // With checking off no busy mark is kept and no one can be woken: refuse instead.
        if (!hazard_.enabled())
            return false;
        hazard_.wait_for_fewer_busy_entries();
    }
}

void phantom_entry_guard_t::release()
{
    if (index == 0xFFFFFFFFu)
        return;
    // The entry is invalidated and untaken before its busy mark goes, so it is reusable once
    // unmarked. A second release returns early because index is reset below.
    if (ram_.tag(index).valid())
        ram_.invalidate_entry(index);
    ram_.note_phantom_released(index);
    if (hazard_.enabled())
        hazard_.clear_entry_busy(index, ACE::WriteBack);
    index = 0xFFFFFFFFu;
    ram_.lower_high_water(hazard_);
}

} // namespace cache
