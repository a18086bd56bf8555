// The component debug adapter of every cache: an "INFO" register group that selects one entry
// (by index or by set and way) and shows a snapshot of its attributes, address and line data,
// one "GLOBAL_MONITOR_<n>" group per global exclusive monitor, and two memory spaces (non-secure
// and secure) per memory viewer the cache registers. The adapter reaches the cache only through
// pv::debug_if, so one class serves every cache policy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cache/engine/engine_records.h"
#include "debug/zumo/peripheral_debug_adapter.h"

namespace pv {

struct cache_geometry_t
{
    uint32_t sets = 0;
    uint32_t ways = 0;
};

struct set_way_t
{
    uint32_t set = 0;
    uint32_t way = 0;
};

struct entry_tag_t
{
    // Tag word in bits 0-60 (bit 0 valid, bit 2 dirty, bits 58-59 shareability), the address
    // space in bits 61-63 (bit 63 holds space bit 0, bit 62 bit 1, bit 61 bit 2).
    uint64_t tag = 0;
    uint64_t line_address = 0;
};

// What a debug view may ask of a cache. An entry is numbered set x ways + way.
class debug_if
{
public:
    static constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

    virtual ~debug_if() = default;
    virtual cache_geometry_t get_geometry() const = 0;
    virtual uint32_t get_line_size() const = 0;
    virtual bool has_content() const = 0;
    virtual uint32_t get_number_of_entries() const = 0;
    // kNoIndex when the set or the way is out of range.
    virtual uint32_t index_of_set_way(uint32_t set, uint32_t way) const = 0;
    // The index is not checked.
    virtual set_way_t set_way_of_index(uint32_t index) const = 0;
    virtual entry_tag_t get_entry_tag(uint32_t index) = 0;
    virtual cache::line_view_t get_entry(uint32_t index) = 0;
    virtual bool is_monitor_exclusive(uint32_t i) = 0;
    // The address space in bits 61-63 as in entry_tag_t, the address in bits 0-55.
    virtual uint64_t get_monitor_address(uint32_t i) = 0;
    virtual uint64_t get_monitor_manager_id(uint32_t i) = 0;
    virtual uint32_t get_number_of_monitors() = 0;
    virtual bool get_cache_state_modelled() = 0;
    // Whether the state now equals the request.
    virtual bool set_cache_state_modelled(bool on) = 0;
    // The monitor table's column naming the monitor's holder.
    virtual const char* monitor_holder_column() const { return "Master ID"; }
};

class simple_memory_viewer_if
{
public:
    virtual ~simple_memory_viewer_if() = default;
    virtual std::string get_name() const = 0;
    virtual std::string get_description() const = 0;
    virtual bool can_read() const = 0;
    virtual bool can_write() const = 0;
    // Copies the bytes the view shows from the address on, in the secure or the non-secure
    // address space, up to the first byte it does not show; answers how many it copied.
    virtual uint64_t read_contents(uint64_t /*address*/, bool /*secure*/, uint8_t* /*out*/, uint64_t /*bytes*/)
    {
        return 0;
    }
};

class CacheBase_Zumo : public kt::ZumoInterface
{
public:
    CacheBase_Zumo(const std::string& instanceName, const std::string& typeName, debug_if* cache,
                   mn::SimulationContext* context);
    ~CacheBase_Zumo() override;

    // Before init.
    void addMemoryViewer(simple_memory_viewer_if* viewer);
    // Once, when the cache's entry and monitor counts are final.
    void init(bool globalMonitorRegisters);

    AccessFuncResult selectEntry(uint64_t index);
    AccessFuncResult selectEntryBySetWay(uint32_t set, uint32_t way);

    static AccessFuncResult readInfoRegister(void* self, uint32_t id, void* value, bool sideEffects);
    static AccessFuncResult writeInfoRegister(void* self, uint32_t id, void* value, bool sideEffects);
    static AccessFuncResult readGlobalMonitorRegister(void* self, uint32_t id, void* value, bool sideEffects);
    static AccessFuncResult writeGlobalMonitorRegister(void* self, uint32_t id, void* value, bool sideEffects);
    // Reads of a viewer's memory space: each MAU (a byte) as its viewer shows it.
    static AccessFuncResult readViewerMaus(void* self, uint32_t spaceId, uint32_t blockIndex, uint64_t offset,
                                           uint32_t count, void* buffer, bool sideEffects,
                                           mn::MemoryAccessRequest* request);

private:
    void addViewerSpace(simple_memory_viewer_if* viewer, bool secure);
    void declareInfoGroup();
    void declareMonitorGroup(uint32_t i);

    std::string instanceName_;
    std::string typeName_;
    uint64_t selection_ = 0;
    uint64_t maxIndex_ = 0;
    uint64_t retIndex_ = 0;
    uint64_t retAttributes_ = 0;
    uint64_t retAddress_ = 0;
    std::vector<uint64_t> lineWords_;
    debug_if* cache_;
    uint32_t lineLength_ = 0;
    uint32_t lineWordCount_ = 0;
    std::vector<simple_memory_viewer_if*> viewers_;
    // Whether each space, by id, is the secure one of its viewer.
    std::vector<bool> spaceIsSecure_;
    uint32_t spaceCount_ = 0;
};

} // namespace pv
