// The cache engine: the requests a cache component hands it enter here, are serialised by the
// hazard checker, dispatched on their ACE operation and, where no snoop or line is needed, sent
// on the downstream port their address selects with the operation translated for that port.
// The engine is the same for every cache model; GCache<P> names it under a model's policy.
#pragma once

#include "bus/ace.h"
#include "bus/tx_result.h"
#include "cache/engine/cache_latency_port.h"
#include "cache/engine/cache_trace.h"
#include "cache/engine/downstream_operation_table.h"
#include "cache/engine/downstream_port.h"
#include "cache/engine/inflight_list.h"
#include "cache/engine/page_attributes.h"
#include "cache/engine/request.h"
#include "cache/engine/simple_hazard_checker.h"
#include "cache/engine/simple_upstream.h"
#include "cache/engine/stats.h"
#include "cache/engine/tag_and_data_ram.h"
#include "cache/engine/upstream_snoop.h"
#include "framework/component/deferred_actions.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <memory>
#include <vector>

namespace cache {

struct memory_type_policy_t;

// The miss and hit latencies: the two words of the latency table after the seven parameter ones.
constexpr uint32_t kMissLatencyKind = 7;
constexpr uint32_t kHitLatencyKind = 8;
// Granule tags of the longest line (2048 bytes).
constexpr uint32_t kMaxLineGranules = 2048 / 16;

// What a maintenance request found of the cache's own line before the other copies are asked.
struct own_line_t
{
    bool found = false;
    bool unique = false;
    bool dirty = false;
    // Non-shareable or system-shareable: no other cache shares it.
    bool not_shared = false;
    // The own line was unique to a CleanUnique: no other copy to ask.
    bool skip_snoop = false;
    uint32_t entry = 0xFFFFFFFFu;
};



// Latency kinds (pv::CacheLatencyPort::LatencyKind).
enum latency_kind_t : uint32_t
{
    write_latency = 0,
    read_latency = 1,
    snoop_data_transfer_latency = 2,
    snoop_issue_latency = 3,
    cache_maintenance_latency = 4,
    write_access_latency = 5,
    read_access_latency = 6,
    read_unique_latency = 7,
    latency_kind_8 = 8,
    latency_kind_count = 9
};

struct latency_record_t
{
    uint64_t latency[latency_kind_count] = {};
    uint32_t read_bus_width = 0;
    uint32_t write_bus_width = 0;
    uint8_t handed_out = 0;
    // Told of a change while latencies derived from the table may be held by a requester.
    std::function<void(uint32_t kind, uint64_t value)> listener;

    // Kinds above 8 are ignored (set) or answer 0 (get): never used as indices.
    void set_latency(uint32_t kind, uint64_t value)
    {
        if (kind >= latency_kind_count)
            return;
        const bool changed = latency[kind] != value;
        latency[kind] = value;
        if (changed && handed_out) {
            handed_out = 0;
            if (listener)
                listener(kind, value);
        }
    }
    uint64_t get_latency(uint32_t kind) const { return kind < latency_kind_count ? latency[kind] : 0; }

    // The same table as a port, bound to this record (published as "ta_latency" where a component
    // lets peers set its latencies).
    pv::CacheLatencyPort port;
    latency_record_t()
    {
        port.setLatency.bindBehaviour(this, &latency_record_t::port_set);
        port.getLatency.bindBehaviour(this, &latency_record_t::port_get);
    }
    latency_record_t(const latency_record_t&) = delete;
    latency_record_t& operator=(const latency_record_t&) = delete;

private:
    void port_set(pv::CacheLatencyPort::LatencyKind kind, uint64_t value) { set_latency(kind, value); }
    uint64_t port_get(pv::CacheLatencyPort::LatencyKind kind) { return get_latency(kind); }
};

// The state a cache component keeps that its request entries read.
struct component_entry_state_t
{
    uint8_t held_in_reset = 0;
    // Index 1 serves non-secure and realm requests, index 0 every other space.
    uint8_t enabled[2] = {1, 1};
    // Makes the state one word, which its builder writes with one store.
    uint8_t unused = 0;
};

// The index of component_entry_state_t::enabled that serves address space `code`.
inline uint32_t enable_index_of(uint32_t code) { return (code == non_secure || code == realm) ? 1u : 0u; }

// Whether a hit may serve a request of the key's attributes: same space and the same line address,
// hittable bits and shareability (with noDistinction, ish and osh count as one, nsh and sys too).
// Inline: every hit asks.
inline bool shareability_match(const tag_entry_t& entry, const tag_key_t& key, bool noDistinction)
{
    if (entry.space != key.space)
        return false;
    constexpr uint64_t kAll = 0x0FFFFFFFFFFFFFF0ull; // line address, hittable bits, shareability
    constexpr uint64_t kNoShare = 0x03FFFFFFFFFFFFF0ull;
    const uint64_t diff = entry.tag ^ key.word;
    if ((diff & kAll) == 0)
        return true;
    // ish (1) and osh (2) are one class, nsh and sys the other.
    const uint32_t held = uint32_t(entry.tag >> kTagShareabilityShift) & 3u;
    const uint32_t asked = uint32_t(key.word >> kTagShareabilityShift) & 3u;
    return noDistinction && (held == 1 || held == 2) == (asked == 1 || asked == 2) && (diff & kNoShare) == 0;
}
// Whether a held line may answer a snoop of the domain: always for sys; a maintenance snoop when
// the line's shareability is not larger, any other only when it is the same.
bool snoop_shareability_ok(const tag_entry_t& entry, bool maintenance, uint32_t domain, bool noDistinction);

class gcache_engine
{
public:
    gcache_engine();
    virtual ~gcache_engine();
    gcache_engine(const gcache_engine&) = delete;
    gcache_engine& operator=(const gcache_engine&) = delete;

    // Name (the component's hierarchical name, which starts every diagnostic), line length (a
    // power of two), the scheduler and the reentrancy_support mode for the hazard checker.
    void init(const std::string& name, uint32_t lineLength, simple_hazard_checker::scheduler_t* scheduler,
              const std::string& reentrancyMode);
    // Sizes the RAM: ways x sets real entries and the phantom entries above them. Empty, or the
    // error naming the parameter (nothing changed then).
    std::string configure_entries(uint32_t ways, uint32_t sets, uint32_t phantoms, bool noDistinction = false);
    TagAndDataRam& ram() { return ram_; }
    simple_upstream& upstream() { return upstream_; }
    // Takes a phantom entry for r; false (with one diagnostic) when none can ever be had.
    bool acquire_phantom(phantom_entry_guard_t& guard, const request_t& r);

    // Line write-back: what a line needs (false: nothing to send; a clean shareable line without
    // keep is dropped here), the choice of port and operation, the write and the line's new state.
    // Snoops the ports of `ports` in increasing order (each bit cleared before its port is asked),
    // merging the answers and stopping early by the operation's rule; 2 (ABORT) when the merged
    // answer has the error flag, else 1. The debug twin calls the ports' debug behaviour.
    uint32_t snoop_upstream_ports(upstream_snoop_t& snoop, port_set_t& ports);
    uint32_t debug_snoop_upstream_ports(upstream_snoop_t& snoop, port_set_t& ports);
    // The records a request path fills before it snoops or fetches a line. The metadata holder is
    // the tag operation travelling with them (null: none); tags, where the granule tags of data a
    // port hands over land (null: nowhere).
    void fill_snoop_request(const request_t& r, ACE::ace_operation_t op, uint8_t* data, const ns_addr_range_t& range,
                            upstream_snoop_t& snoop, void* metadata, uint64_t metadataWord,
                            uint8_t* tags = nullptr) const;
    void fill_snoop_request(const request_t& r, ACE::ace_operation_t op, uint8_t* data, const ns_addr_range_t& range,
                            miss_descriptor_t& miss, void* metadata, uint64_t metadataWord,
                            uint8_t* tags = nullptr) const;
    // By the request's shareability: non-shareable fetches with ReadNoSnoop and no snoop; inner and
    // outer shareable fetch with downOp after snooping with snoopOp; system shareable: nothing.
    void fill_miss_descriptor(request_t& r, miss_descriptor_t& miss, void* metadata, uint64_t metadataWord,
                              ACE::ace_operation_t snoopOp, ACE::ace_operation_t downOp);
    // The request's line with one downstream operation and no snoop (not yet translated).
    void fill_downstream_request(const request_t& r, ACE::ace_operation_t op, uint8_t* data,
                                 miss_descriptor_t& miss, void* metadata, uint64_t metadataWord) const;
    // Downstream port 1 inside the maintenance window, else 0.
    void select_downstream_port(request_t& r) const { r.in_region = routing_.port_of(r.range.lo); }
    void select_downstream_port(miss_descriptor_t& miss) const { miss.down.port = routing_.port_of(miss.down.range.lo); }
    // The accumulated latency a request arrived with (0 for the forms that carry none).
    static uint64_t incoming_latency(const request_t& r);
    // Snoop issue: nothing (OK) without targets; else counted, an outgoing-upstream hazard record over
    // the snoop's whole lines held while the ports are asked. The debug form takes no record.
    pv::Tx_Result issue_snoop(upstream_snoop_t& snoop);
    pv::Tx_Result issue_debug_snoop(upstream_snoop_t& snoop);
    // Line fills into the record's entry: from the snoop's data when a port transferred it, or by a
    // read from the record's downstream port straight into the entry. A failure leaves the entry
    // invalid. read_downstream reads into the snoop's data pointer and touches no entry.
    pv::Tx_Result fill_line_from_snoop(miss_descriptor_t& fill);
    pv::Tx_Result fill_line_from_downstream(miss_descriptor_t& fill);
    pv::Tx_Result read_downstream(miss_descriptor_t& fill);
    // The RAM's fill of entry i: tag pair from the key, valid with the given state, the attributes.
    void fill_entry(uint32_t entry, bool dirty, bool unique, const tag_key_t& key, const pv::MemoryAttributes& a);
    // Installs the complete line a request assembled in its entry (the request's entry must be a
    // valid index): tag and attributes from the request, the page's attribute record counted and
    // linked from the line record, "ALLOC_WRITE" fired.
    void install_line(request_t& r, bool dirty, bool unique);
    // The same in entry i; the request's entry names i while the installation is recorded and is
    // restored afterwards.
    void install_line_at(uint32_t i, request_t& r, bool dirty, bool unique);
    // Counts an installation in the request's page, links the page record from the entry's line
    // record and fires "ALLOC_WRITE".
    void record_installation(const request_t& r, uint32_t entry);
    // Installs a line filled through a miss descriptor in its entry and records it in its page
    // (the downstream attributes with the originating request's shareability), firing "ALLOC_LINEFILL".
    void install_linefill(miss_descriptor_t& fill, bool dirty, bool unique);
    // The same for the fill's downstream record, the request's key and its shareability.
    void install_linefill(const downstream_request_t& fill, const tag_key_t& key, uint32_t shareability, bool dirty,
                          bool unique);
    // Its steps, inline for the fills that include cache/line_install.h; granulesDone: the clean
    // line's granules have lost their dirty bit already.
    [[gnu::always_inline]] inline void install_linefill_in(const downstream_request_t& fill, const tag_key_t& key,
                                                           uint32_t shareability, bool dirty, bool unique,
                                                           bool granulesDone = false);
    // The same from the entry, the attributes installed, the line's first address and its record.
    [[gnu::always_inline]] inline void install_line_in(uint32_t entry, const pv::MemoryAttributes& attributes,
                                                       ns_addr_t lineLo, line_record_t* record, const tag_key_t& key,
                                                       uint32_t shareability, bool dirty, bool unique,
                                                       bool granulesDone);
    void set_alloc_linefill_source(alloc_linefill_source_t* source) { alloc_linefill_ = source; }
    page_attribute_records_t& page_attributes() { return pages_; }
    // The component's "ENTRY_BECOMES_INVALID", "ENTRY_SET_DIRTY" and "ArchMsg.Warning.ns_s_dirty_hit"
    // sources (not owned; null: not fired).
    void set_entry_becomes_invalid_source(entry_becomes_invalid_source_t* source) { entry_invalid_ = source; }
    void set_entry_set_dirty_source(entry_set_dirty_source_t* source) { entry_dirty_ = source; }
    void set_ns_s_dirty_hit_source(ns_s_dirty_hit_source_t* source) { ns_s_dirty_hit_ = source; }
    // "CACHE_READ_MISS": every upstream ReadUnique the engine handles is recorded as a read miss.
    void set_read_miss_source(hit_or_miss_source_t* source) { read_miss_ = source; }
    // The tag word with the line's address-space code in bits 61-63 (code bit 0 in bit 63).
    static uint64_t tag_value(const tag_entry_t& t);
    // The component's "ALLOC_WRITE" source (not owned); without one, installations are only recorded.
    void set_alloc_write_source(alloc_write_source_t* source) { alloc_write_ = source; }
    // A read that asks for no ownership (read pieces): the other upstream caches first; data from one
    // of them ends it, else it goes below with downOp, is-shared added when a cache kept a copy.
    pv::Tx_Result read_with_snoop(request_t& r, ACE::ace_operation_t snoopOp, ACE::ace_operation_t downOp);
    // The read's tag operation over the tags a port handed over with its bytes (from the granule
    // of the read's first byte).
    pv::Tx_Result snooped_tags_to_requester(const request_t& r, uint8_t* tags);
    // ReadUnique of a read piece: the line assembled in a phantom entry from another cache's data or
    // from below, every other copy above gone, served to the requester as unique.
    pv::Tx_Result read_unique(request_t& r);
    // CleanShared, CleanInvalid and CleanUnique: the other upstream copies snooped with snoopOp
    // (dirty data they hand over written back first), then the maintenance operation forwarded.
    pv::Tx_Result clean_with_snoop(request_t& r, ACE::ace_operation_t snoopOp, const own_line_t* own = nullptr);
    // MakeInvalid and MakeUnique: the other copies dropped without their data; a MakeInvalid then
    // goes below unless the port ends it.
    pv::Tx_Result make_line_invalid(request_t& r);
    // A coherent write of part of a line: the other copies invalidated first; a dirty one gets the
    // write merged in and goes below whole, otherwise the write itself goes on.
    pv::Tx_Result write_unique(request_t& r);
    // A debugger's write: every copy of the bytes changes (buffers in flight, the line here, the
    // copies above through debug snoops, memory below), no line changes state.
    pv::Tx_Result debug_write(request_t& r);
    // Exclusive monitors: an exclusive read sets one for its master on its entry (its own slot, else a
    // free one, else the next in turn); stores clear the ones they kill (not with skip: debug
    // writes); invalidating an entry clears the ones on it.
    void set_exclusive_monitor(const request_t& r);
    void clear_monitors_for_store(const request_t& r, bool skip);
    void clear_monitors_for_entry(uint32_t entry, uint64_t tag);
    // Whether an exclusive store may write: its master's monitor must stand on its entry (and, with a
    // fail percentage, survive the draw). The monitor is cleared as the settings say. OK or
    // EXCLUSIVEABORT.
    pv::Tx_Result check_store_exclusive(const request_t& r);
    // A debug write piece's bytes copied into every in-flight buffer that overlaps them (dirty list,
    // then clean list), so that data on its way carries the change too.
    void update_in_flight_data(request_t& r);
    // A debug read piece: the other caches through their debug behaviour, the engine's own line, the
    // dirty data still in flight, then a debug read below with in-flight bytes laid over it.
    pv::Tx_Result debug_read(request_t& r);
    // A snoop from a component below: passed on to the snoop-target ports and answered in its
    // response word and flags with what they returned. The result is OK or the failure the
    // component turns into the error flag.
    pv::Tx_Result snoop_from_below(ACE::SnoopRequest& snoop);
    // Lookups that check a hit before it is used. The upstream lookup waits while the entry is busy
    // for the request's operation, reports a mismatch (verbosity 2) and marks the line, and keeps
    // the hit. The snoop lookup never waits; an incompatible hit is marked and, unless the snoop
    // comes from a maintenance operation, suppressed (kNoEntry). Both leave key and entry set and
    // report a line held under both security states with one copy dirty.
    uint32_t lookup_upstream_request(request_t& r);
    uint32_t lookup_snoop_request(request_t& r);
    void check_security_alias(const request_t& r, uint32_t entry);
    // The same report with the other state's copy already found (kNoEntry: none).
    void report_security_alias(uint32_t entry, uint32_t other);
    bool cmo_shareability_ok(const request_t& r, uint32_t entry) const;
    // Marks the request and its line as met with mixed attributes: the line stays write-monitored,
    // "ERROR_MIXED_ATTRIBUTES_LINE" fires and the lines are counted.
    void mark_mixed_attributes_line(request_t& r);
    // An upstream WriteBack or WriteClean that hit entry r.entry: a unique or dirty line there means
    // the attributes were mixed (reported at verbosity 2, marked); a clean line becomes dirty.
    void check_write_back_hit(request_t& r);
    void set_mixed_attributes_source(mixed_attributes_line_source_t* source) { mixed_attributes_ = source; }
    // The entry holding the request's line (its tag key stored), or kNoEntry.
    uint32_t find_entry(const request_t& r) const;
    // A read served by another upstream cache's data: counted, and traced on the requester's source
    // (ports without one only count).
    void count_read_from_snoop(uint32_t port, const ns_addr_range_t& range);
    read_from_snoop_sources_t& read_from_snoop_sources() { return read_from_snoop_; }
    // targets := the snoop-target set without the requester; whether any port remains.
    bool select_snoop_targets(upstream_snoop_t& snoop) const;
    // Whether the snoop-target set holds a port other than the requester's.
    bool snoops_beyond(uint32_t requester) const
    {
        for (uint32_t w = 0; w < 8; ++w) {
            const uint64_t own = requester < 512 && requester / 64 == w ? 1ull << (requester % 64) : 0;
            if ((upstream_.snoop_targets.words[w] & ~own) != 0)
                return true;
        }
        return false;
    }
    // snoops_beyond of a requester among the first 64 ports in one test of the eight words.
    bool snoops_beyond_quickly(uint32_t requester) const
    {
        const uint64_t* w = upstream_.snoop_targets.words;
        if (requester >= 64)
            return snoops_beyond(requester);
        return ((w[0] & ~(1ull << requester)) | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0;
    }
    // Drops every valid line of the selector's spaces (2: codes 0-3); dirty data is discarded, reported
    // (with a message) at verbosity 2. Busy entries are handled once the hazard checker frees them.
    void invalidate_all_entries(uint8_t selector, const char* message);
    // Maintenance. Whole-cache and set/way work acts on lines whose space matches the selector (its
    // own code; 2 also takes codes 0-3; a non-secure line matches every selector 0-3). Cleans write
    // dirty lines back (a failed write is counted and leaves the line dirty); invalidates drop
    // lines, discarding dirty data (reported at verbosity 2). Out-of-range sets or ways do nothing.
    static bool space_matches_selector(uint32_t code, uint32_t selector);
    pv::Tx_Result clean_all_entries(uint8_t selector, bool invalidate);
    pv::Tx_Result clean_by_address(uint64_t address, uint8_t space, bool invalidate);
    pv::Tx_Result clean_by_set_way(uint32_t set, uint32_t way, uint8_t selector, bool invalidate);
    // The entry's write-back, if it needs one: its result (OK when nothing was sent) and the port.
    pv::Tx_Result clean_entry(uint32_t entry, bool invalidate, uint32_t* port = nullptr);
    // True when a dirty line was discarded; with ifClean a dirty line stays valid and dirty.
    bool invalidate_by_address(ns_addr_t tagged, const char* message, bool ifClean);
    pv::Tx_Result invalidate_by_set_way(uint32_t set, uint32_t way, uint8_t selector);
    // Whether a real entry holds the tagged address's line; nothing changes, no record is taken.
    bool holds_line(ns_addr_t tagged) const;
    // The real entry that holds the tagged address's line, or kNoEntry; nothing changes.
    uint32_t entry_holding_line(ns_addr_t tagged) const { return lookup_line(tagged); }
    // Entry allocation for a line the cache does not hold: the victim of the request's set (an
    // invalid way no one holds, else a valid one by the round counter, a held one only when all
    // are), waited for, bound to the request and its eviction prepared (true: a dirty victim to
    // write back). A set with no usable way leaves the request's entry kNoEntry. With busyReport a
    // held victim is reported instead of waited for.
    bool allocate_entry(request_t& r, write_back_request_t& victim, uint8_t* busyReport = nullptr);
    uint32_t choose_way(uint64_t setRange, uint32_t extraMask);
    // Refuses a request whose set has no usable way (every way locked down), saying so: ABORT.
    pv::Tx_Result refuse_locked_set(const request_t& r);
    // Line fill into the allocated entry: the victim written back (a failed write-back keeps it
    // and answers the request with the failure), the other caches snooped with snoopOp, else the
    // line fetched with downOp. ABORT when the set has no usable way.
    pv::Tx_Result fill_line(request_t& r, ACE::ace_operation_t snoopOp, ACE::ace_operation_t downOp, bool upgrade);
    pv::Tx_Result fill_line_unique(request_t& r);
    pv::Tx_Result fill_line_without_snoop(request_t& r);
    // Non-shareable reads and writes of a cache that holds lines, decided by the memory type's maps:
    // looked up, served from the line on a hit, allocated and fetched (the victim written back
    // first) on an allocating miss, written through or into the line, else sent below uncached.
    // A system-shareable request never allocates: it goes on as a non-allocating miss.
    pv::Tx_Result serve_read_no_snoop(request_t& r, const memory_type_policy_t& policy);
    // Shareable requests of a processor-side cache; a null policy is the cache that holds no line,
    // which only snoops and forwards. A shareable read is served from the held line (a requester
    // that keeps a copy shares it), filled after a snoop of the other upstream caches when its
    // memory type allocates, else snooped and forwarded with the snoop kind.
    pv::Tx_Result shareable_read(request_t& r, const memory_type_policy_t* policy, ACE::ace_operation_t snoopOp,
                                 bool keepsCopy);
    // ReadUnique: the held line's other copies gone, the line handed over and dropped here.
    pv::Tx_Result serve_read_unique(request_t& r, const memory_type_policy_t* policy);
    // Writes that need a unique line: the held line made unique (or filled unique) and written.
    pv::Tx_Result serve_unique_write(request_t& r, const memory_type_policy_t* policy);
    // WriteBack and WriteClean from upstream caches: merged into a held line unless another thread
    // serves it, allocated for a whole line of write-allocating memory (WriteBack), else forwarded.
    pv::Tx_Result serve_write_back(request_t& r, const memory_type_policy_t* policy);
    pv::Tx_Result write_clean_request(request_t& r, const memory_type_policy_t* policy);
    // CleanShared, CleanInvalid, CleanUnique: the own line cleaned or dropped first.
    pv::Tx_Result serve_clean(request_t& r, const memory_type_policy_t* policy, ACE::ace_operation_t snoopOp);
    // MakeInvalid and MakeUnique: the own line dropped first (a MakeUnique of a unique line ends here).
    pv::Tx_Result make_invalid_or_unique(request_t& r, const memory_type_policy_t* policy);
    // A debug read that looks at the held line first when its memory type is one the cache holds.
    pv::Tx_Result debug_read_held(request_t& r, const memory_type_policy_t* policy);
    // Prints a coherency report (verbosity 2 and more): the cache, entry, range and kind, then text
    // (and the corruption warning with tail).
    void coherency_report(const request_t& r, const char* text, bool tail);
    pv::Tx_Result serve_write_no_snoop(request_t& r, const memory_type_policy_t& policy);
    static bool may_allocate(const request_t& r);
    // What a cache that holds lines reports of the paths above (not owned; null: not fired).
    struct line_sources_t
    {
        hit_or_miss_source_t* read_hit = nullptr;
        hit_or_miss_source_t* write_hit = nullptr;
        hit_or_miss_source_t* read_miss = nullptr;
        hit_or_miss_source_t* write_miss = nullptr;
        // A write-allocate fill failed and the write was completed OK: (port, range, fill's answer).
        std::function<void(uint32_t, const ns_addr_range_t&, pv::Tx_Result)> imprecise_abort;
    };
    line_sources_t& line_sources() { return line_sources_; }
    // Re-sizes to sets x ways lines of lineLength bytes (the phantom entries kept), every line
    // dropped (dirty ones named in one diagnostic). Empty, or the error (nothing changed then) for a
    // geometry the construction would refuse or more than 32 ways.
    std::string resize(uint32_t lineLength, uint32_t sets, uint32_t ways, bool noDistinction);
    void set_no_distinction_between_ish_and_osh(bool on) { geometry_.no_ish_osh_distinction = on ? 1 : 0; }
    // The engine reset of both component resets: lines dropped with clear, allocation, snoop sets,
    // reservation slots, in-flight lists, grants and monitor flags reset.
    void reset(bool clear);
    shadow_monitor_t& reservations() { return reservations_; }
    uint32_t victim_counter = 0;
    uint32_t usable_ways = 0xFFFFFFFFu;

    bool prepare_eviction(uint32_t entry, write_back_request_t& request, bool keep);
    // False when nothing is to be sent (NoOperation after the masks).
    bool choose_downstream(downstream_request_t& request) const;
    pv::Tx_Result write_back_line(write_back_request_t& request);
    void clear_entry_unique(uint32_t entry);
    void set_entry_dirty(uint32_t entry, bool dirty);
    void invalidate_entry(uint32_t entry);
    // invalidate_entry's steps, inline for the fill that drops its clean victim.
    [[gnu::always_inline]] void invalidate_entry_in(uint32_t entry)
    {
        line_record_t& record = ram_.record(entry);
        if (ram_.tag(entry).valid() && record.page_record != nullptr) {
            pages_.release(static_cast<page_attribute_record_t*>(record.page_record));
            record.page_record = nullptr;
        }
        if (entry_invalid_ != nullptr && entry_invalid_->isEnabled())
            entry_invalid_->fire(entry);
        // Both calls change nothing without a reservation on a write-monitored line, or a grant of a
        // valid line: most lines dropped have neither.
        if (reservations_.active != 0 && (ram_.tag(entry).tag & kTagWmon) != 0)
            clear_monitors_for_entry(entry, ram_.tag(entry).tag);
        if ((ram_.tag(entry).tag & (kTagValid | kTagPrefetched)) == (kTagValid | kTagPrefetched))
            ram_.clear_prefetched(entry);
        ram_.invalidate_entry(entry);
    }

    // Downstream port i (not owned); port 0 takes everything outside the window.
    void set_downstream_port(uint32_t index, downstream_port_if* port);
    void set_error_stream(std::ostream* out) { error_stream_ = out; }
    // What a cache model adds to the engine's line operations (not owned; null: nothing added).
    struct observer_if
    {
        virtual ~observer_if() = default;
        // Chooses the port and translates a request about to go below; false: nothing is sent.
        virtual bool route_downstream(downstream_request_t& request) = 0;
        // A line leaves entry `entry`: dropped clean, or written back (after the write is prepared).
        virtual void line_evicted(uint32_t entry, ns_addr_t line, bool clean) = 0;
        // A line write-back failed below.
        virtual void write_back_failed(uint32_t port, ns_addr_t line, pv::Tx_Result result) = 0;
        // A set/way operation met entry `entry` in the state given by its letter (C, D, I, X, x).
        virtual void set_way_operation(bool clean, uint32_t entry, uint8_t selector, char state) = 0;
        // An invalidate-all maintenance operation issued in `selector` begins.
        virtual void invalidate_all_operation(uint8_t selector) = 0;
        // A cache model may serve a request that entered the engine from upstream itself, once its
        // hazard record is held: true when it did, its answer in `result`; false: the engine's own
        // dispatch serves it.
        virtual bool dispatch_request(request_t& r, bool isRead, pv::Tx_Result& result)
        {
            (void)r;
            (void)isRead;
            (void)result;
            return false;
        }
        // A request from upstream that the engine passes on below, sent through port `port`: true
        // when the cache model rewrote its operation and attributes by its own domain decision;
        // false: the engine's routing table translates it.
        virtual bool translate_forward(request_t& r, uint32_t port)
        {
            (void)r;
            (void)port;
            return false;
        }
        // Whether the dispatch serves the far atomic of r (a WriteNoSnoop, non-shareable) by counting
        // it as a WriteNoSnoop and handing it to forward_write_guarded, and does nothing else: then
        // the engine may serve it so ahead of its entry. False: it goes the general way.
        virtual bool far_atomic_goes_below(const request_t& r) const
        {
            (void)r;
            return false;
        }
        // Whether a coherent write r that leaves through port `port` ends in this cache's domain
        // (true: it is carried out here, on the dirty line its snoop returned); false: the dirty
        // line goes below as a write-back and the write follows on its own.
        virtual bool write_ends_in_domain(const request_t& r, uint32_t port)
        {
            (void)r;
            (void)port;
            return true;
        }
        // An exclusive reservation of `manager` on the tagged address was made, or ended.
        virtual void monitor_set(ns_addr_t address, uint64_t manager) = 0;
        virtual void monitor_cleared(ns_addr_t address, uint64_t manager) = 0;
    };
    observer_if* observer = nullptr;
    // Set by the observer once its route_downstream is known to send a non-shareable ReadNoSnoop
    // out through the port its range starts in, unchanged: the early fill then takes that port
    // without asking it.
    bool observer_routes_plain_reads_as_is = false;
    std::ostream& error_stream() const;

    // Component entries: refuse in reset (debug accesses excepted), bypass when disabled for the
    // request's space, else enter the engine.
    pv::Tx_Result component_read_line(const component_entry_state_t& state, uint32_t port, line_piece_t* piece);
    // A whole read of one line that the general path would send below without a snoop (no port
    // beside the requester is snooped, or the memory is not cached): served so, with the same
    // counter, hazard records, in-flight listing, answer and latency, ahead of the request build
    // and dispatch. False, with nothing changed, when it may not be (the general path then serves
    // it); the access's beats are left for its slave to complete, as the general path leaves them.
    // Inline: its most frequent refusal, a port beside the requester to snoop, costs a snooped read
    // next to nothing.
    bool serve_unsnooped_read(const component_entry_state_t& state, uint32_t port, uint64_t address,
                              pv::bus_access_t& access, const pv::MemoryAttributes& attributes,
                              pv::Tx_Result& result)
    {
        if (!pv::is_inner_or_outer_shareable(attributes.shareability()) &&
            serve_no_snoop_read_below(state, address, access, attributes, false, result))
            return true;
        const uint32_t type = is_inner ? attributes.innerType() : attributes.outerType();
        if (type > 1 && snoops_beyond(port))
            return false;
        return serve_unsnooped_read_below(state, port, address, access, attributes, result);
    }
    // The same for a whole read of one line that snoops the other upstream ports first (one that
    // serve_unsnooped_read refused for a port to snoop): served by the general path's snooping read,
    // entered with the same request, hazard record, counter and latency, ahead of the component's
    // line splitting and the dispatch. False, with nothing changed, when it may not be.
    bool serve_snooped_read(const component_entry_state_t& state, uint32_t port, uint64_t address,
                            pv::bus_access_t& access, const pv::MemoryAttributes& attributes,
                            pv::Tx_Result& result);
    bool serve_unsnooped_read_below(const component_entry_state_t& state, uint32_t port, uint64_t address,
                                    pv::bus_access_t& access, const pv::MemoryAttributes& attributes,
                                    pv::Tx_Result& result);
    // serve_unsnooped_read_below's steps, inline for those that include cache/early_read_below.h;
    // KnownShareable: the attributes were found shareable (a caller that found no port beside the
    // requester's to snoop, or memory that is not cached, serves such a read with it).
    template <bool KnownShareable>
    bool unsnooped_read_below(const component_entry_state_t& state, uint64_t address, pv::bus_access_t& access,
                              const pv::MemoryAttributes& attributes, pv::Tx_Result& result);
    // A whole write-back or write-clean of one line, on an engine that forwards them below itself
    // (no observer): served as the general path serves it (the request built, its hazard guard
    // taken, the two counters, the translated send below, the access latency, the copy's latency
    // and response flags handed back), ahead of the component's line splitting and the dispatch.
    // False, with nothing changed, when it may not be; the access's beats are left for its slave to
    // complete, as the general path leaves them.
    bool serve_forwarded_write(const component_entry_state_t& state, uint32_t port, uint64_t address,
                               pv::bus_access_t& access, const pv::MemoryAttributes& attributes,
                               pv::Tx_Result& result);
    // A read of one line or less inside one line, of non-shareable memory, that the dispatch counts
    // as a ReadNoSnoop and hands to forward_read_guarded (a Default or ReadNoSnoop, not exclusive, no
    // payload, tags or metadata operation): served so, with the same counter, hazard records,
    // in-flight listing, send below, answer and latency, ahead of the request build and dispatch.
    // ownAccess: the access is the piece's own, as component_read_line gets it (its responses go
    // below and its beats are marked done, its per-byte latencies written); otherwise it stands
    // for the whole-access layer's copy of it (no responses, beats left for its slave). False, with
    // nothing changed, when it may not be, or while switched off.
    bool serve_no_snoop_read_below(const component_entry_state_t& state, uint64_t address, pv::bus_access_t& access,
                                   const pv::MemoryAttributes& attributes, bool ownAccess, pv::Tx_Result& result);
    // Whether such reads are served ahead of the general path (on from construction; switched off
    // only to compare the two), and how many component_read_line served so.
    void set_early_no_snoop_reads(bool on) { early_no_snoop_reads_ = on; }
    uint64_t early_no_snoop_reads() const { return early_no_snoop_served_; }
    // Whether an access may take such an early path: nothing deferred, one piece inside one line,
    // and no request the hazard guard would make it wait for.
    bool early_path_open(uint64_t address, const pv::bus_access_t& access) const
    {
        return early_line_open(address, access.beatBytes() * access.beatCount);
    }
    // early_path_open's rule for an access of `bytes` bytes, inline.
    bool early_line_open(uint64_t address, uint64_t bytes) const
    {
        if (!nothing_deferred())
            return false;
        const uint64_t line = geometry_.line_length;
        const uint64_t low = address & ~(line - 1);
        if (line == 0 || bytes == 0 || address + (bytes - 1) < address || low + (line - 1) < low ||
            address + (bytes - 1) > low + (line - 1))
            return false;
        return !hazard_.enabled() ||
               (hazard_.incoming_upstream_idle() && hazard_.in_digw_empty() && hazard_.in_dnon_empty());
    }
    // The send below of such a read (see snoop_issue.cpp).
    // ownAccess: a's responses go below and its beats are marked done, as the general send does.
    pv::Tx_Result send_early_read(const ns_addr_range_t& range, const pv::MemoryAttributes& sent, uint32_t region,
                                  ACE::ace_operation_t op, pv::bus_access_t& a, bool ownAccess = false);
    // deferred_.empty() and deferred_.flush() with their common case inline: a queue that holds no
    // block (as every flush leaves it) holds nothing.
    bool nothing_deferred() const { return deferred_.allocator().firstBlock() == nullptr || deferred_.empty(); }
    void flush_deferred_trace()
    {
        if (deferred_.allocator().firstBlock() != nullptr)
            deferred_.flush();
    }
    // The same send while nothing is deferred (the outgoing record's flush would find nothing),
    // the line range of its hazard record and the port of its region given (null: none there);
    // inline, in cache/early_read_below.h.
    inline pv::Tx_Result send_idle_read(const ns_addr_range_t& range, const ns_addr_range_t& lines,
                                        const pv::MemoryAttributes& sent, downstream_port_if* below,
                                        ACE::ace_operation_t op, pv::bus_access_t& a);
    // The downstream port of a region, or null when there is none.
    downstream_port_if* port_below(uint32_t region) const
    {
        return region < downstream_ports_.size() ? downstream_ports_[region] : nullptr;
    }
    // The snoop step of read_with_snoop: true when the snoop settled the read (its result in
    // result: an error answer or the data handed over), false when it goes below (shared: another
    // cache keeps a copy).
    bool snoop_for_read(request_t& r, ACE::ace_operation_t snoopOp, pv::Tx_Result& result, bool& shared);
    // The counter of the operation an early read is served as (its operation in op), or null when
    // the read may not go early.
    uint32_t* early_read_counter(const component_entry_state_t& state, uint64_t address,
                                 const pv::bus_access_t& access, const pv::MemoryAttributes& attributes,
                                 ACE::ace_operation_t& op, ACE::ace_operation_t* entered = nullptr);
    // A whole read of one line or less inside one line, of non-shareable memory that the plain
    // read policy caches, that misses with nothing in flight and either does not allocate or finds
    // its victim way invalid or clean, free and not locked down: served as the owner's dispatch and
    // serve_read_no_snoop serve it (the request built, its hazard guard, the counters, the miss
    // latency and report, then the read sent below uncached, or the victim dropped, the line read
    // below into the way and installed and the read served from it; the access latency, the
    // copy's latency and response flags handed back),
    // ahead of the component's line splitting, the request entry and the dispatch. False, with
    // nothing changed, when it may not be (the general path then serves it); the access's beats are
    // left for its slave to complete, as the general path leaves them. Only for the owner that
    // named the plain read policy.
    bool serve_plain_read_miss(const component_entry_state_t& state, uint32_t port, uint64_t address,
                               pv::bus_access_t& access, const pv::MemoryAttributes& attributes,
                               pv::Tx_Result& result);
    pv::Tx_Result component_write_line(const component_entry_state_t& state, uint32_t port, line_piece_t* piece);
    pv::Tx_Result component_far_atomic(const component_entry_state_t& state, uint32_t port,
                                       far_atomic_access_t* access);
    // A far atomic that the cache model's dispatch sends below (far_atomic_goes_below), served as
    // the general path serves it (the request built, its incoming hazard record taken, counted as a
    // WriteNoSnoop, forward_write_guarded's steps, the record released, the flushes), ahead of the
    // entry and the dispatch. False, with nothing changed, when it may not be: in reset, disabled, no cache
    // model or one that serves it otherwise, anything deferred or a hazard record in force.
    bool serve_far_atomic_below(const component_entry_state_t& state, uint32_t port, far_atomic_access_t* access,
                                pv::Tx_Result& result);
    pv::Tx_Result component_metadata_operation(const component_entry_state_t& state, uint32_t port,
                                               metadata_access_t* access);
    // The owner that answers non-shareable ReadNoSnoop itself with serve_read_no_snoop(r, *policy)
    // names that policy here, and a plain one-beat read that hits may then be served ahead of the
    // request build and dispatch, with the same effects; null (the default) keeps every read on
    // the general path.
    void set_plain_read_policy(const memory_type_policy_t* policy) { plain_read_policy_ = policy; }

    // Engine entries of forms 1-5.
    pv::Tx_Result handle_preload(uint32_t port, bool isRead, preload_request_t* preload);
    pv::Tx_Result handle_far_atomic(uint32_t port, bool isRead, far_atomic_access_t* access);
    pv::Tx_Result handle_metadata_operation(uint32_t port, bool isRead, metadata_access_t* access);
    pv::Tx_Result handle_read(uint32_t port, bool isRead, line_piece_t* piece);
    pv::Tx_Result handle_write(uint32_t port, bool isRead, line_piece_t* piece);

    pv::Tx_Result bypass_read(uint32_t port, line_piece_t* piece);
    pv::Tx_Result bypass_write(uint32_t port, line_piece_t* piece);
    pv::Tx_Result bypass_far_atomic(uint32_t port, far_atomic_access_t* access);
    pv::Tx_Result bypass_metadata_operation(uint32_t port, metadata_access_t* access);

    pv::Tx_Result dispatch_upstream_operation(request_t& r, bool isRead);

    // Forwarding (the request record is changed by translation; the caller sees it).
    pv::Tx_Result forward_read(request_t& r);
    pv::Tx_Result forward_write(request_t& r);
    pv::Tx_Result forward_read_guarded(request_t& r);
    pv::Tx_Result forward_read_guarded_translated(request_t& r);
    pv::Tx_Result forward_write_guarded(request_t& r);
    pv::Tx_Result forward_write_guarded_translated(request_t& r);

    // Channel sends on downstream port r.in_region; WONTPREFETCH when there is nothing to send.
    pv::Tx_Result send_read_downstream(request_t& r);
    pv::Tx_Result send_write_downstream(request_t& r);

    // Far atomics and tag operations sent as a read of bytes and tags, the operation done here on
    // the copy, and a write of what changed; a far atomic that leaves the domain is passed on whole
    // instead. The outcome lands in the incoming request.
    void forward_far_atomic(request_t& r);
    // Hands the far atomic below as its payload; false (and last_far_atomic_below_ the port's
    // answer) when nothing below performed it.
    bool try_far_atomic_below(far_atomic::far_atomic_request_t& req, const pv::MemoryAttributes& attributes,
                              uint64_t address, downstream_port_if& port);
    pv::Tx_Result last_far_atomic_below_ = pv::Tx_Result::OK;
    void pass_far_atomic_below(far_atomic::far_atomic_request_t& req, const pv::MemoryAttributes& attributes,
                               uint64_t address, downstream_port_if& port);
    void forward_metadata_operation(request_t& r);

    // Sets up a request record of forms 1-5 (range, operation, attributes).
    void build_request(request_t& r, request_form_t form, void* transaction, uint32_t port);
    void store_tag_key(request_t& r) const;

    // Charges the access latency of a read or write by its operation.
    void charge_access_latency(request_t& r)
    {
        pv::bus_access_t* a = r.access();
        if (a == nullptr)
            return;
        const uint64_t bytes = uint32_t(a->beatBytes() * a->beatCount);
        charge_latency(r.operation, bytes, a->data != nullptr, a->userData, &a->readLatency, &a->writeLatency);
    }
    // The access latency of an operation of `bytes` bytes added to timeWord (the per-byte latency
    // it stands for stored where given), and the latency marked as handed out for an access with
    // data: what charge_access_latency charges a request's access.
    void charge_latency(ACE::ace_operation_t op, uint64_t bytes, bool withData, uint64_t& timeWord,
                        uint64_t* readPerByte = nullptr, uint64_t* writePerByte = nullptr);
    // charge_latency of a read operation, its per-byte latency stored where given. Inline: every
    // early read below ends with one.
    void charge_read_latency(uint64_t bytes, bool withData, uint64_t& timeWord, uint64_t* readPerByte = nullptr)
    {
        const uint64_t perAccess = latency_.latency[read_access_latency];
        if (perAccess == 0) {
            const uint64_t perByte = latency_.latency[read_latency];
            timeWord += perByte * bytes;
            if (readPerByte != nullptr)
                *readPerByte = perByte;
        } else if (const uint32_t width = latency_.read_bus_width; width != 0) {
            timeWord += perAccess * ((uint64_t(width) - 1 + bytes) / width);
            if (readPerByte != nullptr)
                *readPerByte = perAccess / width;
        }
        if (!latency_.handed_out && withData)
            latency_.handed_out = 1;
    }

    const line_geometry_t& geometry() const { return geometry_; }
    simple_hazard_checker& hazard_checker() { return hazard_; }
    downstream_routing_t& routing() { return routing_; }
    latency_record_t& latencies() { return latency_; }
    stats_t& stats() { return stats_; }
    mn_deferred_actions::deferred_actions_t& deferred_trace_buffer() { return deferred_; }
    inflight_list_t& inflight_list(int n) { return lists_[n & 1]; }
    inflight_list_pair_t& inflight_lists() { return lists_; }
    // The phantom high-water mark and the dirty buffers in flight: the lines a debug view numbers.
    uint32_t entries_in_use_and_dirty_buffers() const { return ram_.high_water() + lists_.dirty.size(); }
    const std::string& name() const { return name_; }
    uint8_t is_inner = 0;
    // The attributes of the write-back of dirty data a maintenance snoop returns: 0 write-through,
    // 1 those the answering line had, 2 write-back, others the request's.
    uint32_t cmo_eviction_attributes_policy = 0;
    // Line buffers for snoop data that is thrown away, kept for the next request.
    std::vector<std::unique_ptr<uint8_t[]>> spare_line_buffers;

    // The component's "ATOMIC_SLAVE_ACCESS" source (not owned); without one, far atomics are only
    // counted.
    void set_atomic_slave_access_source(atomic_slave_access_source_t* source) { atomic_slave_access_ = source; }
    // Fires "ATOMIC_SLAVE_ACCESS" for a far atomic served below (copy: the bytes as stored) and counts it.
    void trace_atomic_slave_access(const request_t& r, const uint8_t* copy, bool readFailed);
    // The same, with the count alone (no source, or none listening) in line.
    void note_atomic_slave_access(const request_t& r, const uint8_t* copy, bool readFailed)
    {
        if (atomic_slave_access_ == nullptr || !atomic_slave_access_->isEnabled())
            ++stats_.far_atomic_access;
        else
            trace_atomic_slave_access(r, copy, readFailed);
    }

    // Attribute checks and line access reports (line_reports.cpp).
    void set_line_report_sources(const line_report_sources_t& sources) { reports_ = sources; }
    const line_report_sources_t& line_report_sources() const { return reports_; }
    // False when the page of n has cached lines whose attributes differ from the transaction's flags
    // (debug and maintenance accesses always match; an instruction fetch only differs from
    // normal cacheable lines).
    bool page_attributes_match(ns_addr_t n, uint32_t flags) const;
    // "ERROR_MIXED_ATTRIBUTES_PAGE" and "ArchMsg.Error.cached_attributes_mismatch" for page n, then
    // one "#lineinfo" per valid line of the page in entry order.
    void report_page_attribute_mismatch(ns_addr_t n, uint32_t transactionFlags);
    void report_lines_of_page(ns_addr_t n);
    // "entry_after_read" / "entry_after_write" after a request read or wrote its entry's line, and
    // "entry_after_far_atomic" after a far atomic on it.
    // Inline: every line served asks it, and the sources are seldom listened to.
    void entry_after_access(const request_t& r, bool snoop = false)
    {
        const bool readsOn = reports_.after_read != nullptr && reports_.after_read->isEnabled();
        const bool writesOn = reports_.after_write != nullptr && reports_.after_write->isEnabled();
        if (readsOn || writesOn)
            fire_entry_after_access(r, snoop, readsOn, writesOn);
    }
    void fire_entry_after_access(const request_t& r, bool snoop, bool readsOn, bool writesOn);
    // Data an agent above handed back during a clean, copied into the line of the request's entry
    // (never dirtier than it was); the monitors the copy breaks are cleared and the whole line is
    // reported as written by a CleanShared.
    pv::Tx_Result merge_returned_data(const request_t& r, const returned_data_t& source);
    void trace_merged_line(const request_t& r);
    void entry_after_far_atomic(const request_t& r);

    // Ends a diagnostic: newline, flush, counted.
    void end_diagnostic(std::ostream& out);

private:
    pv::Tx_Result not_handled_yet(request_t& r);
    // The bytes a failed line fetch brought, each with its beat's answer.
    struct line_copy_t
    {
        ns_addr_range_t range;
        std::vector<uint8_t> data;
        std::vector<uint8_t> status;
    };
    pv::Tx_Result allocate_and_fetch(request_t& r, line_copy_t& copy, ACE::ace_operation_t snoopOp = ACE::NoOperation,
                                     ACE::ace_operation_t fillOp = ACE::ReadNoSnoop, bool wantUnique = false);
    pv::Tx_Result serve_failed_fill(request_t& r, pv::Tx_Result fill, line_copy_t& copy);
    // The bytes a failed fill of the descriptor's entry brought, each with its beat's answer.
    void keep_failed_fill(const downstream_request_t& fill, pv::Tx_Result result, const uint8_t* responses,
                          line_copy_t& copy) const;
    // fill_line_from_downstream for a ReadNoSnoop of the whole line into the record's entry that no
    // snoop went before and no tag operation travels with. Inline: only fill_way_and_serve uses it,
    // from the same file.
    [[gnu::always_inline]] inline pv::Tx_Result fetch_line_into_entry(downstream_request_t& fill, const tag_key_t& key);
    // serve_plain_read_miss once the request is counted and charged: the victim dropped, the line
    // read below into the way, the read served from it (or from what a failed fill brought).
    // first: the first way of the way's set.
    // grantMayHold: false when a kept grant is known not to hold the line.
    pv::Tx_Result fill_way_and_serve(request_t& r, uint32_t way, uint32_t first, bool& restart, bool grantMayHold);
    // Its allocating miss whole, served from a kept read grant while nothing listens for a request
    // record; false: nothing done.
    [[gnu::always_inline]] inline bool serve_quiet_miss_from_grant(request_t& r, uint32_t way, uint64_t address,
                                                                   pv::bus_access_t& access, uint64_t bytes,
                                                                   pv::Tx_Result& result, bool& grantMayHold);
    // Its fill from a kept read grant of the line's page below, when one holds the line.
    [[gnu::always_inline]] inline bool fill_way_from_grant(request_t& r, uint32_t way, const ns_addr_range_t& line);
    // Their common steps: the clean victim dropped, and the line copied from a grant installed.
    [[gnu::always_inline]] inline void drop_clean_victim(uint32_t way);
    [[gnu::always_inline]] inline void install_granted_line(const request_t& r, uint32_t way, const ns_addr_range_t& line);
    // One past the last real way of a set range (set_of_address's first and last entries); the
    // first entry itself when the set holds no real way.
    static uint32_t ways_end(uint64_t set, uint32_t real)
    {
        const uint32_t first = uint32_t(set), last = uint32_t(set >> 32);
        if (last < first || first >= real)
            return first;
        return (last < real ? last : real - 1) + 1;
    }
    // search_line over the set of the key's address (set_of_address's range): the set's real
    // ways, then the phantoms in use.
    uint32_t search_line_in_set(const tag_key_t& key, uint64_t set) const
    {
        const uint32_t first = uint32_t(set), end = ways_end(set, ram_.real_entries());
        TagAndDataRam& ram = const_cast<TagAndDataRam&>(ram_);
        for (uint32_t i = first; i < end; ++i)
            if (tag_matches(ram.tag(i), key))
                return i;
        for (uint32_t i = ram_.real_entries(); i < ram_.high_water(); ++i)
            if (tag_matches(ram.tag(i), key))
                return i;
        return kNoEntry;
    }
    // entry_holds_request_line for a real way of the request's set whose first way is first: its
    // tag matches the key and no way before it in the set does (the search finds the first match).
    bool way_holds_line_first(const tag_key_t& key, uint32_t first, uint32_t way)
    {
        if (!tag_matches(ram_.tag(way), key))
            return false;
        for (uint32_t i = first; i < way; ++i)
            if (tag_matches(ram_.tag(i), key))
                return false;
        return true;
    }
    pv::Tx_Result serve_shared_hit(request_t& r, bool keepsCopy);
    void merge_requester_copies(request_t& r);
    pv::Tx_Result write_present_line(request_t& r, const memory_type_policy_t& policy, bool exclusive);
    // Snoops the other holders of the request's held, shared line and upgrades it below; restart
    // when the line changed meanwhile.
    pv::Tx_Result make_held_line_unique(request_t& r, bool& restart);
    pv::Tx_Result merge_into_line(request_t& r);
    // The request's line sent below with op and no data, as the domain decision says (OK, and sent
    // false, when nothing goes).
    pv::Tx_Result send_line_request_below(const request_t& r, ACE::ace_operation_t op, bool* sent);
    bool covers_whole_line(const request_t& r) const;
    // A spare line's bytes followed by its granule tags (line_buffer_tags).
    std::unique_ptr<uint8_t[]> take_line_buffer();
    void give_line_buffer(std::unique_ptr<uint8_t[]> buffer);
    uint8_t* line_buffer_tags(const std::unique_ptr<uint8_t[]>& buffer) const
    {
        return buffer.get() + geometry_.line_length;
    }
    // The entry's bytes and granule tags := the buffer's (dirty data a snoop handed over).
    void take_line_from_buffer(uint32_t entry, const std::unique_ptr<uint8_t[]>& buffer);
    // Every entry, real or phantom, that holds the key's line: calls f(entry).
    template <class F>
    void for_each_copy(const tag_key_t& key, ns_addr_t tagged, F&& f);
    pv::Tx_Result serve_read_present(request_t& r);
    // serve_read_present for the early hit's one-beat read of entry e, whose tag matched the key
    // of the piece's tagged address.
    pv::Tx_Result serve_plain_present(request_t& r, uint32_t e, ns_addr_t tagged);
    // serve_read_no_snoop past its check that the memory type is cached, the lookup started with
    // `restarts` lost fills behind it.
    pv::Tx_Result serve_cached_read_no_snoop(request_t& r, const memory_type_policy_t& p, uint32_t restarts);
    // The allocating read miss once counted and charged: the line fetched into the request's new
    // entry and the read served from it, or from the bytes a failed fill brought. restart is set
    // (the entry released) when the entry lost the line while memory answered: the lookup is to
    // start again.
    pv::Tx_Result fill_and_serve_read_miss(request_t& r, bool& restart);
    // The end of a read miss whose fill left no line of the request's in its entry: a fill that
    // answered OK but lost the line while memory answered releases the entry and sets restart (the
    // lookup starts again); a failed one is served from what it brought.
    pv::Tx_Result finish_unheld_fill(request_t& r, pv::Tx_Result fill, line_copy_t& copy, bool& restart);
    // A one-beat read of cacheable memory, non-shareable or shareable, that hits a line nothing else
    // is using and that no listened source, alias or attribute mismatch makes special: served as the
    // general path serves it (what its hazard guard leaves, counts, latencies, bytes, response flags,
    // line state and grant). False, having changed nothing, for every other read.
    bool serve_plain_read_hit(uint32_t port, line_piece_t* piece, pv::Tx_Result& result);
    // After a plain write-back store into the request's line: a write grant when the line allows it.
    void grant_written_line(request_t& r, bool monitoredBefore);
    pv::Tx_Result write_line_for_request(request_t& r, bool exclusive);
    pv::Tx_Result serve_payload_present(request_t& r, bool exclusive, bool writeThrough);
    bool entry_holds_request_line(const request_t& r) const;
    void release_request_entry(request_t& r);
    // Inline for the same reason as entry_after_access.
    void record_hit_or_miss(const request_t& r, hit_or_miss_source_t* source, bool traced)
    {
        if (traced && source != nullptr && source->isEnabled())
            fire_hit_or_miss(r, source);
    }
    void fire_hit_or_miss(const request_t& r, hit_or_miss_source_t* source);
    // A hit or miss latency charged to the request, and to its transaction's accumulated latency.
    void charge_line_latency(request_t& r, uint32_t kind)
    {
        const uint64_t l = latency_.get_latency(kind);
        r.latency = l;
        if (pv::bus_access_t* a = r.access())
            a->userData += l;
    }

    void pass_snoop_up(request_t& r, upstream_snoop_t& up, ACE::ace_operation_t op, uint8_t* data, uint8_t* tags,
                       const ns_addr_range_t& range, bool debug, pv::Tx_Result& result);
    pv::Tx_Result read_snoop_from_below(request_t& r, bool share);
    pv::Tx_Result snoop_line_from_below(ACE::SnoopRequest& snoop);
    // The bytes of range read below by a debug read (no state anywhere changes) of the memory type
    // given (the low byte of an attribute word), for a snoop; their granule tags too when tags is
    // not null.
    pv::Tx_Result read_below_for_snoop(const ACE::SnoopRequest& snoop, const ns_addr_range_t& range,
                                       uint32_t memoryType, uint8_t* to, uint8_t* tags);
    // The line's bytes of range (within the entry's line) copied to `to`, and the tags of their
    // granules to `tags` (from the granule of range.lo) when it is not null.
    void copy_line_bytes(uint32_t entry, uint8_t* to, uint8_t* tags, const ns_addr_range_t& range);
    pv::Tx_Result debug_snoop_from_below(request_t& r);
    pv::Tx_Result make_invalid_snoop_from_below(request_t& r);
    pv::Tx_Result debug_write_snoop_from_below(request_t& r);
    // A debug write's bytes (size of them from range.lo) laid over the entry's line where they meet it.
    void write_bytes_into_entry(uint32_t entry, const ns_addr_range_t& range, const uint8_t* data, uint64_t size);
    // A far atomic or tag operation carried out on the line in entry (installed there); its outcome.
    pv::Tx_Result serve_payload_on_entry(request_t& r, uint32_t entry);
    pv::Tx_Result clean_snoop_from_below(request_t& r, bool& hit, bool& hitDirty);
    // Ways of the tagged address's set, then the phantom entries in use.
    uint32_t search_line(const tag_key_t& key, ns_addr_t tagged) const;
    // search_line for the key and, in the same pass over the set, for its copy under the other
    // security state (both states share a set); *alias kNoEntry when the key's space has no alias.
    uint32_t search_line_and_alias(const tag_key_t& key, ns_addr_t tagged, uint32_t* alias) const;
    void wait_while_busy(uint32_t entry, ACE::ace_operation_t kind);
    uint32_t lookup_line(ns_addr_t tagged) const;
    ns_addr_range_t tagged_line_range(ns_addr_t tagged) const;
    pv::Tx_Result write_back_entry(uint32_t entry, bool invalidate, uint32_t* port);
    void clean_matching_entry(uint32_t entry, bool invalidate);
    uint32_t pick_way(uint32_t first, uint32_t last, uint32_t counter) const;
    uint32_t pick_usable_way(uint32_t first, uint32_t last, uint32_t counter, uint32_t mask) const;
    uint32_t snoop_walk(upstream_snoop_t& snoop, port_set_t& ports, bool debug);
    uint32_t snoop_one_port(upstream_snoop_t& snoop, port_set_t& ports, uint32_t port, bool debug);
    uint32_t end_snoop_walk(upstream_snoop_t& snoop, uint64_t asked, uint8_t mergedFlag, uint32_t mergedWord);
    uint32_t snoop_with_hazard(upstream_snoop_t& snoop);
    pv::Tx_Result downstream_read(miss_descriptor_t& fill, uint8_t* data, bool tagged);
    void translation_step(request_t& r, bool onlyShareable);
    ns_addr_range_t guarded_hazard_range(const request_t& r) const;
    bool refuse_unsafe_range(const request_t& r);
    pv::Tx_Result enter_upstream(request_form_t form, uint32_t port, bool isRead, void* transaction);
    pv::Tx_Result send(request_t& r, bool read);

    std::string name_;
    mn_deferred_actions::deferred_actions_t deferred_;
    line_geometry_t geometry_;
    downstream_routing_t routing_;
    std::vector<downstream_port_if*> downstream_ports_;
    simple_hazard_checker hazard_;
    TagAndDataRam ram_;
    shadow_monitor_t reservations_;
    read_from_snoop_sources_t read_from_snoop_;
    simple_upstream upstream_;
    latency_record_t latency_;
    stats_t stats_;
    inflight_list_pair_t lists_;
    std::ostream* error_stream_ = nullptr;
    atomic_slave_access_source_t* atomic_slave_access_ = nullptr;
    alloc_write_source_t* alloc_write_ = nullptr;
    alloc_linefill_source_t* alloc_linefill_ = nullptr;
    entry_becomes_invalid_source_t* entry_invalid_ = nullptr;
    entry_set_dirty_source_t* entry_dirty_ = nullptr;
    ns_s_dirty_hit_source_t* ns_s_dirty_hit_ = nullptr;
    hit_or_miss_source_t* read_miss_ = nullptr;
    mixed_attributes_line_source_t* mixed_attributes_ = nullptr;
    page_attribute_records_t pages_;
    line_report_sources_t reports_;
    line_sources_t line_sources_;
    const memory_type_policy_t* plain_read_policy_ = nullptr;
    bool early_no_snoop_reads_ = true;
    uint64_t early_no_snoop_served_ = 0;
    uint32_t reported_unhandled_ = 0; // bit per operation already reported
};

// One masked compare per way; the space is looked at only where the line address matches, and
// every way is visited so that each state's first match is found in search_line's order.
inline uint32_t gcache_engine::search_line_and_alias(const tag_key_t& key, ns_addr_t tagged, uint32_t* alias) const
{
    *alias = kNoEntry;
    if (key.space > 1)
        return search_line(key, tagged);
    uint64_t set = 1;
    ram_.set_of_address(tagged, &set);
    const uint32_t real = ram_.real_entries(), end = ways_end(set, real), top = ram_.high_water();
    TagAndDataRam& ram = const_cast<TagAndDataRam&>(ram_);
    const uint64_t word = key.word;
    const uint32_t space = key.space, otherSpace = space ^ 1u;
    uint32_t found = kNoEntry, other = kNoEntry;
    auto note = [&](uint32_t i) {
        const uint32_t s = ram.tag(i).space;
        if (s == space) {
            if (found == kNoEntry)
                found = i;
        } else if (s == otherSpace && other == kNoEntry) {
            other = i;
        }
    };
    for (uint32_t i = uint32_t(set); i < end; ++i)
        if (((word ^ ram.tag(i).tag) & kTagMatchMask) == 1)
            note(i);
    for (uint32_t i = real; i < top; ++i)
        if (((word ^ ram.tag(i).tag) & kTagMatchMask) == 1)
            note(i);
    *alias = other;
    return found;
}

template <class F>
inline void gcache_engine::for_each_copy(const tag_key_t& key, ns_addr_t tagged, F&& f)
{
    uint64_t set = 1;
    ram_.set_of_address(tagged, &set);
    const uint32_t first = uint32_t(set), last = uint32_t(set >> 32);
    for (uint32_t i = first; last >= first && i <= last && i < ram_.real_entries(); ++i)
        if (tag_matches(ram_.tag(i), key))
            f(i);
    for (uint32_t i = ram_.real_entries(); i < ram_.high_water(); ++i)
        if (tag_matches(ram_.tag(i), key))
            f(i);
}

template <class P>
class GCache : public gcache_engine
{
public:
    using policy_type = P;
};

// "<Operation name>" or "<Error>".
std::ostream& print_operation(std::ostream& out, uint32_t op);
// The incoming far-atomic and tag requests, as the reset diagnostic quotes them.
std::ostream& print_far_atomic_request(std::ostream& out, const far_atomic_access_t& access);
std::ostream& print_metadata_operation(std::ostream& out, const metadata_access_t& access);
std::ostream& print_metadata_operation_short(std::ostream& out, const metadata_access_t& access);

} // namespace cache
