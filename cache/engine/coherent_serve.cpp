// Shareable requests in a processor-side cache: reads served from the held line or filled after a
// snoop of the other upstream caches, unique reads that hand the line over, writes that first make
// the line unique, write-backs merged from upstream caches, and cleaning and invalidating
// maintenance on the own line before the other copies are asked. A cache without lines (policy
// null) runs only the snoop-and-forward steps.
#include "cache/engine/gcache.h"
#include "cache/engine/line_serve.h"
#include "cache/engine/memory_type_policy.h"
#include "cache/engine/verbosity.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>

namespace cache {

namespace {

// The same bits serve in two directions: they are read from the combined answer of an upstream
// snoop, and written to the access flags to tell the requester in what state it receives the line.
constexpr uint8_t kData = ACE::SnoopRequest::DataTransfer;
constexpr uint8_t kDirty = ACE::SnoopRequest::PassDirty;
constexpr uint8_t kShared = ACE::SnoopRequest::IsShared;
constexpr uint8_t kUnique = ACE::SnoopRequest::WasUnique;
constexpr uint32_t kAttrExclusive = 1u << 17;
// Fills whose line was gone again before the request could use it, before it goes on without one.
constexpr uint32_t kMaxRestarts = 8;

// The type is cut to 0..15 so that the shift stays within the 16-bit mask. With mask 0x0A, type 3
// gives true and type 2 gives false; a type of 19 would count as 3.
bool bit(uint16_t mask, uint32_t type) { return ((mask >> (type & 15u)) & 1u) != 0; }

const char* const kCorrupted = "This means that the system's coherent state has been corrupted in some\n"
                               "way.  Typically this is by mixed attributes, or by poorly entering and\n"
                               "leaving the coherency domain.  Data corruption may occur.";

} // namespace

const char* const kReportUniqueWhileHeld = " had a copy of this this line.\n"
                                           "However, the upstream system claimed that it had a Unique copy.\n";
const char* const kReportDirtyWhileDirty = " had a Dirty copy of this this line.\n"
                                           "However, the upstream system claimed that it also had Dirty copy.\n";

// Prints and nothing more; callers mark the line themselves, so behaviour does not depend on the
// verbosity level. The tail is for texts that do not already explain the corruption.
void gcache_engine::coherency_report(const request_t& r, const char* text, bool tail)
{
    if (verbosity_level < 2)
        return;
    std::ostream& out = error_stream();
    out << name_ << "-entry" << r.entry << " ";
    print_ns_addr_range(out, r.range) << ": ";
    print_operation(out, r.operation) << text;
    if (tail)
        out << kCorrupted;
    end_diagnostic(out);
}

// One buffer holds the bytes of a line followed by one tag byte per granule. A new buffer starts
// zeroed, but a reused one still has its old contents, so it may be read only where a snoop has
// reported that it passed dirty data. The user hands it back through give_line_buffer.
std::unique_ptr<uint8_t[]> gcache_engine::take_line_buffer()
{
    if (spare_line_buffers.empty())
        return std::unique_ptr<uint8_t[]>(new uint8_t[geometry_.line_length + ram_.granules_per_line()]());
    std::unique_ptr<uint8_t[]> b = std::move(spare_line_buffers.back());
    spare_line_buffers.pop_back();
    return b;
}

void gcache_engine::give_line_buffer(std::unique_ptr<uint8_t[]> buffer) { spare_line_buffers.push_back(std::move(buffer)); }

// Overwrites the whole line and its granule tags. The caller must first make sure that the entry
// still holds the line the buffer was snooped for, or another line would be destroyed.
void gcache_engine::take_line_from_buffer(uint32_t entry, const std::unique_ptr<uint8_t[]>& buffer)
{
    std::memcpy(ram_.data(entry), buffer.get(), geometry_.line_length);
    std::memcpy(ram_.granule_tags(entry), line_buffer_tags(buffer), ram_.granules_per_line());
}

// Both ends must match exactly; hi is the last byte, not one past it. For a 64-byte line at 0x1000
// the range 0x1000 to 0x103F covers it, while 0x1000 to 0x101F does not, nor does a range that
// runs on into the next line.
bool gcache_engine::covers_whole_line(const request_t& r) const
{
    const ns_addr_range_t line = line_range_of_tag(r.key.word, r.key.space, geometry_.line_mask);
    return !line.empty() && !r.range.empty() && r.range.lo == line.lo && r.range.hi == line.hi;
}

// Sends a request without data for the whole line. If nothing below takes it, the answer is OK
// with sent set to false, so to make_held_line_unique having nobody to ask counts as permission.
// The sent pointer may be null.
pv::Tx_Result gcache_engine::send_line_request_below(const request_t& r, ACE::ace_operation_t op, bool* sent)
{
    miss_descriptor_t c;
    fill_downstream_request(r, op, nullptr, c, nullptr, 0);
    // No data: the line's range, no beats.
    c.down.beats = 0;
    if (sent != nullptr)
        *sent = false;
    if (!choose_downstream(c.down))
        return pv::Tx_Result::OK;
    if (sent != nullptr)
        *sent = true;
    return read_downstream(c);
}

// A requester with shorter lines than ours may hold the rest of the line it asks for, newer than
// what came from below: the rest is snooped from it (never the part it asks for, which it is
// fetching) and kept in the line.
void gcache_engine::merge_requester_copies(request_t& r)
{
    // Nothing to merge when the port is no snoop target, when the request already takes the whole
    // line, or when the entry has meanwhile gone to another line, into which the snooped bytes
    // must not be written.
    if (r.port >= 512 || !upstream_.snoop_targets.contains(r.port) || covers_whole_line(r) ||
        !entry_holds_request_line(r))
        return;
    const ns_addr_range_t line = line_range_of_tag(r.key.word, r.key.space, geometry_.line_mask);
    const ns_addr_range_t asked = line_range_of(r.range, 0);
    // The parts before and after the asked range. With a line of 0x1000 to 0x103F and 0x1020 to
    // 0x103F asked, the first part is 0x1000 to 0x101F and the second would start at 0x1040,
    // beyond the line.
    const ns_addr_range_t rest[2] = {{line.lo, asked.lo - 1}, {asked.hi + 1, line.hi}};
    for (const ns_addr_range_t& part : rest) {
        // An asked range that starts at the line leaves nothing in front, and asked.lo - 1 would
        // lie outside the line; the check below does the same for the tail.
        if (asked.lo <= line.lo && &part == &rest[0])
            continue;
        if (asked.hi >= line.hi && &part == &rest[1])
            continue;
        // The mask removes the bits above the physical address before subtracting. The snoop
        // writes straight into the line at this offset, and the granule tags advance by one for
        // each 16 bytes: offset 0x20 goes with tag 2.
        const uint64_t offset = (part.lo & kPhysicalAddressMask) - (line.lo & kPhysicalAddressMask);
        uint8_t* at = ram_.data(r.entry) + offset;
        upstream_snoop_t snoop;
        fill_snoop_request(r, ACE::ReadShared, at, part, snoop, nullptr, 0, ram_.granule_tags(r.entry) + offset / 16);
        snoop.targets.add(r.port);
        issue_snoop(snoop);
        // The requester has passed on its duty to write these bytes back, so our line must carry
        // it from now on, or they would be lost when the line leaves.
        if ((snoop.crresp() & kDirty) != 0)
            set_entry_dirty(r.entry, true);
        ++stats_.requester_snoops;
    }
}

// ---- shareable reads --------------------------------------------------------------------

pv::Tx_Result gcache_engine::serve_failed_fill(request_t& r, pv::Tx_Result fill, line_copy_t& copy)
{
    // Chooses how a failed fill is answered. Forms without beats get the plain error. With no
    // bytes received, the open beats are completed with the error. Otherwise the bytes that did
    // arrive are served from the copy together with their status, so the request can still end
    // with OK although the fill failed.
    if (r.form != form_read && r.form != form_write) {
        ++stats_.line_buffer_service_failed;
        return fill;
    }
    if (copy.data.empty()) {
        ++stats_.line_buffer_service_failed;
        complete_remaining_beats(*r.access(), fill);
        return fill;
    }
    line_view_t view;
    view.data = copy.data.data();
    view.range = copy.range;
    const pv::Tx_Result served =
        serve_read_from_line_region(*r.piece(), view, copy.status.data(), fill, tagged_address_of(r));
    ++(served.isOK() ? stats_.line_buffer_service_ok : stats_.line_buffer_service_failed);
    return served;
}

// Needs r.entry to hold the requested line. The Unique state is read before it is taken away, so
// the flags tell the requester what the line was on arrival: the first reader that keeps a copy
// sees kUnique, the next one does not.
pv::Tx_Result gcache_engine::serve_shared_hit(request_t& r, bool keepsCopy)
{
    tag_entry_t& t = ram_.tag(r.entry);
    const bool unique = (t.tag & kTagUnique) != 0;
    // A requester that keeps a copy shares the line; a ReadOnce leaves it as it was.
    if (unique && keepsCopy)
        t.tag &= ~kTagUnique;
    const pv::Tx_Result served = serve_read_present(r);
    if (pv::bus_access_t* a = r.access())
        a->flags = uint8_t(kData | kShared | (unique ? kUnique : 0));
    return served;
}

// Loops over lookup and fill until the line can be served, and falls through to read_with_snoop,
// which uses no line of ours, when there is no policy, the type is not cacheable or allocation is
// refused. A preload never reaches that last step: without a line to fill there is nothing to keep
// the data in.
pv::Tx_Result gcache_engine::shareable_read(request_t& r, const memory_type_policy_t* p, ACE::ace_operation_t snoopOp,
                                            bool keepsCopy)
{
    const bool noBytes = r.has_no_beats();
    bool refused = false;
    if (p != nullptr && bit(p->cacheable, p->code_of(r.attributes.flags))) {
        const uint32_t m = p->code_of(r.attributes.flags);
        for (uint32_t restarts = 0;; ++restarts) {
            lookup_upstream_request(r);
            if (r.entry != kNoEntry) {
                charge_line_latency(r, kHitLatencyKind);
                ++stats_.read_hits;
                record_hit_or_miss(r, line_sources_.read_hit, !noBytes && r.form != form_preload);
                return serve_shared_hit(r, keepsCopy);
            }
            const bool exclusive = r.exclusive != 0 || r.attributes.isExclusive();
            // Exclusive reads have an allocation mask of their own. When the restarts run out,
            // refused stays false, since the earlier rounds have already counted this request as a
            // miss.
            if (restarts >= kMaxRestarts || !bit(exclusive ? p->exclusive_read_allocate : p->read_allocate, m) ||
                !may_allocate(r)) {
                if (r.form == form_preload)
                    return pv::Tx_Result::WONTPREFETCH;
                refused = restarts < kMaxRestarts;
                break;
            }
            charge_line_latency(r, kMissLatencyKind);
            ++stats_.read_misses;
            record_hit_or_miss(r, line_sources_.read_miss, true);
            const uint32_t saved = r.attributes.flags;
            // The fill is sent without the exclusive mark; the saved flags go back right after it,
            // whatever the result, so that the request itself is still exclusive.
            r.attributes.flags &= ~kAttrExclusive;
            line_copy_t copy;
            const pv::Tx_Result fill = allocate_and_fetch(r, copy, ACE::ReadShared, ACE::ReadShared, false);
            r.attributes.flags = saved;
            // A good answer does not prove that the line is still here: another request may have
            // taken the entry during the fill, hence the second condition.
            if (fill.isOK() && entry_holds_request_line(r))
                return serve_shared_hit(r, keepsCopy);
            // The request must let go of its entry before the next round looks the line up again,
            // or before the failure is served from the copy.
            release_request_entry(r);
            if (fill.isOK()) {
                // Taken again while the fill was answered: looked up anew.
                ++stats_.lost_fill_restarts;
                continue;
            }
            return serve_failed_fill(r, fill, copy);
        }
    } else if (r.form == form_preload) {
        store_tag_key(r);
        return pv::Tx_Result::WONTPREFETCH;
    } else {
        store_tag_key(r);
    }
    if (r.form == form_preload)
        return pv::Tx_Result::WONTPREFETCH;
    if (r.form != form_read && r.form != form_write)
        return forward_read_guarded_translated(r);
    if (noBytes)
        return pv::Tx_Result::WONTPREFETCH;
    // Counts the miss for a request that was refused a line in the first round or a later one and
    // now reads past the cache.
    if (refused) {
        charge_line_latency(r, kMissLatencyKind);
        ++stats_.read_misses_not_allocated;
        record_hit_or_miss(r, line_sources_.read_miss, true);
    }
    return read_with_snoop(r, snoopOp, snoopOp);
}

// ---- unique reads -----------------------------------------------------------------------

pv::Tx_Result gcache_engine::serve_read_unique(request_t& r, const memory_type_policy_t* p)
{
    // Hands the held line to the requester and keeps none of it. If others may hold copies, these
    // are removed first; the line is then served, relieved of its dirty state and invalidated. A
    // miss, or a type that is not cacheable, goes to read_unique.
    if (p == nullptr || !bit(p->cacheable, p->code_of(r.attributes.flags)))
        return read_unique(r);
    pv::bus_access_t* a = r.access();
    for (uint32_t restarts = 0;; ++restarts) {
        lookup_upstream_request(r);
        // After eight restarts the request stops competing for the line, even if it hits again, so
        // the loop is sure to end.
        if (r.entry == kNoEntry || restarts >= kMaxRestarts) {
            release_request_entry(r);
            return read_unique(r);
        }
        charge_line_latency(r, kHitLatencyKind);
        const uint32_t e = r.entry;
        // A copy and not a reference: it is compared with the stored tag further down to find out
        // whether the line changed hands during the snoop and the request below.
        tag_entry_t remembered = ram_.tag(e);
        if ((remembered.tag & kTagUnique) == 0) {
            const bool dirty = (remembered.tag & kTagDirty) != 0;
            std::unique_ptr<uint8_t[]> buffer = take_line_buffer();
            ns_addr_range_t line = line_range_of_tag(r.key.word, r.key.space, geometry_.line_mask);
            upstream_snoop_t snoop;
            fill_snoop_request(r, dirty ? ACE::MakeInvalid : ACE::CleanInvalid, buffer.get(), line, snoop, nullptr,
                               0, line_buffer_tags(buffer));
            select_snoop_targets(snoop);
            issue_snoop(snoop);
            const uint8_t f = snoop.crresp();
            // We hold a copy ourselves, so an upstream cache that claims a unique one contradicts
            // us.
            if ((f & kUnique) != 0) {
                coherency_report(r, kReportUniqueWhileHeld, true);
                mark_mixed_attributes_line(r);
            }
            if (dirty) {
                const bool inPart = ram_.record(e).dirty_in_part != 0;
                // Two dirty copies are a contradiction unless the line was dirtied by a partial
                // write-back or the request is already known to be mixed; in these cases nothing
                // is reported.
                if ((f & kDirty) != 0 && !r.mixed_attributes && !inPart) {
                    coherency_report(r, kReportDirtyWhileDirty, true);
                    mark_mixed_attributes_line(r);
                } else if ((f & kDirty) != 0 && inPart && ram_.tag(e).valid() && tag_matches(ram_.tag(e), r.key)) {
                    // The part above is newer than the part written back here: the line takes it.
                    take_line_from_buffer(e, buffer);
                }
            } else if ((f & kDirty) != 0 && ram_.tag(e).valid() && tag_matches(ram_.tag(e), r.key)) {
                // The dirty copy above was newer than our clean line. The remembered tag is
                // changed along with the stored one, otherwise the comparison below would take our
                // own change for a lost line and restart.
                set_entry_dirty(e, true);
                remembered.tag |= kTagDirty;
                take_line_from_buffer(e, buffer);
            }
            give_line_buffer(std::move(buffer));
            // Its answer is not examined: the copies above are gone whatever memory says.
            send_line_request_below(r, ACE::CleanUnique, nullptr);
            // The same adjustment for the mixed mark that mark_mixed_attributes_line may have set
            // in the meantime.
            remembered.tag |= ram_.tag(e).tag & kTagWmon;
        }
        record_hit_or_miss(r, line_sources_.read_hit, true);
        // Any difference that is left means that somebody else changed or replaced the line while
        // the snoop or the request below was under way, so the work starts again with a new
        // lookup.
        if (ram_.tag(e).tag != remembered.tag || ram_.tag(e).space != remembered.space) {
            release_request_entry(r);
            continue;
        }
        bool passDirty = (ram_.tag(e).tag & kTagDirty) != 0;
        if (passDirty && !covers_whole_line(r)) {
            // The requester takes only part of the line: the line goes below whole, as a victim, so
            // that the bytes it does not take are not lost with the line.
            write_back_request_t victim;
            // For a dirty 64-byte line of which 32 bytes are asked, all 64 go below first, and the
            // requester then gets its half as clean data. If that write fails, the request ends
            // before the line is invalidated.
            if (prepare_eviction(e, victim, true)) {
                const pv::Tx_Result written = write_back_line(victim);
                if (!written.isOK())
                    return written;
                ++stats_.read_unique_partial_write_backs;
            }
            passDirty = false;
        }
        pv::Tx_Result result = pv::Tx_Result::OK;
        if (r.form == form_read || r.form == form_write)
            result = serve_read_from_line_rebased(*r.piece(), ram_.entry_handle(e), tagged_address_of(r));
        entry_after_access(r);
        // The bytes have been served by now, so the line can go. Its dirty state is dropped
        // without a write because the duty has passed on, either to the requester through kDirty
        // or to memory by the write above.
        if (ram_.tag(e).tag & kTagDirty)
            set_entry_dirty(e, false);
        invalidate_entry(e);
        release_request_entry(r);
        if (a != nullptr)
            a->flags = passDirty ? uint8_t(kData | kDirty) : kData;
        return result;
    }
}

// ---- writes that need a unique line ----------------------------------------------------

const char* const kReportDirtyClaimOnWrite = " made a snoop request upstream and the upstream\n"
                                             "system claimed that it was dirty while we are dirty ourselves.";
const char* const kReportUniqueClaimOnWrite =
    " made a snoop request upstream and the upstream\n"
    "system claimed that it had a Unique copy of this line.\n"
    "However, we still have a copy and this means that the system's coherent state\n"
    "has been corrupted in some way.  Typically this is by mixed attributes, or\n"
    "by poorly entering and leaving the coherency domain.  Data corruption may occur.";

// Removes the other copies, above by snoop and below by CleanUnique, so that the held line may be
// written. With restart set, the entry has been released and the OK result means nothing; the
// caller must look the line up again. With an error the line stays held but shared.
pv::Tx_Result gcache_engine::make_held_line_unique(request_t& r, bool& restart)
{
    restart = false;
    const uint32_t e = r.entry;
    const tag_entry_t remembered = ram_.tag(e);
    std::unique_ptr<uint8_t[]> buffer = take_line_buffer();
    const ns_addr_range_t line = line_range_of_tag(r.key.word, r.key.space, geometry_.line_mask);
    upstream_snoop_t snoop;
    // CleanInvalid makes a dirty copy above return its data before it disappears. The coming write
    // may change just a few bytes, so the rest of that data must not be lost.
    fill_snoop_request(r, ACE::CleanInvalid, buffer.get(), line, snoop, nullptr, 0, line_buffer_tags(buffer));
    select_snoop_targets(snoop);
    issue_snoop(snoop);
    const uint8_t f = snoop.crresp();
    // The line may have been replaced while the snoop ran. Neither the buffer nor the marks may
    // then touch the entry, and the comparison further down leads to a restart.
    const bool same = ram_.tag(e).tag == remembered.tag && ram_.tag(e).space == remembered.space;
    tag_entry_t expected = remembered;
    if ((f & kDirty) != 0 && same) {
        // A dirty copy above is an error if our line is wholly dirty, is expected if it was
        // dirtied in part, and makes the line dirty if it was clean. In all three cases the
        // snooped data replaces ours.
        if ((remembered.tag & kTagDirty) && ram_.record(e).dirty_in_part == 0) {
            coherency_report(r, kReportDirtyClaimOnWrite, false);
            mark_mixed_attributes_line(r);
        } else if ((remembered.tag & kTagDirty) == 0) {
            set_entry_dirty(e, true);
        }
        take_line_from_buffer(e, buffer);
        // Taken anew because the steps above changed the tag themselves; with the old value the
        // check after CleanUnique would restart each time.
        expected = ram_.tag(e);
    }
    give_line_buffer(std::move(buffer));
    if (r.entry != kNoEntry && (f & kUnique) != 0 && same) {
        coherency_report(r, kReportUniqueClaimOnWrite, false);
        mark_mixed_attributes_line(r);
        expected = ram_.tag(e);
    }
    // Copies below go before the line is written; a CleanUnique that fails leaves it shared and
    // ends the request with its answer, so that a later write snoops the holders again.
    const pv::Tx_Result upgraded = send_line_request_below(r, ACE::CleanUnique, nullptr);
    // Tested before the answer to CleanUnique is looked at: if the line is gone, that answer no
    // longer matters and a restart is due even after a failure.
    if (ram_.tag(e).tag != expected.tag || ram_.tag(e).space != expected.space) {
        release_request_entry(r);
        restart = true;
        return pv::Tx_Result::OK;
    }
    if (!upgraded.isOK()) {
        ++stats_.upgrades_failed;
        return upgraded;
    }
    // Set last, after the upstream copies are gone and the level below has agreed; setting it
    // sooner would let a later write skip both steps.
    ram_.tag(e).tag |= kTagUnique;
    return pv::Tx_Result::OK;
}

// Writes into a line that is held unique: a hit is upgraded if it is shared, and a miss is filled
// with ReadUnique. If the line cannot be had, or is lost too often, write_unique handles the write
// without it. Each restart begins with a fresh lookup, since the previous entry may belong to
// another line.
pv::Tx_Result gcache_engine::serve_unique_write(request_t& r, const memory_type_policy_t* p)
{
    if (p == nullptr || !bit(p->cacheable, p->code_of(r.attributes.flags))) {
        if (r.form == form_preload) {
            store_tag_key(r);
            return pv::Tx_Result::WONTPREFETCH;
        }
        return write_unique(r);
    }
    const uint32_t m = p->code_of(r.attributes.flags);
    const bool exclusive = r.exclusive != 0 || r.attributes.isExclusive();
    const bool noBytes = r.has_no_beats();
    for (uint32_t restarts = 0;; ++restarts) {
        lookup_upstream_request(r);
        if (r.entry != kNoEntry) {
            r.latency = 0;
            ++stats_.write_hits;
            if (r.form != form_preload && r.form != form_far_atomic)
                record_hit_or_miss(r, line_sources_.write_hit, !noBytes);
            if ((ram_.tag(r.entry).tag & kTagUnique) == 0) {
                ++stats_.write_shared_hits;
                bool restart = false;
                const pv::Tx_Result made = make_held_line_unique(r, restart);
                // The ninth round (restarts equal to 8) may no longer start over; the entry is
                // already released by then, so write_unique can take the request as it is.
                if (restart && restarts < kMaxRestarts)
                    continue;
                if (restart)
                    return write_unique(r);
                if (!made.isOK()) {
                    // A failed upgrade ends the write here, with the error given to the beats
                    // still open. The line is not written, for other copies may still exist below.
                    if (r.access() != nullptr)
                        complete_remaining_beats(*r.access(), made);
                    return made;
                }
            }
            return write_present_line(r, *p, exclusive);
        }
        if (restarts >= kMaxRestarts || !bit(p->write_allocate, m) || !may_allocate(r)) {
            // An exclusive store can succeed only on a line that is still held. On a miss it is
            // aborted instead of being sent on, and the test further down does the same where
            // allocation would have been possible.
            if (exclusive)
                return pv::Tx_Result::EXCLUSIVEABORT;
            if (r.form == form_preload)
                return pv::Tx_Result::WONTPREFETCH;
            return write_unique(r);
        }
        if (exclusive)
            return pv::Tx_Result::EXCLUSIVEABORT;
        r.latency = 0;
        ++stats_.write_misses;
        if (r.form != form_preload && r.form != form_far_atomic)
            record_hit_or_miss(r, line_sources_.write_miss, !noBytes);
        line_copy_t copy;
        const pv::Tx_Result fill = allocate_and_fetch(r, copy, ACE::ReadUnique, ACE::ReadUnique, true);
        // Three conditions for writing: the fill succeeded, the entry still holds this line, and
        // nobody has made it shared since. A fill that succeeded but misses one of the other two
        // leads to a new round.
        if (fill.isOK() && entry_holds_request_line(r) && (ram_.tag(r.entry).tag & kTagUnique) != 0)
            return write_present_line(r, *p, exclusive);
        if (fill.isOK()) {
            // Gone again, or still shared, before the write could land: looked up anew.
            ++stats_.lost_fill_restarts;
            release_request_entry(r);
            continue;
        }
        release_request_entry(r);
        if (r.access() != nullptr)
            complete_remaining_beats(*r.access(), fill);
        // A far atomic carries its own request object, which must be marked as handled and given
        // the error, in addition to the returned result.
        if (r.form == form_far_atomic && r.far_atomic()->request != nullptr) {
            r.far_atomic()->request->handled() = true;
            r.far_atomic()->request->set_result(fill);
        }
        return fill;
    }
}

// ---- write-backs from upstream ----------------------------------------------------------

pv::Tx_Result gcache_engine::merge_into_line(request_t& r)
{
    // Final step of a write-back that hits or has just been given a line; r.entry must hold it.
    // The dirty state is not set here but by check_write_back_hit or at installation. The monitors
    // are cleared first because the line is about to change.
    clear_monitors_for_store(r, false);
    // Without beats there are no bytes to store, so the access is merely recorded on the entry.
    if (r.form != form_read && r.form != form_write) {
        entry_after_access(r);
        return pv::Tx_Result::OK;
    }
    uint8_t written = 0;
    const pv::Tx_Result w =
        serve_write_to_line_region(*r.piece(), ram_.entry_handle(r.entry), &written, tagged_address_of(r));
    entry_after_access(r);
    return w;
}

// Three outcomes: merged into a held line, placed in a newly allocated one, or forwarded below.
// The data has to end up in one of these places, so each obstacle on the way leads to forwarding,
// never to dropping the write.
pv::Tx_Result gcache_engine::serve_write_back(request_t& r, const memory_type_policy_t* p)
{
    if (p == nullptr) {
        ++stats_.write_back_forwarded;
        return forward_write_guarded_translated(r);
    }
    lookup_upstream_request(r);
    const ns_addr_range_t lines = guarded_hazard_range(r);
    r.latency = 0;
    // A hit is not merged while another request is being served on the same lines; the write then
    // goes below instead.
    if (r.entry != kNoEntry && !hazard_.range_in_service(lines)) {
        check_write_back_hit(r);
        record_hit_or_miss(r, line_sources_.write_hit, true);
        ++stats_.write_back_merged;
        return merge_into_line(r);
    }
    // A new line is made without a fetch, so the write must supply all of its bytes; a partial one
    // would leave the rest of the line undefined.
    if (r.entry == kNoEntry && covers_whole_line(r) && bit(p->write_allocate, p->code_of(r.attributes.flags)) &&
        may_allocate(r)) {
        uint8_t busy = 0;
        write_back_request_t victim;
        const bool evicting = allocate_entry(r, victim, &busy);
        if (!busy && r.entry != kNoEntry) {
            // Sampled before the victim is written and tested again afterwards, since that write
            // can take time in which another request starts on these lines.
            const bool before = hazard_.range_in_service(lines);
            bool victimKept = false;
            if (evicting)
                victimKept = !write_back_line(victim).isOK();
            // The entry may be used if nobody was or is at work on the lines, the victim was
            // really written, and the entry is still empty. After a failed victim write the entry
            // is not ours to overwrite.
            if (!before && !victimKept && !hazard_.range_in_service(lines) && !ram_.tag(r.entry).valid()) {
                install_line(r, true, false);
                record_hit_or_miss(r, line_sources_.write_miss, true);
                ++stats_.write_back_allocated;
                return merge_into_line(r);
            }
        }
    }
    // Also reached with an entry in hand, from a hit in service or an allocation that came to
    // nothing; it is released before the write goes below.
    release_request_entry(r);
    record_hit_or_miss(r, line_sources_.write_miss, true);
    ++stats_.write_back_forwarded;
    return forward_write_guarded_translated(r);
}

// Differs from serve_write_back in that a miss never allocates: the write is forwarded. A hit is
// treated alike, including the check for requests in service.
pv::Tx_Result gcache_engine::write_clean_request(request_t& r, const memory_type_policy_t* p)
{
    if (p == nullptr) {
        ++stats_.write_clean_forwarded;
        return forward_write_guarded_translated(r);
    }
    r.latency = 0;
    lookup_upstream_request(r);
    if (r.entry == kNoEntry || hazard_.range_in_service(guarded_hazard_range(r))) {
        release_request_entry(r);
        record_hit_or_miss(r, line_sources_.write_miss, true);
        ++stats_.write_clean_forwarded;
        return forward_write_guarded_translated(r);
    }
    check_write_back_hit(r);
    record_hit_or_miss(r, line_sources_.write_hit, true);
    ++stats_.write_clean_merged;
    return merge_into_line(r);
}

// ---- clean maintenance ------------------------------------------------------------------

pv::Tx_Result gcache_engine::serve_clean(request_t& r, const memory_type_policy_t* p, ACE::ace_operation_t snoopOp)
{
    // Cleans our own line first and then lets clean_with_snoop deal with the other copies. The own
    // record tells that step what was found here; it keeps its default values when no lookup was
    // made or the line is missing.
    own_line_t own;
    const bool cleanShared = snoopOp == ACE::CleanShared;
    // Maintenance looks the line up whatever its memory type, because the line may have been
    // stored under other attributes. CleanUnique does so for cacheable types alone.
    const bool lookUp = p != nullptr && (r.operation != ACE::CleanUnique || bit(p->cacheable, p->code_of(r.attributes.flags)));
    if (lookUp) {
        lookup_upstream_request(r);
        if (r.entry != kNoEntry) {
            // Read before the write-back, so own describes the line as it was when the request
            // arrived and not as it is after cleaning.
            const uint64_t t = ram_.tag(r.entry).tag;
            own.found = true;
            own.entry = r.entry;
            own.unique = (t & kTagUnique) != 0;
            // A line made dirty by part of a line from above contradicts no dirty copy above.
            own.dirty = (t & kTagDirty) != 0 && ram_.record(r.entry).dirty_in_part == 0;
            const uint32_t sh = uint32_t(t >> kTagShareabilityShift) & 3u;
            own.not_shared = sh == 0 || sh == 3;
            write_back_request_t w;
            // A failed write keeps the line dirty here; the failure is reported as imprecise.
            if (prepare_eviction(r.entry, w, cleanShared))
                write_back_line(w);
            // If our line is unique, no other cache holds a copy that CleanUnique would have to
            // remove, so the snoop can be left out.
            if (r.operation == ACE::CleanUnique && own.unique)
                own.skip_snoop = true;
        }
    }
    return clean_with_snoop(r, snoopOp, &own);
}

// ---- make-invalid and make-unique -------------------------------------------------------

pv::Tx_Result gcache_engine::make_invalid_or_unique(request_t& r, const memory_type_policy_t* p)
{
    // Drops our line without serving data. MakeInvalid looks it up for all memory types and always
    // goes on to make_line_invalid; the other operation can end here if our copy was unique.
    const bool maintenance = r.operation == ACE::MakeInvalid;
    if (p != nullptr && (maintenance || bit(p->cacheable, p->code_of(r.attributes.flags)))) {
        lookup_upstream_request(r);
        if (r.entry != kNoEntry) {
            const uint32_t e = r.entry;
            const uint64_t t = ram_.tag(e).tag;
            if ((t & kTagDirty) != 0 && !covers_whole_line(r)) {
                // Only part of the line is to be discarded: the rest of the dirty line goes below
                // before the line leaves.
                write_back_request_t victim;
                if (prepare_eviction(e, victim, false) && write_back_line(victim).isOK())
                    ++stats_.make_invalid_partial_write_backs;
            }
            // The write-back may have let the line leave or be replaced. Without this check,
            // whatever line now sits in the entry would be invalidated in its place.
            if (ram_.tag(e).valid() && tag_matches(ram_.tag(e), r.key)) {
                // When the request covers the whole line, its dirty bytes are discarded on
                // purpose: they are not written below, and the state is cleared before the entry
                // is invalidated.
                if (ram_.tag(e).tag & kTagDirty)
                    set_entry_dirty(e, false);
                invalidate_entry(e);
            }
            release_request_entry(r);
            // Uses the tag saved before the invalidation. Our unique copy proves that nobody else
            // had one, so the requester gets kUnique without a further snoop.
            if (!maintenance && (t & kTagUnique) != 0) {
                if (pv::bus_access_t* a = r.access())
                    a->flags = kUnique;
                return pv::Tx_Result::OK;
            }
        }
    }
    return make_line_invalid(r);
}

// ---- debug reads ------------------------------------------------------------------------

pv::Tx_Result gcache_engine::debug_read_held(request_t& r, const memory_type_policy_t* p)
{
    // Looks without disturbing: search_line neither waits nor marks the line as mixed, and r.entry
    // is put back on each path that changed it. A miss goes on to debug_read.
    if (p == nullptr || !bit(p->cacheable, p->code_of(r.attributes.flags)))
        return debug_read(r);
    store_tag_key(r);
    const uint32_t e = search_line(r.key, tagged_address_of(r));
    if (e == kNoEntry)
        return debug_read(r);
    const uint32_t saved = r.entry;
    r.entry = e;
    // Forms without beats have nowhere to put the bytes, so they end in an abort even though the
    // line is held.
    if (r.form != form_read && r.form != form_write) {
        entry_after_access(r);
        r.entry = saved;
        return pv::Tx_Result::ABORT;
    }
    pv::bus_access_t* a = r.access();
    const pv::Tx_Result served = serve_read_from_line_rebased(*r.piece(), ram_.entry_handle(e), tagged_address_of(r));
    entry_after_access(r);
    // The same flags as an ordinary shared hit, but the line keeps its Unique state, as a debug
    // read leaves no copy behind.
    a->flags = uint8_t(kData | kShared | ((ram_.tag(e).tag & kTagUnique) ? kUnique : 0));
    r.entry = saved;
    return served;
}

} // namespace cache
