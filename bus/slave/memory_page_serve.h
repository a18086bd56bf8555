// A page end point's answer to one access, in line: where the page is one device block, a plain
// beat goes straight to the device; anything else takes the end point's general way. For the
// page's own access paths and for a master that keeps a channel ending at the page.
#pragma once

#include "bus/slave/bus_slave.h"
#include "bus/slave/memory_page.h"

namespace pv {

template <bool isRead>
[[gnu::always_inline]] inline Tx_Result MemoryPage::deviceBeatCall(const MemoryAttributes& attributes,
                                                                   bus_access_t& access, uint64_t address)
{
    Device& device = owner_->device;
    Tx_Result result;
    if constexpr (isRead)
        result = attributes.isDebug() ? device.debugRead(ReadTransaction(address, &access, &attributes))
                                      : device.read(ReadTransaction(address, &access, &attributes));
    else
        result = attributes.isDebug() ? device.debugWrite(WriteTransaction(address, &access, &attributes))
                                      : device.write(WriteTransaction(address, &access, &attributes));
    // The one beat completes (completeBeat's work for a single beat).
    if (access.responses != nullptr)
        access.responses[0] = result.asResponseByte();
    access.beatsDone = 1;
    if (result != Tx_Result::OK)
        dropRefusedGrant(access, isRead);
    return result;
}

// Inline in the end point: the page's block and the slave's tables stand for deviceTakes().
template <bool isRead>
[[gnu::always_inline]] inline Tx_Result MemoryPage::serveDeviceLane(const MemoryAttributes& attributes,
                                                                    bus_access_t& access, uint64_t address)
{
    const uint32_t s = static_cast<uint32_t>(access.beatLog2);
    if (s > owner_->deviceBeatLog2() || access.beatCount != 1 || access.beatsDone != 0 || access.grantRequested ||
        access.userPayload != nullptr || attributes.payloadKind() != PayloadNone ||
        (address & kOffsetMask) + (uint64_t(1) << s) > kPageBytes ||
        !owner_->acceptsTabledOperation(access.operation, attributes))
        return serveNotPlain<isRead>(attributes, access, address);
    return deviceBeatCall<isRead>(attributes, access, address);
}

// The page end point a channel's path is, when that end point is the whole path and the channel
// translates no operations: its serve() then takes an access in place of the path. Null otherwise.
template <class A>
[[gnu::always_inline]] inline MemoryPageHandler<A>* servingPageEnd(const Channel<A>* channel)
{
    if (channel->operationTable != nullptr || channel->pathInlineCount != 1 ||
        !channel->pathInline[0].handler->isPageEnd)
        return nullptr;
    return static_cast<MemoryPageHandler<A>*>(channel->pathInline[0].handler);
}

template <class A>
[[gnu::always_inline]] inline Tx_Result MemoryPageHandler<A>::serve(const MemoryAttributes& attributes,
                                                                   bus_access_t& access, uint64_t address)
{
    if (page_->isDeviceLane<A::isRead>())
        return page_->serveDeviceLane<A::isRead>(attributes, access, address);
    return serveOther(attributes, access, address);
}

} // namespace pv
