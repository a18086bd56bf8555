// The serial data port between a UART and its terminal: the behaviours' names, signatures and
// order are the contract (the port carries no protocol name), so a UART's port class of the
// same four behaviours binds to it by name.
#pragma once

#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <cstdint>

// What "dataReceive" answers while no character waits: outside the byte range.
constexpr uint16_t kSerialNoData = 0x1000;

class SerialData : public mn::Port
{
public:
    SerialData()
    {
        addBehaviour("dataTransmit", &dataTransmit);
        addBehaviour("dataReceive", &dataReceive);
        addBehaviour("signalsSet", &signalsSet);
        addBehaviour("signalsGet", &signalsGet);
    }

    mn::PeerConnector<void(uint16_t)> dataTransmit; // one character, UART to terminal
    mn::PeerConnector<uint16_t()> dataReceive;      // one character or kSerialNoData
    mn::PeerConnector<void(uint8_t)> signalsSet;    // the UART's modem lines (bits 4 to 7)
    mn::PeerConnector<uint8_t()> signalsGet;        // the lines as the UART sees them
};
