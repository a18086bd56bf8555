// The cache component's "debug_ram" port: the geometry, lines peeked and poked by address, index or
// set and way, the dirty transaction buffers in flight, the deferred trace buffer and the counts.
#include "cache/engine/cache_base.h"

#include <algorithm>
#include <cstring>

namespace pv {

namespace {

// Declared first in a method, so its destructor runs on whichever return is taken and after the
// other locals are gone; trace deferred during the call is then flushed without a flush at each
// exit.
struct flush_on_return_t
{
    cache::gcache_engine& engine;
    ~flush_on_return_t() { engine.deferred_trace_buffer().flush(); }
};

constexpr uint32_t kNothing = 0xFFFFFFFFu;

void zero_buffer(const PVCache_DebugLine& line)
{
    // Clears the data bytes only; the metadata buffer is left alone, and metadata_valid tells the
    // caller whether to read it.
    if (line.data != nullptr && line.buffer_length != 0)
        std::memset(line.data, 0, line.buffer_length);
}

// The n-th member of the dirty in-flight list, or null.
cache::inflight_transaction_buffer_modification_if* nth_buffer(cache::inflight_list_t& list, uint32_t n)
{
    cache::inflight_transaction_buffer_modification_if* found = nullptr;
    uint32_t i = 0;
    // The walk runs over the whole list and keeps the match, so a lookup costs the list's length.
    // With n at or past the list's size, nothing matches and the result stays null.
    list.for_each([&](cache::inflight_transaction_buffer_modification_if& m) {
        if (i++ == n)
            found = &m;
    });
    return found;
}

// Copies a line of `length` bytes (and its metadata, one byte per 16) into the caller's buffers.
// A buffer of another size than the line takes the shorter length, and only when the caller
// accepts a short copy; otherwise it is zeroed and the answer is false: the line is never cut
// without the caller knowing.
bool copy_out(PVCache_DebugLine& line, const uint8_t* data, const uint8_t* metadata, uint64_t length)
{
    // With a 64-byte line and a 32-byte buffer, n is 32: a caller that accepts short copies gets
    // 32 data bytes, (32 + 15) / 16 = 2 metadata bytes and copied_length 32. With a 128-byte
    // buffer n is 64, the tail keeps its old bytes and copied_length is 64.
    const uint64_t n = std::min<uint64_t>(line.buffer_length, length);
    if (line.buffer_length != length) {
        if (!line.accept_short_copy) {
            zero_buffer(line);
            return false;
        }
        // Written only when the lengths differ; after an exact fit copied_length keeps whatever
        // the caller had put there.
        line.copied_length = uint32_t(n);
    }
    if (line.data != nullptr && n != 0)
        std::memcpy(line.data, data, n);
    if (metadata != nullptr && line.metadata != nullptr) {
        std::memcpy(line.metadata, metadata, (n + 15) / 16);
        line.metadata_valid = true;
    }
    return true;
}

} // namespace

PVCache_DebugRamPort::PVCache_DebugRamPort()
{
    // The count equals the number of addBehaviour calls below, so the two change together.
    reserveBehaviours(5);
    addBehaviour("getConfig", &getConfig);
    addBehaviour("peekLine", &peekLine);
    addBehaviour("pokeLine", &pokeLine);
    addBehaviour("getDeferredActions", &getDeferredActions);
    addBehaviour("getAttribute", &getAttribute);
}

PVCache_DebugRamPort::~PVCache_DebugRamPort() { disconnectAll(); }

// The port's getAttribute is served by getDebugAttribute; the other four behaviours go to members
// of the same name. Publishing comes last, when each behaviour already has its target.
void CacheBaseCore::bind_debug_ram_port()
{
    using C = CacheBaseCore;
    debugRam_.getConfig.bindBehaviour(this, &C::getConfig);
    debugRam_.peekLine.bindBehaviour(this, &C::peekLine);
    debugRam_.pokeLine.bindBehaviour(this, &C::pokeLine);
    debugRam_.getDeferredActions.bindBehaviour(this, &C::getDeferredActions);
    debugRam_.getAttribute.bindBehaviour(this, &C::getDebugAttribute);
    publishPort("debug_ram", &debugRam_);
}

void CacheBaseCore::getConfig(PVCache_DebugConfig& config)
{
    flush_on_return_t flush{engine_};
    const cache::line_geometry_t& g = engine_.geometry();
    config.sets = g.sets;
    config.ways = g.ways;
    config.line_length = g.line_length;
    config.entries = int32_t(engine_.ram().entries() + engine_.inflight_lists().dirty.size());
}

// Turns the three filter kinds into one index space: RAM entries first, then the dirty buffers in
// flight. On false, index is kNothing, except after an address miss, where it names the start of
// the set that was searched.
bool CacheBaseCore::resolve_debug_filter(const PVCache_DebugFilter& filter, uint32_t& index)
{
    index = kNothing;
    cache::TagAndDataRam& ram = engine_.ram();
    const cache::line_geometry_t& g = engine_.geometry();
    switch (filter.kind) {
    case PVCache_DebugFilter::ByAddress: {
        const cache::ns_addr_t tagged = cache::make_ns_addr(filter.address, filter.first & 0xFFu);
        // set_of_address packs an inclusive index range into 64 bits, first index low and last
        // index high. The starting value 1 decodes as first 1 and last 0, an empty range, so the
        // search is skipped if nothing is written.
        uint64_t set = 1;
        ram.set_of_address(tagged, &set);
        const uint32_t first = uint32_t(set), last = uint32_t(set >> 32);
        if (last >= first) {
            const cache::tag_key_t key = cache::tag_key_for_ns_addr(tagged, 0, g.line_mask);
            // The second bound keeps the search within the real entries, whatever range was
            // unpacked.
            for (uint32_t i = first; i <= last && i < ram.real_entries(); ++i)
                if (cache::tag_matches(ram.tag(i), key)) {
                    index = i;
                    return true;
                }
        }
        index = uint32_t(set);
        return false;
    }
    case PVCache_DebugFilter::ByIndex:
        index = filter.first;
        break;
    case PVCache_DebugFilter::BySetWay:
        // Both parts need checking before they are combined: in a cache of 4 ways, set 2 way 5
        // would give 13, which is really set 3 way 1.
        if (filter.first >= g.sets || filter.second >= g.ways)
            return false;
        index = filter.first * g.ways + filter.second;
        break;
    default:
        return false;
    }
    // An index past the entries is still good while it falls within the count of dirty buffers.
    // The sum is made in 64 bits so that it cannot wrap for a large index.
    if (index >= ram.entries() && uint64_t(index) >= uint64_t(ram.entries()) + engine_.inflight_lists().dirty.size()) {
        index = kNothing;
        return false;
    }
    return true;
}

// False means that nothing was found or that copy_out refused the buffer's size; an entry that
// exists but is invalid answers true with valid false and zeroed data.
bool CacheBaseCore::peekLine(const PVCache_DebugFilter& filter, PVCache_DebugLine& line)
{
    flush_on_return_t flush{engine_};
    line.metadata_valid = false;
    uint32_t index = kNothing;
    const bool found = resolve_debug_filter(filter, index);
    cache::TagAndDataRam& ram = engine_.ram();
    const cache::line_geometry_t& g = engine_.geometry();
    line.index = index;
    // Set and way have a meaning for real entries only. Phantom entries and buffers keep their
    // index but report -1 and all ones.
    const bool real = found && index < ram.real_entries();
    line.set = real ? int32_t(index / g.ways) : -1;
    line.way = real ? index % g.ways : 0xFFFFFFFFu;
    // These fields are reset before the first return, so a structure reused for many peeks cannot
    // show values from the line before.
    line.valid = line.unique = line.dirty = line.iHittable = line.oHittable = false;
    line.shareability = 0;
    line.space = 0;
    line.address = 0;
    line.busy = line.busy_for_write_back = line.transaction_buffer = false;
    if (!found) {
        zero_buffer(line);
        return false;
    }
    const uint32_t inUse = ram.high_water();
    // From the high-water mark up, an index is first tried as a dirty buffer, counted from that
    // mark. If there is no such buffer, or its view is empty, an index below entries() goes on to
    // the RAM entry.
    if (index >= inUse) {
        cache::inflight_transaction_buffer_modification_if* b = nth_buffer(engine_.inflight_lists().dirty, index - inUse);
        if (b != nullptr) {
            const cache::data_view_t v = b->view_for_reading();
            if (!v.range.empty()) {
                line.valid = line.dirty = line.transaction_buffer = true;
                // The view's low address carries the space along with the physical address, so the
                // two are split here. The length copied is the view's own, which may differ from
                // the line length.
                line.space = uint8_t(cache::ns_addr_space(v.range.lo));
                line.address = v.range.lo & cache::kPhysicalAddressMask;
                return copy_out(line, v.data, v.tags, v.range.size());
            }
        }
        if (index >= ram.entries()) {
            zero_buffer(line);
            return false;
        }
    }
    const cache::tag_entry_t& t = ram.tag(index);
    if (!t.valid()) {
        zero_buffer(line);
        return true;
    }
    line.valid = true;
    line.unique = (t.tag & cache::kTagUnique) != 0;
    line.dirty = (t.tag & cache::kTagDirty) != 0;
    line.iHittable = (t.tag & cache::kTagIHittable) != 0;
    line.oHittable = (t.tag & cache::kTagOHittable) != 0;
    line.shareability = uint32_t((t.tag >> cache::kTagShareabilityShift) & 3u);
    line.space = uint8_t(t.space);
    line.address = t.tag & cache::kTagAddressMask & ~uint64_t(g.line_mask);
    line.busy = engine_.hazard_checker().is_entry_busy_if_enabled(index, ACE::Default);
    line.busy_for_write_back = engine_.hazard_checker().is_entry_busy_if_enabled(index, ACE::WriteBack);
    // The fields above are already filled in if this returns false for a buffer of another size,
    // so the tag information can still be used.
    return copy_out(line, ram.data(index), ram.granule_tags(index), g.line_length);
}

// An address filter must match a line already present, so poking by address can change or
// invalidate a line but not place a new one; index or set and way can do that.
bool CacheBaseCore::pokeLine(const PVCache_DebugFilter& filter, const PVCache_DebugLine& line)
{
    flush_on_return_t flush{engine_};
    uint32_t index = kNothing;
    if (!resolve_debug_filter(filter, index))
        return false;
    cache::TagAndDataRam& ram = engine_.ram();
    // Transaction buffers are numbered past the entries: there is no RAM entry to write.
    if (index >= ram.entries())
        return false;
    const cache::line_geometry_t& g = engine_.geometry();
    cache::tag_entry_t& t = ram.tag(index);
    // Invalidating takes the monitor and prefetch marks away along with the valid bit, so they do
    // not outlive the line. The other tag bits and the data stay.
    constexpr uint64_t kMonitorAndPrefetch = cache::kTagRmon | cache::kTagWmon | cache::kTagPrefetched;
    if (!line.valid) {
        t.tag &= ~(cache::kTagValid | kMonitorAndPrefetch);
        return true;
    }
    // The tag is assigned whole, not merged: state that the caller leaves false is cleared, so a
    // caller changing one flag must supply the others too, usually from a peek.
    t.tag = cache::kTagValid | (line.unique ? cache::kTagUnique : 0) | (line.dirty ? cache::kTagDirty : 0) |
            (line.iHittable ? cache::kTagIHittable : 0) | (line.oHittable ? cache::kTagOHittable : 0) |
            (uint64_t(line.shareability & 3u) << cache::kTagShareabilityShift) |
            (line.address & cache::kTagAddressMask & ~uint64_t(g.line_mask));
    t.space = line.space & 7u;
    // Unlike a peek, a poke takes the shorter length without asking for accept_short_copy; line
    // bytes past n keep their old content. For 40 bytes, (40 + 15) / 16 = 3 metadata bytes are
    // written.
    const uint32_t n = std::min(g.line_length, line.buffer_length);
    if (line.data != nullptr && n != 0)
        std::memcpy(ram.data(index), line.data, n);
    if (line.metadata != nullptr && line.metadata_valid)
        std::memcpy(ram.granule_tags(index), line.metadata, (n + 15) / 16);
    return true;
}

// Counts entries up to the high-water mark, the same base from which peekLine numbers the buffers.
// The second argument is ignored, and an unknown attribute gives 0.
uint64_t CacheBaseCore::getDebugAttribute(PVCache_DebugRamPort::Attribute attribute, uint32_t)
{
    flush_on_return_t flush{engine_};
    const uint64_t inUse = engine_.ram().high_water();
    const uint64_t buffers = engine_.inflight_lists().dirty.size();
    switch (attribute) {
    case PVCache_DebugRamPort::EntriesAndBuffers: return inUse + buffers;
    case PVCache_DebugRamPort::EntriesInUse: return inUse;
    case PVCache_DebugRamPort::TransactionBuffers: return buffers;
    }
    return 0;
}

} // namespace pv
