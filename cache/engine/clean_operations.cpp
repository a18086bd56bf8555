// Clean operations: CleanShared and CleanInvalid reach every copy above before they go below, and
// dirty data a copy hands over reaches memory first; CleanUnique cleans the other copies only.
// MakeInvalid and MakeUnique drop the other copies without fetching their data.
#include "cache/engine/gcache.h"

#include <memory>

namespace cache {

namespace {

// Bits of the request's attribute word a snooped write-back does not carry: the exclusive,
// maintenance and transaction-kind bits.
constexpr uint32_t kWriteBackAttributeMask = 0x37E1FFFFu;
constexpr uint32_t kMaintenanceBit = 1u << 19;

uint32_t eviction_attributes(uint32_t policy, uint32_t request, uint32_t answer)
{
    switch (policy) {
    case 0: return (request & ~0xFFu) | 0x66u;
    case 1: return answer;
    case 2: return request | 0xFFu;
    default: return request;
    }
}

} // namespace

const char* const kReportDirtyClaim = " claimed that this line was Dirty.\n"
                                     "However, the upstream system claimed that it also had a Dirty copy.\n"
                                     "This means that the system's coherent state has been corrupted in some\n"
                                     "way.  Typically this is by mixed attributes, or by poorly entering and\n"
                                     "leaving the coherency domain.  Data corruption may occur.";
const char* const kReportUniqueClaim = " claimed that this line was Unique to it.\n"
                                      "However, we still had a copy and this means that the system's coherent state\n"
                                      "has been corrupted in some way.  Typically this is by mixed attributes, or\n"
                                      "by poorly entering and leaving the coherency domain.  Data corruption may occur.";

pv::Tx_Result gcache_engine::clean_with_snoop(request_t& r, ACE::ace_operation_t snoopOp, const own_line_t* own)
{
    const own_line_t none;
    if (own == nullptr)
        own = &none;
    const ACE::ace_operation_t op = r.operation;
    const bool maintenance = op == ACE::CleanShared || op == ACE::CleanInvalid || op == ACE::MakeInvalid;
    const uint32_t sh = (r.attributes.flags >> 8) & 3u;
    if (!own->found)
        store_tag_key(r);
    pv::bus_access_t* a = (r.form == form_read || r.form == form_write) ? r.access() : nullptr;
    bool shared = own->found && snoopOp == ACE::CleanShared;
    if ((sh == 1 || sh == 2) && !upstream_.snoop_targets.empty() && !own->skip_snoop) {
        phantom_entry_guard_t phantom(ram_, hazard_);
        if (!acquire_phantom(phantom, r))
            return pv::Tx_Result::ABORT;
        const uint32_t entry = phantom.index;
        ns_addr_range_t line = line_range_of_tag(r.key.word, r.key.space, geometry_.line_mask);
        if (line.hi < line.lo)
            line = ns_addr_range_t{1, 0};
        // Only the snoop is sent: no fetch record goes with it.
        upstream_snoop_t snoop;
        fill_snoop_request(r, snoopOp, ram_.data(entry), line, snoop, nullptr, 0, ram_.granule_tags(entry));
        select_snoop_targets(snoop);
        issue_snoop(snoop);
        const uint8_t f = snoop.crresp();
        if ((f & ACE::SnoopRequest::PassDirty) != 0) {
            install_line_at(entry, r, true,
                            op == ACE::CleanInvalid && (f & ACE::SnoopRequest::WasUnique) != 0);
            if (op == ACE::CleanUnique && own->found && own->dirty) {
                request_t named = r;
                named.entry = own->entry;
                coherency_report(named, kReportDirtyClaim, false);
                mark_mixed_attributes_line(named);
                r.mixed_attributes = 1;
            }
            // The own line, kept by a clean of a line no other cache shares, takes the newer bytes.
            if (snoopOp == ACE::CleanShared && own->found && own->not_shared && ram_.tag(own->entry).valid() &&
                tag_matches(ram_.tag(own->entry), r.key)) {
                request_t named = r;
                named.entry = own->entry;
                returned_data_t handed;
                handed.data = ram_.data(entry);
                handed.tags = ram_.granule_tags(entry);
                handed.range = line;
                merge_returned_data(named, handed);
            }
            write_back_request_t w;
            w.operation = snoopOp == ACE::CleanShared ? ACE::WriteClean : ACE::WriteBack;
            w.range = line.hi < line.lo ? ns_addr_range_t{kEmptyRangeLo, kEmptyRangeHi} : line;
            w.entry = entry;
            w.view = ram_.entry_handle(entry);
            w.keep = 0;
            w.attributes = r.attributes;
            uint32_t& flags = w.attributes.flags;
            flags &= kWriteBackAttributeMask;
            if (maintenance)
                flags = eviction_attributes(cmo_eviction_attributes_policy, flags, snoop.response_word());
            flags &= ~kMaintenanceBit;
            w.log2_beat = 3;
            w.beats = line.hi < line.lo ? 0 : geometry_.line_length / 8;
            // The entry is invalid again once the write-back has gone, whatever it answered.
            const pv::Tx_Result written = write_back_line(w);
            if (written != pv::Tx_Result::OK) {
                ++stats_.downstream_failures;
                // The only copy of the dirty data went with the failed write: the clean did not
                // happen, and the requester must hear so.
                if (a != nullptr)
                    a->flags = 0;
                return written;
            }
        }
        if (op == ACE::CleanUnique && (f & ACE::SnoopRequest::WasUnique) != 0 && own->found && !r.mixed_attributes) {
            request_t named = r;
            named.entry = own->entry;
            coherency_report(named, kReportUniqueClaim, false);
            mark_mixed_attributes_line(named);
        }
        shared = shared || (f & ACE::SnoopRequest::IsShared) != 0;
    }
    const bool sayShared = snoopOp == ACE::CleanShared && shared;
    auto complete = [&]() {
        if (a != nullptr)
            a->flags = sayShared ? 0x08 : 0x00;
        return pv::Tx_Result(pv::Tx_Result::OK);
    };
    if (observer != nullptr) {
        // The cache model's domain decision: ended here, sent on, or sent as another kind.
        translation_step(r, false);
        if (r.operation == ACE::NoOperation)
            return complete();
    } else {
        if (!maintenance)
            return complete();
        r.in_region = routing_.port_of(r.range.lo);
        const translation_t t = routing_.translate(op, r.in_region);
        if (t.operation == ACE::NoOperation)
            return complete();
        r.operation = t.operation;
        if (t.non_shareable)
            r.attributes.flags &= kNonShareableAttributeMask;
    }
    simple_hazard_checker::outgoing_downstream_guard_t out(&hazard_, guarded_hazard_range(r), r.operation);
    if (r.form == form_preload)
        return pv::Tx_Result::WONTPREFETCH;
    const pv::Tx_Result result = send_read_downstream(r);
    if (sayShared && a != nullptr)
        a->flags = uint8_t(r.response_flags | 0x08);
    return result;
}

pv::Tx_Result gcache_engine::make_line_invalid(request_t& r)
{
    const ACE::ace_operation_t op = r.operation;
    const bool maintenance = op == ACE::CleanShared || op == ACE::CleanInvalid || op == ACE::MakeInvalid;
    const uint32_t sh = (r.attributes.flags >> 8) & 3u;
    pv::bus_access_t* a = (r.form == form_read || r.form == form_write) ? r.access() : nullptr;
    store_tag_key(r);
    if (sh == 1 || sh == 2) {
        ns_addr_range_t line = line_range_of_tag(r.key.word, r.key.space, geometry_.line_mask);
        if (line.hi < line.lo)
            line = ns_addr_range_t{1, 0};
        std::unique_ptr<uint8_t[]> buffer = take_line_buffer();
        pv::Tx_Result unused = pv::Tx_Result::OK;
        {
            miss_descriptor_t m;
            // Covering only part of the line, the request may not discard the other copies' other
            // bytes: they are cleaned away instead, dirty data written below before it goes on.
            const bool partial = !covers_whole_line(r) && !upstream_.snoop_targets.empty();
            phantom_entry_guard_t phantom(ram_, hazard_);
            if (partial && !acquire_phantom(phantom, r)) {
                give_line_buffer(std::move(buffer));
                return pv::Tx_Result::ABORT;
            }
            fill_snoop_request(r, partial ? ACE::CleanInvalid : ACE::MakeInvalid,
                               partial ? ram_.data(phantom.index) : buffer.get(), line, m, nullptr, 0,
                               partial ? ram_.granule_tags(phantom.index) : nullptr);
            select_snoop_targets(m.snoop);
            issue_snoop(m.snoop);
            if (partial && (m.snoop.crresp() & ACE::SnoopRequest::PassDirty) != 0) {
                const uint32_t entry = phantom.index;
                install_line_at(entry, r, true, false);
                write_back_request_t w;
                w.operation = ACE::WriteBack;
                w.range = line.hi < line.lo ? ns_addr_range_t{kEmptyRangeLo, kEmptyRangeHi} : line;
                w.entry = entry;
                w.view = ram_.entry_handle(entry);
                w.keep = 0;
                w.attributes = r.attributes;
                w.attributes.flags &= kWriteBackAttributeMask & ~kMaintenanceBit;
                w.log2_beat = 3;
                w.beats = line.hi < line.lo ? 0 : geometry_.line_length / 8;
                if (write_back_line(w) != pv::Tx_Result::OK) {
                    // The only copy of those bytes went with the failed write: the request failed.
                    ++stats_.downstream_failures;
                    give_line_buffer(std::move(buffer));
                    if (a != nullptr)
                        a->flags = 0;
                    return pv::Tx_Result::ABORT;
                }
                ++stats_.make_invalid_partial_write_backs;
            }
            phantom.release();
            if (maintenance || (m.snoop.crresp() & ACE::SnoopRequest::WasUnique) == 0) {
                translation_t t{ACE::NoOperation, false};
                if (observer != nullptr) {
                    miss_descriptor_t c;
                    fill_downstream_request(r, op, nullptr, c, nullptr, 0);
                    t.operation = choose_downstream(c.down) ? c.down.operation : ACE::NoOperation;
                    t.non_shareable = (c.down.attributes.flags & pv::MemoryAttributes::kShareabilityMask) == 0 &&
                                      r.shareability() != 0;
                    r.in_region = c.down.port;
                } else {
                    r.in_region = routing_.port_of(r.range.lo);
                    t = routing_.translate(op, r.in_region);
                }
                if (t.operation != ACE::NoOperation && r.form != form_preload) {
                    r.operation = t.operation;
                    if (t.non_shareable)
                        r.attributes.flags &= kNonShareableAttributeMask;
                    simple_hazard_checker::outgoing_downstream_guard_t out(&hazard_, guarded_hazard_range(r),
                                                                           r.operation);
                    // The copies above are gone whatever memory says: the answer stays OK.
                    unused = send_read_downstream(r);
                }
            }
        }
        (void)unused;
        give_line_buffer(std::move(buffer));
        if (a != nullptr)
            a->flags = 0;
        return pv::Tx_Result::OK;
    }
    if (observer != nullptr) {
        translation_step(r, false);
        if (r.operation == ACE::NoOperation) {
            if (a != nullptr)
                a->flags = 0;
            return pv::Tx_Result::OK;
        }
        return forward_read_guarded(r);
    }
    r.in_region = routing_.port_of(r.range.lo);
    if (maintenance) {
        const translation_t t = routing_.translate(op, r.in_region);
        if (t.operation != ACE::NoOperation) {
            r.operation = t.operation;
            if (t.non_shareable)
                r.attributes.flags &= kNonShareableAttributeMask;
            return forward_read_guarded(r);
        }
    }
    if (a != nullptr)
        a->flags = 0;
    return pv::Tx_Result::OK;
}

} // namespace cache
