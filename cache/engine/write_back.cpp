// Writing a line back downstream, marking it clean and invalidating it.
#include "cache/engine/gcache.h"

#include "cache/engine/attribute_words.h"
#include "cache/engine/bus_master_port.h"
#include "cache/engine/line_tags_op.h"

#include <ostream>

namespace cache {

namespace {

constexpr uint32_t kAttrBufferable = 1u << 4;

} // namespace

bool gcache_engine::prepare_eviction(uint32_t entry, write_back_request_t& request, bool keep)
{
    tag_entry_t& t = ram_.tag(entry);
    if (!t.valid())
        return false;
    const bool dirty = (t.tag & kTagDirty) != 0;
    if (keep && !dirty)
        return false;
    const uint32_t sh = uint32_t((t.tag >> kTagShareabilityShift) & 3u);
    if (sh == 3)
        return false; // system lines are never written back or dropped here
    if (!dirty) {
        ++stats_.clean_lines_dropped;
        if (observer != nullptr)
            observer->line_evicted(entry, line_range_of_tag(t.tag, t.space, geometry_.line_mask).lo, true);
        invalidate_entry(entry);
        return false;
    }
    // The line is about to leave: whoever reads it directly is told before it is written.
    if (t.tag & kTagPrefetched)
        ram_.clear_prefetched(entry);
    request.operation = sh == 0 ? ACE::WriteNoSnoop : (keep ? ACE::WriteClean : ACE::WriteBack);
    request.range = line_range_of_tag(t.tag, t.space, geometry_.line_mask);
    request.entry = entry;
    request.view = ram_.entry_handle(entry);
    request.keep = keep ? 1 : 0;
    request.tag_copy = t;
    // Stored whole: write_back_line copies them whole.
    request.attributes =
        with_flags(ram_.record(entry).attributes, pv::MemoryAttributes::kInstruction, pv::MemoryAttributes::kPrivileged);
    request.log2_beat = 3;
    request.beats = request.range.empty() ? 0 : uint32_t((request.range.hi - request.range.lo + 1) / 8);
    if (keep) {
        ++stats_.write_backs_kept;
    } else {
        ++stats_.write_backs_evicted;
        if (observer != nullptr)
            observer->line_evicted(entry, request.range.lo, false);
    }
    return true;
}

bool gcache_engine::choose_downstream(downstream_request_t& request) const
{
    if (observer != nullptr)
        return observer->route_downstream(request);
    request.port = routing_.port_of(request.range.lo);
    const translation_t t = routing_.translate(request.operation, request.port);
    request.operation = t.operation;
    // Stored whole: the attributes are copied whole on their way below.
    if (t.non_shareable)
        request.attributes = with_flags(request.attributes, ~kNonShareableAttributeMask, 0);
    return request.operation != ACE::NoOperation;
}

pv::Tx_Result gcache_engine::write_back_line(write_back_request_t& request)
{
    pv::Tx_Result result = pv::Tx_Result::OK;
    // The hazard record names the write-back itself, not what the port turns it into: requests and
    // snoops of the line wait for a WriteBack, WriteClean or Evict on its way below.
    const ACE::ace_operation_t kind = request.operation;
    if (choose_downstream(request)) {
        simple_hazard_checker::outgoing_downstream_guard_t out(&hazard_, line_range_of(request.range, geometry_.line_mask),
                                                               kind);
        // The attributes sent are built whole, before the request's own flags are changed.
        const uint32_t unbuffered = ((routing_.bufferable_override >> request.port) & 1u) != 0 ? kAttrBufferable : 0;
        const pv::MemoryAttributes attributes = with_flags(request.attributes, unbuffered, 1u << 25);
        request.attributes.flags &= ~unbuffered;
        line_tags_element_t element{request.view.tags};
        set_line_tags_t set(element);
        set_line_tags_op_t setOp(set);
        pv::MetaData::MetaDataOpInterface* const tagsOp = request.view.tags != nullptr ? &setOp : nullptr;
        const uint64_t below = request.range.lo & kPhysicalAddressMask;
        downstream_port_if* port = request.port < downstream_ports_.size() ? downstream_ports_[request.port] : nullptr;
        if (port == nullptr) {
            result = pv::Tx_Result::DECODEABORT;
        } else if (port->bus_master != nullptr) {
            // A bus master's port takes the beats straight, as it would take them out of a payload;
            // nothing here reads the answer's flags or time word.
            uint64_t timeWord = 0;
            result = port->bus_master->write_beats(attributes, request.operation, below, request.log2_beat,
                                                   request.view.data, request.beats, tagsOp, timeWord);
        } else {
            pv::bus_access_t payload;
            payload.operation = request.operation;
            payload.beatLog2 = request.log2_beat;
            payload.beatCount = request.beats;
            payload.data = request.view.data;
            payload.metaDataOp = tagsOp;
            operation_record_t record;
            record.operation = request.operation;
            result = port->sendWriteAccess(attributes, record, below, payload);
        }
    }
    if (!result.isOK()) {
        // Memory still holds the old data: the line keeps it, valid and dirty, and the failure is
        // named once at any verbosity. The caller answers the failure.
        std::ostream& out = error_stream();
        out << name_ << ": write-back of line " << request.tag_copy << " failed (" << result
            << "): the line is kept dirty";
        end_diagnostic(out);
        if (observer != nullptr)
            observer->write_back_failed(request.port, request.range.lo, result);
        return result;
    }
    // The line is clean (and, without keep, gone) once memory holds its data.
    const tag_entry_t& t = ram_.tag(request.entry);
    if (t.valid() && (t.tag & kTagDirty))
        set_entry_dirty(request.entry, false);
    if (!request.keep && ram_.tag(request.entry).valid())
        invalidate_entry(request.entry);
    return result;
}

// Flattened: the preparation, the send and the marking are one step for each line of a
// whole-cache clean.
[[gnu::flatten]] pv::Tx_Result gcache_engine::write_back_entry(uint32_t entry, bool invalidate, uint32_t* port)
{
    write_back_request_t request;
    if (!prepare_eviction(entry, request, !invalidate))
        return pv::Tx_Result::OK;
    const pv::Tx_Result result = write_back_line(request);
    if (port != nullptr)
        *port = request.port;
    return result;
}

void gcache_engine::set_entry_dirty(uint32_t entry, bool dirty)
{
    tag_entry_t& t = ram_.tag(entry);
    if (dirty)
        t.tag |= kTagDirty;
    else
        t.tag &= ~kTagDirty;
    line_record_t& r = ram_.record(entry);
    if ((t.tag & kTagPrefetched) && (!dirty || !(t.tag & kTagUnique)) && r.write_grant_given)
        ram_.clear_prefetched(entry);
    if (!dirty) {
        r.dirty_in_part = 0;
        uint8_t* g = ram_.granule_tags(entry);
        for (uint32_t i = 0; i < geometry_.line_length / 16; ++i)
            g[i] &= uint8_t(~0x10u);
    }
    if (entry_dirty_ != nullptr && entry_dirty_->isEnabled())
        entry_dirty_->fire(entry, dirty ? 1 : 0);
}

void gcache_engine::clear_entry_unique(uint32_t entry)
{
    // A line that is no longer unique keeps no grant with write rights.
    if ((ram_.tag(entry).tag & kTagPrefetched) && ram_.record(entry).write_grant_given)
        ram_.clear_prefetched(entry);
    ram_.tag(entry).tag &= ~kTagUnique;
}

void gcache_engine::invalidate_entry(uint32_t entry) { invalidate_entry_in(entry); }

// The general path for such a write: serve_whole's copy of the access (no responses, beats from
// 0) handed as one line piece to component_write_line, the request built, its incoming guard taken,
// the dispatch counting the operation and its forwarding, forward_write_guarded_translated, the
// guard's release, the access latency, the flushes, and the copy's latency and response flags handed
// back. Everything that would make that path go another way or wait is ruled out first.
//
// Done here in one step, with what those layers leave behind and nothing else: the request's
// operation, attributes and range as the record gets them, the incoming record taken as the guard
// takes it on an idle checker (a fresh record, its turn at once), the translation with no observer,
// the outgoing record, the payload the send makes of the copy (a bus master's port gets its beats
// straight, as it would take them out of that payload), the write's access latency charged
// to the copy's time word (its per-byte latency, left in the copy, is not handed back), and the
// records released in the guards' order. The guards' flushes find nothing deferred: nothing is
// deferred before the send, and the flush after the release is kept.
bool gcache_engine::serve_forwarded_write(const component_entry_state_t& state, uint32_t port, uint64_t address,
                                          pv::bus_access_t& access, const pv::MemoryAttributes& attributes,
                                          pv::Tx_Result& result)
{
    // effective_ace_operation makes a WriteBack or WriteClean of exactly these, under shareable
    // attributes only (non-shareable ones become WriteNoSnoop).
    const ACE::ace_operation_t asked = access.operation;
    if ((asked != ACE::WriteBack && asked != ACE::WriteClean) ||
        !pv::is_inner_or_outer_shareable(attributes.shareability()))
        return false;
    if (state.held_in_reset || !state.enabled[enable_index_of(attributes.addressSpaceCode())] ||
        observer != nullptr || access.beatsDone != 0)
        return false;
    // early_path_open's conditions, with the access's size found once.
    const uint64_t total = access.beatBytes() * access.beatCount;
    if (!early_line_open(address, total))
        return false;
    // The record's range; one past the top of the space is refused, with its diagnostic, by the
    // general path.
    const uint64_t bytes = uint32_t(total);
    const ns_addr_range_t range = make_ns_addr_range(make_ns_addr_from_attributes(address, attributes.flags), bytes);
    if (range.empty())
        return false;
    const ns_addr_range_t lines = line_range_of(range, geometry_.line_mask);
    hazard_record_t* incoming = hazard_.acquire_idle_incoming_downstream(lines, asked);
    if (asked == ACE::WriteBack) {
        ++stats_.write_back;
        ++stats_.write_back_forwarded;
    } else {
        ++stats_.write_clean;
        ++stats_.write_clean_forwarded;
    }
    // The record a downstream port answers in, and the attributes the request carries below (the
    // debug and maintenance bits cleared, as for every line piece; neither operation sets them).
    operation_record_t record;
    record.payload_word = access.headWord1;
    pv::MemoryAttributes sent = attributes;
    sent.flags &= ~(pv::MemoryAttributes::kDebug | pv::MemoryAttributes::kCacheMaintenance);
    const uint32_t region = routing_.port_of(range.lo);
    const translation_t t = routing_.translate(asked, region);
    record.operation = t.operation;
    if (t.non_shareable)
        sent.flags &= kNonShareableAttributeMask;
    uint64_t timeWord = access.userData;
    {
        hazard_record_t* outgoing = hazard_.add_outgoing_downstream(lines, record.operation);
        if ((routing_.bufferable_override >> region) & 1u)
            sent.flags &= ~kAttrBufferable;
        downstream_port_if* below = region < downstream_ports_.size() ? downstream_ports_[region] : nullptr;
        if (below == nullptr) {
            result = pv::Tx_Result::DECODEABORT;
        } else if (below->bus_master != nullptr) {
            result = below->bus_master->write_beats(sent, record.operation, range.lo & kPhysicalAddressMask,
                                                    access.beatLog2, access.data, access.beatCount,
                                                    access.metaDataOp, timeWord);
        } else {
            pv::bus_access_t payload;
            payload.operation = record.operation;
            payload.beatLog2 = access.beatLog2;
            payload.data = access.data;
            payload.beatCount = access.beatCount;
            payload.responses = nullptr;
            payload.userData = timeWord;
            payload.metaDataOp = access.metaDataOp;
            payload.metaDataPosition = access.metaDataPosition;
            result = below->sendWriteAccess(sent, record, range.lo & kPhysicalAddressMask, payload);
            timeWord = payload.userData;
        }
        hazard_.remove_outgoing_downstream(outgoing);
    }
    hazard_.release_write_back_incoming(incoming);
    // The access latency of the operation sent below, as charge_access_latency charges it: inline
    // for the writes a translation makes of it.
    const ACE::ace_operation_t op = record.operation;
    if (op >= ACE::WriteNoSnoop && op <= ACE::WriteClean) {
        const uint64_t perAccess = latency_.latency[write_access_latency];
        const uint32_t width = latency_.write_bus_width;
        if (perAccess == 0)
            timeWord += latency_.latency[write_latency] * bytes;
        else if (width != 0)
            timeWord += perAccess * ((uint64_t(width) - 1 + bytes) / width);
        if (!latency_.handed_out && access.data != nullptr)
            latency_.handed_out = 1;
    } else {
        charge_latency(op, bytes, access.data != nullptr, timeWord);
    }
    flush_deferred_trace();
    access.userData = timeWord;
    return true;
}

uint64_t gcache_engine::tag_value(const tag_entry_t& t)
{
    return (t.tag & ((1ull << 61) - 1)) | make_ns_addr(0, t.space);
}

} // namespace cache
