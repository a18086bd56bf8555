// The snoop requests, miss descriptors and downstream requests a request path fills from its
// request before it snoops or fetches the line.
#include "cache/engine/gcache.h"

namespace cache {

namespace {

// Bits of the attribute flags word that the fills below clear or set before a request goes
// downstream.
constexpr uint32_t kAttrExclusive = 1u << 17;
constexpr uint32_t kAttrMaintenance = 1u << 19;
constexpr uint32_t kAttrTagged = 1u << 25;

// Beats of 8 bytes over a range, from the low 32 bits of its byte count.
uint32_t beats_of(const ns_addr_range_t& range)
{
    // An empty range has hi below lo; without this test a range such as lo 64, hi 0 would wrap
    // into a huge count.
    if (range.hi < range.lo)
        return 0;
    // The cast applies before the division: 0x1000 to 0x103f is 64 bytes, so 8 beats, while 12
    // bytes give 1 because the remainder is dropped.
    return uint32_t(range.hi - range.lo + 1) / 8;
}

} // namespace

uint64_t gcache_engine::incoming_latency(const request_t& r)
{
    // Only these two forms are asked for their access, and a null one counts as zero latency.
    if (r.form == form_read || r.form == form_write)
        return r.access() != nullptr ? r.access()->userData : 0;
    // Preloads, far atomics and tag operations carry no latency word of their own here; snoops from
    // below are not entered yet.
    return 0;
}

// Readies a snoop but picks no ports: the targets are left empty, so select_snoop_targets has to
// run after this fill, not before it.
void gcache_engine::fill_snoop_request(const request_t& r, ACE::ace_operation_t op, uint8_t* data,
                                       const ns_addr_range_t& range, upstream_snoop_t& snoop, void* metadata,
                                       uint64_t metadataWord, uint8_t* tags) const
{
    ACE::SnoopRequest& s = snoop.request;
    s.operation = op;
    s.data = data;
    s.tags = tags;
    if (range.hi < range.lo) {
        // Every empty range is passed on in the one form first 1, last 0, whatever its bounds
        // were.
        s.first = 1;
        s.last = 0;
    } else {
        s.first = range.lo;
        s.last = range.hi;
    }
    s.domain = uint8_t(r.shareability());
    s.causingOperation = r.operation;
    snoop.transaction_latency = incoming_latency(r);
    // Both copies start equal. A walk that receives dirty data clears only metadata and
    // metadata_word, so the result pair still holds what was given here.
    snoop.metadata = snoop.metadata_result = metadata;
    snoop.metadata_word = snoop.metadata_result_word = metadataWord;
    snoop.requester_port = r.port;
    snoop.targets = port_set_t{};
    // A walk merges its answers into these two, so values left from an earlier snoop would show up
    // in the new result.
    snoop.target_word = 0;
    snoop.target_flag = 0;
}

void gcache_engine::fill_snoop_request(const request_t& r, ACE::ace_operation_t op, uint8_t* data,
                                       const ns_addr_range_t& range, miss_descriptor_t& miss, void* metadata,
                                       uint64_t metadataWord, uint8_t* tags) const
{
    fill_snoop_request(r, op, data, range, miss.snoop, metadata, metadataWord, tags);
    miss.down.range = range;
}

// Shareability 3 skips the whole block, so the descriptor keeps its contents and only the beat
// fields and the counter change. Shareability 0 fills the downstream half with ReadNoSnoop in
// place of downOp and leaves the snoop request as it was.
void gcache_engine::fill_miss_descriptor(request_t& r, miss_descriptor_t& miss, void* metadata, uint64_t metadataWord,
                                         ACE::ace_operation_t snoopOp, ACE::ace_operation_t downOp)
{
    const uint32_t shareability = r.shareability();
    if (shareability != 3) {
        const ns_addr_range_t line = line_range_of_tag(r.key.word, r.key.space, geometry_.line_mask);
        miss.down.operation = shareability == 0 ? ACE::ReadNoSnoop : downOp;
        miss.down.range = line;
        miss.down.entry = r.entry;
        // With no valid entry the view stays as the descriptor already had it, and the snoop below
        // takes its data and tags pointers from that.
        if (r.entry != kNoEntry && r.entry < ram_.entries()) {
            line_view_t view = ram_.entry_handle(r.entry);
            view.range = line;
            miss.down.view = view;
        }
        miss.down.attributes = r.attributes;
        miss.down.attributes.flags &= ~kAttrExclusive;
        miss.key = r.key;
        miss.shareability = shareability;
        upstream_snoop_t& s = miss.snoop;
        s.transaction_latency = incoming_latency(r);
        s.metadata = metadata;
        s.metadata_word = metadataWord;
        if (shareability != 0) {
            s.request.operation = snoopOp;
            // Relies on the view having been stored above.
            s.request.data = miss.down.view.data;
            s.request.tags = miss.down.view.tags;
            s.request.first = line.hi < line.lo ? 1 : line.lo;
            s.request.last = line.hi < line.lo ? 0 : line.hi;
            s.request.domain = uint8_t(shareability);
            s.request.causingOperation = downOp;
            s.metadata_result = metadata;
            s.metadata_result_word = metadataWord;
            s.requester_port = r.port;
            s.targets = port_set_t{};
            s.target_word = 0;
            s.target_flag = 0;
        }
    }
    miss.down.log2_beat = 3;
    // Computed from the descriptor's range, which for shareability 3 is the one it held before the
    // call.
    miss.down.beats = beats_of(miss.down.range);
    ++stats_.miss_descriptors;
}

void gcache_engine::fill_downstream_request(const request_t& r, ACE::ace_operation_t op, uint8_t* data,
                                            miss_descriptor_t& miss, void* metadata, uint64_t metadataWord) const
{
    miss.down.operation = op;
    miss.down.range = line_range_of_tag(r.key.word, r.key.space, geometry_.line_mask);
    miss.down.attributes = r.attributes;
    uint32_t& flags = miss.down.attributes.flags;
    // Cleared first, so that the maintenance and tagged bits follow from op and metadata alone and
    // not from the incoming request.
    flags &= ~(kAttrExclusive | kAttrMaintenance | kAttrTagged);
    if (op == ACE::CleanShared || op == ACE::CleanInvalid || op == ACE::MakeInvalid)
        flags |= kAttrMaintenance;
    if (metadata != nullptr)
        flags |= kAttrTagged;
    miss.down.log2_beat = 3;
    miss.down.beats = beats_of(miss.down.range);
    // No snoop is described here: this half only carries the data pointer, latency and metadata,
    // and its address range and targets are not written.
    miss.snoop.request.operation = ACE::NoOperation;
    miss.snoop.request.data = data;
    miss.snoop.transaction_latency = incoming_latency(r);
    miss.snoop.metadata = metadata;
    miss.snoop.metadata_word = metadataWord;
}

} // namespace cache
