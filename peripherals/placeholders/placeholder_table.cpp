// One row per placeholder factory function: the type's name, category and the parameter records
// the platform names for it (the records its composites' filters copy, and the library
// descriptions where they are given). Replacing a row: delete it here and in the list of
// placeholder_table.h, and name the real factory function in the platform's library table.

#include "peripherals/placeholders/placeholder_table.h"

#include "peripherals/placeholders/placeholder_component.h"

#include <cstdint>

namespace kt_placeholders {

namespace {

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

#undef KT_TYPE

} // namespace kt_placeholders
