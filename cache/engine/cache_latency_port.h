// The timing-annotation latencies of a cache engine as a port: nine values set and read by kind.
// The engine's latency record owns one and binds both behaviours to itself; the processor-side
// cache publishes it as "ta_latency".
#pragma once

#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <cstdint>

namespace pv {

class CacheLatencyPort : public mn::Port
{
public:
    // Ticks: 0-1 per byte written/read, 2 per byte of a received snoop, 3 per snoop issued, 4 per
    // maintenance operation, 5-6 per access of the write/read bus width (replacing 0-1 when set),
    // 7 when the engine starts an upstream request, 8 unused.
    enum LatencyKind : uint32_t
    {
        Write = 0,
        Read = 1,
        SnoopDataTransfer = 2,
        SnoopIssue = 3,
        CacheMaintenance = 4,
        WriteAccess = 5,
        ReadAccess = 6,
        RequestStart = 7,
        Unused8 = 8,
    };

    CacheLatencyPort();
    ~CacheLatencyPort() override;

    mn::SlaveConnector<void(LatencyKind, uint64_t)> setLatency;
    mn::SlaveConnector<uint64_t(LatencyKind)> getLatency;
};

} // namespace pv
