#include "cache/engine/gcache.h"

#include "bus/master/channel_bus_master.h"
#include "bus/print_downstream_request.h"
#include "cache/engine/bus_master_port.h"
#include "cache/far_atomic/attribute_blocks.h"
#include "cache/engine/line_serve.h"
#include "cache/engine/memory_type_policy.h"
#include "cache/engine/verbosity.h"

#include <cstring>
#include <iostream>

namespace cache {

namespace {

constexpr uint32_t kAttrBufferable = 1u << 4;
constexpr uint32_t kAttrTagsTravel = 1u << 25;

// Flushes the engine's deferred trace buffer when the outermost scope of a request ends.
class flush_guard_t
{
public:
    explicit flush_guard_t(mn_deferred_actions::deferred_actions_t& buffer) : buffer_(buffer) {}
    // flush() does nothing before the buffer's first block exists; the test is inline here.
    ~flush_guard_t()
    {
        if (buffer_.allocator().firstBlock() != nullptr)
            buffer_.flush();
    }

private:
    mn_deferred_actions::deferred_actions_t& buffer_;
};

// 1, 2, 4 ... 64 bytes give 0 .. 6; any other size -1.
int32_t log2_of_size(uint64_t s)
{
    return (s != 0 && s <= 64 && (s & (s - 1)) == 0) ? __builtin_ctzll(s) : -1;
}

// The tag bytes of one local copy, as the tag operations fill and take them.
struct granule_tags_t
{
    enum Status : uint8_t { Pending = 0, Success = 1, Failure = 2 };
    uint8_t* tags = nullptr;
    uint8_t status = Pending;
};

using get_tags_t = pv::MetaData::details::GetMetaDataOp_t<granule_tags_t, 1, 0>;
using set_tags_t = pv::MetaData::details::SetMetaDataOp_t<granule_tags_t, 1, 0>;
using get_tags_op_t = pv::MetaData::MetaDataMultipleOp_t<get_tags_t&>;
using set_tags_op_t = pv::MetaData::MetaDataMultipleOp_t<set_tags_t&>;

// The record of a read or write piece past its form, transaction, port and counters.
inline void fill_line_request(request_t& r)
{
    line_piece_t* p = r.piece();
    r.attributes = p->attributes;
    r.operation = effective_operation_of(*p->access, p->attributes);
    r.payload_word = p->access->headWord1;
    uint32_t& f = r.attributes.flags;
    f &= ~(pv::MemoryAttributes::kDebug | pv::MemoryAttributes::kCacheMaintenance);
    if (r.operation == ACE::DebugRead || r.operation == ACE::DebugWrite)
        f |= pv::MemoryAttributes::kDebug;
    if (r.operation == ACE::CleanShared || r.operation == ACE::CleanInvalid || r.operation == ACE::MakeInvalid)
        f |= pv::MemoryAttributes::kCacheMaintenance;
    r.exclusive = r.attributes.isExclusive() ? 1 : 0;
    // access_range_for_request with the form known: every read and write piece comes here.
    const uint64_t n = uint32_t(p->access->beatBytes() * p->access->beatCount);
    r.range = make_ns_addr_range(make_ns_addr_from_attributes(p->address, p->attributes.flags), n == 0 ? 1 : n);
}

bool is_read_operation(ACE::ace_operation_t op) { return op <= ACE::ReadUnique; }
bool is_write_operation(ACE::ace_operation_t op) { return op >= ACE::WriteNoSnoop && op <= ACE::WriteClean; }

} // namespace

ns_addr_range_t access_range_for_request(const request_t& r)
{
    const uint64_t n = r.access_size();
    return make_ns_addr_range(tagged_address_of(r), n == 0 ? 1 : n);
}

raii_add_to_list_t::raii_add_to_list_t(inflight_list_t& list, const request_t& r)
{
    if (r.form == form_preload || r.form == form_far_atomic)
        return;
    if (r.operation < 32 && ((0x00DA0780u >> r.operation) & 1u) != 0)
        return;
    if (r.form == form_metadata) {
        range_ = make_ns_addr_range(tagged_address_of(r), r.access_size());
    } else if (r.form == form_read || r.form == form_write) {
        const pv::bus_access_t* a = r.piece()->access;
        data_ = a != nullptr ? a->data : nullptr;
        range_ = make_ns_addr_range(tagged_address_of(r), r.access_size());
    } else {
        data_ = r.snoop()->data;
        range_ = make_ns_addr_range(r.snoop()->first, r.access_size());
    }
    list.append(this);
}

gcache_engine::gcache_engine()
{
    hazard_.set_deferred_trace_buffer(&deferred_);
    ram_.reservations = &reservations_;
}

gcache_engine::~gcache_engine() = default;

void gcache_engine::init(const std::string& name, uint32_t lineLength, simple_hazard_checker::scheduler_t* scheduler,
                         const std::string& reentrancyMode)
{
    name_ = name;
    geometry_.configure(lineLength, 0, 0, false);
    hazard_.init(scheduler, name, reentrancyMode);
}

std::string gcache_engine::configure_entries(uint32_t ways, uint32_t sets, uint32_t phantoms, bool noDistinction)
{
    const std::string error = check_geometry(geometry_.line_length, ways, sets, phantoms);
    if (!error.empty())
        return name_ + ": " + error;
    geometry_.configure(geometry_.line_length, ways, sets, noDistinction);
    ram_.resize(geometry_, phantoms);
    return "";
}

bool gcache_engine::acquire_phantom(phantom_entry_guard_t& guard, const request_t& r)
{
    if (guard.acquire())
        return true;
    std::ostream& out = error_stream();
    out << name_ << ": every one of the " << ram_.phantom_entries()
        << " phantom entries is taken and hazard checking is off, so none can be freed; refused ";
    print_operation(out, r.operation) << " ";
    print_ns_addr_range(out, r.range);
    end_diagnostic(out);
    return false;
}

void gcache_engine::set_downstream_port(uint32_t index, downstream_port_if* port)
{
    if (index >= downstream_ports_.size())
        downstream_ports_.resize(index + 1, nullptr);
    downstream_ports_[index] = port;
}

std::ostream& gcache_engine::error_stream() const { return error_stream_ != nullptr ? *error_stream_ : std::cerr; }

void gcache_engine::end_diagnostic(std::ostream& out)
{
    out << "\n";
    out.flush();
    ++stats_.diagnostic_output;
}

std::ostream& print_operation(std::ostream& out, uint32_t op)
{
    if (op >= ACE::kOperationCount)
        return out << "<Error>";
    return out << ACE::operationName(static_cast<ACE::ace_operation_t>(op));
}

namespace {

std::ostream& print_address_0x(std::ostream& out, uint64_t a)
{
    out << "0x";
    return print_hex64(out, a);
}

} // namespace

std::ostream& print_far_atomic_request(std::ostream& out, const far_atomic_access_t& a)
{
    if (a.request != nullptr)
        out << *a.request;
    out << "-";
    pv::print_transaction_attributes(out, a.attributes) << "-";
    return print_address_0x(out, a.address);
}

std::ostream& print_metadata_operation(std::ostream& out, const metadata_access_t& a)
{
    out << "MetaData operation" << "-";
    pv::print_transaction_attributes(out, a.attributes) << "-";
    return print_address_0x(out, a.address);
}

std::ostream& print_metadata_operation_short(std::ostream& out, const metadata_access_t&)
{
    return out << "MetaData operation";
}

// ---- component entries ------------------------------------------------------------------

namespace {

template <class Print>
pv::Tx_Result refuse_in_reset(gcache_engine& engine, Print print)
{
    if (verbosity_level >= 1) {
        std::ostream& out = engine.error_stream();
        out << "Cache contents" << ": Received a downstream request whilst cache is held in reset.\n"
            << "This implies that the upstream system is not in reset but we are.\n"
            << "The request from upstream was:-\n"
            << "    ";
        print(out);
        out << "\n";
        out.flush();
    }
    return pv::Tx_Result::ABORT;
}

} // namespace

pv::Tx_Result gcache_engine::component_read_line(const component_entry_state_t& state, uint32_t port,
                                                 line_piece_t* piece)
{
    flush_guard_t flush(deferred_);
    // The operation is only asked for while held in reset, where debug accesses still pass.
    if (state.held_in_reset) {
        const ACE::ace_operation_t op = piece->access->effective_ace_operation(piece->attributes);
        if (op != ACE::DebugRead && op != ACE::DebugWrite)
            return refuse_in_reset(*this, [&](std::ostream& out) {
                pv::print_downstream_request(out, piece->address, piece->access, piece->attributes);
            });
    }
    if (!state.enabled[enable_index_of(piece->attributes.addressSpaceCode())])
        return bypass_read(port, piece);
    pv::Tx_Result hit;
    // Only a one-beat read can take the early path: a longer one skips its checks.
    if (plain_read_policy_ != nullptr && piece->access != nullptr && piece->access->beatCount == 1 &&
        serve_plain_read_hit(port, piece, hit))
        return hit;
    if (early_no_snoop_reads_ && piece->access != nullptr &&
        serve_no_snoop_read_below(state, piece->address, *piece->access, piece->attributes, true, hit)) {
        ++early_no_snoop_served_;
        return hit;
    }
    return handle_read(port, true, piece);
}

// serve_read_present for the early hit's one beat, which is neither exclusive nor a preload. The
// entry's tag matched the key, so its line range is the tagged address's, cut to the bits a tag
// keeps.
inline pv::Tx_Result gcache_engine::serve_plain_present(request_t& r, uint32_t e, ns_addr_t tagged)
{
    const line_piece_t& piece = *r.piece();
    pv::bus_access_t& access = *piece.access;
    const uint64_t mask = geometry_.line_mask;
    const ns_addr_t lo = tagged & ~(mask | (kPhysicalAddressMask & ~kTagAddressMask));
    pv::Tx_Result served = pv::Tx_Result::OK;
    if (access.metaDataOp != nullptr) {
        served = serve_read_from_line_rebased(piece, ram_.entry_handle(e), tagged);
    } else {
        // serve_untagged_read_from_line and complete_read_from for one beat: the line in the
        // piece's numbering must hold the beat's bytes, which are copied and answered OK.
        const uint64_t n = access.beatBytes();
        const uint64_t shift = piece.address - (tagged & kPhysicalAddressMask);
        const uint64_t held = (lo & kPhysicalAddressMask) + shift;
        const uint64_t heldLast = ((lo | mask) & kPhysicalAddressMask) + shift;
        const uint64_t end = piece.address + n - 1;
        const uint8_t* data = ram_.data(e);
        if (n != 0 &&
            (data == nullptr || heldLast < held || end < piece.address || held > piece.address || end > heldLast)) {
            served = pv::Tx_Result::ABORT;
        } else {
            if (n != 0 && access.data != nullptr)
                std::memmove(access.data, data + (piece.address - held), n);
            if (access.responses != nullptr)
                access.responses[0] = pv::Tx_Result(pv::Tx_Result::OK).asResponseByte();
            access.beatsDone = 1;
        }
    }
    if (served.isOK()) {
        const uint64_t first = piece.address & ~mask;
        ram_.grant_read(e, r.port, access, first, first + mask);
    } else {
        access.clearGrant();
    }
    entry_after_access(r);
    return served;
}

// The general path for such a read: the request built, its hazard guard taken, the dispatch turning
// it into a ReadNoSnoop, or for shareable memory a ReadOnce, ReadClean, ReadShared or
// ReadNotSharedDirty (counted), the lookup marking the hit entry busy, the hit counted and charged,
// then serve_read_present (serve_shared_hit when shareable: a hit in any state needs no snoop), the
// guard's release and the access latency. Everything that could make that path go another way, wait
// or call out is ruled out first, before anything changes.
bool gcache_engine::serve_plain_read_hit(uint32_t port, line_piece_t* piece, pv::Tx_Result& result)
{
    const pv::bus_access_t* a = piece->access;
    const pv::MemoryAttributes& attributes = piece->attributes;
    if (a == nullptr || a->beatCount != 1 || attributes.isExclusive() || attributes.payloadKind() != 0 ||
        (attributes.flags & kAttrTagsTravel) != 0)
        return false;
    if (line_sources_.read_hit != nullptr && line_sources_.read_hit->isEnabled())
        return false;
    if ((reports_.after_read != nullptr && reports_.after_read->isEnabled()) ||
        (reports_.after_write != nullptr && reports_.after_write->isEnabled()))
        return false;
    // The guard would wait for another request, or run deferred actions, before the lookup.
    if (!nothing_deferred())
        return false;
    if (hazard_.enabled() && (!hazard_.incoming_upstream_idle() || !hazard_.in_digw_empty() ||
                              !hazard_.in_dnon_empty()))
        return false;
    request_t r;
    r.form = form_read;
    r.transaction = piece;
    r.port = port;
    r.stats = &stats_;
    fill_line_request(r);
    if (r.exclusive != 0 || r.range.empty())
        return false;
    // The operation the dispatch serves the read as (a shareable Default or ReadNoSnoop becomes a
    // ReadOnce), its counter, and whether the requester keeps a copy (a unique line becomes shared).
    ACE::ace_operation_t op = r.operation;
    if (op == ACE::Default || op == ACE::ReadNoSnoop)
        op = r.inner_or_outer_shareable() ? ACE::ReadOnce : ACE::ReadNoSnoop;
    uint32_t* counter = nullptr;
    bool keepsCopy = true;
    switch (op) {
    case ACE::ReadNoSnoop: counter = &stats_.read_no_snoop; break;
    case ACE::ReadOnce: counter = &stats_.read_once; keepsCopy = false; break;
    case ACE::ReadClean: counter = &stats_.read_clean; break;
    case ACE::ReadShared: counter = &stats_.read_shared; break;
    case ACE::ReadNotSharedDirty: counter = &stats_.read_not_shared_dirty; break;
    default: return false;
    }
    const memory_type_policy_t& p = *plain_read_policy_;
    if (((p.cacheable >> (p.code_of(r.attributes.flags) & 15u)) & 1u) == 0)
        return false;
    // store_tag_key's key of a read piece, from the tagged address its range starts at (the
    // debug and maintenance bits the record's attributes may differ in take no part in a key).
    const ns_addr_t tagged = r.range.lo;
    r.key = tag_key_for_ns_addr(tagged, r.attributes.flags, geometry_.line_mask);
    uint32_t alias = kNoEntry;
    const uint32_t e = search_line_and_alias(r.key, tagged, &alias);
    if (e == kNoEntry || alias != kNoEntry || hazard_.is_entry_busy_if_enabled(e, op))
        return false;
    const tag_entry_t& t = ram_.tag(e);
    if (!shareability_match(t, r.key, geometry_.no_ish_osh_distinction) ||
        ((t.tag & kTagWmon) != 0 && (ram_.record(e).monitor_count & 1u) != 0))
        return false;
    {
        // Nothing is in force and the serve below neither waits nor asks the checker anything; the
        // buffer the guard would flush was found empty above and nothing since has deferred.
        simple_hazard_checker::idle_read_guard_t guard(&hazard_, e,
                                                       simple_hazard_checker::idle_read_guard_t::nothing_deferred_t{});
        r.operation = op;
        ++*counter;
        r.entry = e;
        charge_line_latency(r, kHitLatencyKind);
        ++stats_.read_hits;
        result = op == ACE::ReadNoSnoop ? serve_plain_present(r, e, tagged) : serve_shared_hit(r, keepsCopy);
    }
    // charge_access_latency with the piece's access known to be there.
    pv::bus_access_t& charged = *piece->access;
    charge_latency(r.operation, uint32_t(charged.beatBytes() * charged.beatCount), charged.data != nullptr,
                   charged.userData, &charged.readLatency, &charged.writeLatency);
    return true;
}

pv::Tx_Result gcache_engine::component_write_line(const component_entry_state_t& state, uint32_t port,
                                                  line_piece_t* piece)
{
    flush_guard_t flush(deferred_);
    // The operation is only asked for while held in reset, where debug accesses still pass.
    if (state.held_in_reset) {
        const ACE::ace_operation_t op = piece->access->effective_ace_operation(piece->attributes);
        if (op != ACE::DebugRead && op != ACE::DebugWrite)
            return refuse_in_reset(*this, [&](std::ostream& out) {
                pv::print_downstream_request(out, piece->address, piece->access, piece->attributes);
            });
    }
    if (state.enabled[enable_index_of(piece->attributes.addressSpaceCode())])
        return handle_write(port, false, piece);
    return bypass_write(port, piece);
}

pv::Tx_Result gcache_engine::component_far_atomic(const component_entry_state_t& state, uint32_t port,
                                                  far_atomic_access_t* access)
{
    flush_guard_t flush(deferred_);
    if (state.held_in_reset)
        return refuse_in_reset(*this, [&](std::ostream& out) { print_far_atomic_request(out, *access); });
    if (state.enabled[enable_index_of(access->attributes.addressSpaceCode())])
        return handle_far_atomic(port, false, access);
    return bypass_far_atomic(port, access);
}

pv::Tx_Result gcache_engine::component_metadata_operation(const component_entry_state_t& state, uint32_t port,
                                                          metadata_access_t* access)
{
    flush_guard_t flush(deferred_);
    if (state.held_in_reset)
        return refuse_in_reset(*this, [&](std::ostream& out) { print_metadata_operation(out, *access); });
    if (state.enabled[enable_index_of(access->attributes.addressSpaceCode())])
        return handle_metadata_operation(port, false, access);
    return bypass_metadata_operation(port, access);
}

// ---- request records and engine entries ---------------------------------------------------

// r is a fresh record.
void gcache_engine::build_request(request_t& r, request_form_t form, void* transaction, uint32_t port)
{
    r.form = form;
    r.transaction = transaction;
    r.port = port;
    r.stats = &stats_;
    switch (form) {
    case form_preload:
        r.attributes = r.preload()->attributes;
        r.operation = ACE::Default;
        r.payload_word = 2;
        break;
    case form_far_atomic:
    case form_metadata:
        r.attributes = form == form_far_atomic ? r.far_atomic()->attributes : r.metadata()->attributes;
        r.operation = (r.attributes.flags & pv::MemoryAttributes::kShareabilityMask) != 0 ? ACE::PseudoWriteOnce
                                                                                          : ACE::WriteNoSnoop;
        r.payload_word = 0;
        break;
    case form_read:
    case form_write:
        fill_line_request(r);
        return;
    case form_snoop: break;
    }
    r.exclusive = r.attributes.isExclusive() ? 1 : 0;
    r.range = access_range_for_request(r);
}

void gcache_engine::store_tag_key(request_t& r) const
{
    if (r.form == form_preload) {
        r.key = tag_key_for_ns_addr(r.preload()->address, r.attributes.flags, geometry_.line_mask);
        return;
    }
    // Each part stored once: the lookup that follows reads the key straight back.
    r.key.word = tag_key_for(r.range.lo, r.attributes.flags, r.attributes.flags, geometry_.line_mask).word;
    r.key.space = static_cast<uint8_t>(ns_addr_space(tagged_address_of(r)));
}

// An access whose last byte passes the top of the 56-bit space has no range, so the hazard
// checker could order it against nothing: it is refused before it enters.
bool gcache_engine::refuse_unsafe_range(const request_t& r)
{
    if (!r.range.empty())
        return false;
    if (verbosity_level >= 2) {
        std::ostream& out = error_stream();
        out << name_ << ": refused a ";
        print_operation(out, r.operation) << " request that passes the top of the physical address space at ";
        print_ns_addr(out, tagged_address_of(r));
        end_diagnostic(out);
    }
    return true;
}

pv::Tx_Result gcache_engine::enter_upstream(request_form_t form, uint32_t port, bool isRead, void* transaction)
{
    flush_guard_t flush(deferred_);
    request_t r;
    build_request(r, form, transaction, port);
    if (refuse_unsafe_range(r))
        return pv::Tx_Result::ABORT;
    pv::Tx_Result result = pv::Tx_Result::ABORT;
    {
        simple_hazard_checker::incoming_downstream_guard_t guard(&hazard_, r.operation,
                                                                 line_range_of(r.range, geometry_.line_mask));
        r.hazard = &guard;
        if (observer == nullptr || !observer->dispatch_request(r, isRead, result))
            result = dispatch_upstream_operation(r, isRead);
        r.hazard = nullptr;
    }
    if (form == form_read || form == form_write)
        charge_access_latency(r);
    return result;
}

pv::Tx_Result gcache_engine::handle_preload(uint32_t port, bool isRead, preload_request_t* preload)
{
    return enter_upstream(form_preload, port, isRead, preload);
}

pv::Tx_Result gcache_engine::handle_far_atomic(uint32_t port, bool isRead, far_atomic_access_t* access)
{
    return enter_upstream(form_far_atomic, port, isRead, access);
}

pv::Tx_Result gcache_engine::handle_metadata_operation(uint32_t port, bool isRead, metadata_access_t* access)
{
    return enter_upstream(form_metadata, port, isRead, access);
}

pv::Tx_Result gcache_engine::handle_read(uint32_t port, bool isRead, line_piece_t* piece)
{
    return enter_upstream(form_read, port, isRead, piece);
}

pv::Tx_Result gcache_engine::handle_write(uint32_t port, bool isRead, line_piece_t* piece)
{
    return enter_upstream(form_write, port, isRead, piece);
}

pv::Tx_Result gcache_engine::bypass_read(uint32_t port, line_piece_t* piece)
{
    request_t r;
    build_request(r, form_read, piece, port);
    if (refuse_unsafe_range(r))
        return pv::Tx_Result::ABORT;
    return forward_read_guarded(r);
}

pv::Tx_Result gcache_engine::bypass_write(uint32_t port, line_piece_t* piece)
{
    request_t r;
    build_request(r, form_write, piece, port);
    if (refuse_unsafe_range(r))
        return pv::Tx_Result::ABORT;
    return forward_write_guarded(r);
}

pv::Tx_Result gcache_engine::bypass_far_atomic(uint32_t port, far_atomic_access_t* access)
{
    request_t r;
    build_request(r, form_far_atomic, access, port);
    r.bypassing = 1;
    if (refuse_unsafe_range(r))
        return pv::Tx_Result::ABORT;
    return forward_write_guarded_translated(r);
}

// The general path for such an atomic: component_far_atomic's flush guard, enter_upstream's
// request, refusal of a range past the top of the space, incoming guard (a fresh record on an idle
// checker, its flush finding nothing deferred), the cache model's dispatch counting a WriteNoSnoop
// and calling forward_write_guarded, the guard's release and the flushes. Everything that would make
// that path go another way or wait is ruled out first.
// Flattened: the element's read, operation and write run in this frame, the request in place.
[[gnu::flatten]] bool gcache_engine::serve_far_atomic_below(const component_entry_state_t& state, uint32_t port,
                                                           far_atomic_access_t* access, pv::Tx_Result& result)
{
    if (state.held_in_reset || !state.enabled[enable_index_of(access->attributes.addressSpaceCode())] ||
        observer == nullptr || (deferred_.allocator().firstBlock() != nullptr && !deferred_.empty()))
        return false;
    if (hazard_.enabled() &&
        (!hazard_.incoming_upstream_idle() || !hazard_.in_digw_empty() || !hazard_.in_dnon_empty()))
        return false;
    // build_request's record of a far atomic, for the non-shareable one (a WriteNoSnoop) alone.
    if ((access->attributes.flags & pv::MemoryAttributes::kShareabilityMask) != 0)
        return false;
    request_t r;
    r.form = form_far_atomic;
    r.transaction = access;
    r.port = port;
    r.stats = &stats_;
    r.attributes = access->attributes;
    r.operation = ACE::WriteNoSnoop;
    r.payload_word = 0;
    r.exclusive = r.attributes.isExclusive() ? 1 : 0;
    const uint64_t size = access->request != nullptr ? access->request->size : 0;
    const ns_addr_range_t range = make_ns_addr_range(
        make_ns_addr_from_attributes(access->address, access->attributes.flags), size == 0 ? 1 : size);
    if (range.empty())
        return false;
    // One block: the in-flight members below copy it whole.
    far_atomic::store_range(r.range, range.lo, range.hi);
    if (!observer->far_atomic_goes_below(r))
        return false;
    // The observer sees the request read-only: its kind is still the one set above.
    constexpr ACE::ace_operation_t kind = ACE::WriteNoSnoop;
    const ns_addr_range_t lines = line_range_of(range, geometry_.line_mask);
    // Both released and the buffer flushed, in the general path's order, also when below throws.
    flush_guard_t flush(deferred_);
    simple_hazard_checker::idle_incoming_guard_t incoming(&hazard_, kind, lines);
    ++stats_.write_no_snoop;
    // forward_write_guarded's steps for this form; its outgoing guard's flush would find nothing
    // deferred, as nothing has been since the test above.
    r.in_region = routing_.port_of(range.lo);
    simple_hazard_checker::quick_outgoing_downstream_guard_t out(&hazard_, lines, kind);
    if ((routing_.bufferable_override >> r.in_region) & 1u)
        far_atomic::store_attributes(r.attributes, r.attributes, 0, kAttrBufferable);
    forward_far_atomic(r);
    result = pv::Tx_Result::WONTPREFETCH;
    return true;
}

pv::Tx_Result gcache_engine::bypass_metadata_operation(uint32_t port, metadata_access_t* access)
{
    request_t r;
    build_request(r, form_metadata, access, port);
    if (refuse_unsafe_range(r))
        return pv::Tx_Result::ABORT;
    return forward_write_guarded_translated(r);
}

// ---- dispatch ---------------------------------------------------------------------------

// Operations whose handlers need snoops or lines: refused, with one diagnostic per operation.
pv::Tx_Result gcache_engine::not_handled_yet(request_t& r)
{
    const uint32_t bit = 1u << (r.operation & 31);
    if ((reported_unhandled_ & bit) == 0) {
        reported_unhandled_ |= bit;
        std::ostream& out = error_stream();
        out << name_ << ": ";
        print_operation(out, r.operation) << " requests are not served by this cache; answered ABORT";
        end_diagnostic(out);
    }
    return pv::Tx_Result::ABORT;
}

pv::Tx_Result gcache_engine::dispatch_upstream_operation(request_t& r, bool isRead)
{
    const bool preload = r.form == form_preload;
    const bool line = r.form == form_read || r.form == form_write;
    auto refusing = [&]() {
        store_tag_key(r);
        return pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
    };
    for (;;) {
        if (r.operation >= ACE::kOperationCount)
            return pv::Tx_Result::ABORT;
        const bool shareable = r.inner_or_outer_shareable();
        switch (r.operation) {
        case ACE::Default: {
            const uint32_t type = is_inner ? r.attributes.innerType() : r.attributes.outerType();
            if (shareable && type > 1)
                r.operation = isRead ? ACE::ReadOnce : ACE::PseudoWriteOnce;
            else
                r.operation = isRead ? ACE::ReadNoSnoop : ACE::WriteNoSnoop;
            continue;
        }
        case ACE::ReadNoSnoop:
            if (shareable) {
                r.operation = ACE::ReadOnce;
                continue;
            }
            if (preload) {
                ++stats_.preload_read_no_snoop_refused;
                return pv::Tx_Result::WONTPREFETCH;
            }
            ++stats_.read_no_snoop;
            if (r.has_no_beats())
                return pv::Tx_Result::WONTPREFETCH;
            return forward_read_guarded(r);
        case ACE::ReadOnce:
            if (preload) {
                ++stats_.preload_read_once;
                return refusing();
            }
            ++stats_.read_once;
            return r.form == form_read ? read_with_snoop(r, ACE::ReadOnce, ACE::ReadNoSnoop) : not_handled_yet(r);
        case ACE::ReadClean:
        case ACE::ReadShared:
        case ACE::ReadNotSharedDirty:
            if (r.operation == ACE::ReadClean)
                ++stats_.read_clean;
            else if (r.operation == ACE::ReadShared)
                ++stats_.read_shared;
            else
                ++stats_.read_not_shared_dirty;
            if (preload)
                return refusing();
            return r.form == form_read ? read_with_snoop(r, r.operation, ACE::ReadNoSnoop) : not_handled_yet(r);
        case ACE::ReadUnique:
            ++stats_.read_unique;
            return r.form == form_read ? read_unique(r) : not_handled_yet(r);
        case ACE::CleanShared:
            ++stats_.clean_shared;
            return clean_with_snoop(r, ACE::CleanShared);
        case ACE::CleanInvalid:
            ++stats_.clean_invalid;
            return clean_with_snoop(r, ACE::CleanInvalid);
        case ACE::CleanUnique:
            ++stats_.clean_unique;
            return clean_with_snoop(r, ACE::CleanInvalid);
        case ACE::MakeInvalid:
            ++stats_.make_invalid;
            return make_line_invalid(r);
        case ACE::MakeUnique:
            ++stats_.make_unique;
            return make_line_invalid(r);
        case ACE::WriteNoSnoop:
            if (shareable) {
                r.operation = ACE::PseudoWriteOnce;
                continue;
            }
            ++stats_.write_no_snoop;
            if (preload || r.has_no_beats())
                return pv::Tx_Result::WONTPREFETCH;
            return forward_write_guarded(r);
        case ACE::PseudoWriteOnce: {
            if (preload)
                return refusing();
            if (line)
                return write_unique(r);
            const uint32_t w = r.attributes.flags;
            const bool writeUniqueMemory = r.attributes.outerType() >= 2 && (w & 0xEEu) != 0x22u;
            return writeUniqueMemory ? write_unique(r) : forward_write_guarded_translated(r);
        }
        case ACE::WriteUnique:
        case ACE::WriteLineUnique:
            if (r.operation == ACE::WriteUnique)
                ++stats_.write_unique;
            else
                ++stats_.write_line_unique;
            if (preload)
                return refusing();
            return write_unique(r);
        case ACE::WriteBack:
            ++stats_.write_back;
            ++stats_.write_back_forwarded;
            return forward_write_guarded_translated(r);
        case ACE::WriteClean:
            ++stats_.write_clean;
            ++stats_.write_clean_forwarded;
            return forward_write_guarded_translated(r);
        case ACE::Evict: ++stats_.evict; return pv::Tx_Result::OK;
        case ACE::MemoryBarrier: ++stats_.memory_barrier; return pv::Tx_Result::OK;
        case ACE::SynchronisationBarrier: ++stats_.synchronisation_barrier; return pv::Tx_Result::OK;
        case ACE::NoOperation: ++stats_.no_operation; return pv::Tx_Result::OK;
        case ACE::DebugRead:
        case ACE::DebugWrite: {
            r.exclusive = 0;
            r.attributes.flags &= ~pv::MemoryAttributes::kExclusive;
            if (preload)
                return r.operation == ACE::DebugRead ? refusing() : pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
            // No upstream cache holds a line yet: the debug access is the memory's.
            if (r.operation == ACE::DebugRead)
                return r.form == form_read ? debug_read(r) : forward_read(r);
            return debug_write(r);
        }
        }
        return pv::Tx_Result::ABORT;
    }
}

void gcache_engine::charge_latency(ACE::ace_operation_t op, uint64_t bytes, bool withData, uint64_t& timeWord,
                                   uint64_t* readPerByte, uint64_t* writePerByte)
{
    auto charge = [&](uint64_t perAccess, uint64_t perByte, uint32_t width, uint64_t* perByteOut) {
        if (perAccess != 0) {
            if (width != 0) {
                // Whole bus beats, counted in 64 bits: a width near 2^32 still charges one beat.
                timeWord += perAccess * ((uint64_t(width) - 1 + bytes) / width);
                if (perByteOut != nullptr)
                    *perByteOut = perAccess / width;
            }
        } else {
            timeWord += perByte * bytes;
            if (perByteOut != nullptr)
                *perByteOut = perByte;
        }
    };
    if (is_read_operation(op))
        charge(latency_.latency[read_access_latency], latency_.latency[read_latency], latency_.read_bus_width,
               readPerByte);
    else if (op == ACE::CleanShared || op == ACE::CleanInvalid || op == ACE::MakeInvalid) {
        timeWord += latency_.latency[cache_maintenance_latency];
        if (readPerByte != nullptr)
            *readPerByte = latency_.latency[cache_maintenance_latency];
    } else if (is_write_operation(op))
        charge(latency_.latency[write_access_latency], latency_.latency[write_latency], latency_.write_bus_width,
               writePerByte);
    if (!latency_.handed_out && withData)
        latency_.handed_out = 1;
}

// ---- forwarding -------------------------------------------------------------------------

void gcache_engine::translation_step(request_t& r, bool onlyShareable)
{
    const uint32_t p = routing_.port_of(r.range.lo);
    r.in_region = p;
    if (onlyShareable && !r.inner_or_outer_shareable())
        return;
    if (observer != nullptr && observer->translate_forward(r, p))
        return;
    const translation_t t = routing_.translate(r.operation, p);
    r.operation = t.operation;
    if (t.non_shareable)
        r.attributes.flags &= kNonShareableAttributeMask;
}

ns_addr_range_t gcache_engine::guarded_hazard_range(const request_t& r) const
{
    if (r.form == form_preload) {
        const ns_addr_t a = r.preload()->address;
        return ns_addr_range_t{a & ~uint64_t(geometry_.line_mask), a | geometry_.line_mask};
    }
    // r.range is the access range the record was built with; translation leaves it alone.
    return line_range_of(r.range, geometry_.line_mask);
}

pv::Tx_Result gcache_engine::forward_read(request_t& r)
{
    translation_step(r, true);
    if (r.form == form_preload)
        return pv::Tx_Result::WONTPREFETCH;
    return send_read_downstream(r);
}

pv::Tx_Result gcache_engine::forward_write(request_t& r)
{
    translation_step(r, true);
    if (r.form == form_preload)
        return pv::Tx_Result::WONTPREFETCH;
    return send_write_downstream(r);
}


pv::Tx_Result gcache_engine::forward_read_guarded(request_t& r)
{
    r.in_region = routing_.port_of(r.range.lo);
    raii_add_to_list_t member(lists_.clean, r);
    // The guard flushes the deferred trace buffer once its record is added, before the send.
    simple_hazard_checker::outgoing_downstream_guard_t out(&hazard_, guarded_hazard_range(r), r.operation);
    if (r.form == form_preload)
        return pv::Tx_Result::WONTPREFETCH;
    return send_read_downstream(r);
}

pv::Tx_Result gcache_engine::forward_read_guarded_translated(request_t& r)
{
    translation_step(r, false);
    raii_add_to_list_t member(lists_.clean, r);
    // The guard flushes the deferred trace buffer once its record is added, before the send.
    simple_hazard_checker::outgoing_downstream_guard_t out(&hazard_, guarded_hazard_range(r), r.operation);
    if (r.form == form_preload)
        return pv::Tx_Result::WONTPREFETCH;
    return send_read_downstream(r);
}

pv::Tx_Result gcache_engine::forward_write_guarded(request_t& r)
{
    r.in_region = routing_.port_of(r.range.lo);
    // The guard flushes the deferred trace buffer once its record is added, before the send.
    simple_hazard_checker::outgoing_downstream_guard_t out(&hazard_, guarded_hazard_range(r), r.operation);
    if ((routing_.bufferable_override >> r.in_region) & 1u)
        r.attributes.flags &= ~kAttrBufferable;
    switch (r.form) {
    case form_preload: return pv::Tx_Result::WONTPREFETCH;
    case form_far_atomic: forward_far_atomic(r); return pv::Tx_Result::WONTPREFETCH;
    case form_metadata: forward_metadata_operation(r); return pv::Tx_Result::WONTPREFETCH;
    default: return send_write_downstream(r);
    }
}

pv::Tx_Result gcache_engine::forward_write_guarded_translated(request_t& r)
{
    translation_step(r, false);
    // The guard flushes the deferred trace buffer once its record is added, before the send.
    simple_hazard_checker::outgoing_downstream_guard_t out(&hazard_, guarded_hazard_range(r), r.operation);
    if ((routing_.bufferable_override >> r.in_region) & 1u)
        r.attributes.flags &= ~kAttrBufferable;
    switch (r.form) {
    case form_preload: return pv::Tx_Result::WONTPREFETCH;
    case form_far_atomic: forward_far_atomic(r); return pv::Tx_Result::WONTPREFETCH;
    case form_metadata: forward_metadata_operation(r); return pv::Tx_Result::WONTPREFETCH;
    default: return send_write_downstream(r);
    }
}

// ---- channel sends ----------------------------------------------------------------------

pv::Tx_Result gcache_engine::send(request_t& r, bool read)
{
    if (r.form == form_preload)
        return pv::Tx_Result::WONTPREFETCH;
    downstream_port_if* port = r.in_region < downstream_ports_.size() ? downstream_ports_[r.in_region] : nullptr;
    pv::bus_access_t payload;
    payload.operation = r.operation;
    const uint64_t address = r.range.lo & kPhysicalAddressMask;
    pv::bus_access_t* a = r.access();
    // Maintenance and claims carry no data by nature: they go below without beats.
    const bool dataless = (r.operation >= ACE::CleanShared && r.operation <= ACE::MakeUnique) || r.operation == ACE::Evict;
    if (a != nullptr) {
        if (a->beatCount == 0 && !dataless)
            return pv::Tx_Result::WONTPREFETCH;
        payload.beatLog2 = a->beatLog2;
        payload.data = a->data;
        payload.beatCount = a->beatCount;
        payload.responses = a->responses;
        payload.userData = a->userData;
        payload.metaDataOp = a->metaDataOp;
        payload.metaDataPosition = a->metaDataPosition;
    } else if (r.form == form_far_atomic || r.form == form_metadata) {
        payload.beatLog2 = log2_of_size(r.access_size());
        payload.beatCount = 1;
    } else {
        return pv::Tx_Result::ABORT; // snoops from downstream are not sent from here yet
    }
    if (port == nullptr)
        return pv::Tx_Result::DECODEABORT;
    const pv::Tx_Result result = read ? port->sendReadAccess(r.attributes, r, address, payload)
                                      : port->sendWriteAccess(r.attributes, r, address, payload);
    if (a != nullptr) {
        if (read)
            a->flags = r.response_flags;
        if (a->beatsDone != a->beatCount)
            a->beatsDone = a->beatCount;
        a->userData = payload.userData;
    }
    return result;
}

pv::Tx_Result gcache_engine::send_read_downstream(request_t& r) { return send(r, true); }

pv::Tx_Result gcache_engine::send_write_downstream(request_t& r) { return send(r, false); }

// ---- far atomics and tag operations ---------------------------------------------------

namespace {

// Granule bytes covered by s bytes at a: at most 5 for 64 bytes.
constexpr unsigned kMaxGranules = 8;

struct element_geometry_t
{
    int32_t log2_element = 0;
    uint32_t count = 0;
    uint32_t granules = 0;
};

// s is 2^log2Size bytes, at most 64.
element_geometry_t element_geometry(uint64_t a, uint32_t s, int32_t log2Size)
{
    element_geometry_t g;
    g.log2_element = log2Size < 3 ? log2Size : 3;
    g.count = s >> g.log2_element;
    if ((a & ((uint64_t(1) << g.log2_element) - 1)) != 0) {
        g.count = s;
        g.log2_element = 0;
    }
    g.granules = uint32_t(((a + s - 1) >> 4) - (a >> 4) + 1);
    return g;
}

// The element's s bytes (a power of two up to 64) kept, and compared, in loads of the element's own
// width where it fits one: the read below has just stored those bytes, and a wider load of them
// would wait for that store.
void keep_element(uint8_t* kept, const uint8_t* copy, uint32_t s)
{
    switch (s) {
    case 1: kept[0] = copy[0]; return;
    case 2: std::memcpy(kept, copy, 2); return;
    case 4: std::memcpy(kept, copy, 4); return;
    case 8: std::memcpy(kept, copy, 8); return;
    default: std::memcpy(kept, copy, 64); return;
    }
}

bool element_changed(const uint8_t* kept, const uint8_t* copy, uint32_t s)
{
    switch (s) {
    case 1: return kept[0] != copy[0];
    case 2: return std::memcmp(kept, copy, 2) != 0;
    case 4: return std::memcmp(kept, copy, 4) != 0;
    case 8: return std::memcmp(kept, copy, 8) != 0;
    default: return std::memcmp(kept, copy, s) != 0;
    }
}

// The element around a far atomic's or tag operation's address, read with its granule tags while
// its bytes are listed as a clean transaction below.
pv::Tx_Result read_element_with_tags(inflight_list_t& clean, downstream_port_if& port, const request_t& r,
                                     uint64_t a, const element_geometry_t& geo, uint8_t* copy,
                                     granule_tags_t& element)
{
    get_tags_t get(element);
    get_tags_op_t getOp(get);
    pv::MemoryAttributes attributes;
    far_atomic::store_attributes(attributes, r.attributes, kAttrTagsTravel, 0);
    operation_record_t record;
    record.operation = ACE::Default;
    raii_add_to_list_t member(clean, copy, element.tags, r.range);
    // The bus master's own send by name (it is final): a direct call, without the virtual one.
    if (port.bus_master != nullptr)
        return port.bus_master->sendElementAccess(true, attributes, record, a, geo.log2_element, geo.count, copy,
                                                  &getOp);
    return port.sendElementAccess(true, attributes, record, a, geo.log2_element, geo.count, copy, &getOp);
}

// The element written back, with the granule tags marked changed when withTags, while its bytes
// are listed as a dirty transaction below.
pv::Tx_Result write_element(inflight_list_t& dirty, downstream_port_if& port, const request_t& r, uint64_t a,
                            const element_geometry_t& geo, uint8_t* copy, granule_tags_t& element, bool withTags)
{
    set_tags_t set(element);
    set_tags_op_t setOp(set);
    pv::MemoryAttributes attributes;
    far_atomic::store_attributes(attributes, r.attributes, withTags ? kAttrTagsTravel : 0,
                                 withTags ? 0 : kAttrTagsTravel);
    operation_record_t record;
    record.operation = ACE::Default;
    raii_add_to_list_t member(dirty, copy, element.tags, r.range);
    if (port.bus_master != nullptr)
        return port.bus_master->sendElementAccess(false, attributes, record, a, geo.log2_element, geo.count, copy,
                                                  withTags ? &setOp : nullptr);
    return port.sendElementAccess(false, attributes, record, a, geo.log2_element, geo.count, copy,
                                  withTags ? &setOp : nullptr);
}

} // namespace

void gcache_engine::forward_far_atomic(request_t& r)
{
    far_atomic::far_atomic_request_t* req = r.far_atomic()->request;
    if (req == nullptr)
        return;
    // Answered here whatever the outcome, as an endpoint answers it.
    req->handled() = true;
    const uint32_t s = req->size;
    // Only power-of-two sizes up to a line's 64 bytes fit the copy and the tag elements.
    const int32_t log2Size = log2_of_size(s);
    if (log2Size < 0) {
        req->set_result(pv::Tx_Result::ABORT);
        return;
    }
    downstream_port_if* port = r.in_region < downstream_ports_.size() ? downstream_ports_[r.in_region] : nullptr;
    if (port == nullptr) {
        req->set_result(pv::Tx_Result::DECODEABORT);
        return;
    }
    const uint64_t a = r.range.lo & kPhysicalAddressMask;
    if (r.atomic_passes_on != 0) {
        pass_far_atomic_below(*req, r.attributes, a, *port);
        return;
    }
    // Past a disabled or unmodelled cache no hazard record orders anything: a read here and a
    // write later would let another agent's store land in between, so what performs it below does
    // it in one step. Only an atomic whose tags must be read and changed, or one that nothing below
    // performs, is done here.
    const bool tagsHere = req->operation == far_atomic::atomic_metadata_op || (r.attributes.flags & kAttrTagsTravel) != 0;
    if (r.bypassing != 0 && !tagsHere && try_far_atomic_below(*req, r.attributes, a, *port))
        return;
    const element_geometry_t geo = element_geometry(a, s, log2Size);
    alignas(16) uint8_t copy[64] = {};
    uint8_t tags[kMaxGranules] = {};
    granule_tags_t element{tags};
    const pv::Tx_Result rd = read_element_with_tags(lists_.clean, *port, r, a, geo, copy, element);
    if (rd != pv::Tx_Result::OK) {
        req->set_result(rd);
        note_atomic_slave_access(r, copy, true);
        return;
    }
    alignas(16) uint8_t before[sizeof copy];
    keep_element(before, copy, s);
    req->perform(copy);
    const bool dataChanged = element_changed(before, copy, s);
    bool tagsChanged = false;
    for (uint32_t i = 0; i < geo.granules && i < kMaxGranules; ++i)
        tagsChanged = tagsChanged || (tags[i] & 0x10) != 0;
    if (!dataChanged && !tagsChanged) {
        note_atomic_slave_access(r, copy, false);
        return;
    }
    const pv::Tx_Result wr = write_element(lists_.dirty, *port, r, a, geo, copy, element, tagsChanged);
    if (wr != pv::Tx_Result::OK)
        req->set_result(wr);
    note_atomic_slave_access(r, copy, false);
}

// Passed on whole, as a far-atomic payload: what performs it below reads and writes the element
// in one step, so no other agent's write that meets it beyond this cache can land in between.
// Nothing is traced or counted here; the performer answers in the request.
void gcache_engine::pass_far_atomic_below(far_atomic::far_atomic_request_t& req, const pv::MemoryAttributes& attributes,
                                          uint64_t address, downstream_port_if& port)
{
    if (try_far_atomic_below(req, attributes, address, port))
        return;
    // Nothing below took it: the port's own failure (a decode abort) when it gave one.
    req.handled() = true;
    const pv::Tx_Result result = last_far_atomic_below_;
    const bool failed = result.raw() >= pv::Tx_Result::ABORT && result != pv::Tx_Result::WONTPREFETCH;
    req.set_result(failed ? result : pv::Tx_Result(pv::Tx_Result::ABORT));
}

bool gcache_engine::try_far_atomic_below(far_atomic::far_atomic_request_t& req, const pv::MemoryAttributes& attributes,
                                         uint64_t address, downstream_port_if& port)
{
    pv::UserPayloadBase holder(sizeof req, &req, pv::PayloadFarAtomic);
    pv::bus_access_t payload;
    payload.operation = ACE::Default;
    payload.beatLog2 = log2_of_size(req.size);
    payload.beatCount = 1;
    payload.data = nullptr;
    payload.userPayload = &holder;
    pv::MemoryAttributes sent = attributes;
    sent.flags &= ~(1u << 22);
    sent.setPayloadKind(pv::PayloadFarAtomic);
    operation_record_t operation;
    operation.operation = ACE::Default;
    req.handled() = false;
    last_far_atomic_below_ = port.sendReadAccess(sent, operation, address, payload);
    if (req.handled())
        return true;
    req.handled() = true;
    return false;
}

void gcache_engine::trace_atomic_slave_access(const request_t& r, const uint8_t* copy, bool readFailed)
{
    atomic_slave_access_source_t* source = atomic_slave_access_;
    if (source == nullptr || !source->isEnabled()) {
        ++stats_.far_atomic_access;
        return;
    }
    const far_atomic_access_t* fx = r.far_atomic();
    const far_atomic::far_atomic_request_t* q = fx->request;
    if (q->operation == far_atomic::atomic_metadata_op)
        return;
    const int32_t s = q->size;
    const bool cas = q->operation == far_atomic::atomic_compare_and_swap;
    const mn::size_and_pointer<64> operand{s, cas ? q->operand + s : q->operand};
    const mn::size_and_pointer<64> compare{cas ? s : 0, cas ? q->operand : nullptr};
    // Only bytes the operation actually loaded: a failed read leaves nothing to report.
    const mn::size_and_pointer<64> load{q->oldValueCaptured ? s : 0, q->oldValueCaptured ? q->oldValue : nullptr};
    const mn::size_and_pointer<64> stored{s, copy};
    const atomic_access_result_t result = q->get_result() == pv::Tx_Result::OK ? atomic_access_success
                                          : readFailed                         ? atomic_access_read_fail
                                                                               : atomic_access_write_fail;
    source->fire(fx->attributes.masterId, fx->address, fx->attributes.isNonSecure(),
                 static_cast<far_atomic::far_atomic_op_t>(q->operation), result, operand, compare, load, stored,
                 static_cast<pas_t>(fx->attributes.addressSpaceCode()));
    ++stats_.far_atomic_access;
}

// Carried below as a tag-only access: the tag store that keeps the granules' tags applies the
// operation, and no byte of memory is read or written, so no other agent's data write to the same
// bytes can be undone. A memory that keeps no tags there leaves it unperformed: it is refused.
void gcache_engine::forward_metadata_operation(request_t& r)
{
    metadata_request_t* req = r.metadata()->request;
    if (req == nullptr)
        return;
    const uint32_t s = req->size;
    const int32_t log2Size = log2_of_size(s);
    if (log2Size < 0 || req->operation == nullptr) {
        req->result = pv::Tx_Result::ABORT;
        return;
    }
    downstream_port_if* port = r.in_region < downstream_ports_.size() ? downstream_ports_[r.in_region] : nullptr;
    if (port == nullptr) {
        req->result = pv::Tx_Result::DECODEABORT;
        return;
    }
    pv::metadata_write_payload_t record;
    record.length = s;
    pv::UserPayloadBase holder(sizeof record, &record, pv::PayloadMetaData);
    // One beat of the operation's bytes and no data: a tag store applies it to their granules.
    pv::bus_access_t payload;
    payload.operation = ACE::Default;
    payload.beatLog2 = log2Size;
    payload.beatCount = 1;
    payload.data = nullptr;
    payload.userPayload = &holder;
    payload.metaDataOp = req->operation;
    pv::MemoryAttributes attributes = r.attributes;
    attributes.flags |= kAttrTagsTravel;
    attributes.setPayloadKind(pv::PayloadMetaData);
    operation_record_t operation;
    operation.operation = ACE::Default;
    const pv::Tx_Result sent = port->sendReadAccess(attributes, operation, r.range.lo & kPhysicalAddressMask, payload);
    if (record.performed != 0) {
        req->result = record.result != 0 ? record.result : uint32_t(pv::Tx_Result::ABORT);
        return;
    }
    // Refused below: the port's own failure (a decode abort, a refused check) when it gave one.
    const bool failed = sent.raw() >= pv::Tx_Result::ABORT && sent != pv::Tx_Result::WONTPREFETCH;
    req->result = failed ? sent.raw() : uint32_t(pv::Tx_Result::ABORT);
}

void gcache_engine::invalidate_all_entries(uint8_t selector, const char* message)
{
    flush_guard_t flush(deferred_);
    uint32_t dirty = 0;
    auto matches = [selector](uint32_t c) { return c == selector || (selector == 2 && c < 4) || (selector < 4 && c == 1); };
    auto process = [&](uint32_t i) {
        tag_entry_t& t = ram_.tag(i);
        if (!t.valid() || !matches(t.space))
            return;
        if ((t.tag & kTagDirty) != 0) {
            if (message != nullptr) {
                std::ostream& out = std::cerr;
                if (verbosity_level >= 2) {
                    if (dirty == 0) {
                        out << name_ << ": " << message << "\n";
                        ++stats_.diagnostic_output;
                    }
                    if (dirty < 10)
                        out << "    " << t << "\n";
                    else if (dirty == 10)
                        out << "    ...\n";
                    if (dirty <= 10)
                        ++stats_.diagnostic_output;
                }
                ++dirty;
            }
            set_entry_dirty(i, false);
        }
        invalidate_entry(i);
    };
    std::vector<uint32_t> deferred;
    for (uint32_t i = 0; i < ram_.entries(); ++i) {
        if (hazard_.is_entry_busy_if_enabled(i, ACE::MakeInvalid))
            deferred.push_back(i);
        else
            process(i);
    }
    while (!deferred.empty()) {
        if (hazard_.enabled()) {
            deferred_.flush();
            hazard_.wait_for_fewer_busy_entries();
        }
        std::vector<uint32_t> still;
        for (uint32_t i : deferred) {
            if (hazard_.is_entry_busy_if_enabled(i, ACE::MakeInvalid))
                still.push_back(i);
            else
                process(i);
        }
        deferred.swap(still);
    }
    if (dirty > 0) {
        if (verbosity_level >= 2) {
            std::cerr << "  Total : " << dirty << std::endl;
            ++stats_.diagnostic_output;
        }
        ++stats_.invalidate_all_found_dirty;
    }
}

void gcache_engine::reset(bool clear)
{
    flush_guard_t flush(deferred_);
    if (clear)
        invalidate_all_entries(2, "Reset received whilst dirty lines exist in the cache.");
    victim_counter = 0;
    usable_ways = 0xFFFFFFFFu;
    upstream_.rebuild_snoop_capable();
    ++stats_.resets;
    reservations_.reset();
    lists_.dirty.unlink_all();
    lists_.clean.unlink_all();
    ram_.reset(clear);
}

} // namespace cache
