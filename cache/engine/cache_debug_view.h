// What a cache component shows its debug adapter: the engine's geometry, entries and reservation
// slots, and its state-modelling switch. A cache whose policy stores no lines of its own (the
// interconnect) answers that it has no content, so no entry registers are offered.
#pragma once

#include <functional>

#include "bus/exclusive/exclusive_monitor.h"
#include "cache/engine/cache_debug_adapter.h"

namespace cache {
class gcache_engine;
}

namespace pv {

class cache_debug_view_t : public debug_if, public simple_memory_viewer_if
{
public:
    cache_debug_view_t(cache::gcache_engine& engine, bool holdsLines, std::function<bool()> stateModelled,
                       std::function<bool(bool)> setStateModelled);

    cache_geometry_t get_geometry() const override;
    uint32_t get_line_size() const override;
    bool has_content() const override { return holdsLines_; }
    uint32_t get_number_of_entries() const override;
    uint32_t index_of_set_way(uint32_t set, uint32_t way) const override;
    set_way_t set_way_of_index(uint32_t index) const override;
    entry_tag_t get_entry_tag(uint32_t index) override;
    cache::line_view_t get_entry(uint32_t index) override;
    bool is_monitor_exclusive(uint32_t i) override;
    uint64_t get_monitor_address(uint32_t i) override;
    uint64_t get_monitor_manager_id(uint32_t i) override;
    uint32_t get_number_of_monitors() override;
    bool get_cache_state_modelled() override { return stateModelled_(); }
    bool set_cache_state_modelled(bool on) override { return setStateModelled_(on); }
    const char* monitor_holder_column() const override { return holderColumn_; }
    // What a cache component shows of itself: whether it has lines to show, and the monitor table's
    // column naming the holder (a literal). Read when the debug instance is created.
    void describe(bool holdsLines, const char* holderColumn)
    {
        holdsLines_ = holdsLines;
        holderColumn_ = holderColumn;
    }

    std::string get_name() const override { return "Cache contents"; }
    std::string get_description() const override { return "Cache contents"; }
    bool can_read() const override { return true; }
    bool can_write() const override { return false; }
    // The bytes of the lines the cache holds, as they stand in its data RAM.
    uint64_t read_contents(uint64_t address, bool secure, uint8_t* out, uint64_t bytes) override;

    // While the cache state is not modelled the monitor registers show the exclusive-monitor shadow
    // (not owned; none: the engine's reservation slots always).
    void set_shadow(ExclusiveMonitor::Impl* shadow) { shadow_ = shadow; }

private:
    ExclusiveMonitor::Impl* shown_shadow();

    ExclusiveMonitor::Impl* shadow_ = nullptr;
    cache::gcache_engine& engine_;
    bool holdsLines_;
    const char* holderColumn_ = "Master ID";
    std::function<bool()> stateModelled_;
    std::function<bool(bool)> setStateModelled_;
};

} // namespace pv
