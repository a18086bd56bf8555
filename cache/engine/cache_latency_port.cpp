/*
 * Registers the two latency behaviours under their names and disconnects the port on destruction.
 */
#include "cache/engine/cache_latency_port.h"

namespace pv {

CacheLatencyPort::CacheLatencyPort()
{
    reserveBehaviours(2);
    addBehaviour("setLatency", &setLatency);
    addBehaviour("getLatency", &getLatency);
}

CacheLatencyPort::~CacheLatencyPort() { disconnectAll(); }

} // namespace pv
