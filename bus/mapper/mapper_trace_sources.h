// The two trace sources every bus mapper carries: an access arriving while the mapper is held in
// reset, and an access on a path the mapper set up that a reset overtook (a potential deadlock
// for a model that waits for it).
#pragma once

#include "trace/trace_source.h"

namespace pv {

// No fields.
class bus_active_during_reset_t : public trace_source_t<void()>
{
public:
    void declareFields() override;
};

// INTERMEDIARY_RESET, INTERCONNECT_RESET, SLAVE_RESET: which reset counts of the path moved.
class bus_deadlock_trace_t : public trace_source_t<void(bool, bool, bool)>
{
public:
    void declareFields() override;
};

} // namespace pv
