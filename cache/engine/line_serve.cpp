/*
 * Serves accesses, far atomics and data-less requests on a line the caller lends as a view of
 * data, granule tags and address range. Entry points that take a tagged address first shift the
 * view into the request's numbering, then refuse with ABORT if it does not hold the bytes asked
 * for. Plain accesses go through serve and payload requests through serve_payload. Where a tag
 * operation is attached, its check comes before any byte moves and its effect is applied
 * afterwards. No state is kept between calls: results go out through the access, the request, the
 * written flag and the return value.
 */
#include "cache/engine/line_serve.h"

#include "bus/metadata/metadata_op.h"
#include "cache/engine/line_tags_op.h"

#include <algorithm>
#include <cstring>

namespace cache {

namespace {

// Keeps the low 56 bits, so that offsets between tagged addresses are taken without their top
// byte.
constexpr uint64_t kTop8 = 0x00FFFFFFFFFFFFFFull;

// The tag store over a view's granule bytes: [lo rounded down to 16, (hi rounded down) + 15].
pv::MetaData::TagStorage tag_storage_of(const line_view_t& v)
{
    if (v.range.hi < v.range.lo || v.tags == nullptr)
        return pv::MetaData::TagStorage(1, 0, v.tags);
    // The range is widened to whole granules, because one tag byte stands for 16 data bytes:
    // 0x1008 to 0x1047 becomes 0x1000 to 0x104F. The tags pointer must therefore belong to the
    // granule holding range.lo.
    return pv::MetaData::TagStorage(v.range.lo & ~uint64_t(15), (v.range.hi & ~uint64_t(15)) + 15, v.tags);
}

// Bytes at data over range hold every byte of [address, address + n - 1] (range in their numbering).
bool covers(const uint8_t* data, const ns_addr_range_t& range, uint64_t address, uint64_t n)
{
    // An access of no bytes is covered by anything, even a null buffer, so callers must not read
    // through the pointer in that case.
    if (n == 0)
        return true;
    if (data == nullptr || range.hi < range.lo)
        return false;
    const uint64_t end = address + n - 1;
    // The first test catches an end that wrapped past the top of the address space, which would
    // otherwise look like a small, covered address.
    return end >= address && range.lo <= address && end <= range.hi;
}

bool covers(const line_view_t& v, uint64_t address, uint64_t n) { return covers(v.data, v.range, address, n); }

// A tagged range in the numbering of a request at requestAddress whose tagged form is a.
ns_addr_range_t rebase_range(const ns_addr_range_t& range, uint64_t requestAddress, ns_addr_t a)
{
    // The shift may wrap, which unsigned arithmetic allows. With a request at 0x5010 whose tagged
    // form has low bits 0x9010, a line of 0x9000 to 0x903F becomes 0x5000 to 0x503F.
    const uint64_t shift = requestAddress - (a & kTop8);
    const uint64_t lo = (range.lo & kTop8) + shift;
    const uint64_t hi = (range.hi & kTop8) + shift;
    // A range that was empty, or that wraps after the shift, becomes {1, 0}, which covers()
    // refuses for any access with bytes.
    return (hi < lo || range.hi < range.lo) ? ns_addr_range_t{1, 0} : ns_addr_range_t{lo, hi};
}

// Only the numbering changes; the data and tag pointers still name the same bytes.
line_view_t rebase(const line_view_t& v, uint64_t requestAddress, ns_addr_t a)
{
    line_view_t out = v;
    out.range = rebase_range(v.range, requestAddress, a);
    return out;
}

// The access's tag operation on the view's tags, with copy() moving its bytes once the tag check
// lets the access go ahead.
template <class Copy>
pv::Tx_Result with_tag_operation(const line_piece_t& piece, const line_view_t& view, Copy copy)
{
    pv::bus_access_t& a = *piece.access;
    pv::MetaData::TagStorage store = tag_storage_of(view);
    pv::MetaData::MetaDataAccessContext context;
    context.address = piece.address;
    context.attributes = &piece.attributes;
    context.access = &a;
    context.store = &store;
    // Results 1 and 2 refuse the access before copy() runs. Result 0 copies and then applies the
    // tag operation. Any other result copies and answers OK without applying it.
    const uint8_t check = a.metaDataOp->preCheck(context);
    if (check == 1 || check == 2)
        return pv::Tx_Result::ABORT;
    copy();
    if (check != 0)
        return pv::Tx_Result::OK;
    return a.metaDataOp->applyViaDMI(context, pv::Tx_Result::OK);
}

template <bool Write>
pv::Tx_Result serve(const line_piece_t& piece, const line_view_t& view, uint8_t* written)
{
    pv::bus_access_t& a = *piece.access;
    const uint64_t n = access_length(a);
    if (!covers(view, piece.address, n))
        return pv::Tx_Result::ABORT;
    // Computed only after covers() has accepted the access, so the offset cannot be negative or
    // run past the view.
    uint8_t* p = view.data + (piece.address - view.range.lo);
    auto copy = [&]() {
        if (Write) {
            // Set inside the copy, so a write refused by the tag check leaves the flag as the
            // caller had it.
            if (written != nullptr)
                *written = 1;
            complete_write_to(piece, p);
        } else {
            complete_read_from(piece, p);
        }
    };
    if (a.metaDataOp == nullptr) {
        copy();
        return pv::Tx_Result::OK;
    }
    return with_tag_operation(piece, view, copy);
}

// Whether a granule of [address, address + size) in the view has any of bits in its tag byte.
bool covered_granule_has(const line_view_t& v, uint64_t address, uint64_t size, uint8_t bits)
{
    // Size 0 has to leave here, since address + size - 1 below would name the byte before the
    // address.
    if (size == 0 || v.tags == nullptr || v.range.hi < v.range.lo)
        return false;
    const uint64_t base = v.range.lo & ~uint64_t(15);
    // Visits each granule the bytes touch, even in part: 8 bytes at 0x100C touch granules 0x1000
    // and 0x1010. Granules outside the view are skipped so that the tag index stays within it.
    for (uint64_t g = address & ~uint64_t(15); g <= ((address + size - 1) & ~uint64_t(15)); g += 16)
        if (g >= base && g <= v.range.hi && (v.tags[(g - base) / 16] & bits) != 0)
            return true;
    return false;
}

// A refusal by the tag check marks the line written only when a covered granule carries a mark.
bool covered_granule_marked(const line_view_t& v, uint64_t address, uint64_t size)
{
    return covered_granule_has(v, address, size, 0x10);
}

bool covered_granule_untagged(const line_view_t& v, uint64_t address, uint64_t size)
{
    return covered_granule_has(v, address, size, kGranuleUntagged);
}

// Runs perform on the request's bytes in the line, with the same check, act and apply order as
// with_tag_operation. It differs in what a refusal does to the written flag.
template <class Perform>
pv::Tx_Result serve_payload(const payload_request_t& r, const line_view_t& view, uint8_t* written, ns_addr_t a,
                            uint64_t size, Perform perform)
{
    const line_view_t v = rebase(view, r.address, a);
    if (!covers(v, r.address, size))
        return pv::Tx_Result::ABORT;
    // With size 0 the address need not lie in the view, so the start of the data is passed instead
    // of an offset from it.
    uint8_t* p = size == 0 ? v.data : v.data + (r.address - v.range.lo);
    auto run = [&]() {
        if (written != nullptr)
            *written = 1;
        perform(p);
    };
    if (r.metadata == nullptr) {
        run();
        return pv::Tx_Result::OK;
    }
    // The tag interface expects a bus access and a payload request has none, so one is made up
    // with size beats of one byte each, giving a total length equal to size.
    pv::bus_access_t substitute;
    substitute.operation = ACE::Default;
    substitute.beatCount = uint32_t(size);
    substitute.beatLog2 = 0;
    substitute.metaDataOp = r.metadata;
    substitute.tagView = pv::MetaData::TagView(nullptr, 1, 0, 3);
    pv::MetaData::TagStorage store = tag_storage_of(v);
    pv::MetaData::MetaDataAccessContext context;
    context.address = r.address;
    context.attributes = &r.attributes;
    context.access = &substitute;
    context.store = &store;
    const uint8_t check = r.metadata->preCheck(context);
    if (check == 1 || check == 2) {
        if (written != nullptr && covered_granule_marked(v, r.address, size))
            *written = 1;
        return pv::Tx_Result::ABORT;
    }
    run();
    if (check != 0)
        return pv::Tx_Result::OK;
    return r.metadata->applyViaDMI(context, pv::Tx_Result::OK);
}

// An 8-byte access, the commonest, is copied in place rather than through the library call. An
// access handed over without a buffer moves nothing, as memory's own path does.
void move_bytes(uint8_t* to, const uint8_t* from, uint64_t n)
{
    if (to == nullptr || from == nullptr)
        return;
    if (n == 8)
        std::memmove(to, from, 8);
    else if (n != 0)
        std::memmove(to, from, n);
}

} // namespace

pv::Tx_Result complete_read_from(const line_piece_t& piece, const uint8_t* source)
{
    pv::bus_access_t& a = *piece.access;
    move_bytes(a.data, source, access_length(a));
    // Beats counted as done earlier are reset first, because complete_remaining_beats returns at
    // once when the counts are equal and would leave old response bytes in place.
    a.beatsDone = 0;
    complete_remaining_beats(a, pv::Tx_Result::OK);
    return pv::Tx_Result::OK;
}

pv::Tx_Result complete_write_to(const line_piece_t& piece, uint8_t* destination)
{
    pv::bus_access_t& a = *piece.access;
    move_bytes(destination, a.data, access_length(a));
    a.beatsDone = 0;
    complete_remaining_beats(a, pv::Tx_Result::OK);
    return pv::Tx_Result::OK;
}

// An access whose beats are all done keeps its responses. Otherwise the response is written from
// beat 0 onwards, and a null response array is allowed.
void complete_remaining_beats(pv::bus_access_t& a, pv::Tx_Result response)
{
    if (a.beatsDone == a.beatCount)
        return;
    if (a.responses != nullptr)
        for (uint32_t i = 0; i < a.beatCount; ++i)
            a.responses[i] = response.asResponseByte();
    a.beatsDone = a.beatCount;
}

// Leaves the response bytes alone, and a later complete_remaining_beats will then leave them alone
// too.
void mark_all_beats_done(pv::bus_access_t& a) { a.beatsDone = a.beatCount; }

void clear_metadata_descriptor(pv::bus_access_t& a) { a.tagView = pv::MetaData::TagView(nullptr, 1, 0, 0); }

namespace {
// When the mask removes the last right, the tag view is also made empty with first 1 and last 0.
// Rights of 3 masked to even bits leave 1 and keep the view; rights of 2 leave 0 and empty it.
void keep_bits(pv::bus_access_t& a, uint64_t mask)
{
    a.tagView.rights &= mask;
    if (a.tagView.rights == 0) {
        a.tagView.tags = nullptr;
        a.tagView.first = 1;
        a.tagView.last = 0;
    }
}
} // namespace

void bitmap_keep_even_bits(pv::bus_access_t& a) { keep_bits(a, 0x5555555555555555ull); }
void bitmap_keep_odd_bits(pv::bus_access_t& a) { keep_bits(a, 0xAAAAAAAAAAAAAAAAull); }

pv::Tx_Result serve_read_from_line(const line_piece_t& piece, const line_view_t& view)
{
    return serve<false>(piece, view, nullptr);
}

pv::Tx_Result serve_write_to_line(const line_piece_t& piece, const line_view_t& view, uint8_t* written)
{
    return serve<true>(piece, view, written);
}

pv::Tx_Result serve_read_from_line_rebased(const line_piece_t& piece, const line_view_t& view, ns_addr_t a)
{
    // An access without beats succeeds before the view is looked at, so an empty view is fine
    // here.
    if (piece.access->beatCount == 0)
        return pv::Tx_Result::OK;
    return serve<false>(piece, rebase(view, piece.address, a), nullptr);
}

// A tag operation on the access would be ignored here, so the caller must choose this path only
// when there is none.
pv::Tx_Result serve_untagged_read_from_line(const line_piece_t& piece, const uint8_t* data, const ns_addr_range_t& line,
                                            ns_addr_t a)
{
    if (piece.access->beatCount == 0)
        return pv::Tx_Result::OK;
    const ns_addr_range_t range = rebase_range(line, piece.address, a);
    if (!covers(data, range, piece.address, access_length(*piece.access)))
        return pv::Tx_Result::ABORT;
    return complete_read_from(piece, data + (piece.address - range.lo));
}

pv::Tx_Result apply_tag_operation_rebased(const line_piece_t& piece, const line_view_t& view, ns_addr_t a)
{
    if (piece.access->metaDataOp == nullptr || piece.access->beatCount == 0)
        return pv::Tx_Result::OK;
    // The copy step is empty, but the tag check can still refuse with ABORT. The view's data is
    // not tested for coverage.
    return with_tag_operation(piece, rebase(view, piece.address, a), [] {});
}

pv::Tx_Result serve_write_to_line_region(const line_piece_t& piece, const line_view_t& view, uint8_t* written,
                                         ns_addr_t a)
{
    // A write without beats still sets the written flag, although no byte changes.
    if (piece.access->beatCount == 0) {
        if (written != nullptr)
            *written = 1;
        return pv::Tx_Result::OK;
    }
    return serve<true>(piece, rebase(view, piece.address, a), written);
}

pv::Tx_Result serve_read_from_line_region(const line_piece_t& piece, const line_view_t& view, const uint8_t* status,
                                          pv::Tx_Result error, ns_addr_t a)
{
    pv::bus_access_t& acc = *piece.access;
    if (acc.beatCount == 0)
        return pv::Tx_Result::WONTPREFETCH;
    const line_view_t v = rebase(view, piece.address, a);
    const uint64_t n = access_length(acc);
    if (!covers(v, piece.address, n))
        return pv::Tx_Result::ABORT;
    // Status bytes run parallel to the view's data, so the offset is taken in tagged numbering:
    // with the view at 0x2000 and a at 0x2010, reading starts at status + 0x10.
    const uint8_t* s = status + ((a & kTop8) - (view.range.lo & kTop8));
    serve<false>(piece, v, nullptr);
    clear_metadata_descriptor(acc);
    uint8_t m = 1;
    const uint64_t beatBytes = acc.beatBytes();
    // These codes replace the responses that serve filled in, so this must come after it. Codes
    // start from 1, so a 0 answers as 1. A four-byte beat with codes 1, 1, 3, 1 answers 3, and the
    // call then returns error.
    if (acc.responses != nullptr) {
        for (uint32_t i = 0; i < acc.beatCount; ++i) {
            uint8_t worst = 1;
            for (uint64_t j = 0; j < beatBytes; ++j)
                worst = std::max(worst, s[i * beatBytes + j]);
            acc.responses[i] = worst;
            m = std::max(m, worst);
        }
    } else {
        for (uint64_t j = 0; j < n; ++j)
            m = std::max(m, s[j]);
    }
    return m < 2 ? pv::Tx_Result(pv::Tx_Result::OK) : error;
}

pv::Tx_Result serve_far_atomic_on_line(const payload_request_t& r, const line_view_t& view, uint8_t* written,
                                       ns_addr_t a)
{
    far_atomic::far_atomic_request_t* q = r.far_atomic;
    if (q == nullptr || !q->size_is_valid())
        return pv::Tx_Result::ABORT;
    // serviced is set only when the atomic was performed, so after an ABORT it keeps its earlier
    // value.
    return serve_payload(r, view, written, a, q->size, [q](uint8_t* p) {
        q->perform(p);
        q->serviced = true;
    });
}

pv::Tx_Result serve_dataless_on_line(const payload_request_t& r, const line_view_t& view, uint8_t* written,
                                     ns_addr_t a)
{
    // A tag operation on granules whose tags memory does not keep is refused, changing nothing.
    if (r.metadata != nullptr && covered_granule_untagged(rebase(view, r.address, a), r.address, r.size))
        return pv::Tx_Result::ABORT;
    return serve_payload(r, view, written, a, r.size, [&r](uint8_t*) {
        if (r.completed != nullptr)
            *r.completed = 1;
    });
}

line_view_t intersect_data_view(const line_view_t& v, const ns_addr_range_t& r)
{
    line_view_t out = v;
    // Whole tagged addresses are compared, so ranges whose top bytes differ do not meet.
    if (v.range.empty() || r.empty() || v.range.hi < r.lo || r.hi < v.range.lo) {
        out.data = nullptr;
        out.tags = nullptr;
        out.range = ns_addr_range_t{};
        return out;
    }
    const uint64_t lo = std::max(v.range.lo, r.lo);
    const uint64_t hi = std::min(v.range.hi, r.hi);
    if (v.data != nullptr)
        out.data = v.data + ((lo & kTop8) - (v.range.lo & kTop8));
    // Counts granule boundaries crossed, not bytes divided by 16. Narrowing from 0x1008 to 0x1010
    // moves data by 8 bytes but tags by one granule.
    if (v.tags != nullptr)
        out.tags = v.tags + (((lo & kTop8) >> 4) - ((v.range.lo & kTop8) >> 4));
    out.range = ns_addr_range_t{lo, hi};
    return out;
}

void copy_overlap(const uint8_t* source, const ns_addr_range_t& s, uint8_t* destination, const ns_addr_range_t& d)
{
    if (s.empty() || d.empty() || source == nullptr || destination == nullptr)
        return;
    const uint64_t lo = std::max(s.lo, d.lo);
    const uint64_t hi = std::min(s.hi, d.hi);
    if (hi < lo)
        return;
    // For a source of 0x1000 to 0x103F and a destination of 0x1020 to 0x105F, 0x20 bytes go from
    // source + 0x20 to the destination's start. memmove allows the two buffers themselves to
    // overlap.
    std::memmove(destination + ((lo & kTop8) - (d.lo & kTop8)), source + ((lo & kTop8) - (s.lo & kTop8)),
                 (hi & kTop8) - (lo & kTop8) + 1);
}

// The queue holds bare pointers, so the buffers must stay alive until this has run.
void apply_pending_copies(std::vector<pending_copy_t>& copies)
{
    for (const pending_copy_t& c : copies)
        copy_overlap(c.source, c.source_range, c.destination, c.destination_range);
    copies.clear();
}

bool fill_line_buffer_with_status(status_line_buffer_t& buffer, const ns_addr_range_t& range,
                                  const pv::bus_access_t& read, const uint8_t* tags)
{
    const uint64_t length = range.empty() ? 0 : range.hi - range.lo + 1;
    if (length > status_line_buffer_t::kBytes)
        return false;
    if (length != 0 && (read.beatLog2 < 0 || read.data == nullptr))
        return false;
    // The length comes from the range and not from the beats, so read.data must hold that many
    // bytes.
    if (length != 0)
        std::memcpy(buffer.data, read.data, length);
    if (tags != nullptr)
        std::memcpy(buffer.tags, tags, length / 16);
    for (uint64_t i = 0; i < length; ++i) {
        const uint64_t beat = i >> read.beatLog2;
        // With 16-byte beats, byte 35 takes the response of beat 2. Bytes beyond the last beat, or
        // a read without responses, get 1, which serve_read_from_line_region counts as success.
        buffer.status[i] = read.responses != nullptr && beat < read.beatCount ? read.responses[beat] : 1;
    }
    return true;
}

} // namespace cache
