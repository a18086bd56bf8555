// One Ethernet frame as a borrowed view, and the frame port between a device model (master end)
// and the host side (slave end). A frame is valid only for the call that carries it: whoever
// keeps it copies it before returning. A device that implements "canReceive" is offered a frame
// only when it has room for it; the host side holds the rest until the device calls
// "receiveReady", and tells it through "framesLost" of frames it could not hold. The other way
// round a device asks "canSend" before it sends: while the host side answers false the device
// keeps the frame (its driver is not told it went) until the host side calls "sendReady".
#pragma once

#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <cstdint>
#include <cstring>

// The vendor prefix of every MAC address this system makes up itself (the Ethernet controller's
// default address, the user-mode network's own address, the virtio network device's address).
constexpr uint8_t defaultMacPrefix[3] = {0x00, 0x4B, 0x54};

struct EthernetFrame
{
    EthernetFrame(const uint8_t* frameData, int32_t frameLength)
        : data(frameData), length(frameLength), destination(frameData), source(frameData + 6),
          etherType(frameData + 12), trailer(frameData + frameLength - 4)
    {
    }

    // True for an exact match of the destination or for the broadcast address.
    bool matches(const uint8_t* address) const
    {
        static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        return std::memcmp(destination, address, 6) == 0 || std::memcmp(destination, broadcast, 6) == 0;
    }

    const uint8_t* data;
    int32_t length;
    const uint8_t* destination;
    const uint8_t* source;
    const uint8_t* etherType;
    const uint8_t* trailer;
};

class VirtualEthernet : public mn::Port
{
public:
    VirtualEthernet()
    {
        addBehaviour("sendToSlave", &sendToSlave);
        addBehaviour("sendToMaster", &sendToMaster);
        addBehaviour("canReceive", &canReceive);
        addBehaviour("receiveReady", &receiveReady);
        addBehaviour("framesLost", &framesLost);
        addBehaviour("canSend", &canSend);
        addBehaviour("sendReady", &sendReady);
    }

    mn::SlaveConnector<void(EthernetFrame*)> sendToSlave;  // device to host
    mn::MasterConnector<void(EthernetFrame*)> sendToMaster; // host to device
    mn::MasterConnector<bool(uint32_t)> canReceive;         // host asks: room for a frame of that length
    mn::SlaveConnector<void()> receiveReady;                // device to host: room again
    mn::MasterConnector<void(uint32_t)> framesLost;         // host to device: frames it had to drop
    mn::SlaveConnector<bool(uint32_t)> canSend;             // device asks: a frame of that length taken now
    mn::MasterConnector<void()> sendReady;                  // host to device: frames are taken again
};
