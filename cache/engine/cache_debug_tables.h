// The instance debug side of a cache: an instance named "component.<hierarchical name>" with up
// to two read-only tables, "Cache Content" (one row per entry, for caches that hold lines) and
// "Cache global monitor" (one row per global exclusive monitor, when those are enabled). Rows
// are read from the cache through pv::debug_if when a client asks; nothing is kept between reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cache/engine/cache_debug_adapter.h"
#include "debug/vantor/vantor_instance.h"
#include "debug/vantor/vantor_services.h"

namespace pv {

// Registers the instance on the transport (a failed registration throws) and declares the
// tables the cache offers. Null without a transport: the cache then has no instance.
std::unique_ptr<vantor::r0main::VantorInstance> create_cache_debug_instance(
    vantor::r0main::VantorInterface* transport, const std::string& hierarchicalName, debug_if* cache,
    bool globalMonitorTable);

void declare_content_table(vantor::r0main::VantorInstance& instance, debug_if* cache);
void declare_global_monitor_table(vantor::r0main::VantorInstance& instance, debug_if* cache);

// The tables' read functions; user data is the debug_if.
vantor::r0main::VantorErrorCode read_content_rows(void* userData, vantor::r0main::VantorInstance* instance,
                                                  uint64_t start, uint64_t count,
                                                  vantor::r0main::TableReadResult& result);
vantor::r0main::VantorErrorCode read_global_monitor_rows(void* userData, vantor::r0main::VantorInstance* instance,
                                                         uint64_t start, uint64_t count,
                                                         vantor::r0main::TableReadResult& result);

} // namespace pv
