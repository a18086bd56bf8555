// Debug writes: the bytes a debugger writes reach every copy the system holds, and no coherence
// state, statistic or hazard record of an ordinary access is touched.
#include "cache/engine/gcache.h"

#include <algorithm>
#include <cstring>

namespace cache {

void gcache_engine::write_bytes_into_entry(uint32_t entry, const ns_addr_range_t& range, const uint8_t* data,
                                          uint64_t size)
{
    const tag_entry_t& t = ram_.tag(entry);
    const ns_addr_range_t line = line_range_of_tag(t.tag, t.space, geometry_.line_mask);
    if (data == nullptr || !line.overlaps(range))
        return;
    const uint64_t lo = std::max(range.lo, line.lo), hi = std::min(range.hi, line.hi);
    const uint64_t from = (lo & kPhysicalAddressMask) - (range.lo & kPhysicalAddressMask);
    if (from < size)
        std::memcpy(ram_.data(entry) + ((lo & kPhysicalAddressMask) - (line.lo & kPhysicalAddressMask)), data + from,
                    std::min<uint64_t>(hi - lo + 1, size - from));
}

pv::Tx_Result gcache_engine::debug_write(request_t& r)
{
    // A far atomic or tag operation carries no bytes to copy: it is carried out on the line held
    // here and below.
    const bool payload = r.form == form_far_atomic || r.form == form_metadata;
    pv::bus_access_t* a = r.access();
    if (!payload && (a == nullptr || r.has_no_beats()))
        return pv::Tx_Result::WONTPREFETCH;
    store_tag_key(r);
    if (!payload)
        update_in_flight_data(r);
    // Every copy held here takes the bytes: the line and the phantom entries holding it meanwhile.
    bool unique = false;
    for_each_copy(r.key, tagged_address_of(r), [&](uint32_t entry) {
        unique = unique || (ram_.tag(entry).tag & kTagUnique) != 0;
        if (payload)
            serve_payload_on_entry(r, entry);
        else
            write_bytes_into_entry(entry, r.range, a->data, a->totalBytes());
    });
    // A unique line is the only copy above memory.
    if (unique)
        return forward_write(r);
    if (r.inner_or_outer_shareable() && !upstream_.snoop_targets.empty()) {
        upstream_snoop_t snoop;
        if (payload)
            fill_snoop_request(r, ACE::DebugWrite, nullptr, r.range, snoop, nullptr, 0);
        else
            fill_snoop_request(r, ACE::DebugWrite, a->data, r.range, snoop, a->metaDataOp, a->metaDataPosition);
        select_snoop_targets(snoop);
        issue_debug_snoop(snoop);
    }
    return forward_write(r);
}

} // namespace cache
