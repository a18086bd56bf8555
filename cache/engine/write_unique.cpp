// Coherent partial writes (WriteUnique, WriteLineUnique, shareable writes resolved as
// PseudoWriteOnce): every other copy goes before the write does, and a dirty one is not lost under
// the bytes written.
#include "cache/engine/gcache.h"
#include "cache/engine/line_serve.h"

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
    if (type > 1 && !upstream_.snoop_targets.empty()) {
        phantom_entry_guard_t phantom(ram_, hazard_);
        if (!acquire_phantom(phantom, r))
            return pv::Tx_Result::ABORT;
        const uint32_t entry = phantom.index;
        const ns_addr_range_t line_range = line_range_of_tag(r.key.word, r.key.space, geometry_.line_mask);
        uint8_t* data = ram_.data(entry);
        // The snooped line, whole, on its way below.
        auto whole_line = [&](ACE::ace_operation_t operation) {
            write_back_request_t w;
            w.operation = operation;
            w.range = line_range;
            w.entry = entry;
            w.view = ram_.entry_handle(entry);
            w.keep = 0;
            w.attributes = r.attributes;
            w.attributes.flags &= kWriteBackAttributeMask;
            w.log2_beat = 3;
            w.beats = geometry_.line_length / 8;
            return w;
        };
        // Only the snoop is sent: no fetch record goes with it.
        upstream_snoop_t snoop;
        fill_snoop_request(r, ACE::CleanInvalid, data, line_range, snoop, nullptr, 0, ram_.granule_tags(entry));
        select_snoop_targets(snoop);
        issue_snoop(snoop);
        const uint8_t f = snoop.crresp();
        if ((f & ACE::SnoopRequest::PassDirty) != 0 && !(line_range.hi < line_range.lo)) {
            install_line_at(entry, r, true, (f & ACE::SnoopRequest::WasUnique) != 0);
            if (observer != nullptr && !observer->write_ends_in_domain(r, routing_.port_of(line_range.lo))) {
                // Beyond this domain the line's other bytes are not this request's to write: the
                // snooped line goes below as a write-back (which snoops from below wait for), and
                // the request follows with its own bytes only.
                ++stats_.write_unique_dirty_merge;
                write_back_request_t w = whole_line(ACE::WriteBack);
                if (!write_back_line(w).isOK())
                    ++stats_.downstream_failures;
                phantom.release();
                return forward_write_guarded_translated(r);
            }
            ++stats_.write_unique_dirty_merge;
            // The write (or the far atomic, or the tag operation) lands in the dirty line; the line
            // goes below whole, the request not on its own.
            pv::Tx_Result merged = pv::Tx_Result::OK;
            if (line && a->metaDataOp != nullptr) {
                // A write that carries tags changes the line's tags too, or (refused) nothing.
                merged = serve_write_to_line_region(*r.piece(), ram_.entry_handle(entry), nullptr,
                                                    tagged_address_of(r));
            } else if (line) {
                const uint64_t offset = (r.range.lo & kPhysicalAddressMask) - (line_range.lo & kPhysicalAddressMask);
                if (a->data != nullptr && offset < geometry_.line_length)
                    std::memcpy(data + offset, a->data,
                                std::min<uint64_t>(a->totalBytes(), geometry_.line_length - offset));
                a->beatsDone = a->beatCount;
            } else {
                merged = serve_payload_on_entry(r, entry);
            }
            write_back_request_t w = whole_line(ACE::PseudoWriteOnce);
            // The phantom entry is invalid again once the line has gone, whatever it answered.
            const pv::Tx_Result written = write_back_line(w);
            if (written != pv::Tx_Result::OK)
                ++stats_.downstream_failures;
            if (line)
                return written.isOK() ? merged : written;
            // A far atomic or tag operation answers in its own record, as when it is forwarded.
            const pv::Tx_Result outcome = !written.isOK() ? written : merged;
            if (r.form == form_far_atomic && r.far_atomic()->request != nullptr)
                r.far_atomic()->request->set_result(outcome);
            else if (r.form == form_metadata && r.metadata()->request != nullptr)
                r.metadata()->request->result = outcome.raw();
            return pv::Tx_Result::WONTPREFETCH;
        }
        ++stats_.write_unique_forwarded;
    }
    return forward_write_guarded_translated(r);
}

pv::Tx_Result gcache_engine::serve_payload_on_entry(request_t& r, uint32_t entry)
{
    const line_view_t view = ram_.entry_handle(entry);
    const ns_addr_t tagged = tagged_address_of(r);
    const uint64_t offset = (tagged & kPhysicalAddressMask) & geometry_.line_mask;
    payload_request_t p;
    uint8_t written = 0;
    if (r.form == form_far_atomic) {
        far_atomic_access_t* fx = r.far_atomic();
        if (fx->request == nullptr)
            return pv::Tx_Result::ABORT;
        p.far_atomic = fx->request;
        p.attributes = fx->attributes;
        p.address = fx->address;
        const pv::Tx_Result d = serve_far_atomic_on_line(p, view, &written, tagged);
        trace_atomic_slave_access(r, ram_.data(entry) + offset, false);
        return d;
    }
    metadata_access_t* mx = r.metadata();
    if (mx->request == nullptr || mx->request->operation == nullptr)
        return pv::Tx_Result::ABORT;
    uint8_t completed = 0;
    p.completed = &completed;
    p.size = mx->request->size;
    p.attributes = mx->attributes;
    p.address = mx->address;
    p.metadata = mx->request->operation;
    return serve_dataless_on_line(p, view, &written, tagged);
}

} // namespace cache
