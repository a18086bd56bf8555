// The record through which one request travels through a cache engine, the incoming objects of
// its six forms, and the operation record a downstream port answers in.
#pragma once

#include "bus/ace.h"
#include "bus/bus_access.h"
#include "bus/far_atomic_request.h"
#include "bus/memory_attributes.h"
#include "bus/metadata/metadata_op.h"
#include "cache/engine/ns_addr.h"
#include "cache/engine/simple_hazard_checker.h"
#include "cache/engine/tag_key.h"

#include <cstdint>

namespace cache {

struct stats_t;

// Every engine member that takes a request exists once per form, in this order.
enum request_form_t : uint32_t
{
    form_preload = 1,
    form_far_atomic = 2,
    form_metadata = 3,
    form_read = 4,
    form_write = 5,
    form_snoop = 6
};

constexpr uint32_t kNoEntry = 0xFFFFFFFFu;
constexpr uint32_t kNoPort = 0xFFFFFFFFu;

// Form 1: a cache maintenance preload.
struct preload_request_t
{
    pv::MemoryAttributes attributes;
    ns_addr_t address = 0;
    void* caller = nullptr;
};

// Form 2: a far atomic arriving on the bus read behaviour.
struct far_atomic_access_t
{
    far_atomic::far_atomic_request_t* request = nullptr;
    pv::MemoryAttributes attributes;
    uint64_t address = 0;
    uint64_t extra[2] = {0, 0};
};

// Form 3: a memory-tag operation over size bytes; the outcome lands in result.
struct metadata_request_t
{
    pv::MetaData::MetaDataOpInterface* operation = nullptr;
    uint32_t size = 0;
    uint32_t result = 0;
};

struct metadata_access_t
{
    metadata_request_t* request = nullptr;
    pv::MemoryAttributes attributes;
    uint64_t address = 0;
    uint64_t extra[2] = {0, 0};
};

// Forms 4 and 5: one line-sized piece of a read or a write.
struct line_piece_t
{
    uint64_t address = 0;
    pv::bus_access_t* access = nullptr;
    pv::MemoryAttributes attributes;
};

// The part of a request a downstream port receives by pointer and answers in.
struct operation_record_t
{
    ACE::ace_operation_t operation = ACE::NoOperation;
    uint32_t payload_word = 0;
    uint32_t response_word = 0;
    uint8_t response_flags = 0;
};

struct request_t : operation_record_t
{
    request_form_t form = form_read;
    void* transaction = nullptr;
    uint8_t exclusive = 0;
    pv::MemoryAttributes attributes;
    uint32_t port = kNoPort;
    uint32_t downstream_port = kNoPort;
    ns_addr_range_t range;
    tag_key_t key;
    uint32_t entry = kNoEntry;
    uint8_t mixed_attributes = 0;
    // Set by the domain decision for a far atomic that goes beyond this cache's domain and that the
    // broadcast settings do not keep here: it then travels below whole instead of being performed here.
    uint8_t atomic_passes_on = 0;
    // Served past the cache model (disabled for its space, or its state not modelled).
    uint8_t bypassing = 0;
    uint64_t latency = 0;
    uint32_t in_region = 0;
    simple_hazard_checker::incoming_downstream_guard_t* hazard = nullptr;
    stats_t* stats = nullptr;

    preload_request_t* preload() const { return static_cast<preload_request_t*>(transaction); }
    far_atomic_access_t* far_atomic() const { return static_cast<far_atomic_access_t*>(transaction); }
    metadata_access_t* metadata() const { return static_cast<metadata_access_t*>(transaction); }
    line_piece_t* piece() const { return static_cast<line_piece_t*>(transaction); }
    ACE::SnoopRequest* snoop() const { return static_cast<ACE::SnoopRequest*>(transaction); }

    uint32_t shareability() const { return attributes.shareability(); }
    bool inner_or_outer_shareable() const { return pv::is_inner_or_outer_shareable(shareability()); }
    uint64_t manager_id() const { return attributes.managerId(); }
    // Bytes the request names: 0 when it names none (a size 0, a read of no beats).
    uint64_t access_size() const;
    // The access of a read or write piece; null for the other forms.
    pv::bus_access_t* access() const
    {
        return (form == form_read || form == form_write) ? piece()->access : nullptr;
    }
    bool has_no_beats() const { return access() != nullptr && access()->beatCount == 0; }
};

// The name other parts of the cache use for the same record. (A transaction that carries line
// data through snoops has its own record, request_context_t, beside it.)
using engine_request_t = request_t;

// Inline: every request asks these several times on its way through the engine.
inline uint64_t request_t::access_size() const
{
    switch (form) {
    case form_preload: return 1;
    case form_far_atomic: return far_atomic()->request != nullptr ? far_atomic()->request->size : 0;
    case form_metadata: return metadata()->request != nullptr ? metadata()->request->size : 0;
    case form_read:
    case form_write: {
        const pv::bus_access_t* a = piece()->access;
        return a != nullptr ? uint64_t(uint32_t(a->beatBytes() * a->beatCount)) : 0;
    }
    case form_snoop: {
        const ACE::SnoopRequest* s = snoop();
        return s->last < s->first ? 0 : s->last - s->first + 1;
    }
    }
    return 0;
}

inline ns_addr_t tagged_address_of(const request_t& r)
{
    switch (r.form) {
    case form_preload: return r.preload()->address;
    case form_far_atomic: return make_ns_addr_from_attributes(r.far_atomic()->address, r.far_atomic()->attributes.flags);
    case form_metadata: return make_ns_addr_from_attributes(r.metadata()->address, r.metadata()->attributes.flags);
    case form_read:
    case form_write: return make_ns_addr_from_attributes(r.piece()->address, r.piece()->attributes.flags);
    case form_snoop: return r.snoop()->first;
    }
    return 0;
}

// The operation a slave treats the access as (bus_access_t::effective_ace_operation). A Default
// stays a Default under any shareability, and most reads are one: they skip the table's call.
inline ACE::ace_operation_t effective_operation_of(const pv::bus_access_t& a, const pv::MemoryAttributes& attributes)
{
    return a.operation == ACE::Default ? ACE::Default : a.effective_ace_operation(attributes);
}

// The bytes a request touches: n bytes at its tagged address, n replaced by 1 when 0.
ns_addr_range_t access_range_for_request(const request_t& r);
inline ns_addr_range_t line_range_for_request(const request_t& r, uint64_t lineMask)
{
    return line_range_of(access_range_for_request(r), lineMask);
}

} // namespace cache
