// Non-shareable reads and writes in a cache that holds lines: the memory type decides whether the
// line is looked up, allocated and written through; hits are served from the line, allocating
// misses pick a victim, write it back when dirty and fetch the line, everything else goes below.
#include "cache/engine/gcache.h"
#include "cache/engine/line_serve.h"
#include "cache/engine/memory_type_policy.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace cache {

namespace {

constexpr uint32_t kSystemShareable = 3;
constexpr uint32_t kAttrExclusive = 1u << 17;
// Fills whose line was gone again before the request could use it, before it goes below uncached.
constexpr uint32_t kMaxFillRestarts = 8;

bool bit(uint16_t mask, uint32_t type) { return ((mask >> (type & 15u)) & 1u) != 0; }

constexpr uint32_t kMissLatency = kMissLatencyKind;
constexpr uint32_t kHitLatency = kHitLatencyKind;

} // namespace

bool gcache_engine::may_allocate(const request_t& r) { return r.shareability() != kSystemShareable; }

void gcache_engine::fire_hit_or_miss(const request_t& r, hit_or_miss_source_t* source)
{
    source->fire(r.inner_or_outer_shareable() ? 1 : 0, r.form == form_preload ? 1 : 0, r.attributes.masterId,
                 r.latency, r.manager_id());
}

bool gcache_engine::entry_holds_request_line(const request_t& r) const
{
    return r.entry != kNoEntry && r.entry < ram_.real_entries() && search_line(r.key, tagged_address_of(r)) == r.entry;
}

void gcache_engine::release_request_entry(request_t& r)
{
    if (r.hazard != nullptr && r.hazard->entry != kNoEntry) {
        hazard_.clear_entry_busy(r.hazard->entry, r.hazard->kind);
        r.hazard->entry = kNoEntry;
    }
    r.entry = kNoEntry;
}

pv::Tx_Result gcache_engine::allocate_and_fetch(request_t& r, line_copy_t& copy, ACE::ace_operation_t snoopOp,
                                               ACE::ace_operation_t fillOp, bool wantUnique)
{
    write_back_request_t victim;
    const bool evicting = allocate_entry(r, victim);
    if (r.entry == kNoEntry)
        return refuse_locked_set(r);
    if (evicting) {
        const pv::Tx_Result written = write_back_line(victim);
        if (!written.isOK()) {
            // The old line stays, dirty: memory does not hold its data, so it is not overwritten.
            ++stats_.victim_write_backs_failed;
            return written;
        }
    }
    miss_descriptor_t miss;
    fill_miss_descriptor(r, miss, nullptr, 0, snoopOp, fillOp);
    // One answer per 8-byte beat of a line of at most 2048 bytes.
    uint8_t responses[256] = {};
    const uint32_t beats = miss.down.beats;
    if (beats > sizeof responses)
        return pv::Tx_Result::ABORT;
    miss.down.responses = responses;
    const bool fetchable = choose_downstream(miss.down);
    // A shareable line comes from another upstream cache when one hands it over.
    if (miss.snoop.request.operation != ACE::NoOperation && select_snoop_targets(miss.snoop)) {
        const pv::Tx_Result snooped = fill_line_from_snoop(miss);
        const uint8_t f = miss.snoop.crresp();
        if ((f & ACE::SnoopRequest::DataTransfer) != 0) {
            count_read_from_snoop(r.port, r.range);
            ++stats_.line_fills_from_snoop;
            if (!snooped.isOK() || !wantUnique || (f & ACE::SnoopRequest::WasUnique) != 0)
                return snooped;
            // Copies may remain below: the line becomes unique only once a CleanUnique there has
            // succeeded (or the domain ends here). A failed one leaves it shared, and says so.
            const pv::Tx_Result upgraded = send_line_request_below(r, ACE::CleanUnique, nullptr);
            if (!upgraded.isOK()) {
                ++stats_.upgrades_failed;
                return upgraded;
            }
            // A line gone meanwhile is left for the caller's look-up to find missing.
            if (entry_holds_request_line(r))
                ram_.tag(r.entry).tag |= kTagUnique;
            return snooped;
        }
        if (!snooped.isOK())
            return snooped;
    }
    if (!fetchable)
        return pv::Tx_Result::WONTPREFETCH;
    const pv::Tx_Result result = fill_line_from_downstream(miss);
    if (result.isOK() && snoopOp != ACE::NoOperation && !wantUnique)
        merge_requester_copies(r);
    if (!result.isOK())
        keep_failed_fill(miss.down, result, responses, copy);
    return result;
}

void gcache_engine::keep_failed_fill(const downstream_request_t& fill, pv::Tx_Result result, const uint8_t* responses,
                                     line_copy_t& copy) const
{
    if (fill.view.data == nullptr)
        return;
    // What the failed read brought, each byte with its beat's answer: a read may still be
    // served from the bytes that arrived.
    const uint64_t n = geometry_.line_length;
    const uint32_t beats = fill.beats;
    copy.range = fill.range;
    copy.data.assign(fill.view.data, fill.view.data + n);
    copy.status.assign(n, uint8_t(pv::Tx_Result::ABORT));
    // A beat memory never answered (its code still 0) brought nothing: it fails as the fill did.
    const uint8_t unanswered = result.asResponseByte();
    const uint64_t beatBytes = 1ull << fill.log2_beat;
    for (uint64_t i = 0; i < n && beatBytes != 0; ++i)
        if (i / beatBytes < beats)
            copy.status[i] = responses[i / beatBytes] != 0 ? responses[i / beatBytes] : unanswered;
}

pv::Tx_Result gcache_engine::serve_read_no_snoop(request_t& r, const memory_type_policy_t& p)
{
    const uint32_t m = p.code_of(r.attributes.flags);
    const bool noBytes = r.has_no_beats() || r.form == form_preload;
    if (!bit(p.cacheable, m))
        return noBytes ? pv::Tx_Result(pv::Tx_Result::WONTPREFETCH) : forward_read_guarded(r);
    return serve_cached_read_no_snoop(r, p, 0);
}

pv::Tx_Result gcache_engine::serve_cached_read_no_snoop(request_t& r, const memory_type_policy_t& p, uint32_t restarts)
{
    const uint32_t m = p.code_of(r.attributes.flags);
    const bool noBytes = r.has_no_beats() || r.form == form_preload;
    for (;;) {
        lookup_upstream_request(r);
        if (r.entry != kNoEntry) {
            charge_line_latency(r, kHitLatency);
            ++stats_.read_hits;
            record_hit_or_miss(r, line_sources_.read_hit, !noBytes);
            return serve_read_present(r);
        }
        const bool exclusive = r.exclusive != 0 || r.attributes.isExclusive();
        if (!bit(exclusive ? p.exclusive_read_allocate : p.read_allocate, m) || !may_allocate(r)) {
            if (noBytes)
                return pv::Tx_Result::WONTPREFETCH;
            charge_line_latency(r, kMissLatency);
            ++stats_.read_misses_not_allocated;
            record_hit_or_miss(r, line_sources_.read_miss, true);
            return forward_read_guarded(r);
        }
        charge_line_latency(r, kMissLatency);
        ++stats_.read_misses;
        record_hit_or_miss(r, line_sources_.read_miss, true);
        bool restart = false;
        const pv::Tx_Result served = fill_and_serve_read_miss(r, restart);
        if (!restart)
            return served;
        if (++restarts < kMaxFillRestarts)
            continue;
        // A line that never stays is not waited for forever: the read goes below uncached.
        return forward_read_guarded(r);
    }
}

pv::Tx_Result gcache_engine::fill_and_serve_read_miss(request_t& r, bool& restart)
{
    const uint32_t saved = r.attributes.flags;
    r.attributes.flags &= ~kAttrExclusive;
    line_copy_t copy;
    const pv::Tx_Result fill = allocate_and_fetch(r, copy);
    r.attributes.flags = saved;
    if (fill.isOK() && entry_holds_request_line(r))
        return serve_read_present(r);
    return finish_unheld_fill(r, fill, copy, restart);
}

pv::Tx_Result gcache_engine::finish_unheld_fill(request_t& r, pv::Tx_Result fill, line_copy_t& copy, bool& restart)
{
    if (fill.isOK()) {
        // The fill answered OK but its entry no longer holds the line (taken while memory was
        // answering): the lookup starts again rather than serve bytes this fill never brought.
        ++stats_.lost_fill_restarts;
        release_request_entry(r);
        restart = true;
        return fill;
    }
    release_request_entry(r);
    return serve_failed_fill(r, fill, copy);
}

pv::Tx_Result gcache_engine::serve_read_present(request_t& r)
{
    const bool exclusive = r.exclusive != 0 || r.attributes.isExclusive();
    if (r.form == form_preload) {
        if (exclusive)
            return pv::Tx_Result::WONTPREFETCH;
        entry_after_access(r);
        return pv::Tx_Result::OK;
    }
    if (r.form != form_read && r.form != form_write)
        return pv::Tx_Result::ABORT;
    if (exclusive && r.has_no_beats())
        return pv::Tx_Result::WONTPREFETCH;
    if (exclusive)
        set_exclusive_monitor(r);
    // Only a tag operation needs the whole view of the line: the rest reads its bytes.
    const line_piece_t& piece = *r.piece();
    pv::bus_access_t& access = *piece.access;
    const tag_entry_t& t = ram_.tag(r.entry);
    const ns_addr_range_t line = line_range_of_tag(t.tag, t.space, geometry_.line_mask);
    const ns_addr_t tagged = make_ns_addr_from_attributes(piece.address, piece.attributes.flags);
    const pv::Tx_Result served = access.metaDataOp == nullptr
                                     ? serve_untagged_read_from_line(piece, ram_.data(r.entry), line, tagged)
                                     : serve_read_from_line_rebased(piece, ram_.entry_handle(r.entry), tagged);
    const bool grantable = r.operation == ACE::ReadNoSnoop || r.operation == ACE::ReadOnce ||
                           r.operation == ACE::Default || r.operation == ACE::DebugRead;
    if (!exclusive && grantable && served.isOK() && !line.empty()) {
        // The line's range in the requester's own addresses: its piece's address, line aligned.
        const uint64_t first = r.piece()->address & ~uint64_t(geometry_.line_mask);
        ram_.grant_read(r.entry, r.port, access, first, first + geometry_.line_mask);
    } else {
        access.clearGrant();
    }
    entry_after_access(r);
    if (exclusive)
        return served.isOK() ? pv::Tx_Result(pv::Tx_Result::OK) : pv::Tx_Result(pv::Tx_Result::EXCLUSIVEABORT);
    return served;
}

pv::Tx_Result gcache_engine::write_line_for_request(request_t& r, bool exclusive)
{
    if (exclusive && r.has_no_beats())
        return pv::Tx_Result::WONTPREFETCH;
    if (exclusive) {
        const pv::Tx_Result checked = check_store_exclusive(r);
        if (!checked.isOK())
            return checked;
    }
    clear_monitors_for_store(r, false);
    const line_view_t view = ram_.entry_handle(r.entry);
    uint8_t written = 0;
    const pv::Tx_Result w = serve_write_to_line_region(*r.piece(), view, &written, tagged_address_of(r));
    entry_after_access(r);
    if (exclusive) {
        r.access()->clearGrant();
        return w.isOK() ? pv::Tx_Result(pv::Tx_Result::OK) : pv::Tx_Result(pv::Tx_Result::EXCLUSIVEABORT);
    }
    if (!w.isOK())
        r.access()->clearGrant();
    return w;
}

void gcache_engine::grant_written_line(request_t& r, bool monitoredBefore)
{
    pv::bus_access_t& access = *r.access();
    const bool grantable = r.operation == ACE::WriteNoSnoop || r.operation == ACE::PseudoWriteOnce ||
                           r.operation == ACE::Default || r.operation == ACE::DebugWrite;
    if (!grantable || line_range_of_tag(ram_.tag(r.entry).tag, ram_.tag(r.entry).space, geometry_.line_mask).empty()) {
        access.clearGrant();
        return;
    }
    const uint64_t first = r.piece()->address & ~uint64_t(geometry_.line_mask);
    ram_.grant_write(r.entry, r.port, access, first, first + geometry_.line_mask, monitoredBefore);
}

// A far atomic or tag operation on a held line: carried out on the line, which becomes dirty; in
// write-through memory it is carried out below as well, where the line's bytes already are.
pv::Tx_Result gcache_engine::serve_payload_present(request_t& r, bool exclusive, bool writeThrough)
{
    if (exclusive) {
        const pv::Tx_Result checked = check_store_exclusive(r);
        if (!checked.isOK())
            return checked;
    }
    clear_monitors_for_store(r, false);
    far_atomic::far_atomic_request_t* q = r.form == form_far_atomic ? r.far_atomic()->request : nullptr;
    const pv::Tx_Result d = serve_payload_on_entry(r, r.entry);
    if (q != nullptr) {
        q->handled() = true;
        if (!d.isOK())
            q->set_result(d);
        entry_after_far_atomic(r);
    } else {
        entry_after_access(r);
    }
    if (writeThrough)
        return forward_write_guarded(r);
    if (d.isOK())
        set_entry_dirty(r.entry, true);
    return d;
}

pv::Tx_Result gcache_engine::serve_write_no_snoop(request_t& r, const memory_type_policy_t& p)
{
    const uint32_t m = p.code_of(r.attributes.flags);
    const bool noBytes = r.has_no_beats() || r.form == form_preload;
    if (!bit(p.cacheable, m))
        return noBytes ? pv::Tx_Result(pv::Tx_Result::WONTPREFETCH) : forward_write_guarded(r);
    const bool exclusive = r.exclusive != 0 || r.attributes.isExclusive();
    uint32_t restarts = 0;
    for (;;) {
        lookup_upstream_request(r);
        if (r.entry == kNoEntry) {
            if (exclusive)
                return pv::Tx_Result::EXCLUSIVEABORT;
            if (!bit(p.write_allocate, m) || !may_allocate(r)) {
                if (noBytes)
                    return pv::Tx_Result::WONTPREFETCH;
                charge_line_latency(r, kMissLatency);
                ++stats_.write_misses_not_allocated;
                record_hit_or_miss(r, line_sources_.write_miss, true);
                return forward_write_guarded(r);
            }
            charge_line_latency(r, kMissLatency);
            ++stats_.write_misses;
            record_hit_or_miss(r, line_sources_.write_miss, true);
            line_copy_t copy;
            const pv::Tx_Result fill = allocate_and_fetch(r, copy);
            if (fill.isOK() && !entry_holds_request_line(r)) {
                // Answered OK, entry taken meanwhile: look the line up again.
                ++stats_.lost_fill_restarts;
                release_request_entry(r);
                if (++restarts < kMaxFillRestarts)
                    continue;
                return forward_write_guarded(r);
            }
            if (!fill.isOK()) {
                release_request_entry(r);
                ++stats_.line_buffer_service_failed;
                if (p.ignore_abort_on_wa)
                    return forward_write_guarded(r);
                if (p.imprecise_abort_on_wa) {
                    if (line_sources_.imprecise_abort)
                        line_sources_.imprecise_abort(routing_.port_of(r.range.lo), r.range, fill);
                    if (r.access() != nullptr)
                        complete_remaining_beats(*r.access(), pv::Tx_Result::OK);
                    return pv::Tx_Result::OK;
                }
                if (r.access() != nullptr)
                    complete_remaining_beats(*r.access(), pv::Tx_Result::ABORT);
                if (r.form == form_far_atomic && r.far_atomic()->request != nullptr) {
                    r.far_atomic()->request->handled() = true;
                    r.far_atomic()->request->set_result(pv::Tx_Result::ABORT);
                }
                return pv::Tx_Result::ABORT;
            }
        } else {
            charge_line_latency(r, kHitLatency);
            ++stats_.write_hits;
            record_hit_or_miss(r, line_sources_.write_hit, !noBytes);
        }
        return write_present_line(r, p, exclusive);
    }
}

pv::Tx_Result gcache_engine::write_present_line(request_t& r, const memory_type_policy_t& p, bool exclusive)
{
    const uint32_t m = p.code_of(r.attributes.flags);
    {
        if (r.form == form_preload) {
            if (exclusive)
                return pv::Tx_Result::WONTPREFETCH;
            if (ram_.tag(r.entry).tag & kTagWmon)
                clear_monitors_for_store(r, false);
            entry_after_access(r);
            return bit(p.write_through, m) ? pv::Tx_Result(pv::Tx_Result::WONTPREFETCH)
                                           : pv::Tx_Result(pv::Tx_Result::OK);
        }
        if (r.form == form_far_atomic || r.form == form_metadata)
            return serve_payload_present(r, exclusive, bit(p.write_through, m));
        if (r.form != form_read && r.form != form_write)
            return pv::Tx_Result::ABORT;
        if (!bit(p.write_through, m)) {
            const bool monitoredBefore = (ram_.tag(r.entry).tag & kTagWmon) != 0;
            const pv::Tx_Result w = write_line_for_request(r, exclusive);
            if (w.isOK() && !r.has_no_beats())
                set_entry_dirty(r.entry, true);
            // A plain store that left the line unique and dirty may be handed the line itself.
            if (w.isOK() && !exclusive)
                grant_written_line(r, monitoredBefore);
            return w;
        }
        // Write-through: the line takes the bytes and stays clean; memory takes them too.
        const pv::Tx_Result w = write_line_for_request(r, exclusive);
        r.access()->clearGrant();
        if (w == pv::Tx_Result::EXCLUSIVEABORT)
            return w;
        if (exclusive) {
            r.exclusive = 0;
            r.attributes.flags &= ~kAttrExclusive;
            const pv::Tx_Result d = forward_write_guarded(r);
            const uint32_t larger = std::max(uint32_t(w.raw()), uint32_t(d.raw()));
            if (larger == uint32_t(pv::Tx_Result::EXCLUSIVEABORT))
                return pv::combine_tx_results(w, d);
            return pv::Tx_Result::fromRaw(larger);
        }
        return forward_write_guarded(r);
    }
}

} // namespace cache
