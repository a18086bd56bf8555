/*
 * Builds the two port types by registering their connectors by name, and wires one bus port to
 * another. The constructors fix which behaviours a port lists and in what order. connectBehaviours
 * works on the connector members directly and does not consult that list.
 */
#include "bus/bus_port.h"

namespace pv {

Bus::Bus(uint32_t flag)
{
    setProtocolName(getProtocolNameStatic());
    // The count matches the registrations below: five up to busMapChanged, two DVM ones when flag
    // is zero, then four more, giving 11 or 9. Change both together.
    reserveBehaviours(flag == 0 ? 11 : 9);
    addBehaviour("read", &read);
    addBehaviour("write", &write);
    addBehaviour("debugRead", &debugRead);
    addBehaviour("debugWrite", &debugWrite);
    addBehaviour("busMapChanged", &busMapChanged);
    if (flag == 0) {
        addBehaviour("discoverDownstreamChildDVMNodes", &discoverDownstreamChildDVMNodes);
        addBehaviour("discoverUpstreamParentDVMNodes", &discoverUpstreamParentDVMNodes);
    }
    addBehaviour("aceSnoopRequest", &aceSnoopRequest);
    addBehaviour("debugACESnoopRequest", &debugACESnoopRequest);
    addBehaviour("doReadAccess", &doReadAccess);
    addBehaviour("doWriteAccess", &doWriteAccess);
}

Bus::~Bus() = default;

// Bits are tested independently: 0x3000 wires just doReadAccess and doWriteAccess, and 0 wires
// nothing. The DVM bits work even on a port built with a non-zero flag, because those connectors
// exist as members either way.
void Bus::connectBehaviours(Bus* peer, uint32_t mask)
{
    if (mask & MaskRead)
        read.connectTo(&peer->read);
    if (mask & MaskWrite)
        write.connectTo(&peer->write);
    if (mask & MaskDebugRead)
        debugRead.connectTo(&peer->debugRead);
    if (mask & MaskDebugWrite)
        debugWrite.connectTo(&peer->debugWrite);
    if (mask & MaskDiscoverDownstream)
        discoverDownstreamChildDVMNodes.connectTo(&peer->discoverDownstreamChildDVMNodes);
    if (mask & MaskBusMapChanged)
        busMapChanged.connectTo(&peer->busMapChanged);
    if (mask & MaskDiscoverUpstream)
        discoverUpstreamParentDVMNodes.connectTo(&peer->discoverUpstreamParentDVMNodes);
    if (mask & MaskSnoop)
        aceSnoopRequest.connectTo(&peer->aceSnoopRequest);
    if (mask & MaskDebugSnoop)
        debugACESnoopRequest.connectTo(&peer->debugACESnoopRequest);
    if (mask & MaskDoReadAccess)
        doReadAccess.connectTo(&peer->doReadAccess);
    if (mask & MaskDoWriteAccess)
        doWriteAccess.connectTo(&peer->doWriteAccess);
}

Device::Device()
{
    setProtocolName(getProtocolNameStatic());
    reserveBehaviours(5);
    addBehaviour("read", &read);
    addBehaviour("write", &write);
    addBehaviour("debugRead", &debugRead);
    addBehaviour("debugWrite", &debugWrite);
    addBehaviour("revokePrefetch", &revokePrefetch);
}

Device::~Device() = default;

} // namespace pv
