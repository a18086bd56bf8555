// The types that the platform's port protocols carry. The components and the visualisation that
// implement those behaviours own these types; a protocol only needs to name them, so the enums are
// declared opaque here (their owners add the enumerators) and the records are declared only.
#pragma once

#include <cstdint>

namespace mn {
class EventSourceBase;
class Port;
class SimulationEngine;
struct SchedulerThreadParameters;
namespace v1_scheduler {
class FrequencySource;
}
namespace PChannel {
// The answer of a power-control channel to a request.
enum presp_t : uint32_t;
} // namespace PChannel
} // namespace mn

namespace rezoza {
class CAInterface;
}

namespace LatticeInterconnect {
class control_if;
}

class PVAudioBuffer;
struct VisRasterLayout;
struct VisEvent;
class VisRegion;

// Host-independent key code of the board window's keyboard.
enum ATKeyCode : uint32_t;
// The clock and data lines of a PS/2 link.
enum ps2clockdata_state : uint32_t;
// A multimedia card command number, 0 to 63.
enum mmc_cmd_t : uint32_t;
// The response kind a card gives to a command.
enum mmc_resp_t : uint32_t;
