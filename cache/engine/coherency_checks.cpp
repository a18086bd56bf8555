// Checks made when a request or a snoop from below finds its line here: the stored line must be
// compatible with the access (shareability, attributes). A mismatch is reported and the line
// marked as having mixed attributes; only a snoop that is not a maintenance snoop loses its hit.
// A line cached under both security states with one copy dirty is reported as an alias.
#include "cache/engine/gcache.h"
#include "cache/engine/verbosity.h"

#include <ostream>

namespace cache {

namespace {

// Two bits of the tag word hold the shareability of the line. As used below, 1 and 2 are the inner
// and outer shareable values, and 0 and 3 the two that same_class puts in the other class.
uint32_t shareability_of_tag(uint64_t word) { return uint32_t(word >> kTagShareabilityShift) & 3u; }

// ish and osh are one class, nsh and sys the other.
bool same_class(uint32_t a, uint32_t b) { return ((a == 1 || a == 2) == (b == 1 || b == 2)); }

// CleanUnique is not in this list, so a snoop it causes must match the held shareability exactly
// and loses its hit on a mismatch, like a snoop caused by a read.
bool is_maintenance(ACE::ace_operation_t op)
{
    return op == ACE::CleanShared || op == ACE::CleanInvalid || op == ACE::MakeInvalid;
}

} // namespace

// A domain of 3 is compatible with whatever is held. Otherwise maintenance may reach a line of
// equal or smaller shareability, while other snoops need equality. Held 1 with domain 2 passes for
// maintenance (1 <= 2) and fails for a read; held 2 with domain 1 fails for both, unless
// noDistinction puts 1 and 2 in one class.
bool snoop_shareability_ok(const tag_entry_t& entry, bool maintenance, uint32_t domain, bool noDistinction)
{
    const uint32_t held = shareability_of_tag(entry.tag);
    if (domain == 3)
        return true;
    if (noDistinction && same_class(held, domain))
        return true;
    return maintenance ? held <= domain : held == domain;
}

// Second chance for a request that failed the strict match in lookup_upstream_request. It returns
// false for anything but maintenance, so ordinary accesses still depend on the strict match alone.
// A domain of 3 needs no case of its own, since two bits never exceed 3. The entry must be a real
// index, as it is not checked here.
bool gcache_engine::cmo_shareability_ok(const request_t& r, uint32_t entry) const
{
    if ((r.attributes.flags & pv::MemoryAttributes::kCacheMaintenance) == 0)
        return false;
    const uint32_t held = shareability_of_tag(const_cast<TagAndDataRam&>(ram_).tag(entry).tag);
    const uint32_t domain = r.shareability();
    return held <= domain || (geometry_.no_ish_osh_distinction && same_class(held, domain));
}

// Plain search by key that neither waits for a busy entry nor reports or marks anything. Callers
// that need a settled entry go through lookup_upstream_request instead.
uint32_t gcache_engine::search_line(const tag_key_t& key, ns_addr_t tagged) const
{
    uint64_t set = 1;
    ram_.set_of_address(tagged, &set);
    return search_line_in_set(key, set);
}

// Spaces 0 and 1 are each other's twin, so flipping the low bit gives the key of the possible
// alias: 0 becomes 1 and 1 becomes 0. Higher spaces have no twin here and are skipped.
void gcache_engine::check_security_alias(const request_t& r, uint32_t entry)
{
    if (r.key.space > 1 || entry == kNoEntry)
        return;
    tag_key_t alias = r.key;
    alias.space = uint8_t(r.key.space ^ 1u);
    report_security_alias(entry, search_line(alias, make_ns_addr(r.key.word & kTagAddressMask, alias.space)));
}

// Two clean copies hold no unwritten data and pass silently; one dirty bit in either tag is enough
// to count. The counter rises whether or not the trace source is enabled, and either index may be
// kNoEntry.
void gcache_engine::report_security_alias(uint32_t entry, uint32_t other)
{
    if (other == kNoEntry || entry == kNoEntry)
        return;
    const tag_entry_t& hit = ram_.tag(entry);
    const tag_entry_t& copy = ram_.tag(other);
    if (((hit.tag | copy.tag) & kTagDirty) == 0)
        return;
    if (ns_s_dirty_hit_ != nullptr && ns_s_dirty_hit_->isEnabled())
        ns_s_dirty_hit_->fire(hit.tag & kTagAddressMask, entry, tag_value(hit), other, tag_value(copy));
    ++stats_.security_alias_hits;
}

// Needs r.key to be stored already. The entry may be missing or no longer valid, because callers
// run snoops first and the line can leave meanwhile; the request is still flagged, traced and
// counted, and just the line is left untouched.
void gcache_engine::mark_mixed_attributes_line(request_t& r)
{
    const uint32_t e = r.entry;
    r.mixed_attributes = 1;
    if (e != kNoEntry && e < ram_.entries() && ram_.tag(e).valid()) {
        // This bit and kTagWmon below form a lasting mark: lookup_upstream_request tests both, so
        // each later upstream request that hits the line is flagged as mixed too, even if its own
        // attributes match.
        ram_.record(e).monitor_count |= 1u;
        if ((ram_.tag(e).tag & kTagPrefetched) && ram_.record(e).write_grant_given)
            ram_.clear_prefetched(e);
        ram_.tag(e).tag |= kTagWmon;
    }
    // The traced address comes from the request's key and not from the entry, so it is right even
    // when there is no entry.
    const ns_addr_range_t line = line_range_of_tag(r.key.word, r.key.space, geometry_.line_mask);
    const ns_addr_t lo = line.empty() ? ns_addr_range_t{}.lo : line.lo;
    if (mixed_attributes_ != nullptr && mixed_attributes_->isEnabled())
        mixed_attributes_->fire(e, lo & 0x80FFFFFFFFFFFFFFull, pas_t(ns_addr_space(lo)));
    ++stats_.mixed_attribute_lines;
}

// Run after lookup_upstream_request and before merge_into_line. A line that is shared and clean,
// the normal case, becomes dirty here, before the new bytes are written into it.
void gcache_engine::check_write_back_hit(request_t& r)
{
    const uint32_t e = r.entry;
    if (e == kNoEntry)
        return;
    const uint64_t t = ram_.tag(e).tag;
    // A cache above with shorter lines writes back one part of a line whose other part it wrote
    // back before: a shared dirty line is what that leaves, nothing was mixed.
    const bool part = !covers_whole_line(r) && (t & (kTagUnique | kTagDirty)) == kTagDirty;
    // Remembered for later: make_held_line_unique, serve_read_unique and serve_clean read it to
    // accept a dirty copy above beside our own dirty line.
    if (!covers_whole_line(r))
        ram_.record(e).dirty_in_part = 1;
    // A request already flagged by the lookup is not reported a second time. Both this branch and
    // the mismatch branch return early on a dirty line, so set_entry_dirty below runs just for
    // lines that are still clean.
    if (r.mixed_attributes || part) {
        if (t & kTagDirty)
            return;
    } else if (t & (kTagUnique | kTagDirty)) {
        if (verbosity_level >= 2) {
            std::ostream& out = error_stream();
            out << name_ << "-entry" << e << " ";
            print_ns_addr_range(out, r.range);
            out << ": A WriteClean/WriteBack was received from upstream port" << r.port
                << " but hit in the cache as:-\n    ";
            print_tag_entry(ram_.tag(e), out);
            out << "\nThis is incompatible with a WriteClean/WriteBack accessing this line.  The\n"
                   "entry must not be Dirty or Unique.  This means that the attributes for this\n"
                   "line must have been mixed in the past -- usually the shareability of the\n"
                   "location was mismatched.  Data corruption at this point is almost inevitable.";
            end_diagnostic(out);
        }
        mark_mixed_attributes_line(r);
        if (ram_.tag(r.entry).tag & kTagDirty)
            return;
    }
    set_entry_dirty(e, true);
}

// Stores the key and the entry in the request, and returns the entry or kNoEntry. A mismatch of
// attributes is reported and marked but still counts as a hit, unlike in lookup_snoop_request.
uint32_t gcache_engine::lookup_upstream_request(request_t& r)
{
    store_tag_key(r);
    const ns_addr_t tagged = tagged_address_of(r);
    uint32_t alias = kNoEntry;
    uint32_t e = search_line_and_alias(r.key, tagged, &alias);
    // The line can be evicted or replaced during the wait, so the index from before it is
    // worthless: both the entry and its alias are searched again until the entry found is not
    // busy.
    while (e != kNoEntry && hazard_.is_entry_busy_if_enabled(e, r.operation)) {
        hazard_.wait_while_entry_busy(e, r.operation);
        e = search_line_and_alias(r.key, tagged, &alias);
    }
    if (e != kNoEntry && r.hazard != nullptr)
        r.hazard->set_entry(e);
    r.entry = e;
    if (e == kNoEntry)
        return e;
    report_security_alias(e, alias);
    const tag_entry_t& t = ram_.tag(e);
    if (shareability_match(t, r.key, geometry_.no_ish_osh_distinction) || cmo_shareability_ok(r, e)) {
        // The attributes match this time, but the line was marked by an earlier mismatch, and the
        // request inherits that mark.
        if ((t.tag & kTagWmon) && (ram_.record(e).monitor_count & 1u))
            mark_mixed_attributes_line(r);
        return e;
    }
    if (verbosity_level >= 2) {
        std::ostream& out = error_stream();
        // Maintenance gets here when the held shareability is larger than its own, as equal or
        // smaller ones were accepted above.
        if (r.attributes.flags & pv::MemoryAttributes::kCacheMaintenance) {
            out << name_ << "-entry" << e << ": Cache maintenance operation from upstream port" << r.port
                << " has a shareability " << shareability_name(r.shareability())
                << " but hit an existing entry in the cache:\n        ";
            print_tag_entry(t, out);
            out << "\nthat has a larger shareability than the cache-maintenance operation.\n"
                   "This implies that the data may exist in places where this cache-maintenance\n"
                   "operation may not be able to touch.  This need not be an error if you can\n"
                   "guarantee that the data only exists in the caches this CMO will touch.\n";
        } else {
            out << name_ << "-entry" << e << ": Mismatch in transaction from upstream port" << r.port
                << " and an existing entry in the cache:\n    ";
            ++stats_.diagnostic_output;
            print_entry_transaction_mismatch(t, out, r.key);
            ++stats_.diagnostic_output;
        }
        end_diagnostic(out);
    }
    mark_mixed_attributes_line(r);
    return e;
}

// The request must carry a snoop. The search does not wait for a busy entry. On a mismatch that is
// not maintenance, r.entry and the return value both say miss, while the line itself stays in the
// cache with its mark.
uint32_t gcache_engine::lookup_snoop_request(request_t& r)
{
    const ACE::SnoopRequest& s = *r.snoop();
    const ns_addr_t tagged = s.first;
    r.key = tag_key_for_ns_addr(tagged, r.attributes.flags, geometry_.line_mask);
    r.entry = search_line(r.key, tagged);
    if (r.entry == kNoEntry)
        return kNoEntry;
    const uint32_t e = r.entry;
    check_security_alias(r, e);
    const bool maintenance = is_maintenance(s.causingOperation);
    const uint32_t domain = r.shareability();
    const tag_entry_t& t = ram_.tag(e);
    if (snoop_shareability_ok(t, maintenance, domain, geometry_.no_ish_osh_distinction))
        return e;
    // Must come before r.entry is cleared at the end, because the marking finds the line through
    // it. As t refers to the stored tag, the text below prints it with the mark already set.
    mark_mixed_attributes_line(r);
    const bool verbose = verbosity_level >= 2;
    if (verbose) {
        std::ostream& out = error_stream();
        ++stats_.diagnostic_output;
        out << name_ << "-entry" << e << ": Received a snoop request for ";
        print_ns_addr_range(out, ns_addr_range_t{s.first, s.last});
        out << "\nand we hit an existing entry in the cache but it was incompatible with\n"
               "being the response to a snoop request:\n    ";
        ++stats_.diagnostic_output;
        out << "tag is ";
        print_tag_entry(t, out);
        out << " and is of shareability " << shareability_name(shareability_of_tag(t.tag))
            << ", however we generated\n";
        if (maintenance)
            out << "    a snoop request in response to a cache maintenance request that was marked as\n    "
                << shareability_name(domain)
                << ".  A cache maintenance can validly work in a larger domain\n"
                   "    to the data it might hit, but it is perhaps indicative of an error if the cache\n"
                   "    maintenance operation is of a less shareable domain than some data that we hit.\n";
        else
            out << "    a snoop request in response to a request that was marked as\n    " << shareability_name(domain)
                << ".  This implies that we have some mixed attributes\n"
                   "    and that the system _may_ exhibit data corruption.\n";
    }
    if (maintenance)
        return e;
    if (verbose) {
        std::ostream& out = error_stream();
        out << "\nWe are suppressing the hit in the cache, but a specific implementation\n"
               "may or may not do the same thing.";
        end_diagnostic(out);
    }
    r.entry = kNoEntry;
    return kNoEntry;
}

} // namespace cache
