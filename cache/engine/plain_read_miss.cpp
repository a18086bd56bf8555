// The early service of the commonest read misses of a storing processor-side cache: a read of one
// line or less of non-shareable cached memory, sent below uncached when it does not allocate, else
// filled into a way of its set that is free or holds a clean line to drop. It takes the steps the
// general path takes for it, without the component's line splitting, the request entry and the
// dispatch in between.
#include "cache/engine/attribute_words.h"
#include "cache/engine/bus_master_port.h"
#include "cache/engine/gcache.h"
#include "cache/engine/line_install.h"
#include "cache/engine/line_serve.h"
#include "cache/engine/line_tags_op.h"
#include "cache/engine/memory_type_policy.h"

#include <cstddef>
#include <cstring>

namespace cache {

namespace {

constexpr uint32_t kAttrTagsTravel = 1u << 25;
constexpr uint8_t kFillDirty = 0x04;
constexpr uint8_t kFillShared = 0x08;

bool bit(uint16_t mask, uint32_t type) { return ((mask >> (type & 15u)) & 1u) != 0; }

// mark_untagged_unless_supplied for a line's granules, eight or four tag bytes at a time.
void mark_line_untagged_unless_supplied(const line_tags_element_t& e, uint32_t granules)
{
    if (e.status != line_tags_element_t::Pending || e.tags == nullptr)
        return;
    uint8_t* t = e.tags;
    for (; granules >= 8; granules -= 8, t += 8) {
        uint64_t w;
        std::memcpy(&w, t, 8);
        w |= 0x0101010101010101ull * kGranuleUntagged;
        std::memcpy(t, &w, 8);
    }
    if (granules >= 4) {
        uint32_t w;
        std::memcpy(&w, t, 4);
        w |= 0x01010101u * kGranuleUntagged;
        std::memcpy(t, &w, 4);
        granules -= 4;
        t += 4;
    }
    for (; granules != 0; --granules, ++t)
        *t |= kGranuleUntagged;
}

// The attributes with the tags-travel bit, stored whole for the generator's 16-byte copy.
pv::MemoryAttributes with_tags_travel(const pv::MemoryAttributes& a) { return with_flags(a, 0, kAttrTagsTravel); }

// The same marking for a clean line whose granules also lose their dirty bit, as fill_entry would
// clear it (line_length / 16 bytes, at most the granules), in one pass over the tag bytes.
void mark_clean_line_untagged(uint8_t* t, uint32_t granules, uint32_t lineLength)
{
    uint32_t both = lineLength / 16;
    granules -= both;
    for (; both >= 8; both -= 8, t += 8) {
        uint64_t w;
        std::memcpy(&w, t, 8);
        w = (w | 0x0101010101010101ull * kGranuleUntagged) & ~(0x0101010101010101ull * 0x10u);
        std::memcpy(t, &w, 8);
    }
    if (both >= 4) {
        uint32_t w;
        std::memcpy(&w, t, 4);
        w = (w | 0x01010101u * kGranuleUntagged) & ~(0x01010101u * 0x10u);
        std::memcpy(t, &w, 4);
        both -= 4;
        t += 4;
    }
    for (; both != 0; --both, ++t)
        *t = uint8_t((*t | kGranuleUntagged) & ~0x10u);
    for (; granules != 0; --granules, ++t)
        *t |= kGranuleUntagged;
}

} // namespace

// The general path for such a read: serve_whole's copy of the access (no responses, beats from 0)
// handed as one line piece to component_read_line, the request built, its incoming guard taken,
// the owner's dispatch turning a Default into a ReadNoSnoop and counting it, serve_read_no_snoop's
// lookup missing, the miss charged, counted and reported, then the read sent below uncached when
// it does not allocate, else the fill and the serve from the line, the guard's release, the access
// latency, the flushes, and the copy's latency and response flags handed back. Everything that
// would make that path go another way, wait or write a victim back is ruled out first, before
// anything changes.
bool gcache_engine::serve_plain_read_miss(const component_entry_state_t& state, uint32_t port, uint64_t address,
                                          pv::bus_access_t& access, const pv::MemoryAttributes& attributes,
                                          pv::Tx_Result& result)
{
    const memory_type_policy_t* p = plain_read_policy_;
    if (p == nullptr || state.held_in_reset || !state.enabled[enable_index_of(attributes.addressSpaceCode())] ||
        access.beatsDone != 0 || access.metaDataOp != nullptr || attributes.shareability() != 0 ||
        attributes.isExclusive() || attributes.payloadKind() != 0 || (attributes.flags & kAttrTagsTravel) != 0)
        return false;
    const ACE::ace_operation_t op = effective_operation_of(access, attributes);
    if (op != ACE::Default && op != ACE::ReadNoSnoop)
        return false;
    // early_path_open's rule, with the access's size found once for it and the request's range.
    const uint64_t total = access.beatBytes() * access.beatCount;
    if (!early_line_open(address, total))
        return false;
    // The memory type is cached; whether a read allocates its line.
    const uint32_t m = p->code_of(attributes.flags);
    if (!bit(p->cacheable, m))
        return false;
    const bool allocates = bit(p->read_allocate, m);
    pv::bus_access_t whole = access;
    whole.responses = nullptr;
    line_piece_t piece{address, &whole, attributes};
    // build_request's record of the piece: none of these reads carries the debug or maintenance bit.
    request_t r;
    r.form = form_read;
    r.transaction = &piece;
    r.port = port;
    r.stats = &stats_;
    r.attributes = attributes;
    r.attributes.flags &= ~(pv::MemoryAttributes::kDebug | pv::MemoryAttributes::kCacheMaintenance);
    r.operation = op;
    r.payload_word = whole.headWord1;
    const ns_addr_t tagged = make_ns_addr_from_attributes(address, attributes.flags);
    const uint64_t bytes = uint32_t(total);
    r.range = make_ns_addr_range(tagged, bytes == 0 ? 1 : bytes);
    if (r.range.empty())
        return false;
    // The lookup misses, in the way the general lookup would find the line (no wait on a miss),
    // under store_tag_key's key, formed from the tagged address in hand (the range starts there,
    // and the cleared debug and maintenance bits take no part in a key).
    // Its address bits are the tagged address's between the line's and the space's, cleared in one
    // mask; its space is the code the tagged address was formed from.
    r.key.word = (tagged & ~uint64_t(geometry_.line_mask) & 0x00FFFFFFFFFFFFF0ull) |
                 tag_key_for_ns_addr(0, r.attributes.flags, 0).word;
    r.key.space = static_cast<uint8_t>(address_space_code(attributes.flags));
    // The set is found once, for the lookup and the victim. The lookup's alias plays no part in a
    // miss.
    uint64_t set = 1;
    ram_.set_of_address(tagged, &set);
    if (search_line_in_set(r.key, set) != kNoEntry)
        return false;
    // The victim choose_way will make with the counter as it stands: no way of the set locked
    // down, the chosen one free and holding no line, or a clean one that is not system shareable
    // (dropped without a write).
    const uint32_t first = uint32_t(set);
    uint32_t way = kNoEntry;
    if (allocates) {
        const uint32_t last = uint32_t(set >> 32);
        if (last < first)
            return false;
        const uint32_t n = last - first + 1;
        const uint32_t setMask = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
        if ((setMask & usable_ways) != setMask)
            return false;
        // A set of one way has that way for its victim, whatever pick_way finds in it.
        way = last == first ? first : pick_way(first, last, victim_counter);
        if (way == kNoEntry || way >= ram_.real_entries() ||
            hazard_.is_entry_busy_if_enabled(way, ACE::NoOperation))
            return false;
        const tag_entry_t& victim = ram_.tag(way);
        if (victim.valid() &&
            ((victim.tag & kTagDirty) != 0 || ((victim.tag >> kTagShareabilityShift) & 3u) == 3u))
            return false;
    }
    // Whether a kept grant may hold the line: a quiet miss that found none there need not ask again.
    bool grantMayHold = true;
    if (allocates && serve_quiet_miss_from_grant(r, way, address, access, bytes, result, grantMayHold))
        return true;
    {
        // early_path_open found the checker idle and nothing deferred, and the operation is a Default
        // or a ReadNoSnoop. The range is not empty: its line range is its ends widened.
        simple_hazard_checker::incoming_downstream_guard_t guard(
            &hazard_, r.operation, r.range.lo & ~uint64_t(geometry_.line_mask), r.range.hi | geometry_.line_mask,
            simple_hazard_checker::incoming_downstream_guard_t::idle_read_t{});
        r.hazard = &guard;
        ++stats_.read_no_snoop;
        r.operation = ACE::ReadNoSnoop;
        r.entry = kNoEntry;
        // charge_line_latency's charge, on the copy the request's piece is known to hold.
        r.latency = latency_.get_latency(kMissLatencyKind);
        whole.userData += r.latency;
        if (allocates) {
            ++stats_.read_misses;
            // record_hit_or_miss's test, made here: the out-of-line copy the compiler keeps of it
            // costs a call on every miss.
            if (line_sources_.read_miss != nullptr && line_sources_.read_miss->isEnabled())
                fire_hit_or_miss(r, line_sources_.read_miss);
            bool restart = false;
            result = fill_way_and_serve(r, way, first, restart, grantMayHold);
            if (restart)
                result = serve_cached_read_no_snoop(r, *p, 1);
        } else {
            // Not allocated: sent below uncached as forward_read_guarded sends it (untranslated, through
            // the port the range's start routes to, the range listed in flight and guarded), on the
            // copy itself rather than through the request record.
            ++stats_.read_misses_not_allocated;
            record_hit_or_miss(r, line_sources_.read_miss, true);
            result =
                send_early_read(r.range, r.attributes, routing_.port_of(r.range.lo), ACE::ReadNoSnoop, whole, true);
        }
        r.hazard = nullptr;
        // A Default or ReadNoSnoop guard: the destructor's release made here, inline.
        guard.release_read();
    }
    // charge_access_latency's charge of the ReadNoSnoop the request stays unless a lost fill
    // started the lookup again.
    // The copy's time word goes back from the register it was charged in, not reloaded from the
    // copy; only an action the flush runs could have changed it there.
    uint64_t timeWord;
    if (r.operation == ACE::ReadNoSnoop && r.transaction == &piece && piece.access == &whole) {
        timeWord = whole.userData;
        charge_read_latency(bytes, whole.data != nullptr, timeWord, &whole.readLatency);
        whole.userData = timeWord;
    } else {
        charge_access_latency(r);
        timeWord = whole.userData;
    }
    if (deferred_.allocator().firstBlock() != nullptr) {
        deferred_.flush();
        timeWord = whole.userData;
    }
    access.userData = timeWord;
    access.flags = whole.flags;
    return true;
}

// The allocating miss of serve_plain_read_miss when a kept grant below holds the line and no
// request record is wanted (neither the miss nor the entry reports are listened to): the same
// steps in the same order, all done at once, so nothing runs between them that a hazard record,
// a copy of the access or a request record would keep apart. The access takes the bytes straight
// from the filled line and, as from the copy, only its time word back. False: nothing done;
// grantMayHold is then cleared when no kept grant holds the line (nothing the fill does below
// keeps one before it looks again).
bool gcache_engine::serve_quiet_miss_from_grant(request_t& r, uint32_t way, uint64_t address,
                                                pv::bus_access_t& access, uint64_t bytes, pv::Tx_Result& result,
                                                bool& grantMayHold)
{
    const ns_addr_t lineLo = r.range.lo & ~uint64_t(geometry_.line_mask);
    const ns_addr_range_t line{lineLo, lineLo | geometry_.line_mask};
    // fill_way_from_grant's rule, asked before anything changes; a port that keeps no grant first.
    if (observer == nullptr || !observer_routes_plain_reads_as_is || line.empty() ||
        deferred_.allocator().firstBlock() != nullptr)
        return false;
    downstream_port_if* const port = port_below(routing_.port_of(line.lo));
    if (port == nullptr || port->bus_master == nullptr)
        return false;
    bus_master_downstream_port* const master = port->bus_master;
    if (master->fill_grants().kept_pages() == 0) {
        grantMayHold = false;
        return false;
    }
    uint8_t* const data = ram_.data(way);
    if (data == nullptr || access.grantRequested || access.data == nullptr || access.beatCount == 0 ||
        (line_sources_.read_miss != nullptr && line_sources_.read_miss->isEnabled()) ||
        (reports_.after_read != nullptr && reports_.after_read->isEnabled()) ||
        (reports_.after_write != nullptr && reports_.after_write->isEnabled()))
        return false;
    const uint8_t* const from =
        master->line_in_grant(with_tags_travel(r.attributes), line.lo & kPhysicalAddressMask, geometry_.line_length);
    if (from == nullptr) {
        grantMayHold = false;
        return false;
    }
    ++stats_.read_no_snoop;
    r.operation = ACE::ReadNoSnoop;
    uint64_t timeWord = access.userData + latency_.get_latency(kMissLatencyKind);
    ++stats_.read_misses;
    ++victim_counter;
    r.entry = way;
    drop_clean_victim(way);
    master->copy_line_from_grant(from, data, geometry_.line_length);
    install_granted_line(r, way, line);
    // The serve: the read lies inside the line (the early path's rule).
    const uint8_t* const at = data + (address & geometry_.line_mask);
    if (bytes == 64) {
        move_64_bytes(access.data, at);
    } else {
        std::memmove(access.data, at, bytes);
    }
    charge_read_latency(bytes, true, timeWord);
    access.userData = timeWord;
    // A listener to the victim's eviction may have left work.
    if (deferred_.allocator().firstBlock() != nullptr)
        deferred_.flush();
    result = pv::Tx_Result::OK;
    return true;
}

// allocate_and_fetch and the rest of serve_read_no_snoop's allocating miss for a way known to be
// free or clean: allocate_entry's choice counted and the way marked busy, the clean line dropped,
// fill_miss_descriptor's ReadNoSnoop of the whole line into the way, its routing, the read below
// and the installation, then the serve from the line, or from what a failed fill brought.
pv::Tx_Result gcache_engine::fill_way_and_serve(request_t& r, uint32_t way, uint32_t first, bool& restart,
                                                bool grantMayHold)
{
    ++victim_counter;
    r.hazard->set_entry(way);
    r.entry = way;
    drop_clean_victim(way);
    // The key's line, from the tagged address the request's range starts at and the key was made of.
    const ns_addr_t lineLo = r.range.lo & ~uint64_t(geometry_.line_mask);
    const ns_addr_range_t line{lineLo, lineLo | geometry_.line_mask};
    if (!(grantMayHold && fill_way_from_grant(r, way, line))) {
        // fill_miss_descriptor's downstream record; its snoop record is never used without a snoop.
        downstream_request_t down;
        down.operation = ACE::ReadNoSnoop;
        // The ends stored one by one: the range just built, reloaded whole from two 8-byte stores,
        // would stall on store forwarding.
        down.range.lo = line.lo;
        down.range.hi = line.hi;
        down.entry = way;
        // entry_handle's view of the way, over the line to come rather than the one it held.
        down.view.tag = &ram_.tag(way).tag;
        down.view.data = ram_.data(way);
        down.view.tags = ram_.granule_tags(way);
        down.view.range.lo = line.lo;
        down.view.range.hi = line.hi;
        down.view.line_record = &ram_.record(way);
        down.attributes = r.attributes;
        down.log2_beat = 3;
        down.beats = line.hi < line.lo ? 0 : uint32_t(line.hi - line.lo + 1) / 8;
        ++stats_.miss_descriptors;
        // One answer per 8-byte beat of a line of at most 2048 bytes, cleared eight at a time in
        // place of a call, the first eight always (the answers past the last beat are never read).
        uint8_t responses[256];
        uint32_t cleared = 0;
        do {
            const uint64_t none = 0;
            std::memcpy(responses + cleared, &none, sizeof none);
            cleared += 8;
        } while (cleared < down.beats);
        down.responses = responses;
        pv::Tx_Result fill = pv::Tx_Result::WONTPREFETCH;
        // The observer's route of such a read, known to be the port its line is in, taken directly.
        bool sent = true;
        if (observer != nullptr && observer_routes_plain_reads_as_is)
            down.port = routing_.port_of(down.range.lo);
        else
            sent = choose_downstream(down);
        if (sent)
            fill = fetch_line_into_entry(down, r.key);
        if (!fill.isOK() || !way_holds_line_first(r.key, first, way)) {
            line_copy_t copy;
            if (sent && !fill.isOK())
                keep_failed_fill(down, fill, responses, copy);
            return finish_unheld_fill(r, fill, copy, restart);
        }
    }
    {
        // serve_read_present for a read that is not exclusive and carries no tag operation: the
        // bytes from the line (its tag matches the key: the line is the key's), and a read grant
        // of the line when one was asked for.
        const line_piece_t& piece = *r.piece();
        pv::bus_access_t& access = *piece.access;
        // serve_untagged_read_from_line's serve: the piece lies inside the line (the early path's
        // rule), so the line covers it from the piece's offset whenever the line has storage.
        const uint8_t* lineData = ram_.data(way);
        pv::Tx_Result served = pv::Tx_Result::OK;
        if (access.beatCount != 0 && lineData == nullptr) {
            served = pv::Tx_Result::ABORT;
        } else if (access.beatCount != 0) {
            const uint8_t* const from = lineData + (piece.address & geometry_.line_mask);
            if (access.totalBytes() == 64 && access.data != nullptr && access.responses == nullptr) {
                // complete_read_from for a 64-byte read of the copy (no answers to write): the
                // bytes moved, and every beat done.
                move_64_bytes(access.data, from);
                access.beatsDone = access.beatCount;
            } else {
                served = complete_read_from(piece, from);
            }
        }
        // grant_read refuses, clearing the grant, when none was asked for.
        if (served.isOK() && !line.empty() && access.grantRequested) {
            const uint64_t lo = piece.address & ~uint64_t(geometry_.line_mask);
            ram_.grant_read(way, r.port, access, lo, lo + geometry_.line_mask);
        } else {
            access.clearGrant();
        }
        entry_after_access(r);
        return served;
    }
}

// The fill of a way from a kept read grant of the line's page below: the bytes copied at once, so
// nothing runs meanwhile and they need no in-flight record, hazard record or miss descriptor; the
// page was granted only once a fill through the bus found that memory keeps no tags for it. Taken
// only where the read would go below as it is (the port its line is in, no translation), and not
// while work is deferred (the bus way keeps its order with it). False: nothing done.
bool gcache_engine::fill_way_from_grant(request_t& r, uint32_t way, const ns_addr_range_t& line)
{
    if (observer == nullptr || !observer_routes_plain_reads_as_is || line.empty() ||
        deferred_.allocator().firstBlock() != nullptr)
        return false;
    downstream_port_if* const port = port_below(routing_.port_of(line.lo));
    uint8_t* const data = ram_.data(way);
    if (port == nullptr || port->bus_master == nullptr || data == nullptr ||
        !port->bus_master->read_line_from_grant(with_tags_travel(r.attributes), line.lo & kPhysicalAddressMask, data,
                                                geometry_.line_length))
        return false;
    install_granted_line(r, way, line);
    return true;
}

// The clean line a fill replaces dropped, the observer told first.
void gcache_engine::drop_clean_victim(uint32_t way)
{
    const tag_entry_t& t = ram_.tag(way);
    if (t.valid()) {
        ++stats_.clean_lines_dropped;
        if (observer != nullptr)
            observer->line_evicted(way, line_range_of_tag(t.tag, t.space, geometry_.line_mask).lo, true);
        invalidate_entry_in(way);
    }
}

// A line copied from a grant installed in its way, clean and unique.
void gcache_engine::install_granted_line(const request_t& r, uint32_t way, const ns_addr_range_t& line)
{
    ++stats_.miss_descriptors;
    // The granules are marked here, so the install leaves them (a RAM without granules has none).
    uint8_t* const tags = ram_.granule_tags(way);
    if (tags != nullptr)
        mark_clean_line_untagged(tags, ram_.granules_per_line(), geometry_.line_length);
    install_line_in(way, r.attributes, line.lo, &ram_.record(way), r.key, 0, false, true, true);
}

// fill_line_from_downstream and downstream_read with a transaction buffer of their own instead of a
// miss descriptor's: the entry's bytes listed in flight, its granule tags asked for, the read below
// under its outgoing record, then the line installed as the answer says, or the entry invalidated.
// The fill's view is its entry's (fill_way_and_serve's): the tags asked for are the entry's own.
pv::Tx_Result gcache_engine::fetch_line_into_entry(downstream_request_t& fill, const tag_key_t& key)
{
    downstream_port_if* port = fill.port < downstream_ports_.size() ? downstream_ports_[fill.port] : nullptr;
    bus_master_downstream_port* const master = port != nullptr ? port->bus_master : nullptr;
    const pv::MemoryAttributes attributes = with_tags_travel(fill.attributes);
    const uint64_t below = fill.range.lo & kPhysicalAddressMask;
    const uint32_t entry = fill.entry;
    dirty_or_clean_transaction_buffer_t buffer;
    buffer.track_unlinked(lists_, fill.view.data, fill.view.range.lo, fill.view.range.hi);
    line_tags_element_t element{fill.view.tags};
    get_line_tags_t get(element);
    get_line_tags_op_t getOp(get);
    const bool ownTags = fill.view.tags != nullptr;
    pv::Tx_Result result;
    uint8_t answered = 0;
    {
        ns_addr_range_t range;
        if (!fill.range.empty()) {
            range.lo = fill.range.lo & ~uint64_t(geometry_.line_mask);
            range.hi = fill.range.hi | (geometry_.line_mask & kPhysicalAddressMask);
        }
        // The full guard's record, then its flush of the checker's queue (the engine's) only when
        // that holds a block: the victim's drop reports to listeners, which may have queued some.
        simple_hazard_checker::quick_outgoing_downstream_guard_t guard(&hazard_, range, fill.operation);
        if (deferred_.allocator().firstBlock() != nullptr)
            hazard_.flush_deferred();
        pv::bus_access_t access;
        access.operation = fill.operation;
        access.beatLog2 = fill.log2_beat;
        access.beatCount = fill.beats;
        access.data = fill.view.data;
        access.responses = fill.responses;
        access.metaDataOp = ownTags ? &getOp : nullptr;
        access.metaDataPosition = 0;
        access.userData = 0;
        fill.sent = 1;
        operation_record_t record;
        record.operation = fill.operation;
        // The access is as fresh as the bus master's own copy of it would be: it goes below itself.
        if (port == nullptr)
            result = pv::Tx_Result::ABORT;
        else if (master != nullptr)
            result = master->send_fresh_read(attributes, record, below, access);
        else
            result = port->sendReadAccess(attributes, record, below, access);
        answered = record.response_flags;
        // Memory answered plainly and supplied no tags: the next fills of the page may come from
        // its grant. Asked under the fill's own guard, as a second access of it.
        if (master != nullptr && result == pv::Tx_Result::OK && answered == 0 && fill.view.data != nullptr &&
            (!ownTags || element.status == line_tags_element_t::Pending))
            master->take_fill_grant(attributes, fill.operation, below);
    }
    // The line arrives as the answer says: dirty with PassDirty, shared with IsShared.
    fill.fill_flags |= answered & (kFillDirty | kFillShared);
    const bool tagsAnswered = ownTags && result == pv::Tx_Result::OK;
    if (entry == kNoEntry || entry >= ram_.entries()) {
        if (tagsAnswered)
            mark_line_untagged_unless_supplied(element, ram_.granules_per_line());
        buffer.untrack();
        return result;
    }
    if (result != pv::Tx_Result::OK) {
        buffer.untrack();
        if (ram_.tag(entry).valid())
            invalidate_entry(entry);
        return result;
    }
    // A clean line to install in the entry whose tags the fill asked for: its granules are marked
    // untagged and lose their dirty bit in one pass, before anything else reads them.
    const bool dirty = (fill.fill_flags & kFillDirty) != 0;
    bool granulesDone = false;
    if (tagsAnswered && !dirty && element.status == line_tags_element_t::Pending) {
        mark_clean_line_untagged(element.tags, ram_.granules_per_line(), geometry_.line_length);
        granulesDone = true;
    } else if (tagsAnswered) {
        mark_line_untagged_unless_supplied(element, ram_.granules_per_line());
    }
    buffer.untrack();
    install_linefill_in(fill, key, 0, dirty, (fill.fill_flags & kFillShared) == 0, granulesDone);
    return result;
}

} // namespace cache
