// Moving a request's bytes between a line (or any buffer with an address range) and the request:
// reads and writes served from a line view with the memory-tag operation they carry, far atomics
// and data-less requests performed on a line, copies of overlapping ranges, pending copies, and
// line buffers whose bytes carry the result of the read that filled them.
#pragma once

#include "bus/bus_access.h"
#include "bus/far_atomic_request.h"
#include "bus/tx_result.h"
#include "cache/engine/engine_records.h"
#include "cache/engine/request.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace cache {

// A far atomic or data-less request as the engine serves it on a line.
struct payload_request_t
{
    far_atomic::far_atomic_request_t* far_atomic = nullptr; // null for a data-less request
    uint8_t* completed = nullptr;                            // data-less: set to 1 when completed
    uint32_t size = 0;                                       // data-less: bytes covered
    pv::MemoryAttributes attributes;
    uint64_t address = 0;
    pv::MetaData::MetaDataOpInterface* metadata = nullptr;
};

// 64 bytes moved as four 16-byte words, all loaded before any is stored as a move would: left to
// itself the compiler may make a string move of it, several times slower.
inline void move_64_bytes(uint8_t* to, const uint8_t* from)
{
    using word_t = uint64_t __attribute__((vector_size(16)));
    word_t w[4];
    std::memcpy(&w[0], from, 16);
    std::memcpy(&w[1], from + 16, 16);
    std::memcpy(&w[2], from + 32, 16);
    std::memcpy(&w[3], from + 48, 16);
    std::memcpy(to, &w[0], 16);
    std::memcpy(to + 16, &w[1], 16);
    std::memcpy(to + 32, &w[2], 16);
    std::memcpy(to + 48, &w[3], 16);
}

// Bytes the access names: (1 << log2 beat size) x beats, 0 for log2 -1.
inline uint64_t access_length(const pv::bus_access_t& a) { return a.totalBytes(); }

// Serves the access's n bytes from the line at the piece's address (the view in the request's
// numbering), completes its beats and applies its tag operation. A view that does not hold every
// byte of the access is refused (ABORT) rather than read past.
pv::Tx_Result serve_read_from_line(const line_piece_t& piece, const line_view_t& view);
// The write twin; written (may be null) is set when the line's bytes were changed.
pv::Tx_Result serve_write_to_line(const line_piece_t& piece, const line_view_t& view, uint8_t* written);
// The same with a view in tagged numbering, re-based to the piece's address (its tagged form a).
pv::Tx_Result serve_read_from_line_rebased(const line_piece_t& piece, const line_view_t& view, ns_addr_t a);
// The same for an access without a tag operation, the line given by its bytes and tagged range only.
pv::Tx_Result serve_untagged_read_from_line(const line_piece_t& piece, const uint8_t* data, const ns_addr_range_t& line,
                                            ns_addr_t a);
pv::Tx_Result serve_write_to_line_region(const line_piece_t& piece, const line_view_t& view, uint8_t* written,
                                         ns_addr_t a);
// Only the tag operation of a read whose bytes came from elsewhere, over the view's granule tags
// (tagged numbering, re-based as above): OK without one.
pv::Tx_Result apply_tag_operation_rebased(const line_piece_t& piece, const line_view_t& view, ns_addr_t a);
// A read from a buffer whose bytes carry their own result codes (status): each beat answers the
// largest code among its bytes; any code 2 or above makes the result `error`.
pv::Tx_Result serve_read_from_line_region(const line_piece_t& piece, const line_view_t& view, const uint8_t* status,
                                          pv::Tx_Result error, ns_addr_t a);

pv::Tx_Result serve_far_atomic_on_line(const payload_request_t& r, const line_view_t& view, uint8_t* written,
                                       ns_addr_t a);
pv::Tx_Result serve_dataless_on_line(const payload_request_t& r, const line_view_t& view, uint8_t* written,
                                     ns_addr_t a);

pv::Tx_Result complete_read_from(const line_piece_t& piece, const uint8_t* source);
pv::Tx_Result complete_write_to(const line_piece_t& piece, uint8_t* destination);
void complete_remaining_beats(pv::bus_access_t& access, pv::Tx_Result response);
void mark_all_beats_done(pv::bus_access_t& access);
void clear_metadata_descriptor(pv::bus_access_t& access);
void bitmap_keep_even_bits(pv::bus_access_t& access);
void bitmap_keep_odd_bits(pv::bus_access_t& access);

// The view narrowed to r: data and tag pointers advanced, the empty view when they do not meet.
line_view_t intersect_data_view(const line_view_t& v, const ns_addr_range_t& r);
// Moves the bytes where the two ranges overlap (same space only) from source to destination.
void copy_overlap(const uint8_t* source, const ns_addr_range_t& sourceRange, uint8_t* destination,
                  const ns_addr_range_t& destinationRange);

struct pending_copy_t
{
    ns_addr_range_t destination_range;
    uint8_t* destination = nullptr;
    const uint8_t* source = nullptr;
    const uint8_t* source_tags = nullptr;
    ns_addr_range_t source_range;
};
// In the order queued (a later source wins where two overlap); the array is emptied.
void apply_pending_copies(std::vector<pending_copy_t>& copies);

// A pooled line buffer: up to 2048 bytes of data, their granule tags and one result code per byte.
struct status_line_buffer_t
{
    static constexpr uint32_t kBytes = 2048;
    uint8_t data[kBytes] = {};
    uint8_t tags[kBytes / 16] = {};
    uint8_t status[kBytes] = {};
};
// Fills the buffer from a completed read over range (its data, tags and per-beat responses).
// Refused (false, nothing written) for a range longer than the buffer, or for beats of no bytes
// over a non-empty range, which would leave bytes with no beat to answer for them.
bool fill_line_buffer_with_status(status_line_buffer_t& buffer, const ns_addr_range_t& range,
                                  const pv::bus_access_t& read, const uint8_t* tags);

} // namespace cache
