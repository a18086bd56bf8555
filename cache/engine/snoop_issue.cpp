// The engine's issue steps: a transaction's snoop of the other upstream ports, line fills from a
// snoop's data or by a read from below, and a plain downstream read.
#include "cache/engine/gcache.h"

#include "cache/engine/early_read_below.h"
#include "cache/engine/line_install.h"
#include "cache/engine/line_serve.h"
#include "cache/engine/line_tags_op.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace cache {

namespace {

constexpr uint8_t kDataTransfer = ACE::SnoopRequest::DataTransfer;
constexpr uint8_t kPassDirty = ACE::SnoopRequest::PassDirty;
constexpr uint8_t kIsShared = ACE::SnoopRequest::IsShared;
constexpr uint8_t kWasUnique = ACE::SnoopRequest::WasUnique;
constexpr uint8_t kFillDirty = 0x04;
constexpr uint8_t kFillShared = 0x08;
constexpr uint32_t kAttrTagged = 1u << 25;

// The range as whole lines: lo with the offset bits cleared, hi with them set (low 56 bits).
ns_addr_range_t whole_lines(ns_addr_range_t r, uint64_t lineMask)
{
    if (r.hi < r.lo)
        return ns_addr_range_t{};
    r.lo &= ~lineMask;
    r.hi |= lineMask & kPhysicalAddressMask;
    return r;
}

} // namespace

uint32_t gcache_engine::snoop_with_hazard(upstream_snoop_t& snoop)
{
    const ns_addr_range_t range =
        whole_lines(ns_addr_range_t{snoop.request.first, snoop.request.last}, geometry_.line_mask);
    simple_hazard_checker::outgoing_upstream_guard_t guard(&hazard_, range, snoop.request.operation);
    port_set_t ports = snoop.targets;
    return snoop_upstream_ports(snoop, ports);
}

pv::Tx_Result gcache_engine::issue_snoop(upstream_snoop_t& snoop)
{
    if (snoop.targets.empty())
        return pv::Tx_Result::OK;
    ++stats_.snoops_issued;
    return pv::Tx_Result::fromRaw(snoop_with_hazard(snoop));
}

pv::Tx_Result gcache_engine::issue_debug_snoop(upstream_snoop_t& snoop)
{
    port_set_t ports = snoop.targets;
    return pv::Tx_Result::fromRaw(debug_snoop_upstream_ports(snoop, ports));
}

void gcache_engine::fill_entry(uint32_t entry, bool dirty, bool unique, const tag_key_t& key,
                               const pv::MemoryAttributes& a)
{
    line_install::fill_entry_in(ram_, geometry_.line_length, entry, dirty, unique, key, a);
}

void gcache_engine::install_line(request_t& r, bool dirty, bool unique)
{
    fill_entry(r.entry, dirty, unique, r.key, r.attributes);
    record_installation(r, r.entry);
}

void gcache_engine::install_line_at(uint32_t i, request_t& r, bool dirty, bool unique)
{
    fill_entry(i, dirty, unique, r.key, r.attributes);
    const uint32_t previous = r.entry;
    r.entry = i;
    record_installation(r, i);
    r.entry = previous;
}

void gcache_engine::record_installation(const request_t& r, uint32_t entry)
{
    const ns_addr_t lo = r.range.lo;
    page_attribute_record_t& page = pages_.record(page_of(lo));
    if (++page.lines == 1)
        page.attributes = normalised_attribute_word(r.attributes.flags);
    ram_.record(entry).page_record = &page;
    if (alloc_write_ != nullptr && alloc_write_->isEnabled())
        alloc_write_->fire(lo & ~(uint64_t(0x7F) << 56), r.entry, r.attributes.flags,
                           static_cast<pas_t>(ns_addr_space(lo)));
}

void gcache_engine::install_linefill(miss_descriptor_t& fill, bool dirty, bool unique)
{
    install_linefill(fill.down, fill.key, fill.shareability, dirty, unique);
}

void gcache_engine::install_linefill(const downstream_request_t& l, const tag_key_t& key, uint32_t shareability,
                                     bool dirty, bool unique)
{
    install_linefill_in(l, key, shareability, dirty, unique);
}

pv::Tx_Result gcache_engine::fill_line_from_snoop(miss_descriptor_t& fill)
{
    upstream_snoop_t& c = fill.snoop;
    pv::Tx_Result result = pv::Tx_Result::OK;
    if (!c.targets.empty())
        result = pv::Tx_Result::fromRaw(snoop_with_hazard(c));
    const uint8_t f = c.crresp();
    if ((f & kDataTransfer) == 0)
        return result;
    c.buffer.untrack();
    const uint32_t entry = fill.down.entry;
    if (entry == kNoEntry || entry >= ram_.entries())
        return result;
    if (result == pv::Tx_Result::OK)
        install_linefill(fill, (fill.down.fill_flags & kFillDirty) != 0 || (f & kPassDirty) != 0,
                         (f & kWasUnique) != 0 && (f & kIsShared) == 0);
    else if (ram_.tag(entry).valid())
        invalidate_entry(entry);
    return result;
}

pv::Tx_Result gcache_engine::downstream_read(miss_descriptor_t& fill, uint8_t* data, bool tagged)
{
    downstream_request_t& l = fill.down;
    // Beats of no bytes cannot carry a non-empty range: refused, never divided or sent.
    if (l.log2_beat < 0 && !l.range.empty())
        return pv::Tx_Result::ABORT;
    const ns_addr_range_t range = whole_lines(l.range, geometry_.line_mask);
    simple_hazard_checker::outgoing_downstream_guard_t guard(&hazard_, range, l.operation);
    std::vector<uint8_t> ownResponses;
    if (l.responses == nullptr && l.beats != 0) {
        ownResponses.assign(l.beats, 0);
        l.responses = ownResponses.data();
    }
    pv::bus_access_t access;
    access.operation = l.operation;
    access.beatLog2 = l.log2_beat;
    access.beatCount = l.beats;
    access.data = data;
    access.responses = l.responses;
    access.metaDataOp = static_cast<pv::MetaData::MetaDataOpInterface*>(fill.snoop.metadata);
    access.metaDataPosition = fill.snoop.metadata_word;
    access.userData = fill.extra_word;
    l.sent = 1;
    pv::MemoryAttributes attributes = l.attributes;
    if (tagged)
        attributes.flags |= kAttrTagged;
    operation_record_t record;
    record.operation = l.operation;
    downstream_port_if* port = l.port < downstream_ports_.size() ? downstream_ports_[l.port] : nullptr;
    const pv::Tx_Result result =
        port != nullptr ? port->sendReadAccess(attributes, record, l.range.lo & kPhysicalAddressMask, access)
                        : pv::Tx_Result(pv::Tx_Result::ABORT);
    fill.extra_word = access.userData;
    fill.downstream_flags = record.response_flags;
    if (!ownResponses.empty())
        l.responses = nullptr;
    return result;
}

pv::Tx_Result gcache_engine::fill_line_from_downstream(miss_descriptor_t& fill)
{
    upstream_snoop_t& c = fill.snoop;
    downstream_request_t& l = fill.down;
    c.buffer.track(lists_, l.view.data, l.view.range);
    // A line comes with its granules' tags, which a write-back takes below again: without them
    // the line would hold, and write back, the tags of the line the entry held before.
    line_tags_element_t element{l.view.tags};
    get_line_tags_t get(element);
    get_line_tags_op_t getOp(get);
    const bool ownTags = c.metadata == nullptr && l.view.tags != nullptr;
    if (ownTags) {
        c.metadata = &getOp;
        c.metadata_word = 0;
    }
    const pv::Tx_Result result = downstream_read(fill, l.view.data, true);
    if (ownTags) {
        c.metadata = nullptr;
        if (result == pv::Tx_Result::OK)
            mark_untagged_unless_supplied(element, ram_.granules_per_line());
    }
    c.buffer.untrack();
    // The line arrives as the answer says: dirty with PassDirty, shared with IsShared.
    l.fill_flags |= fill.downstream_flags & (kFillDirty | kFillShared);
    const uint32_t entry = l.entry;
    if (entry == kNoEntry || entry >= ram_.entries())
        return result;
    if (result == pv::Tx_Result::OK)
        install_linefill(fill, (l.fill_flags & kFillDirty) != 0 || (c.crresp() & kPassDirty) != 0,
                         (l.fill_flags & kFillShared) == 0);
    else if (ram_.tag(entry).valid())
        invalidate_entry(entry);
    return result;
}

pv::Tx_Result gcache_engine::read_downstream(miss_descriptor_t& fill)
{
    return downstream_read(fill, fill.snoop.request.data, false);
}

} // namespace cache

namespace cache {

pv::Tx_Result gcache_engine::snooped_tags_to_requester(const request_t& r, uint8_t* tags)
{
    line_view_t view;
    view.data = r.access()->data;
    view.tags = tags;
    view.range = r.range;
    return apply_tag_operation_rebased(*r.piece(), view, tagged_address_of(r));
}

bool gcache_engine::snoop_for_read(request_t& r, ACE::ace_operation_t snoopOp, pv::Tx_Result& result, bool& shared)
{
    pv::bus_access_t* a = r.access();
    shared = false;
    const uint32_t type = is_inner ? r.attributes.innerType() : r.attributes.outerType();
    // A snoop of no port would answer nothing and leave the latency as it came: none is built.
    if (type <= 1 || !snoops_beyond(r.port))
        return false;
    // The tags of data a port hands over, for the requester's tag operation.
    uint8_t tags[kMaxLineGranules + 1] = {};
    upstream_snoop_t snoop;
    fill_snoop_request(r, snoopOp, a->data, r.range, snoop, a->metaDataOp, a->metaDataPosition,
                       a->metaDataOp != nullptr ? tags : nullptr);
    select_snoop_targets(snoop);
    const pv::Tx_Result snooped = issue_snoop(snoop);
    a->userData = snoop.transaction_latency;
    const uint8_t f = snoop.crresp();
    if ((f & ACE::SnoopRequest::Error) != 0 || snooped != pv::Tx_Result::OK) {
        a->flags = f & 0x18;
        result = pv::Tx_Result::ABORT;
        return true;
    }
    if ((f & ACE::SnoopRequest::DataTransfer) != 0) {
        count_read_from_snoop(r.port, r.range);
        a->flags = uint8_t((f & 0x1C) | 0x01);
        if (a->beatsDone != a->beatCount)
            a->beatsDone = a->beatCount;
        result = snooped_tags_to_requester(r, tags);
        return true;
    }
    shared = (f & ACE::SnoopRequest::IsShared) != 0;
    return false;
}

pv::Tx_Result gcache_engine::read_with_snoop(request_t& r, ACE::ace_operation_t snoopOp, ACE::ace_operation_t downOp)
{
    store_tag_key(r);
    pv::bus_access_t* a = r.access();
    if (a == nullptr || a->beatCount == 0)
        return pv::Tx_Result::WONTPREFETCH;
    bool shared = false;
    pv::Tx_Result result;
    if (snoop_for_read(r, snoopOp, result, shared))
        return result;
    r.operation = downOp;
    result = forward_read_guarded_translated(r);
    if (result == pv::Tx_Result::OK && shared)
        a->flags = uint8_t(r.response_flags | 0x08);
    return result;
}

// The operation the dispatch serves an early read as (and, in entered, the one its request is
// built with), and its counter; null when the read may not go early: held in reset, its side disabled, a plain-read policy or an observer that may take it,
// beats already done, an operation the snooping read does not serve, or the guard's conditions of
// early_path_open. The request's record differs from the attributes only in the debug and
// maintenance bits, which none of these reads has.
uint32_t* gcache_engine::early_read_counter(const component_entry_state_t& state, uint64_t address,
                                            const pv::bus_access_t& access, const pv::MemoryAttributes& attributes,
                                            ACE::ace_operation_t& op, ACE::ace_operation_t* entered)
{
    const uint32_t code = attributes.addressSpaceCode();
    if (state.held_in_reset || !state.enabled[enable_index_of(code)] ||
        plain_read_policy_ != nullptr || observer != nullptr || access.beatsDone != 0)
        return nullptr;
    const bool shareable = pv::is_inner_or_outer_shareable(attributes.shareability());
    // A shareable ReadOnce to ReadNotSharedDirty is its own effective operation.
    op = shareable && access.operation >= ACE::ReadOnce && access.operation <= ACE::ReadNotSharedDirty
             ? access.operation
             : access.effective_ace_operation(attributes);
    if (entered != nullptr)
        *entered = op;
    if ((op == ACE::Default || op == ACE::ReadNoSnoop) && shareable)
        op = ACE::ReadOnce;
    uint32_t* counter = nullptr;
    switch (op) {
    case ACE::ReadOnce: counter = &stats_.read_once; break;
    case ACE::ReadClean: counter = &stats_.read_clean; break;
    case ACE::ReadShared: counter = &stats_.read_shared; break;
    case ACE::ReadNotSharedDirty: counter = &stats_.read_not_shared_dirty; break;
    default: return nullptr;
    }
    return early_path_open(address, access) ? counter : nullptr;
}

// forward_read_guarded_translated of a read piece whose translation is done (no observer), on the
// access a the piece names: listed in flight over its range, the outgoing record taken, sent through
// downstream port `region` with a payload of a's beats and bytes and no responses (a's own when
// ownAccess), and the response flags and latency the send hands back written to a (with its beats
// marked done when ownAccess).
pv::Tx_Result gcache_engine::send_early_read(const ns_addr_range_t& range, const pv::MemoryAttributes& sent,
                                             uint32_t region, ACE::ace_operation_t op, pv::bus_access_t& a,
                                             bool ownAccess)
{
    raii_add_to_list_t member(lists_.clean, a.data, nullptr, range);
    simple_hazard_checker::outgoing_downstream_guard_t out(&hazard_, line_range_of(range, geometry_.line_mask), op);
    downstream_port_if* below = region < downstream_ports_.size() ? downstream_ports_[region] : nullptr;
    if (below == nullptr)
        return pv::Tx_Result::DECODEABORT;
    operation_record_t record;
    record.operation = op;
    record.payload_word = a.headWord1;
    const pv::Tx_Result result = below->sendPlainRead(sent, record, range.lo & kPhysicalAddressMask, a, ownAccess);
    a.flags = record.response_flags;
    if (ownAccess && a.beatsDone != a.beatCount)
        a.beatsDone = a.beatCount;
    return result;
}

namespace {

// The non-shareable row of the effective operations, built from bus_access_t's own rule.
struct non_shareable_operations_t
{
    non_shareable_operations_t()
    {
        for (uint32_t op = 0; op < ACE::kOperationCount; ++op)
            effective[op] = uint8_t(pv::bus_access_t::effective_ace_operation(ACE::ace_operation_t(op), 0));
    }
    uint8_t effective[ACE::kOperationCount];
};

} // namespace

// The general path for such a read: component_read_line's entry checks, the request built (its
// attributes without the debug and maintenance bits), refused when its range passes the top of the
// space, its incoming hazard guard taken with the operation as entered, the dispatch turning a
// non-shareable Default into a ReadNoSnoop, counting it and handing it to forward_read_guarded: no
// translation, the port the range's start routes to, listed in flight over the range, the outgoing
// record taken, sent below as a ReadNoSnoop with the access's beats, bytes and responses, its beats
// marked done and the response flags and latency the send hands back written to it; the guard
// released, then the access latency charged as a ReadNoSnoop. Anything that would make that path
// go another way (an observer or plain-read policy that may take it, an exclusive, a payload, tags
// or a metadata operation, beats already done, anything deferred or a hazard record in force) is
// ruled out first. For the whole-access layer's copy (ownAccess false) the copy's beats, responses
// and per-byte latencies are its own and are not handed back: only its latency and flags are.
// Flattened: its checks, records, send and latency are this read's own steps, not calls.
[[gnu::flatten]] bool gcache_engine::serve_no_snoop_read_below(const component_entry_state_t& state,
                                                               uint64_t address, pv::bus_access_t& access,
                                                               const pv::MemoryAttributes& attributes,
                                                               bool ownAccess, pv::Tx_Result& result)
{
    // make_ns_addr's space bits of each address-space code.
    static constexpr uint64_t kSpaceBits[8] = {make_ns_addr(0, 0), make_ns_addr(0, 1), make_ns_addr(0, 2),
                                               make_ns_addr(0, 3), make_ns_addr(0, 4), make_ns_addr(0, 5),
                                               make_ns_addr(0, 6), make_ns_addr(0, 7)};
    const uint32_t code = address_space_code(attributes.flags);
    if (!early_no_snoop_reads_ || state.held_in_reset || !state.enabled[enable_index_of(code)] ||
        plain_read_policy_ != nullptr || observer != nullptr || access.beatsDone != 0 || access.beatLog2 < 0 ||
        access.metaDataOp != nullptr || attributes.isExclusive() || attributes.payloadKind() != 0 ||
        (attributes.flags & kAttrTagged) != 0 || pv::is_inner_or_outer_shareable(attributes.shareability()))
        return false;
    // The attributes are non-shareable here: the effective operation is that row's.
    if (access.operation >= ACE::kOperationCount)
        return false;
    // Local: built on first use, whatever the order of static construction.
    static const non_shareable_operations_t kNonShareable;
    const auto entered = ACE::ace_operation_t(kNonShareable.effective[access.operation]);
    if (entered != ACE::Default && entered != ACE::ReadNoSnoop)
        return false;
    const uint64_t total = access.beatBytes() * access.beatCount;
    if (!early_line_open(address, total))
        return false;
    const uint64_t bytes = uint32_t(total);
    const ns_addr_range_t range = make_ns_addr_range((address & kPhysicalAddressMask) | kSpaceBits[code], bytes);
    if (range.empty())
        return false;
    pv::MemoryAttributes sent = attributes;
    sent.flags &= ~(pv::MemoryAttributes::kDebug | pv::MemoryAttributes::kCacheMaintenance);
    const uint32_t region = routing_.port_of(range.lo);
    const ns_addr_range_t lines = line_range_of(range, geometry_.line_mask);
    {
        // early_line_open found the checker idle and nothing deferred.
        simple_hazard_checker::idle_incoming_guard_t guard(&hazard_, entered, lines);
        ++stats_.read_no_snoop;
        // A queue without a block holds nothing for the outgoing record's flush to find.
        if (deferred_.allocator().firstBlock() == nullptr) {
            raii_add_to_list_t member(lists_.clean, access.data, nullptr, range);
            simple_hazard_checker::quick_outgoing_downstream_guard_t out(&hazard_, lines, ACE::ReadNoSnoop);
            downstream_port_if* below = region < downstream_ports_.size() ? downstream_ports_[region] : nullptr;
            if (below == nullptr) {
                result = pv::Tx_Result::DECODEABORT;
            } else {
                operation_record_t record;
                record.operation = ACE::ReadNoSnoop;
                record.payload_word = access.headWord1;
                result = below->sendPlainRead(sent, record, range.lo & kPhysicalAddressMask, access, ownAccess);
                // Stored only when it changes, as send_idle_read does.
                if (access.flags != record.response_flags)
                    access.flags = record.response_flags;
                if (ownAccess && access.beatsDone != access.beatCount)
                    access.beatsDone = access.beatCount;
            }
        } else {
            result = send_early_read(range, sent, region, ACE::ReadNoSnoop, access, ownAccess);
        }
    }
    uint64_t latency = access.userData;
    // charge_latency of the ReadNoSnoop, with its per-byte read latency stored for the own access.
    charge_read_latency(bytes, access.data != nullptr, latency, ownAccess ? &access.readLatency : nullptr);
    flush_deferred_trace();
    access.userData = latency;
    return true;
}

// The general path for such a read: the line piece of a copy of the access (no responses, beats
// from 0) handed to component_read_line, the request built, its hazard guard taken, the dispatch
// turning a shareable Default or ReadNoSnoop into a ReadOnce and counting the operation, then
// read_with_snoop: the tag key stored (read by nothing on the way below), no snoop built, the
// read translated, listed in flight, guarded and sent below as a ReadNoSnoop; the guard released,
// the access latency charged, and the copy's latency and response flags handed back. Everything
// that would make that path go another way, wait or call out is ruled out first (a port to snoop
// by serve_unsnooped_read). Those steps are taken here on the access itself, without the request
// record, the copy or the send's payload record between them: the record's range and attributes
// as the read piece's build makes them, its translation with no observer, its in-flight member,
// the payload the send hands the port (the copy's beats and bytes, no responses), the response
// flags and latency the send hands back, and the read latency charged by the translated operation.
// Flattened: the entry checks and the send are this read's own steps, not calls.
[[gnu::flatten]] bool gcache_engine::serve_unsnooped_read_below(const component_entry_state_t& state, uint32_t port,
                                                                uint64_t address, pv::bus_access_t& access,
                                                                const pv::MemoryAttributes& attributes,
                                                                pv::Tx_Result& result)
{
    (void)port;
    return unsnooped_read_below<false>(state, address, access, attributes, result);
}

// The general path of a read that snoops: as above up to the dispatch, which counts the operation
// and calls read_with_snoop with the operation as the snoop's and ReadNoSnoop below: the tag key
// stored (read by nothing on this way), snoop_for_read's snoop of the other ports (built, counted,
// its outgoing record held over its lines while the ports are asked in turn until one answers
// with data, a unique copy or an error), then the data handed over or the read sent below as
// send_early_read sends it; the guard released, the access latency charged, and the copy's latency
// and response flags handed back. Those steps are taken here on the access itself, without the
// request record, the copy or the snoop's record between them (none of which anything on this way
// reads past what is written here): the snoop request as the masters see it, the merged answer,
// the latency each port adds, and the read operations' walk, which ends at the first data and so
// never has data to keep in flight between ports.
// Flattened as serve_unsnooped_read_below is.
[[gnu::flatten]] bool gcache_engine::serve_snooped_read(const component_entry_state_t& state, uint32_t port,
                                                        uint64_t address, pv::bus_access_t& access,
                                                        const pv::MemoryAttributes& attributes, pv::Tx_Result& result)
{
    ACE::ace_operation_t op = ACE::Default;
    ACE::ace_operation_t entered = ACE::Default;
    uint32_t* const counter = early_read_counter(state, address, access, attributes, op, &entered);
    if (counter == nullptr)
        return false;
    // The request's range and attributes: none of these operations sets the debug or maintenance bit.
    const uint64_t bytes = uint32_t(access.beatBytes() * access.beatCount);
    const ns_addr_range_t range = make_ns_addr_range(make_ns_addr_from_attributes(address, attributes.flags), bytes);
    if (range.empty())
        return false;
    // The translation of the read below, which the snoop does not change: one that would not stay
    // a read goes the general way.
    const uint32_t region = routing_.port_of(range.lo);
    const translation_t t = routing_.translate_read_no_snoop(region);
    if (t.operation > ACE::ReadUnique)
        return false;
    ACE::ace_operation_t charged = t.operation;
    {
        // early_read_counter found the checker idle and nothing deferred.
        simple_hazard_checker::idle_incoming_guard_t guard(&hazard_, entered, line_range_of(range, geometry_.line_mask));
        ++*counter;
        // snoop_for_read: a snoop of no port would answer nothing and leave the latency as it came.
        const uint32_t type = is_inner ? attributes.innerType() : attributes.outerType();
        // The snoop-target set without the requester. Ports past the first 64 are rare: without
        // them the set is its first word alone, and only that word is copied and walked.
        const uint64_t* all = upstream_.snoop_targets.words;
        const uint32_t words = (all[1] | all[2] | all[3] | all[4] | all[5] | all[6] | all[7]) == 0 ? 1 : 8;
        uint64_t targets[8];
        uint64_t any = 0;
        for (uint32_t word = 0; word < words; ++word) {
            targets[word] = all[word] & ~(port < 512 && port / 64 == word ? 1ull << (port % 64) : 0);
            any |= targets[word];
        }
        bool settled = false;
        bool shared = false;
        if (type > 1 && any != 0) {
            // The tags of data a port hands over, for the requester's tag operation.
            uint8_t tags[kMaxLineGranules + 1];
            if (access.metaDataOp != nullptr)
                std::memset(tags, 0, sizeof tags);
            ACE::SnoopRequest s;
            s.operation = op;
            s.data = access.data;
            s.tags = access.metaDataOp != nullptr ? tags : nullptr;
            s.first = range.lo;
            s.last = range.hi;
            s.domain = uint8_t(attributes.shareability());
            s.causingOperation = op;
            ++stats_.snoops_issued;
            uint8_t f = 0;
            {
                // Nothing was deferred since early_read_counter looked.
                simple_hazard_checker::quick_outgoing_upstream_guard_t out(
                    &hazard_, whole_lines(range, geometry_.line_mask), op);
                const uint64_t latency = latency_.get_latency(snoop_issue_latency);
                constexpr uint8_t stopFlags = ACE::SnoopRequest::Error | kWasUnique | kDataTransfer;
                uint64_t time = access.userData;
                for (uint32_t word = 0; word < words && (f & stopFlags) == 0; ++word)
                    for (uint64_t bits = targets[word]; bits != 0; bits &= bits - 1) {
                        const uint32_t i = word * 64 + uint32_t(__builtin_ctzll(bits));
                        s.response = 0;
                        time += latency;
                        if (upstream_.snoop_call.function != nullptr)
                            upstream_.snoop_call.function(upstream_.snoop_call.user, i, &s, false);
                        else if (upstream_.snoop_port)
                            upstream_.snoop_port(i, &s, false);
                        f |= uint8_t(s.response >> 32);
                        if ((f & stopFlags) != 0)
                            break;
                    }
                access.userData = time;
            }
            if ((f & ACE::SnoopRequest::Error) != 0) {
                access.flags = f & 0x18;
                result = pv::Tx_Result::ABORT;
                settled = true;
            } else if ((f & kDataTransfer) != 0) {
                count_read_from_snoop(port, range);
                access.flags = uint8_t((f & 0x1C) | 0x01);
                result = pv::Tx_Result::OK;
                if (access.metaDataOp != nullptr && access.beatCount != 0) {
                    // snooped_tags_to_requester on the copy, as it stands by then.
                    pv::bus_access_t whole = access;
                    whole.responses = nullptr;
                    whole.beatsDone = whole.beatCount;
                    const line_piece_t piece{address, &whole, attributes};
                    line_view_t view;
                    view.data = whole.data;
                    view.tags = tags;
                    view.range = range;
                    result = apply_tag_operation_rebased(piece, view, range.lo);
                    access.userData = whole.userData;
                    access.flags = whole.flags;
                }
                settled = true;
            } else {
                shared = (f & kIsShared) != 0;
            }
        }
        if (settled) {
            charged = op;
        } else {
            pv::MemoryAttributes sent = attributes;
            sent.flags &= ~(pv::MemoryAttributes::kDebug | pv::MemoryAttributes::kCacheMaintenance);
            if (t.non_shareable)
                sent.flags &= kNonShareableAttributeMask;
            // The snoop's masters may have deferred trace actions, which the send's outgoing record
            // flushes; a queue without a block holds none.
            if (deferred_.allocator().firstBlock() == nullptr)
                result = send_idle_read(range, line_range_of(range, geometry_.line_mask), sent, port_below(region),
                                        t.operation, access);
            else
                result = send_early_read(range, sent, region, t.operation, access);
            if (result == pv::Tx_Result::OK && shared)
                access.flags = uint8_t(access.flags | 0x08);
        }
    }
    uint64_t latency = access.userData;
    // charge_access_latency of the operation the request ends with.
    if (charged <= ACE::ReadUnique)
        charge_read_latency(bytes, access.data != nullptr, latency);
    else
        charge_latency(charged, bytes, access.data != nullptr, latency);
    flush_deferred_trace();
    access.userData = latency;
    return true;
}

} // namespace cache

namespace cache {

namespace {

uint64_t plain(uint64_t a) { return a & kPhysicalAddressMask; }

uint64_t size_of(const ns_addr_range_t& r) { return r.hi < r.lo ? 0 : plain(r.hi) - plain(r.lo) + 1; }

// Bytes of a member copied while it is in flight, laid over a debug read once its own answer is
// in: size bytes from held[from] at offset in the answer.
struct debug_overlay_t
{
    uint64_t offset;
    size_t from;
    uint64_t size;
};

} // namespace

void gcache_engine::count_read_from_snoop(uint32_t port, const ns_addr_range_t& range)
{
    ++stats_.reads_from_snoop;
    read_from_snoop_.fire(port, range.lo);
}

void gcache_engine::update_in_flight_data(request_t& r)
{
    pv::bus_access_t* a = r.access();
    if (a == nullptr || a->data == nullptr)
        return;
    const ns_addr_range_t want = r.range;
    const uint64_t bytes = std::min<uint64_t>(size_of(want), a->totalBytes());
    auto update = [&](inflight_transaction_buffer_modification_if& m) {
        const data_view_t v = m.view_for_modification();
        // A member without bytes of its own has nothing to change.
        if (v.data == nullptr || !want.overlaps(v.range))
            return;
        const ns_addr_range_t in{std::max(want.lo, v.range.lo), std::min(want.hi, v.range.hi)};
        const uint64_t from = plain(in.lo) - plain(want.lo);
        if (from >= bytes)
            return;
        std::memcpy(v.data + (plain(in.lo) - plain(v.range.lo)), a->data + from,
                    std::min<uint64_t>(size_of(in), bytes - from));
    };
    lists_.dirty.for_each(update);
    lists_.clean.for_each(update);
}

uint32_t gcache_engine::find_entry(const request_t& r) const
{
    uint64_t set = 1;
    ram_.set_of_address(tagged_address_of(r), &set);
    const uint32_t first = uint32_t(set), last = uint32_t(set >> 32);
    if (last < first)
        return kNoEntry;
    for (uint32_t i = first; i <= last && i < ram_.real_entries(); ++i)
        if (tag_matches(const_cast<TagAndDataRam&>(ram_).tag(i), r.key))
            return i;
    return kNoEntry;
}

pv::Tx_Result gcache_engine::debug_read(request_t& r)
{
    store_tag_key(r);
    pv::bus_access_t* a = r.access();
    if (a == nullptr || a->beatCount == 0)
        return pv::Tx_Result::WONTPREFETCH;
    auto allBeatsDone = [a] {
        if (a->responses != nullptr)
            for (uint32_t b = a->beatsDone; b < a->beatCount; ++b)
                a->responses[b] = pv::Tx_Result(pv::Tx_Result::OK).asResponseByte();
        a->beatsDone = a->beatCount;
    };
    bool shared = false;
    const uint32_t type = is_inner ? r.attributes.innerType() : r.attributes.outerType();
    if (r.inner_or_outer_shareable() && type > 1 && !upstream_.snoop_targets.empty()) {
        uint8_t tags[kMaxLineGranules + 1] = {};
        upstream_snoop_t snoop;
        fill_snoop_request(r, ACE::DebugRead, a->data, r.range, snoop, a->metaDataOp, a->metaDataPosition,
                           a->metaDataOp != nullptr ? tags : nullptr);
        select_snoop_targets(snoop);
        port_set_t ports = snoop.targets;
        debug_snoop_upstream_ports(snoop, ports);
        const uint8_t f = snoop.crresp();
        if ((f & ACE::SnoopRequest::Error) != 0) {
            a->flags = f & 0x18;
            return pv::Tx_Result::ABORT;
        }
        if ((f & ACE::SnoopRequest::DataTransfer) != 0) {
            count_read_from_snoop(r.port, r.range);
            a->flags = uint8_t((f & 0x1C) | 0x01);
            allBeatsDone();
            return snooped_tags_to_requester(r, tags);
        }
        shared = (f & ACE::SnoopRequest::IsShared) != 0;
    }
    const ns_addr_range_t want = r.range;
    const uint64_t bytes = size_of(want);
    // A line on its way below (merged into a phantom entry, written back) is still the newest copy.
    r.entry = search_line(r.key, tagged_address_of(r));
    if (r.entry != kNoEntry) {
        const uint8_t* line = const_cast<TagAndDataRam&>(ram_).data(r.entry);
        std::memcpy(a->data, line + (plain(want.lo) & geometry_.line_mask), std::min<uint64_t>(bytes, a->totalBytes()));
        allBeatsDone();
        a->flags = 0x09;
        return pv::Tx_Result::OK;
    }
    // Dirty data in flight: whole covers are taken at once, partial ones copied now and laid over
    // the answer below. While the read waits below, a member may complete and its storage be reused.
    bool found = false;
    std::vector<debug_overlay_t> pending;
    std::vector<uint8_t> held;
    lists_.dirty.for_each([&](inflight_transaction_buffer_modification_if& m) {
        const data_view_t v = m.view_for_reading();
        // A member without bytes of its own has nothing to give.
        if (v.data == nullptr || !want.overlaps(v.range))
            return;
        const ns_addr_range_t in{std::max(want.lo, v.range.lo), std::min(want.hi, v.range.hi)};
        if (size_of(in) == bytes) {
            std::memcpy(a->data, v.data + (plain(in.lo) - plain(v.range.lo)), std::min<uint64_t>(bytes, a->totalBytes()));
            allBeatsDone();
            found = true;
        } else {
            const uint8_t* from = v.data + (plain(in.lo) - plain(v.range.lo));
            pending.push_back({plain(in.lo) - plain(want.lo), held.size(), size_of(in)});
            held.insert(held.end(), from, from + size_of(in));
        }
    });
    pv::Tx_Result result = pv::Tx_Result::OK;
    if (found) {
        a->flags = 0x09;
    } else {
        r.operation = ACE::DebugRead;
        result = forward_read(r);
        if (result == pv::Tx_Result::OK && shared)
            a->flags = uint8_t(r.response_flags | 0x08);
    }
    if (a->data != nullptr)
        for (const debug_overlay_t& p : pending)
            std::memcpy(a->data + p.offset, held.data() + p.from, p.size);
    return result;
}

} // namespace cache

namespace cache {

pv::Tx_Result gcache_engine::read_unique(request_t& r)
{
    store_tag_key(r);
    // A shared read miss for each way the line is looked for: the snoop that brought it, and the
    // fetch below (both when the snooped line was lost before it could be served).
    auto miss = [&]() {
        if (read_miss_ != nullptr && read_miss_->isEnabled())
            read_miss_->fire(1, 0, r.attributes.masterId, latency_.get_latency(read_unique_latency), r.manager_id());
        ++stats_.read_unique_misses;
    };
    pv::bus_access_t* a = r.access();
    phantom_entry_guard_t phantom(ram_, hazard_);
    if (!acquire_phantom(phantom, r))
        return pv::Tx_Result::ABORT;
    const uint32_t entry = phantom.index;
    r.entry = entry;
    const ns_addr_range_t line = line_range_of_tag(r.key.word, r.key.space, geometry_.line_mask);
    uint8_t* data = ram_.data(entry);

    miss_descriptor_t m;
    fill_snoop_request(r, ACE::ReadUnique, data, line, m, nullptr, 0, ram_.granule_tags(entry));
    select_snoop_targets(m.snoop);
    issue_snoop(m.snoop);
    const uint8_t f = m.snoop.crresp();

    // The requester's bytes from the entry, the response by the line's dirty state. A requester that
    // takes only part of a dirty line (a cache with shorter lines) does not get the duty for the
    // rest: the line goes below whole first, as a victim, and the requester gets it clean. The
    // requester's tag operation is served from the entry's tags; its refusal is the answer.
    auto serve = [&](bool dirty, pv::Tx_Result& answer) {
        if (dirty && !covers_whole_line(r)) {
            write_back_request_t victim;
            if (prepare_eviction(entry, victim, true)) {
                if (write_back_line(victim).isOK()) {
                    ++stats_.read_unique_partial_write_backs;
                    dirty = false;
                }
            }
        }
        if (a != nullptr && a->data != nullptr) {
            const uint64_t offset = (r.range.lo & kPhysicalAddressMask) - (line.lo & kPhysicalAddressMask);
            std::memcpy(a->data, data + offset, std::min<uint64_t>(a->totalBytes(), geometry_.line_length - offset));
            a->beatsDone = a->beatCount;
            const pv::Tx_Result tagged =
                apply_tag_operation_rebased(*r.piece(), ram_.entry_handle(entry), tagged_address_of(r));
            if (!tagged.isOK() && answer.isOK())
                answer = tagged;
        }
        if (a != nullptr)
            a->flags = dirty ? 0x05 : 0x01;
    };
    pv::Tx_Result result = pv::Tx_Result::OK;
    if ((f & ACE::SnoopRequest::DataTransfer) != 0) {
        const bool dirty = (f & ACE::SnoopRequest::PassDirty) != 0;
        install_line(r, dirty, (f & ACE::SnoopRequest::WasUnique) != 0);
        miss();
        if ((f & ACE::SnoopRequest::WasUnique) != 0) {
            ++stats_.read_unique_snoop_was_unique;
            serve(dirty, result);
            return result;
        }
        ++(dirty ? stats_.read_unique_snoop_dirty : stats_.read_unique_snoop_clean);
        // The other copies may live below: a CleanUnique there, unless the port's masks drop it.
        if (observer != nullptr) {
            result = send_line_request_below(r, ACE::CleanUnique, nullptr);
            if (result != pv::Tx_Result::OK)
                ++stats_.downstream_failures;
        } else {
            const uint32_t port = routing_.port_of(line.lo);
            const translation_t t = routing_.translate(ACE::CleanUnique, port);
            if (t.operation != ACE::NoOperation) {
                miss_descriptor_t c;
                fill_downstream_request(r, t.operation, nullptr, c, nullptr, 0);
                c.down.port = port;
                c.down.beats = 0; // no data: the line's range, no beats
                result = read_downstream(c);
                if (result != pv::Tx_Result::OK)
                    ++stats_.downstream_failures;
            }
        }
        if (ram_.tag(entry).valid()) {
            serve((ram_.tag(entry).tag & kTagDirty) != 0, result);
            return result;
        }
        // The line went while the CleanUnique was out: fetch it again.
    }
    miss();
    ++stats_.read_unique_downstream;
    miss_descriptor_t fetch;
    // The line comes with its tags, which the requester's tag operation and a write-back of the
    // entry take.
    line_tags_element_t element{ram_.granule_tags(entry)};
    get_line_tags_t get(element);
    get_line_tags_op_t getOp(get);
    void* const tags = &getOp;
    const uint64_t tagsWord = 0;
    if (observer != nullptr) {
        // The cache model's domain decision: the fetch always goes, perhaps under another kind.
        fill_downstream_request(r, ACE::ReadUnique, data, fetch, tags, tagsWord);
        if (!choose_downstream(fetch.down))
            fetch.down.operation = ACE::ReadNoSnoop;
    } else {
        const uint32_t port = routing_.port_of(line.lo);
        const translation_t t = routing_.translate(ACE::ReadUnique, port);
        if (t.operation == ACE::NoOperation) {
            if (a != nullptr)
                a->flags = 0x01;
            return result;
        }
        fill_downstream_request(r, t.operation, data, fetch, tags, tagsWord);
        fetch.down.port = port;
    }
    fetch.snoop.buffer.track(lists_, data, line);
    const pv::Tx_Result fetched = downstream_read(fetch, data, false);
    fetch.snoop.buffer.untrack();
    if (fetched == pv::Tx_Result::OK) {
        mark_untagged_unless_supplied(element, ram_.granules_per_line());
        const bool dirty = (fetch.downstream_flags & ACE::SnoopRequest::PassDirty) != 0;
        install_line(r, dirty, (fetch.downstream_flags & ACE::SnoopRequest::IsShared) == 0);
        serve(dirty, result);
        return result;
    }
    // The requester gets what arrived, with the failure.
    pv::Tx_Result ignored = pv::Tx_Result::OK;
    serve(false, ignored);
    return fetched;
}

} // namespace cache
