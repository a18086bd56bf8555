// Cache maintenance in the engine: clean, invalidate and clean-and-invalidate of one address, one
// set and way or every line, and the presence query. Work on an entry waits while another request
// holds it; address work holds an incoming-downstream hazard record over the line.
#include "cache/engine/gcache.h"
#include "cache/engine/verbosity.h"

#include <iostream>
#include <string>

namespace cache {

namespace {

ACE::ace_operation_t clean_kind(bool invalidate) { return invalidate ? ACE::CleanInvalid : ACE::CleanShared; }

} // namespace

// Selector 2 takes codes 0 to 3, and code 1 also matches a selector whose bit 2 is clear. So
// selector 0 matches codes 0 and 1, selector 3 matches 1 and 3, and selector 4 only 4.
bool gcache_engine::space_matches_selector(uint32_t code, uint32_t selector)
{
    return code == selector || (selector == 2 && code < 4) || (code == 1 && (selector & 4u) == 0);
}

// Waits only; the entry is not claimed here. A caller that goes on to work on the entry must mark
// it busy itself.
void gcache_engine::wait_while_busy(uint32_t entry, ACE::ace_operation_t kind)
{
    if (hazard_.is_entry_busy_if_enabled(entry, kind))
        hazard_.wait_until_entry_free(entry, kind);
}

uint32_t gcache_engine::lookup_line(ns_addr_t tagged) const
{
    // The word packs the first entry in its low half and the last in its high half: entries 12 to
    // 15 read 0x0000000F0000000C. The initial 1 decodes as first 1, last 0, an empty span, so the
    // lookup misses if no set is stored.
    uint64_t set = 1;
    const ns_addr_t line = ram_.set_of_address(tagged, &set);
    const uint32_t first = uint32_t(set), last = uint32_t(set >> 32);
    if (last < first)
        return kNoEntry;
    const tag_key_t key = tag_key_for_ns_addr(line, 0, geometry_.line_mask);
    for (uint32_t i = first; i <= last && i < ram_.real_entries(); ++i)
        if (tag_matches(const_cast<TagAndDataRam&>(ram_).tag(i), key))
            return i;
    return kNoEntry;
}

ns_addr_range_t gcache_engine::tagged_line_range(ns_addr_t tagged) const
{
    // The mask touches only low bits, so the space bits stay in both ends. With line mask 0x3F,
    // address 0x1234 gives 0x1200 to 0x123F.
    const ns_addr_t lo = tagged & ~uint64_t(geometry_.line_mask);
    return ns_addr_range_t{lo, lo | geometry_.line_mask};
}

pv::Tx_Result gcache_engine::clean_entry(uint32_t entry, bool invalidate, uint32_t* port)
{
    const ACE::ace_operation_t kind = clean_kind(invalidate);
    deferred_.flush();
    wait_while_busy(entry, kind);
    // The busy mark spans the whole write-back and must be cleared with the same kind. The result
    // is held until then, so a failed write-back releases the entry too.
    hazard_.set_entry_busy(entry, kind);
    const pv::Tx_Result result = write_back_entry(entry, invalidate, port);
    hazard_.clear_entry_busy(entry, kind);
    return result;
}

// Differs from clean_entry in counting a failure itself and returning nothing, so its callers must
// not count it again.
void gcache_engine::clean_matching_entry(uint32_t entry, bool invalidate)
{
    const ACE::ace_operation_t kind = clean_kind(invalidate);
    deferred_.flush();
    wait_while_busy(entry, kind);
    hazard_.set_entry_busy(entry, kind);
    const pv::Tx_Result result = write_back_entry(entry, invalidate, nullptr);
    hazard_.clear_entry_busy(entry, kind);
    if (!result.isOK())
        ++stats_.maintenance_write_backs_failed;
}

// Flattened: a call per dirty line of the steps from the entry to its write-back weighs on a
// whole-cache clean.
[[gnu::flatten]] pv::Tx_Result gcache_engine::clean_all_entries(uint8_t selector, bool invalidate)
{
    const ACE::ace_operation_t kind = clean_kind(invalidate);
    for (uint32_t i = 0; i < ram_.real_entries(); ++i) {
        // Waiting comes before the tag is read, so the decision below rests on what the previous
        // holder left behind.
        wait_while_busy(i, kind);
        const tag_entry_t& t = ram_.tag(i);
        // A plain clean skips lines that are not dirty; with invalidate they are still processed,
        // because they have to leave the cache.
        if (!t.valid() || !space_matches_selector(t.space, selector) || (!invalidate && !(t.tag & kTagDirty)))
            continue;
        clean_matching_entry(i, invalidate);
    }
    // Failed write-backs show only in the statistics; the walk goes on to the remaining entries
    // and still answers OK.
    return pv::Tx_Result::OK;
}

pv::Tx_Result gcache_engine::clean_by_address(uint64_t address, uint8_t space, bool invalidate)
{
    const ns_addr_t tagged = make_ns_addr(address, space);
    // Held until return, so the record covers the lookup as well as the write-back, over the full
    // line and not just the addressed byte.
    simple_hazard_checker::incoming_downstream_guard_t guard(&hazard_, clean_kind(invalidate),
                                                             tagged_line_range(tagged));
    deferred_.flush();
    const uint32_t entry = lookup_line(tagged);
    // A miss is a success with nothing to do. A failed write-back is counted here, since
    // clean_entry only reports it.
    if (entry != kNoEntry && !clean_entry(entry, invalidate).isOK())
        ++stats_.maintenance_write_backs_failed;
    return pv::Tx_Result::OK;
}

pv::Tx_Result gcache_engine::clean_by_set_way(uint32_t set, uint32_t way, uint8_t selector, bool invalidate)
{
    const line_geometry_t& g = geometry_;
    if (set >= g.sets || way >= g.ways)
        return pv::Tx_Result::OK;
    // Entries are numbered set by set: with 4 ways, set 3 way 2 is entry 14.
    const uint32_t entry = set * g.ways + way;
    wait_while_busy(entry, clean_kind(invalidate));
    const tag_entry_t& t = ram_.tag(entry);
    // Taken before the clean because t refers to the live tag, which the write-back may change.
    const bool wasDirty = (t.tag & kTagDirty) != 0;
    char state = 'I';
    if (t.valid() && space_matches_selector(t.space, selector)) {
        clean_matching_entry(entry, invalidate);
        state = !ram_.tag(entry).valid() ? 'I' : (wasDirty ? 'x' : 'X');
    } else if (t.valid()) {
        state = wasDirty ? 'D' : 'C';
    }
    if (observer != nullptr)
        observer->set_way_operation(true, entry, selector, state);
    ++stats_.clean_by_set_way_operations;
    return pv::Tx_Result::OK;
}

// Returns true only when a dirty line was discarded. A miss, a dropped clean line and a dirty line
// kept because of ifClean all return false.
bool gcache_engine::invalidate_by_address(ns_addr_t tagged, const char* message, bool ifClean)
{
    simple_hazard_checker::incoming_downstream_guard_t guard(&hazard_, ACE::MakeInvalid, tagged_line_range(tagged));
    deferred_.flush();
    const uint32_t entry = lookup_line(tagged);
    if (entry == kNoEntry)
        return false;
    const tag_entry_t& t = ram_.tag(entry);
    if ((t.tag & kTagDirty) == 0) {
        invalidate_entry(entry);
        return false;
    }
    if (ifClean)
        return false;
    if (message != nullptr && verbosity_level >= 2) {
        ++stats_.diagnostic_output;
        std::cerr << name_ << ": " << message << "\n    " << t << std::endl;
    }
    // The data is dropped without a write-back, so the dirty state is cleared before the entry is
    // invalidated.
    set_entry_dirty(entry, false);
    invalidate_entry(entry);
    return true;
}

pv::Tx_Result gcache_engine::invalidate_by_set_way(uint32_t set, uint32_t way, uint8_t selector)
{
    const line_geometry_t& g = geometry_;
    if (set >= g.sets || way >= g.ways)
        return pv::Tx_Result::OK;
    const uint32_t entry = set * g.ways + way;
    wait_while_busy(entry, ACE::MakeInvalid);
    const tag_entry_t& t = ram_.tag(entry);
    char state = !t.valid() ? 'I' : ((t.tag & kTagDirty) ? 'D' : 'C');
    if (t.valid() && space_matches_selector(t.space, selector)) {
        state = (t.tag & kTagDirty) ? 'x' : 'X';
        // Reported before the entry changes, so the observer runs while the line is still held.
        if (observer != nullptr)
            observer->set_way_operation(false, entry, selector, state);
        if (t.tag & kTagDirty) {
            if (verbosity_level >= 2) {
                ++stats_.diagnostic_output;
                std::cerr << name_ << ": invalidate-by-set" << set << "-way" << way << " hit a dirty line " << t
                          << std::endl;
            }
            set_entry_dirty(entry, false);
        }
        invalidate_entry(entry);
    } else if (observer != nullptr) {
        observer->set_way_operation(false, entry, selector, state);
    }
    ++stats_.invalidate_by_set_way_operations;
    return pv::Tx_Result::OK;
}

// Returns an empty string on success. Geometry is checked first, so a refused size leaves the
// lines and the configuration as they were.
std::string gcache_engine::resize(uint32_t lineLength, uint32_t sets, uint32_t ways, bool noDistinction)
{
    std::string error;
    if (ways > 32)
        error = "ways (" + std::to_string(ways) + ") must be at most 32";
    else
        error = check_geometry(lineLength, ways, sets, ram_.phantom_entries());
    if (!error.empty())
        return name_ + ": cache size override: " + error;
    uint32_t dirty = 0;
    for (uint32_t i = 0; i < ram_.real_entries(); ++i)
        dirty += ram_.tag(i).valid() && (ram_.tag(i).tag & kTagDirty) ? 1 : 0;
    if (dirty != 0) {
        std::ostream& out = error_stream();
        out << name_ << ": cache size override dropped " << dirty << " dirty line" << (dirty == 1 ? "" : "s")
            << " unwritten";
        end_diagnostic(out);
    }
    // Runs over entries(), not just the real ones counted above, and before configure, while the
    // geometry still describes the stored lines.
    for (uint32_t i = 0; i < ram_.entries(); ++i)
        if (ram_.tag(i).valid())
            invalidate_entry(i);
    // Must precede the RAM resize, which takes its dimensions from geometry_.
    geometry_.configure(lineLength, ways, sets, noDistinction);
    ram_.resize(geometry_, ram_.phantom_entries());
    return "";
}

bool gcache_engine::holds_line(ns_addr_t tagged) const { return lookup_line(tagged) != kNoEntry; }

} // namespace cache
