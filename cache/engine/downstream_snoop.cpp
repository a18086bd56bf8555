// Snoops that a component below sends up through the engine. The engine answers for its own line
// and for everything above it: a line it does not hold (or may not answer from) is passed on to the
// snoop-target ports (there is no requesting port) and their merged answer is composed into the
// snooper's response word and flags. Cleans and ReadUnique look at the line again once the masters
// above and the write-backs on their way below have settled.
#include "cache/engine/gcache.h"

#include "cache/engine/line_tags_op.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace cache {

namespace {

constexpr uint8_t kData = 0x01;
constexpr uint8_t kError = 0x02;
constexpr uint8_t kDirty = 0x04;
constexpr uint8_t kShared = 0x08;
constexpr uint8_t kUnique = 0x10;
// Attribute bit 25: a tag operation travels with the access.
constexpr uint32_t kAttrTagged = 1u << 25;

uint64_t plain(uint64_t a) { return a & kPhysicalAddressMask; }

uint64_t size_of(const ns_addr_range_t& r) { return r.hi < r.lo ? 0 : plain(r.hi) - plain(r.lo) + 1; }

void answer(ACE::SnoopRequest& s, uint32_t word, uint8_t flags)
{
    s.response = word;
    s.setResponseFlags(flags);
}

ns_addr_range_t whole_line_range(ns_addr_range_t r, uint64_t lineMask)
{
    if (r.hi < r.lo)
        return r;
    r.lo &= ~lineMask;
    r.hi |= lineMask & kPhysicalAddressMask;
    return r;
}

} // namespace

void gcache_engine::copy_line_bytes(uint32_t entry, uint8_t* to, uint8_t* tags, const ns_addr_range_t& range)
{
    if (range.empty())
        return;
    const uint64_t from = plain(range.lo) & geometry_.line_mask;
    const uint64_t n = std::min<uint64_t>(size_of(range), geometry_.line_length - from);
    if (to != nullptr)
        std::memcpy(to, ram_.data(entry) + from, n);
    if (tags != nullptr && n != 0) {
        const uint64_t first = from / 16, last = (from + n - 1) / 16;
        const uint64_t held = ram_.granules_per_line();
        if (first < held)
            std::memcpy(tags, ram_.granule_tags(entry) + first, std::min<uint64_t>(last + 1, held) - first);
    }
}

void gcache_engine::pass_snoop_up(request_t& r, upstream_snoop_t& up, ACE::ace_operation_t op, uint8_t* data,
                                  uint8_t* tags, const ns_addr_range_t& range, bool debug, pv::Tx_Result& result)
{
    const ACE::SnoopRequest& in = *r.snoop();
    fill_snoop_request(r, op, data, range, up, nullptr, 0, tags);
    up.request.domain = in.domain;
    up.request.causingOperation = in.causingOperation;
    up.requester_port = kNoPort;
    result = pv::Tx_Result::OK;
    if (!select_snoop_targets(up))
        return;
    result = debug ? issue_debug_snoop(up) : issue_snoop(up);
}

pv::Tx_Result gcache_engine::read_snoop_from_below(request_t& r, bool share)
{
    ACE::SnoopRequest& in = *r.snoop();
    const ns_addr_range_t requested = in.last < in.first ? ns_addr_range_t{in.first, in.last} : r.range;
    uint32_t e = lookup_snoop_request(r);
    bool shared = false;
    if (e == kNoEntry) {
        ++stats_.snoop_misses;
        upstream_snoop_t up;
        pv::Tx_Result result = pv::Tx_Result::OK;
        pass_snoop_up(r, up, in.operation, in.data, in.tags, requested, false, result);
        const uint8_t f = up.crresp();
        if ((f & kError) != 0 || !result.isOK()) {
            answer(in, 0, f & (kShared | kUnique));
            return pv::Tx_Result::ABORT;
        }
        if ((f & kData) != 0) {
            count_read_from_snoop(kNoPort, requested);
            answer(in, 0, (f & (kDirty | kShared | kUnique)) | kData);
            return pv::Tx_Result::OK;
        }
        shared = (f & kShared) != 0;
        e = lookup_snoop_request(r);
        if (e == kNoEntry) {
            answer(in, 0, shared ? kShared : 0);
            return pv::Tx_Result::OK;
        }
    }
    ++stats_.snoop_hits;
    const bool unique = (ram_.tag(e).tag & kTagUnique) != 0;
    if (unique && share)
        clear_entry_unique(e);
    copy_line_bytes(e, in.data, in.tags, requested);
    answer(in, 0, kData | kShared | (unique ? kUnique : 0));
    return pv::Tx_Result::OK;
}

pv::Tx_Result gcache_engine::debug_snoop_from_below(request_t& r)
{
    ACE::SnoopRequest& in = *r.snoop();
    const ns_addr_range_t requested = in.last < in.first ? ns_addr_range_t{in.first, in.last} : r.range;
    r.key = tag_key_for_ns_addr(in.first, r.attributes.flags, geometry_.line_mask);
    uint32_t e = search_line(r.key, in.first);
    if (e == kNoEntry) {
        bool shared = false;
        if (r.inner_or_outer_shareable()) {
            upstream_snoop_t up;
            pv::Tx_Result result = pv::Tx_Result::OK;
            pass_snoop_up(r, up, ACE::DebugRead, in.data, in.tags, requested, true, result);
            const uint8_t f = up.crresp();
            if ((f & kError) != 0 || !result.isOK()) {
                answer(in, 0, f & (kShared | kUnique));
                return pv::Tx_Result::ABORT;
            }
            if ((f & kData) != 0) {
                count_read_from_snoop(kNoPort, requested);
                answer(in, 0, (f & (kDirty | kShared | kUnique)) | kData);
                return pv::Tx_Result::OK;
            }
            shared = (f & kShared) != 0;
        }
        // Dirty data on its way somewhere that holds every byte asked.
        bool found = false;
        if (in.data != nullptr && !requested.empty())
            lists_.dirty.for_each([&](inflight_transaction_buffer_modification_if& m) {
                const data_view_t v = m.view_for_reading();
                if (found || v.data == nullptr || v.range.lo > requested.lo || v.range.hi < requested.hi)
                    return;
                std::memcpy(in.data, v.data + (plain(requested.lo) - plain(v.range.lo)), size_of(requested));
                if (in.tags != nullptr && v.tags != nullptr)
                    std::memcpy(in.tags, v.tags + (plain(requested.lo) / 16 - plain(v.range.lo) / 16),
                                plain(requested.hi) / 16 - plain(requested.lo) / 16 + 1);
                found = true;
            });
        if (found) {
            answer(in, 0, kData | kShared);
            return pv::Tx_Result::OK;
        }
        e = search_line(r.key, in.first);
        if (e == kNoEntry) {
            answer(in, 0, shared ? kShared : 0);
            return pv::Tx_Result::OK;
        }
    }
    copy_line_bytes(e, in.data, in.tags, requested);
    answer(in, 0, (ram_.tag(e).tag & kTagUnique) ? (kData | kShared | kUnique) : (kData | kShared));
    return pv::Tx_Result::OK;
}

pv::Tx_Result gcache_engine::make_invalid_snoop_from_below(request_t& r)
{
    ACE::SnoopRequest& in = *r.snoop();
    const uint32_t e = lookup_snoop_request(r);
    if (e != kNoEntry) {
        if (ram_.tag(e).tag & kTagDirty)
            set_entry_dirty(e, false);
        invalidate_entry(e);
    }
    std::unique_ptr<uint8_t[]> buffer = take_line_buffer();
    upstream_snoop_t up;
    pv::Tx_Result result = pv::Tx_Result::OK;
    pass_snoop_up(r, up, ACE::MakeInvalid, buffer.get(), nullptr,
                  line_range_of_tag(r.key.word, r.key.space, geometry_.line_mask), false, result);
    answer(in, 0, up.crresp() & kUnique);
    give_line_buffer(std::move(buffer));
    return pv::Tx_Result::OK;
}

pv::Tx_Result gcache_engine::clean_snoop_from_below(request_t& r, bool& hit, bool& hitDirty)
{
    ACE::SnoopRequest& in = *r.snoop();
    const ACE::ace_operation_t op = in.operation;
    const bool cleanShared = op == ACE::CleanShared;
    const ns_addr_range_t requested = in.last < in.first ? ns_addr_range_t{in.first, in.last} : r.range;
    bool dataSent = false, dirtyPassed = false, snooped = false, lastUnique = false;
    uint32_t value = 0;
    pv::Tx_Result result = pv::Tx_Result::OK;
    for (;;) {
        const uint32_t e = lookup_snoop_request(r);
        if (e != kNoEntry) {
            result = pv::Tx_Result::OK;
            hit = true;
            const uint64_t t = ram_.tag(e).tag;
            const bool unique = (t & kTagUnique) != 0;
            const uint32_t domain = uint32_t(t >> kTagShareabilityShift) & 3u;
            const bool wide = domain == 1 || domain == 2;
            lastUnique = unique;
            if (t & kTagDirty) {
                hitDirty = true;
                copy_line_bytes(e, in.data, in.tags, requested);
                dataSent = dirtyPassed = true;
                set_entry_dirty(e, false);
                value = ram_.record(e).attributes.flags;
            } else if (op == ACE::ReadUnique && !dataSent) {
                copy_line_bytes(e, in.data, in.tags, requested);
                dataSent = true;
            }
            if (!cleanShared && snooped)
                invalidate_entry(e);
            if (unique && wide) {
                // Nothing above can hold the line: the snoop ends here.
                if (cleanShared)
                    clear_entry_unique(e);
                else if (!snooped)
                    invalidate_entry(e);
                answer(in, value, uint8_t(kUnique | (dirtyPassed ? kDirty : 0) | (cleanShared ? kShared : 0) |
                                          (dataSent ? kData : 0)));
                return result;
            }
        }
        if (snooped) {
            const uint8_t f = in.responseFlags();
            const uint32_t v = value != 0 ? value : uint32_t(in.response);
            answer(in, v, uint8_t((((f & kData) != 0 || dataSent) ? kData : 0) |
                                  (((f & kUnique) != 0 || lastUnique) ? kUnique : 0) |
                                  (((f & kDirty) != 0 || dirtyPassed) ? kDirty : 0) | (cleanShared ? kShared : 0)));
            return result;
        }
        // Data already handed to the snooper stays visible to requests running while the masters
        // above are asked.
        dirty_or_clean_transaction_buffer_t sent;
        if (dataSent && in.data != nullptr)
            sent.track_as(lists_, in.data, requested.empty() ? ns_addr_range_t{} : requested, dirtyPassed ? 'c' : 'T');
        upstream_snoop_t up;
        fill_snoop_request(r, op, in.data, line_range_of_tag(r.key.word, r.key.space, geometry_.line_mask), up,
                           nullptr, 0, in.tags);
        up.request.domain = in.domain;
        up.request.causingOperation = in.causingOperation;
        up.requester_port = kNoPort;
        result = pv::Tx_Result::OK;
        if (select_snoop_targets(up))
            result = issue_snoop(up);
        answer(in, up.response_word(), up.crresp());
        snooped = true;
        dirtyPassed = dirtyPassed || (up.crresp() & kDirty) != 0;
        dataSent = dataSent || (up.crresp() & kData) != 0;
        // A write-back of the line on its way below must land before the line is looked at again.
        const ns_addr_range_t line = whole_line_range(requested, geometry_.line_mask);
        while (hazard_.wait_for_outgoing_write_back(line)) {
        }
        sent.untrack();
    }
}

pv::Tx_Result gcache_engine::debug_write_snoop_from_below(request_t& r)
{
    ACE::SnoopRequest& in = *r.snoop();
    const uint64_t bytes = in.last < in.first ? 0 : size_of(ns_addr_range_t{in.first, in.last});
    if (in.data == nullptr || bytes == 0 || bytes > 0xFFFFFFFFull) {
        answer(in, 0, 0);
        return pv::Tx_Result::OK;
    }
    // The snoop's bytes as a debugger's write piece, so that the paths of such writes serve it.
    pv::bus_access_t access;
    access.operation = ACE::DebugWrite;
    access.beatLog2 = 0;
    access.beatCount = uint32_t(bytes);
    access.data = in.data;
    line_piece_t piece;
    piece.address = plain(in.first);
    piece.access = &access;
    piece.attributes.flags = (r.attributes.flags & pv::MemoryAttributes::kShareabilityMask) | pv::MemoryAttributes::kDebug;
    piece.attributes.setAddressSpaceCode(ns_addr_space(in.first));
    request_t w;
    build_request(w, form_write, &piece, kNoPort);
    w.operation = ACE::DebugWrite;
    store_tag_key(w);
    update_in_flight_data(w);
    bool unique = false;
    for_each_copy(w.key, tagged_address_of(w), [&](uint32_t entry) {
        unique = unique || (ram_.tag(entry).tag & kTagUnique) != 0;
        write_bytes_into_entry(entry, w.range, in.data, bytes);
    });
    if (unique) {
        answer(in, 0, kShared | kUnique);
        return pv::Tx_Result::OK;
    }
    if (w.inner_or_outer_shareable()) {
        upstream_snoop_t up;
        pv::Tx_Result result = pv::Tx_Result::OK;
        pass_snoop_up(r, up, ACE::DebugWrite, in.data, nullptr, ns_addr_range_t{in.first, in.last}, true, result);
        answer(in, 0, uint8_t((up.crresp() & kUnique) | kShared));
        return pv::Tx_Result::OK;
    }
    // Nothing above shares it: the bytes go below.
    const pv::Tx_Result written = forward_write(w);
    answer(in, 0, 0);
    return written;
}

pv::Tx_Result gcache_engine::read_below_for_snoop(const ACE::SnoopRequest& in, const ns_addr_range_t& range,
                                                  uint32_t memoryType, uint8_t* to, uint8_t* tags)
{
    const uint64_t bytes = size_of(range);
    if (to == nullptr || bytes == 0 || bytes > 0xFFFFFFFFull)
        return pv::Tx_Result::OK;
    pv::bus_access_t access;
    access.operation = ACE::DebugRead;
    access.beatLog2 = 0;
    access.beatCount = uint32_t(bytes);
    access.data = to;
    line_tags_element_t element{tags};
    get_line_tags_t get(element);
    get_line_tags_op_t getOp(get);
    if (tags != nullptr)
        access.metaDataOp = &getOp;
    line_piece_t piece;
    piece.address = plain(range.lo);
    piece.access = &access;
    piece.attributes.flags = (memoryType & 0xFFu) |
                             (uint32_t(in.domain & 3u) << pv::MemoryAttributes::kShareabilityShift) |
                             pv::MemoryAttributes::kDebug;
    if (tags != nullptr)
        piece.attributes.flags |= kAttrTagged;
    piece.attributes.setAddressSpaceCode(ns_addr_space(range.lo));
    request_t w;
    build_request(w, form_read, &piece, kNoPort);
    w.operation = ACE::DebugRead;
    const pv::Tx_Result read = forward_read(w);
    if (tags != nullptr && read == pv::Tx_Result::OK)
        mark_untagged_unless_supplied(element, ((plain(range.hi) >> 4) - (plain(range.lo) >> 4)) + 1);
    return read;
}

pv::Tx_Result gcache_engine::snoop_from_below(ACE::SnoopRequest& in)
{
    const uint64_t mask = geometry_.line_mask;
    if (in.last < in.first || (in.first & ~mask) == (in.last & ~mask) || in.operation == ACE::NoOperation)
        return snoop_line_from_below(in);
    // A snoop from a cache with longer lines covers several of ours: each is answered on its own.
    // Bytes of lines not held here are read below (without disturbing anything) when the others
    // hand data over, so that the snooper gets the whole range. They are read with the memory
    // type of a line held here (one mapping covers the snooper's line): a cache below that holds
    // them, the snooper itself most often and newer than memory, then answers for them.
    pv::Tx_Result result = pv::Tx_Result::OK;
    bool anyData = false, allUnique = true, typed = false;
    uint8_t merged = 0;
    uint32_t word = 0, memoryType = 0;
    std::vector<ns_addr_range_t> missing;
    const uint32_t domain = uint32_t(in.domain & 3u) << pv::MemoryAttributes::kShareabilityShift;
    for (uint64_t lo = in.first;;) {
        const uint64_t hi = std::min<uint64_t>(in.last, lo | mask);
        ACE::SnoopRequest part = in;
        part.first = lo;
        part.last = hi;
        part.data = in.data != nullptr ? in.data + (plain(lo) - plain(in.first)) : nullptr;
        part.tags = in.tags != nullptr ? in.tags + (plain(lo) / 16 - plain(in.first) / 16) : nullptr;
        part.response = 0;
        // Looked at before the snoop, which may take the line away.
        if (!typed)
            if (const uint32_t e = search_line(tag_key_for_ns_addr(lo, domain, mask), lo); e != kNoEntry) {
                memoryType = ram_.record(e).attributes.flags & 0xFFu;
                typed = true;
            }
        const pv::Tx_Result r = snoop_line_from_below(part);
        if (!r.isOK() && result.isOK())
            result = r;
        const uint8_t f = part.responseFlags();
        if (f & kData)
            anyData = true;
        else
            missing.push_back(ns_addr_range_t{lo, hi});
        allUnique = allUnique && (f & kUnique) != 0;
        merged |= f;
        if (uint32_t(part.response) != 0)
            word = uint32_t(part.response);
        if (hi >= in.last)
            break;
        lo = hi + 1;
    }
    uint8_t flags = merged & (kDirty | kShared | kError);
    if (allUnique)
        flags |= kUnique;
    if (anyData) {
        flags |= kData;
        for (const ns_addr_range_t& m : missing)
            if (!read_below_for_snoop(in, m, memoryType, in.data + (plain(m.lo) - plain(in.first)),
                                      in.tags != nullptr ? in.tags + (plain(m.lo) / 16 - plain(in.first) / 16)
                                                         : nullptr)
                     .isOK())
                flags |= kError;
    }
    answer(in, word, flags);
    return (flags & kError) != 0 && result.isOK() ? pv::Tx_Result(pv::Tx_Result::ABORT) : result;
}

pv::Tx_Result gcache_engine::snoop_line_from_below(ACE::SnoopRequest& in)
{
    request_t r;
    build_request(r, form_snoop, &in, kNoPort);
    r.operation = in.operation;
    r.attributes.flags = (r.attributes.flags & ~pv::MemoryAttributes::kShareabilityMask) |
                         (uint32_t(in.domain & 3u) << pv::MemoryAttributes::kShareabilityShift);
    r.range = access_range_for_request(r);
    // The snoop waits for write-backs and snoops of its lines this engine has under way.
    const ns_addr_range_t line = whole_line_range(r.range, geometry_.line_mask);
    struct ticket_t
    {
        simple_hazard_checker& h;
        hazard_record_t* record;
        ~ticket_t() { h.release_incoming_upstream(record); }
    } ticket{hazard_, in.operation == ACE::DebugRead || in.operation == ACE::DebugWrite
                          ? nullptr
                          : hazard_.acquire_incoming_upstream(line, in.operation)};

    switch (in.operation) {
    case ACE::ReadOnce: ++stats_.snoop_read_once; return read_snoop_from_below(r, false);
    case ACE::ReadClean: ++stats_.snoop_read_clean; return read_snoop_from_below(r, true);
    case ACE::ReadShared: ++stats_.snoop_read_shared; return read_snoop_from_below(r, true);
    case ACE::ReadNotSharedDirty: ++stats_.snoop_read_not_shared_dirty; return read_snoop_from_below(r, true);
    case ACE::DebugRead:
        if (in.domain != 1 && in.domain != 2) {
            answer(in, 0, 0);
            return pv::Tx_Result::OK;
        }
        return debug_snoop_from_below(r);
    case ACE::MakeInvalid: ++stats_.snoop_make_invalid; return make_invalid_snoop_from_below(r);
    case ACE::DebugWrite: return debug_write_snoop_from_below(r);
    case ACE::ReadUnique:
    case ACE::CleanShared:
    case ACE::CleanInvalid: {
        if (in.operation == ACE::ReadUnique)
            ++stats_.snoop_read_unique;
        bool hit = false, hitDirty = false;
        const pv::Tx_Result result = clean_snoop_from_below(r, hit, hitDirty);
        stats_.snoop_hits += hit ? 1 : 0;
        stats_.snoop_dirty_hits += hitDirty ? 1 : 0;
        stats_.snoop_misses += hit ? 0 : 1;
        uint32_t* const outcome[3][3] = {
            {&stats_.snoop_read_unique_hit_dirty, &stats_.snoop_read_unique_hit_clean, &stats_.snoop_read_unique_miss},
            {&stats_.snoop_clean_shared_hit_dirty, &stats_.snoop_clean_shared_hit_clean, &stats_.snoop_clean_shared_miss},
            {&stats_.snoop_clean_invalid_hit_dirty, &stats_.snoop_clean_invalid_hit_clean,
             &stats_.snoop_clean_invalid_miss}};
        const uint32_t kind = in.operation == ACE::ReadUnique ? 0 : in.operation == ACE::CleanShared ? 1 : 2;
        ++*outcome[kind][!hit ? 2 : hitDirty ? 0 : 1];
        return result;
    }
    case ACE::NoOperation: return pv::Tx_Result::OK;
    default: break;
    }
    answer(in, 0, kError);
    return pv::Tx_Result::ABORT;
}

} // namespace cache
