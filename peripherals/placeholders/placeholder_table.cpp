// One row per placeholder factory function: the type's name, category and the parameter records
// the platform names for it (the records its composites' filters copy, and the library
// descriptions where they are given). Replacing a row: delete it here and in the list of
// placeholder_table.h, and name the real factory function in the platform's library table.

#include "peripherals/placeholders/placeholder_table.h"

#include "peripherals/placeholders/placeholder_component.h"

#include <cstdint>

namespace kt_placeholders {

namespace {

using rezoza::ZumoParameterInfo_t;
constexpr int64_t kMin = INT64_MIN;
constexpr int64_t kMax = INT64_MAX;

ZumoParameterInfo_t flag(uint32_t id, const char* name, bool dflt, const char* dfltText, const char* description,
                         int64_t lo = kMin, int64_t hi = kMax)
{
    return ZumoParameterInfo_t(id, name, 2, description, 0, lo, hi, dflt ? 1 : 0, dfltText);
}
ZumoParameterInfo_t number(uint32_t id, const char* name, int64_t dflt, const char* dfltText,
                           const char* description, int64_t lo = kMin, int64_t hi = kMax)
{
    return ZumoParameterInfo_t(id, name, 3, description, 0, lo, hi, dflt, dfltText);
}

#define KT_RECORDS(Name, ...)                                                                                          \
    const ZumoParameterInfo_t* Name##_records()                                                                       \
    {                                                                                                                  \
        static const ZumoParameterInfo_t* r = new ZumoParameterInfo_t[]{__VA_ARGS__};                                  \
        return r;                                                                                                      \
    }


KT_RECORDS(GUIPoll,
           number(1, "delay_ms", 50, "50", "GUI update period in ms", 0, 4294967295ll),
           flag(2, "has_gui", true, "1", "GUI is enabled", 0, 1))

#undef KT_RECORDS

// The ports each placeholder publishes, as its composites bind them.
constexpr PortKind In = PortKind::PassIn, Out = PortKind::PassOut, Slave = PortKind::BusSlave,
                   Master = PortKind::BusMaster, Wire = PortKind::Signal,
                   Opaque = PortKind::Opaque;

// The interconnect engine: every upstream port meets at its one downstream port.
const PlaceholderPort kInterconnect[] = {{"upstream", In, 5},
                                         {"downstream", Out, 1},
                                         {"reset_state_of_upstream_port_3", Wire, 0},
                                         {"reset_state_of_upstream_port_4", Wire, 0},
                                         {"reset_state_of_ace_lite_ports", Wire, 3},
                                         {"control", Opaque, 0},
                                         {"reset_in", Wire, 0},
                                         {"broadcastcachemain", Opaque, 0},
                                         {"barrierterminate", Opaque, 0},
                                         {"bufferableoverride", Opaque, 0},
                                         {"acchannelen", Opaque, 0},
                                         {"errorirq", Wire, 0},
                                         {"evntcntoverflow", Wire, 5},
                                         {"event_bus", Opaque, 0}};
// The board window's poll: it would call gui_callback from the simulation thread.
const PlaceholderPort kGuiPoll[] = {{"gui_callback", Opaque, 0}};

#define KT_PORTS(list) list, sizeof list / sizeof list[0]

#define KT_TYPE(Function, Target, Category, Description, Records, Count, Lists, Ports)                                 \
    mn::ComponentFactory* Function##_GetFactory()                                                                      \
    {                                                                                                                  \
        static const PlaceholderType type{Target, Category, Description, Records, Count, Lists, KT_PORTS(Ports)};      \
        return new PlaceholderFactory(type);                                                                           \
    }

} // namespace

KT_TYPE(LatticeInterconnect, "LatticeInterconnect", "SystemIP", "Interconnect engine (placeholder)", nullptr, 0, true,
        kInterconnect)
KT_TYPE(GUIPoll, "GUIPoll", "Other", "GUI poll (placeholder)", GUIPoll_records(), 2, true, kGuiPoll)

#undef KT_TYPE

} // namespace kt_placeholders
