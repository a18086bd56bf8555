/*
 * Answers the debug adapter from the live engine, without keeping copies of what it reads. Entries
 * are numbered set by set, and the two index conversions must stay each other's inverse. The
 * monitor getters all ask shown_shadow first, so they switch together between the
 * exclusive-monitor shadow and the engine's reservation slots as state modelling changes.
 */
#include "cache/engine/cache_debug_view.h"

#include "cache/engine/gcache.h"

#include <algorithm>
#include <cstring>

namespace pv {

namespace {
constexpr uint64_t kLow56 = (uint64_t(1) << 56) - 1;
}

// Both callbacks need a target, because calling an empty std::function throws. The engine is held
// by reference and must outlive the view.
cache_debug_view_t::cache_debug_view_t(cache::gcache_engine& engine, bool holdsLines,
                                       std::function<bool()> stateModelled,
                                       std::function<bool(bool)> setStateModelled)
    : engine_(engine), holdsLines_(holdsLines), stateModelled_(std::move(stateModelled)),
      setStateModelled_(std::move(setStateModelled))
{
}

cache_geometry_t cache_debug_view_t::get_geometry() const
{
    return {engine_.geometry().sets, engine_.geometry().ways};
}

uint32_t cache_debug_view_t::get_line_size() const { return engine_.geometry().line_length; }

uint32_t cache_debug_view_t::get_number_of_entries() const
{
    // Covers sets times ways only, so phantom entries and buffers in flight are not counted.
    return engine_.geometry().sets * engine_.geometry().ways;
}

uint32_t cache_debug_view_t::index_of_set_way(uint32_t set, uint32_t way) const
{
    const cache_geometry_t g = get_geometry();
    // With 4 ways, set 3 way 1 is 3 * 4 + 1 = 13; set_way_of_index takes it back as 13 / 4 = 3 and
    // 13 % 4 = 1.
    return set >= g.sets || way >= g.ways ? kNoIndex : set * g.ways + way;
}

set_way_t cache_debug_view_t::set_way_of_index(uint32_t index) const
{
    const uint32_t ways = engine_.geometry().ways;
    // Guards the division for a geometry without ways.
    return ways == 0 ? set_way_t{} : set_way_t{index / ways, index % ways};
}

entry_tag_t cache_debug_view_t::get_entry_tag(uint32_t index)
{
    const cache::tag_entry_t& t = engine_.ram().tag(index);
    // The mask is widened before it is inverted, so the upper address bits survive. It needs a
    // line size that is a power of two.
    const uint64_t line = t.tag & cache::kTagAddressMask & ~uint64_t(get_line_size() - 1);
    return {cache::gcache_engine::tag_value(t), line & kLow56};
}

cache::line_view_t cache_debug_view_t::get_entry(uint32_t index) { return engine_.ram().entry_handle(index); }

// Copies line by line and stops at the first line the cache does not hold, so the result is the
// length of an unbroken prefix. With 64-byte lines, 64 bytes from 0x1030 take 16 bytes up to
// 0x1040 and then 48 from the next line.
uint64_t cache_debug_view_t::read_contents(uint64_t address, bool secure, uint8_t* out, uint64_t bytes)
{
    const uint64_t lineLength = get_line_size();
    if (!holdsLines_ || lineLength == 0)
        return 0;
    const uint32_t space = secure ? cache::secure : cache::non_secure;
    uint64_t done = 0;
    while (done < bytes && address + done <= cache::kPhysicalAddressMask) {
        const uint64_t at = address + done;
        const uint64_t line = at & ~(lineLength - 1);
        const uint32_t entry = engine_.entry_holding_line(cache::make_ns_addr(line, space));
        if (entry == cache::kNoEntry)
            break;
        const uint64_t n = std::min(bytes - done, line + lineLength - at);
        std::memcpy(out + done, engine_.ram().data(entry) + (at - line), n);
        done += n;
    }
    return done;
}

ExclusiveMonitor::Impl* cache_debug_view_t::shown_shadow()
{
    return shadow_ != nullptr && !stateModelled_() ? shadow_ : nullptr;
}

bool cache_debug_view_t::is_monitor_exclusive(uint32_t i)
{
    if (ExclusiveMonitor::Impl* shadow = shown_shadow())
        return shadow->isMonitorExclusive(i);
    // The range check must come first, since it protects the array access. A free slot holds all
    // ones.
    return i < cache::shadow_monitor_t::kSlots && engine_.reservations().entry[i] != 0xFFFFFFFFu;
}

uint64_t cache_debug_view_t::get_monitor_address(uint32_t i)
{
    // The shadow keeps address and security apart; they are joined here so that callers can decode
    // the space from either source.
    if (ExclusiveMonitor::Impl* shadow = shown_shadow())
        return cache::make_ns_addr(shadow->getMonitorAddress(i), shadow->getMonitorSecurity(i));
    // A free slot reports 0 and not the range left in it.
    return is_monitor_exclusive(i) ? engine_.reservations().range[i].lo : 0;
}

uint64_t cache_debug_view_t::get_monitor_manager_id(uint32_t i)
{
    if (ExclusiveMonitor::Impl* shadow = shown_shadow())
        return shadow->getMonitorMaster(i);
    return is_monitor_exclusive(i) ? engine_.reservations().manager[i] : 0;
}

uint32_t cache_debug_view_t::get_number_of_monitors()
{
    if (ExclusiveMonitor::Impl* shadow = shown_shadow())
        return shadow->config().number_of_monitors;
    return cache::shadow_monitor_t::kSlots;
}

} // namespace pv
