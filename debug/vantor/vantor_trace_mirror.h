// Trace sources described on the instance debug interface: the event part of an instance's
// builder as the trace core keeps its sources' records there.
#pragma once

#include "debug/vantor/vantor_instance.h"
#include "trace/component_trace.h"
#include "trace/event_source_base.h"
#include "trace/vantor_mirror.h"

namespace vantor {
namespace r0main {

// The one mirror object; it holds no state.
const mn::VantorMirror& traceSourceMirror();

// Describes every source of the registry, and every source added to it later, on the instance,
// which must outlive the registry's sources.
inline void setVantorInstance(mn::ComponentTrace& trace, VantorInstance* instance) {
    trace.setVantorInstance(instance, traceSourceMirror());
}
inline void attachVantorInstance(mn::EventSourceBase& source, VantorInstance* instance) {
    source.attachVantorInstance(instance, traceSourceMirror());
}

}  // namespace r0main
}  // namespace vantor
