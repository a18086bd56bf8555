// Coherent partial writes (WriteUnique, WriteLineUnique, shareable writes resolved as
// PseudoWriteOnce): every other copy goes before the write does, and a dirty one is not lost under
// the bytes written.
#include "cache/gcache.h"

#include <algorithm>
#include <cstring>

namespace cache {

namespace {

constexpr uint32_t kWriteBackAttributeMask = 0x37E1FFFFu;

} // namespace

pv::Tx_Result gcache_engine::write_unique(request_t& r)
{
    store_tag_key(r);
    const bool line = r.form == form_read || r.form == form_write;
    pv::bus_access_t* a = line ? r.access() : nullptr;
    if (line && (a == nullptr || r.has_no_beats()))
        return pv::Tx_Result::WONTPREFETCH;
    const uint32_t type = is_inner ? r.attributes.innerType() : r.attributes.outerType();
    // With no port to snoop no copy can live above: the write goes on as it is.
    if (type > 1 && upstream_.snoop_targets.empty())
        ++stats_.write_unique_forwarded;
    // A far atomic or tag operation whose line copies above must be cleaned first is not served yet.
    if (type > 1 && !line && !upstream_.snoop_targets.empty())
        return not_handled_yet(r);
    if (type > 1 && !upstream_.snoop_targets.empty()) {
        phantom_entry_guard_t phantom(ram_, hazard_);
        if (!acquire_phantom(phantom, r))
            return pv::Tx_Result::ABORT;
        const uint32_t entry = phantom.index;
        const ns_addr_range_t line_range = line_range_of_tag(r.key.word, r.key.space, geometry_.line_mask);
        uint8_t* data = ram_.data(entry);
        miss_descriptor_t m;
        fill_snoop_request(r, ACE::CleanInvalid, data, line_range, m, nullptr, 0);
        select_snoop_targets(m.snoop);
        issue_snoop(m.snoop);
        const uint8_t f = m.snoop.crresp();
        if ((f & ACE::SnoopRequest::PassDirty) != 0 && !(line_range.hi < line_range.lo)) {
            install_line_at(entry, r, true, (f & ACE::SnoopRequest::WasUnique) != 0);
            ++stats_.write_unique_dirty_merge;
            // The write lands in the dirty line; the line goes below whole, the write not on its own.
            const uint64_t offset = (r.range.lo & kPhysicalAddressMask) - (line_range.lo & kPhysicalAddressMask);
            if (a->data != nullptr && offset < geometry_.line_length)
                std::memcpy(data + offset, a->data, std::min<uint64_t>(a->totalBytes(), geometry_.line_length - offset));
            a->beatsDone = a->beatCount;
            write_back_request_t w;
            w.operation = ACE::PseudoWriteOnce;
            w.range = line_range;
            w.entry = entry;
            w.view = ram_.entry_handle(entry);
            w.keep = 0;
            w.attributes = r.attributes;
            w.attributes.flags &= kWriteBackAttributeMask;
            w.log2_beat = 3;
            w.beats = geometry_.line_length / 8;
            // The phantom entry is invalid again once the line has gone, whatever it answered.
            const pv::Tx_Result written = write_back_line(w);
            if (written != pv::Tx_Result::OK)
                ++stats_.downstream_failures;
            return written;
        }
        ++stats_.write_unique_forwarded;
    }
    return forward_write_guarded_translated(r);
}

} // namespace cache
