// Reports of the lines a cache holds: pages whose lines were cached under other attributes than a
// transaction's, and the line accesses traced after a request read or wrote an entry.
#include "cache/engine/gcache.h"

#include <algorithm>

namespace cache {

namespace {

// Keeps bit 63 and the low 56 bits and clears bits 56 to 62. The space itself is passed beside the
// address as a pas_t.
constexpr uint64_t kNsAddrForm = 0x80FFFFFFFFFFFFFFull;
constexpr uint32_t kDebugAccess = 1u << 18;
constexpr uint32_t kMaintenance = 1u << 19;
constexpr uint32_t kInstructionFetch = 1u << 12;

// Drops the flag bits of the tag word and the offset within the line, then adds the space.
// lineMask is the line length minus one, so the length has to be a power of two.
ns_addr_t line_of_tag(const tag_entry_t& t, uint64_t lineMask)
{
    return make_ns_addr(t.tag & kTagAddressMask & ~lineMask, t.space);
}

ns_addr_t line_of_key(const tag_key_t& key, uint64_t lineMask)
{
    return make_ns_addr(key.word & kTagAddressMask & ~lineMask, key.space);
}

} // namespace

// The word compared against is the one recorded when the page's first line was installed.
// Installing further lines raises the page's count but leaves that word as it was.
bool gcache_engine::page_attributes_match(ns_addr_t n, uint32_t flags) const
{
    const page_attribute_record_t* page = pages_.find(page_of(n));
    // A page without a record has nothing to disagree with, and debug and maintenance accesses are
    // exempt, so these count as a match.
    if (page == nullptr || (flags & (kDebugAccess | kMaintenance)) != 0)
        return true;
    if (normalised_attribute_word(flags) == page->attributes)
        return true;
    // Fetches from a page of normal cacheable lines are the only ones that can differ.
    return (flags & kInstructionFetch) != 0 && (page->attributes & 0x11u) != 0x11u;
}

// The page is looked up here again, and one without a record is reported with zero attributes and
// zero lines. The counter rises whether or not a source is attached.
void gcache_engine::report_page_attribute_mismatch(ns_addr_t n, uint32_t transactionFlags)
{
    const pas_t pas = static_cast<pas_t>(ns_addr_space(n));
    if (reports_.mixed_page != nullptr)
        reports_.mixed_page->fire(n & kNsAddrForm, pas);
    const page_attribute_record_t* page = pages_.find(page_of(n));
    if (reports_.mismatch != nullptr)
        reports_.mismatch->fire(n & kNsAddrForm, transactionFlags, page ? page->attributes : 0,
                                page ? page->lines : 0, pas);
    ++stats_.page_attribute_mismatches;
}

// Walks the whole tag store, so the cost grows with the number of entries and not with the lines
// the page holds.
void gcache_engine::report_lines_of_page(ns_addr_t n)
{
    const uint64_t lineMask = geometry_.line_length - 1;
    const ns_addr_t lo = page_of(n);
    const ns_addr_t hi = lo | 0xFFF;
    for (uint32_t i = 0; i < ram_.entries(); ++i) {
        const tag_entry_t& t = ram_.tag(i);
        if (!t.valid())
            continue;
        const ns_addr_t line = line_of_tag(t, lineMask);
        if (line > hi || (line | lineMask) < lo)
            continue;
        if (reports_.mismatch_line != nullptr)
            reports_.mismatch_line->fire(line & kPhysicalAddressMask, tag_value(t));
        ++stats_.page_mismatch_lines;
    }
}

namespace {

// The bytes of the entry's line that the request's range covers: from the first byte of their
// intersection, the request's length but never past the line's end; no pointer when they do not meet.
template <unsigned N>
mn::size_and_pointer<N> line_data(uint8_t* data, ns_addr_t line, uint64_t lineMask, const ns_addr_range_t& range)
{
    if (range.hi < range.lo)
        return {0, nullptr};
    const ns_addr_t end = line | lineMask;
    if (range.lo > end || range.hi < line)
        return {0, nullptr};
    // For a 64-byte line at 0x1000 and a range of 0x1030 to 0x104F, first is 0x30 and length is
    // 0x10, the smaller of the 0x20 bytes asked for and the 0x10 left in the line.
    const uint64_t first = std::max(range.lo, line) - line;
    const uint64_t length = std::min<uint64_t>(range.hi - range.lo + 1, lineMask + 1 - first);
    return {static_cast<int32_t>(std::min<uint64_t>(length, N)), data + first};
}

// Both kind tests rely on the order of the enumerators, so inserting or moving an operation can
// change its kind.
bool read_kind(ACE::ace_operation_t op) { return op <= ACE::CleanInvalid || op == ACE::DebugRead; }
bool write_kind(ACE::ace_operation_t op)
{
    return (op >= ACE::WriteNoSnoop && op <= ACE::WriteClean) || op == ACE::DebugWrite;
}

} // namespace

// The caller decides which reports are on. A true flag must come with a non-null source, because
// fire is called with no further check. An operation of neither kind reports nothing.
void gcache_engine::fire_entry_after_access(const request_t& r, bool snoop, bool readsOn, bool writesOn)
{
    entry_after_read_source_t* const reads = reports_.after_read;
    entry_after_write_source_t* const writes = reports_.after_write;
    if ((!readsOn && !writesOn) || r.entry >= ram_.entries())
        return;
    const uint64_t lineMask = geometry_.line_length - 1;
    const ns_addr_t line = line_of_key(r.key, lineMask);
    const bool ns = (line >> 63) != 0;
    const pas_t pas = static_cast<pas_t>(ns_addr_space(line));
    // The flags come from the stored tag, so they show the entry as it stands after the access,
    // while the line address comes from the request's key.
    const uint64_t tag = ram_.tag(r.entry).tag;
    const mn::size_and_pointer<2048> data = line_data<2048>(ram_.data(r.entry), line, lineMask, r.range);
    if (read_kind(r.operation) && readsOn)
        reads->fire(r.entry, line & kPhysicalAddressMask, ns, snoop, r.operation, (tag & kTagUnique) != 0,
                    (tag & kTagDirty) != 0, r.range.lo & kPhysicalAddressMask, data, pas);
    else if (write_kind(r.operation) && writesOn)
        writes->fire(r.entry, line & kPhysicalAddressMask, ns, r.operation, r.range.lo & kPhysicalAddressMask, data,
                     pas);
}

pv::Tx_Result gcache_engine::merge_returned_data(const request_t& r, const returned_data_t& source)
{
    if (r.entry >= ram_.entries())
        return pv::Tx_Result::ABORT;
    ns_addr_range_t line = line_range_of_tag(r.key.word, r.key.space, geometry_.line_mask);
    // Monitors are cleared only when the merge returns true, but the trace below runs in either
    // case.
    if (ram_.merge_returned_data(r.entry, line, source))
        clear_monitors_for_store(r, false);
    trace_merged_line(r);
    return pv::Tx_Result::OK;
}

// Reports the full line as a write under CleanShared, whatever the request's own operation and
// range are.
void gcache_engine::trace_merged_line(const request_t& r)
{
    entry_after_write_source_t* const writes = reports_.after_write;
    if (writes == nullptr || !writes->isEnabled() || r.entry >= ram_.entries())
        return;
    const uint64_t lineMask = geometry_.line_length - 1;
    const ns_addr_t line = line_of_key(r.key, lineMask);
    const mn::size_and_pointer<2048> data{static_cast<int32_t>(geometry_.line_length), ram_.data(r.entry)};
    writes->fire(r.entry, line & kPhysicalAddressMask, (line >> 63) != 0, ACE::CleanShared,
                 line & kPhysicalAddressMask, data, static_cast<pas_t>(ns_addr_space(line)));
}

void gcache_engine::entry_after_far_atomic(const request_t& r)
{
    entry_after_far_atomic_source_t* const source = reports_.after_far_atomic;
    // The form is tested before the request's far atomic part is fetched below.
    if (source == nullptr || !source->isEnabled() || r.form != form_far_atomic || r.entry >= ram_.entries())
        return;
    const far_atomic_access_t* fx = r.far_atomic();
    const far_atomic::far_atomic_request_t* q = fx != nullptr ? fx->request : nullptr;
    if (q == nullptr || q->operation == far_atomic::atomic_metadata_op)
        return;
    // Stands in as a one-byte prior value when the atomic does not return the old one. It is
    // static, so its address stays valid beyond this call.
    static const uint8_t kNoPriorValue = 0xFA;
    const uint64_t lineMask = geometry_.line_length - 1;
    const ns_addr_t line = line_of_key(r.key, lineMask);
    const int32_t s = q->size;
    const bool cas = q->operation == far_atomic::atomic_compare_and_swap;
    // A compare-and-swap operand holds two values of the operation's size, so a size of 8 reports
    // 16 bytes; other atomics report 8.
    const mn::size_and_pointer<128> incoming{cas ? 2 * s : s, q->operand};
    const mn::size_and_pointer<64> prior =
        q->returnsOldValue ? mn::size_and_pointer<64>{s, q->oldValue} : mn::size_and_pointer<64>{1, &kNoPriorValue};
    source->fire(r.attributes.masterId, r.entry, line & kPhysicalAddressMask, (line >> 63) != 0,
                 r.range.lo & kPhysicalAddressMask, static_cast<far_atomic::far_atomic_op_t>(q->operation),
                 q->bigEndian, incoming, prior, line_data<2048>(ram_.data(r.entry), line, lineMask, r.range),
                 static_cast<pas_t>(ns_addr_space(line)), r.manager_id());
}

} // namespace cache
