// The tag and data RAM of a cache engine: the line geometry, one tag entry, line of data, line of
// granule tags and line record per entry, the set an address selects, and the temporary (phantom)
// entries above the real ones that hold a line for one request at a time.
#pragma once

#include "bus/bus_access.h"
#include "bus/memory_attributes.h"
#include "cache/engine/engine_records.h"
#include "cache/engine/ns_addr.h"
#include "cache/engine/simple_hazard_checker.h"
#include "cache/engine/tag_key.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cache {

struct line_geometry_t
{
    uint32_t line_mask = 0;
    uint32_t line_shift = 0;
    // (sets rounded up to a power of two) - 1, shifted left by line_shift.
    uint32_t set_index_mask = 0;
    uint32_t ways = 0;
    uint32_t sets = 0;
    uint32_t line_length = 0;
    uint8_t no_ish_osh_distinction = 0;

    void configure(uint32_t lineLength, uint32_t ways, uint32_t sets, bool noDistinction);
};

// Empty when the geometry can be built; else the error, naming the parameter and its value: a
// line length that is not a power of two from 8 to 2048, sets of 0 with ways, or more entries
// (ways x sets + phantoms) than 32-bit indices can count.
std::string check_geometry(uint32_t lineLength, uint32_t ways, uint32_t sets, uint32_t phantoms);

constexpr uint32_t kDefaultPhantomEntries = 32;
constexpr unsigned kUpstreamGrantTokens = 48;
// The grant token of an access whose serving page the slave in front did not name.
constexpr uint64_t kAnyPageToken = 1;

struct line_record_t
{
    uint32_t index = 0xFFFFFFFFu;
    void* page_record = nullptr;
    pv::MemoryAttributes attributes;
    uint32_t monitor_count = 0;
    uint8_t watched = 0;
    uint8_t read_grant_given = 0;
    uint8_t write_grant_given = 0;
    // Dirty from a write-back of only part of the line (a cache above with shorter lines): another
    // part may be dirty above as well without any contradiction.
    uint8_t dirty_in_part = 0;
    uint64_t prefetch_tokens[kUpstreamGrantTokens] = {};
};

// The engine's reservation slots, as far as the RAM's monitor-bit update and the engine reset
// touch them.
struct shadow_monitor_t
{
    static constexpr uint32_t kSlots = 48;
    // The state the POSIX 48-bit generator family starts from when never seeded.
    static constexpr uint64_t kGeneratorStart = 0x1234ABCD330Eull;

    shadow_monitor_t() { reset(); }
    // Every slot free, the generator back at its start.
    void reset();
    // Whether one of the slots below the active mask's bit length holds entry i, active or not.
    bool holds_entry(uint32_t i) const;

    uint64_t active = 0;
    uint32_t entry[kSlots];
    uint64_t generator = kGeneratorStart;
    // Kept by reset: the masters and ranges of the slots, the turn for taking one over, and the
    // clearing configuration.
    uint64_t manager[kSlots] = {};
    ns_addr_range_t range[kSlots];
    uint32_t round_robin = 0;
    uint8_t clear_on_stex_success = 1;
    uint8_t clear_on_stex_address_mismatch = 1;
    uint8_t clear_on_store_from_same_master = 1;
    uint8_t clear_on_atomic_from_same_master = 1;
    // A store-exclusive passes on its manager's slot for its entry (the processor-side cache); clear:
    // the slot's manager must also equal the store's master id alone (the interconnect).
    uint8_t pass_on_entry_only = 0;
    // Share of store-exclusives to fail at random, in percent; null (the interconnect): none.
    const uint32_t* fail_percentage = nullptr;
};

// Line data an agent above handed back: its bytes over an address range, and the tags of the
// granules they cover (null: the tags stay).
struct returned_data_t
{
    const uint8_t* data = nullptr;
    const uint8_t* tags = nullptr;
    ns_addr_range_t range{1, 0};
};

class TagAndDataRam
{
public:
    // Revocation of a direct-access grant held by an upstream port: (port, token, first, last of the
    // plain line range). Unset: grants are only forgotten.
    std::function<void(uint32_t, uint64_t, uint64_t, uint64_t)> revoke_prefetch;
    // The engine's reservation slots (not owned); none: no slot covers any line.
    const shadow_monitor_t* reservations = nullptr;

    // Sizes for ways x sets real entries and `phantoms` phantom entries; every entry invalid.
    // The geometry must have passed check_geometry.
    void resize(const line_geometry_t& geometry, uint32_t phantoms);

    // The line address of a, with the entry range of its set packed as first (low 32 bits) and
    // last (high 32 bits); 1 (empty) with no ways.
    ns_addr_t set_of_address(ns_addr_t a, uint64_t* setRange) const;

    uint32_t entries() const { return total_; }
    uint32_t real_entries() const { return real_; }
    uint32_t phantom_entries() const { return phantoms_; }
    // One past the highest phantom entry that may be in use; never below real_entries().
    uint32_t high_water() const { return high_water_; }

    tag_entry_t& tag(uint32_t i) { return tags_[i]; }
    line_record_t& record(uint32_t i) { return records_[i]; }
    uint8_t* data(uint32_t i) { return data_.data() + uint64_t(i) * geometry_.line_length; }
    uint8_t* granule_tags(uint32_t i) { return granule_tags_.data() + uint64_t(i) * granules_per_line(); }
    // The entry's line: its data, tags and the line range of its tag (empty when it wraps).
    line_view_t entry_handle(uint32_t i);
    // Valid and busy entries stay; the index, monitor count and grants of the line go.
    void invalidate_entry(uint32_t i);
    // A valid prefetched line's direct-access grants are revoked at every port holding one.
    void clear_prefetched(uint32_t i);
    // The returned bytes copied into entry i's line (tagged range `line`) where their range meets it;
    // the valid, unique and dirty bits stay. A write-monitored line with direct-access grants out
    // loses them first, so that no holder reads the old bytes. True when the line was write-monitored
    // (its monitors are broken now and are for the caller to clear).
    bool merge_returned_data(uint32_t i, const ns_addr_range_t& line, const returned_data_t& source);
    // Recomputes the line's write-monitored bit from its reservations and grants.
    void update_monitor(uint32_t i);
    // Grants are withheld while a source that must see every access is listened to: counted up
    // (release false) and down (release true); every grant is revoked when withholding starts and
    // the lines are visited again when it ends.
    void prevent_prefetch(bool release);
    bool grants_allowed() const { return prefetch_prevented_ == 0; }
    uint32_t prefetch_prevention() const { return prefetch_prevented_; }
    // Hands the access direct read access to entry i's line (plain range first..last) for upstream
    // port `port` and marks the line prefetched; false, the access's grant cleared, when grants are
    // withheld, the access asks for none, the line is read-monitored or the port has no handle.
    bool grant_read(uint32_t i, uint32_t port, pv::bus_access_t& access, uint64_t first, uint64_t last);
    // After a write into entry i's line: direct write access (and read access unless the line is
    // read-monitored) for upstream port `port`, only while the line is unique and dirty and was not
    // write-monitored before the write; otherwise as grant_read refuses.
    bool grant_write(uint32_t i, uint32_t port, pv::bus_access_t& access, uint64_t first, uint64_t last,
                     bool monitoredBefore);
    // Grants revoked and line flags cleared for every entry; with clear every tag word zeroed too.
    void reset(bool clear);

    // Phantom discipline: the first entry at or above the real ones that is neither valid nor busy;
    // kNoEntry when none is free now.
    uint32_t find_free_phantom(const simple_hazard_checker& hazard) const;
    void note_phantom_taken(uint32_t i)
    {
        taken_[i - real_] = 1;
        if (i >= high_water_)
            high_water_ = i + 1;
    }
    void note_phantom_released(uint32_t i) { taken_[i - real_] = 0; }
    void lower_high_water(const simple_hazard_checker& hazard);
    // Granule tag bytes per entry: one per 16 bytes, one for a shorter line (kept from the
    // geometry: every entry's tags are found through it).
    uint32_t granules_per_line() const { return granules_; }

private:

    line_geometry_t geometry_;
    std::vector<tag_entry_t> tags_;
    std::vector<uint8_t> data_;
    std::vector<uint8_t> granule_tags_;
    std::vector<line_record_t> records_;
    // Phantom entries held by a guard, whether or not hazard checking keeps busy marks.
    std::vector<uint8_t> taken_;
    uint32_t total_ = 0;
    uint32_t real_ = 0;
    uint32_t phantoms_ = 0;
    uint32_t high_water_ = 0;
    uint32_t prefetch_prevented_ = 0;
    uint32_t granules_ = 1;
};

// Inline: every lookup asks for its set, and every hit for its entry's line.
inline ns_addr_t TagAndDataRam::set_of_address(ns_addr_t a, uint64_t* setRange) const
{
    const ns_addr_t line = a & ~(uint64_t(geometry_.line_mask) | 0x1F00000000000000ull);
    if (setRange != nullptr) {
        *setRange = 1;
        if (geometry_.ways != 0 && geometry_.sets != 0) {
            uint64_t set = (a & geometry_.set_index_mask) >> geometry_.line_shift;
            if (set >= geometry_.sets)
                set -= geometry_.sets;
            const uint64_t first = set * geometry_.ways;
            const uint64_t last = first + geometry_.ways - 1;
            if (last <= 0xFFFFFFFFull)
                *setRange = first | (last << 32);
        }
    }
    return line;
}

inline void TagAndDataRam::invalidate_entry(uint32_t i)
{
    tags_[i].tag &= ~(kTagValid | kTagRmon | kTagWmon | kTagPrefetched);
    line_record_t& r = records_[i];
    r.index = 0xFFFFFFFFu;
    r.monitor_count = 0;
    r.watched = r.read_grant_given = r.write_grant_given = 0;
    r.dirty_in_part = 0;
}

inline line_view_t TagAndDataRam::entry_handle(uint32_t i)
{
    line_view_t v;
    v.tag = &tags_[i].tag;
    v.data = data(i);
    v.tags = granule_tags(i);
    v.range = line_range_of_tag(tags_[i].tag, tags_[i].space, geometry_.line_mask);
    v.line_record = &records_[i];
    return v;
}

// Holds one phantom entry for a request: marked busy as for a WriteBack, released (invalidated,
// unmarked, high-water mark lowered) when the guard ends.
class phantom_entry_guard_t
{
public:
    phantom_entry_guard_t(TagAndDataRam& ram, simple_hazard_checker& hazard) : ram_(ram), hazard_(hazard) {}
    ~phantom_entry_guard_t() { release(); }
    phantom_entry_guard_t(const phantom_entry_guard_t&) = delete;
    phantom_entry_guard_t& operator=(const phantom_entry_guard_t&) = delete;

    // Takes the lowest free phantom entry, waiting for one while hazard checking can free one.
    // False when every phantom entry is taken and checking is off: nothing can free one, so the
    // caller refuses the request rather than wait for ever.
    bool acquire();
    void release();
    uint32_t index = 0xFFFFFFFFu;

private:
    TagAndDataRam& ram_;
    simple_hazard_checker& hazard_;
};

} // namespace cache
