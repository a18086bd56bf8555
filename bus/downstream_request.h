// An access in request form (pv::DownstreamRequest): the address as the current component
// sees it, the access record, the channel it travels on and its position on the channel's
// handler path.
#pragma once

#include "bus/bus_access.h"
#include "bus/memory_attributes.h"
#include "bus/transactions.h"
#include "bus/tx_result.h"

#include <cstdint>

namespace pv {

template <class A>
class Channel;
struct RouteEntry;

template <class A>
struct DownstreamRequest;

// Takes a request that runs off the end of a path still open: the route a component would have
// sent it on had no observer joined the path in front of it.
template <class A>
class DownstreamTail
{
public:
    virtual ~DownstreamTail() = default;
    virtual Tx_Result take(DownstreamRequest<A>* request) = 0;
};

// The value, once every store before it is made: a compiler barrier, so that the stores on
// either side are not merged into one.
template <typename T>
[[gnu::always_inline]] inline T storedApart(T value)
{
    asm volatile("" ::: "memory");
    return value;
}

template <class A>
struct DownstreamRequest
{
    uint64_t address = 0;            // routers move it as they translate
    bus_access_t* access = nullptr;
    Channel<A>* channel = nullptr;   // carries the path's attributes
    uint32_t pathPosition = 0;       // index of the path entry that receives the request next
    DownstreamTail<A>* tail = nullptr; // taken once, when the request passes the last path entry
    const RouteEntry* routeGuard = nullptr; // the innermost router the request is passing through

    DownstreamRequest() = default;
    // Word by word: the handlers load these words at once, and a load of half of a wide store
    // (two words stored as one) waits until the store completes, a stall on every access.
    DownstreamRequest(uint64_t address, bus_access_t* access, Channel<A>* channel, uint32_t position = 0)
        : address(address), access(storedApart(access)), channel(storedApart(channel)), pathPosition(position),
          tail(nullptr), routeGuard(storedApart<const RouteEntry*>(nullptr))
    {
    }

    // The attributes of the path (the channel's). Both need the channel's class, bus/channel.h.
    const MemoryAttributes& attributes() const { return channel->attributes; }
    // Hands the request to the next entry of its channel's path.
    Tx_Result forwardToNextHandler() { return channel->forwardToNextHandler(this); }
    // An end point took the request directly (not through the path walk).
    void markServedByEndPoint() { pathPosition = 1; }
};

using DownstreamReadRequest = DownstreamRequest<AccessRead>;
using DownstreamWriteRequest = DownstreamRequest<AccessWrite>;

} // namespace pv
