// Records the engine builds on the stack for one request and prints in its diagnostics: the
// request it sends downstream, a view of a line's bytes and tags, the transaction buffer that
// keeps returned data reachable while in flight, and an exclusive-monitor slot.
#pragma once

#include "bus/ace.h"
#include "bus/memory_attributes.h"
#include "cache/engine/inflight_list.h"
#include "cache/engine/ns_addr.h"
#include "bus/port_set.h"
#include "cache/engine/request.h"
#include "cache/engine/tag_key.h"

#include <cstdint>
#include <iosfwd>

namespace cache {

// A line's bytes and granule tags over a range (tags: one byte per 16-byte granule, bit 4 the
// written mark).
struct line_view_t
{
    void* owner = nullptr;
    uint64_t* tag = nullptr;
    uint8_t* data = nullptr;
    uint8_t* tags = nullptr;
    ns_addr_range_t range;
    void* line_record = nullptr;
};

struct downstream_request_t
{
    ACE::ace_operation_t operation = ACE::NoOperation;
    uint8_t fill_flags = 0; // bit 2 filled dirty, bit 3 filled shared
    ns_addr_range_t range;
    uint32_t entry = kNoEntry;
    line_view_t view;
    pv::MemoryAttributes attributes;
    uint32_t port = kNoPort;
    int32_t log2_beat = -1;
    uint32_t beats = 0;
    uint8_t sent = 0;
    uint8_t* responses = nullptr;
};

// A line's write-back: the request sent downstream, whether the line stays valid, and its tag as
// it was when the write-back was prepared.
struct write_back_request_t : downstream_request_t
{
    uint8_t keep = 0;
    tag_entry_t tag_copy;
};

// The engine's two in-flight lists: dirty data (0) and clean data of transactions (1).
struct inflight_list_pair_t
{
    inflight_list_t dirty;
    inflight_list_t clean;
    inflight_list_t& operator[](int n) { return n == 0 ? dirty : clean; }
};

// Data of a transaction while no entry holds it: 'x' not registered; 'T' on the clean list;
// 'u' on the dirty list (dirty data a snoop returned); 'c' on the dirty list (dirty data read from
// a line while a snoop passes upstream).
class dirty_or_clean_transaction_buffer_t : public inflight_transaction_buffer_modification_if
{
public:
    ~dirty_or_clean_transaction_buffer_t() override { untrack(); }
    // 0 unlinked, 2 linked as 'T', 1 linked otherwise.
    int registration() const { return !linked() ? 0 : (situation == 'T' ? 2 : 1); }
    // Registers data over range as situation c: 'T' on the clean list, anything else on the dirty
    // list; nothing changes when it is already registered so. Inline: a snoop walk lists the data
    // one master handed over each time it goes on to ask another.
    void track_as(inflight_list_pair_t& lists, uint8_t* d, const ns_addr_range_t& r, char c)
    {
        if (c != 'T') {
            track_dirty(lists, d, r, c);
            return;
        }
        if (linked()) {
            if (situation == 'T')
                return;
            unlink();
        }
        set_view(c, d, r);
        lists.clean.append_unlinked(this);
    }
    // track_as for a situation c other than 'T': onto the dirty list unless already there.
    void track_dirty(inflight_list_pair_t& lists, uint8_t* d, const ns_addr_range_t& r, char c)
    {
        if (linked()) {
            if (situation != 'T')
                return;
            unlink();
        }
        set_view(c, d, r);
        lists.dirty.append_unlinked(this);
    }
    void track(inflight_list_pair_t& lists, uint8_t* data, const ns_addr_range_t& range)
    {
        track_as(lists, data, range, 'T');
    }
    void untrack()
    {
        unlink();
        situation = 'x';
    }
    // untrack of a buffer known to be on a list, where both neighbours are members or sentinels.
    void untrack_linked()
    {
        previous->next = next;
        next->previous = previous;
        previous = next = nullptr;
        situation = 'x';
    }
    data_view_t view_for_reading() const override { return {data, tags, ns_addr_range}; }
    data_view_t view_for_modification() override { return {data, tags, ns_addr_range}; }
    // track of a buffer in no list, over [lo, hi] given as two words: a range stored as two
    // halves just before, reloaded whole, would wait on store forwarding.
    void track_unlinked(inflight_list_pair_t& lists, uint8_t* d, uint64_t lo, uint64_t hi)
    {
        situation = 'T';
        data = d;
        tags = nullptr;
        if (hi < lo) {
            lo = kEmptyRangeLo;
            hi = kEmptyRangeHi;
        }
        ns_addr_range.lo = lo;
        ns_addr_range.hi = hi;
        lists.clean.append_unlinked(this);
    }

    uint64_t word = 0;
    uint8_t* data = nullptr;
    // Never set: the data is listed without tags.
    uint8_t* tags = nullptr;
    cache::ns_addr_range_t ns_addr_range;
    char situation = 'x';

private:
    void set_view(char c, uint8_t* d, const ns_addr_range_t& r)
    {
        situation = c;
        data = d;
        ns_addr_range = r.hi < r.lo ? ns_addr_range_t{} : r;
    }
};

// One transaction that may carry line data: the engine's snoop and line-fill paths keep its
// snoop responses and register its data while it is in flight.
struct request_context_t
{
    ACE::ace_operation_t operation = ACE::NoOperation;
    uint8_t* data = nullptr;
    ns_addr_range_t range{1, 0};
    uint32_t response_word = 0; // the current snoop response
    uint8_t response_flags = 0; // bit 0 DataTransfer, bit 2 PassDirty
    uint32_t accumulated_word = 0;
    uint8_t accumulated_flags = 0;
    inflight_list_pair_t* lists = nullptr; // the owning engine's
    dirty_or_clean_transaction_buffer_t buffer;

    // Merges the current response into the accumulated one; data that came with it is registered,
    // dirty when passed dirty (a dirty registration is never turned back to clean).
    void add_snoop_response(bool keep);
    // The accumulated response becomes the current one; the data is unregistered.
    void finish_snoop();
};

struct exclusive_monitor_entry_t
{
    uint32_t entry = kNoEntry;
    uint64_t manager_id = 0;
    ns_addr_range_t range;
};

// "ace_transfer: " range " entry" index " " attributes " port" port " access_width:" bytes "Bx" beats.
std::ostream& print_ace_transfer(std::ostream& out, const downstream_request_t& r);
std::ostream& operator<<(std::ostream& out, const downstream_request_t* r);
// range " : upstream " operation " from port" port " to: " targets " crresp:" response.
std::ostream& print_upstream_transaction(std::ostream& out, ACE::ace_operation_t op, const ns_addr_range_t& range,
                                         uint64_t responseWord, uint32_t fromPort, const port_set_t& targets);
// "<not-monitoring>", or "entry" index "-manager_id_64:" id "-" range.
std::ostream& print_exclusive_monitor_entry(std::ostream& out, const exclusive_monitor_entry_t& e);
std::ostream& operator<<(std::ostream& out, const exclusive_monitor_entry_t* e);
std::ostream& operator<<(std::ostream& out, const dirty_or_clean_transaction_buffer_t& b);
// The view's start, then its bytes and, with tags, each byte's granule tag as "-D" or "-C".
std::ostream& print_line_view(std::ostream& out, const line_view_t& v);
// "preload:[" address ", " attributes " -> " short response "]".
std::ostream& print_preload_result(std::ostream& out, const preload_request_t& p, uint64_t responseWord);

// The value names the trace sources attach to their fields, in the order they are added.
struct enum_name_t
{
    uint32_t value;
    const char* name;
};
extern const enum_name_t ace_operation_enum_names[24];
extern const enum_name_t far_atomic_enum_names[21];

} // namespace cache
