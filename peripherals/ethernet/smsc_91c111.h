// The 91C111 Ethernet controller as a 4 KB bus slave: bank-switched registers, on-chip packet
// memory, an internal PHY, an interrupt output, and a packet interface that carries its frames
// to the host bridge on "eth" (whose backend it starts through "state" at every reset), to a
// packet pipe, or nowhere. KELTRA_SMSC_INTERFACE ("none", "vep", "pipe:HOST:PORT") overrides
// the choice that "enabled" makes.
#pragma once

#include "bus/bus_port.h"
#include "debug/zumo/peripheral_debug_adapter.h"
#include "framework/component/component.h"
#include "framework/component/component_factory.h"
#include "framework/connect/clock_ports.h"
#include "framework/connect/signal_port.h"
#include "peripherals/ethernet/pkt_interface.h"
#include "peripherals/ethernet/smsc_core.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mn {
class AsyncSignal;
}

// Reads a "mac_address" text into address as the controller always has: up to six bytes of one
// or two hexadecimal digits, one character of any kind between bytes or none, the bytes after
// the last given left as they are. False, address untouched, for a text that holds no address:
// a byte without a digit, a separator at the end, more than six bytes.
bool parseSmscMacText(const std::string& text, uint8_t address[6]);

class SMSC_91C111 : public mn::Component
{
public:
    SMSC_91C111(const std::string& instanceName, mn::SimulationContext* context)
        : mn::Component(instanceName, context)
    {
    }
    virtual void setMacAddress(const std::string& text) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void setPromiscuous(bool promiscuous) = 0;

    mn::ClockSignal clock;
    mn::Signal intr;
};

class SMSC;

// The debug view: the registers of the four banks by bank × 16 + offset.
class SMSC_Zumo : public kt::ZumoInterface
{
public:
    SMSC_Zumo(SMSC& controller, const std::string& instanceName, mn::SimulationContext* context);
    AccessFuncResult readRegisterHook(uint32_t index, void* value, bool doSideEffects) override;
    AccessFuncResult writeRegisterHook(uint32_t index, void* value, bool doSideEffects) override;

private:
    SMSC* controller;
};

class SMSC : public SMSC_91C111, public PktInterface::Listener
{
public:
    static constexpr uint32_t kMinMemory = 8192;
    static constexpr uint32_t kMaxMemory = 131072;
    // The packet memory "cache_size" lists as its default, also when the parameter is not given.
    static constexpr uint32_t kDefaultMemory = 65536;

    SMSC(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~SMSC() override;

    void setMacAddress(const std::string& text) override;
    void setEnabled(bool on) override { enabled = on; }
    void setPromiscuous(bool on) override { promiscuous = on; }

    void packetReceived(PktInterface* interface) override;
    VirtualEthernet& ethernetPort() override { return eth; }
    bool canStore(uint32_t length) override;
    void framesLost(uint32_t count) override;
    // The packet interface takes frames again: packets queued for transmission go on.
    void readyToSend() override;
    // The MMU freed memory or a receive FIFO entry: frames held back for want of room come now.
    void roomFreed();

    // Diagnostics of the controller and its core; this model discards them.
    void debugMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void interruptChanged(bool level);
    void processReceivedPackets();
    // The packet interface's thread asked for the simulation thread: frames it received, or
    // room to send again.
    void hostSideCalled();
    HSIF& hostInterface() { return *hostInterface_; }
    SMSCcore& registerCore() { return *core; }

    bool isEnabled() const { return enabled; }
    const uint8_t* stationAddress() const { return macAddress; }
    uint32_t packetMemorySize() const { return memorySize; }
    // Received frames too long for one packet, taken from the interface and dropped.
    uint64_t oversizeDrops() const { return oversizeDropped; }
    // Received frames lost for want of room, here or in the host side (each sets RX_OVRN_INT).
    uint64_t receiveOverruns() const { return overruns; }

    pv::Bus pvbus;
    VirtualEthernet eth;
    mn::ValueStatePort64 state;

private:
    pv::Tx_Result busRead(pv::ReadTransaction tx);
    pv::Tx_Result busWrite(pv::WriteTransaction tx);
    void selectPacketInterface();
    void resetController(int level);
    void closePacketInterface();
    void readParameters(const mn::Params& params);
    void determinismWarning(const std::string& instanceName);

    pv::Device device;
    std::unique_ptr<mn::AsyncSignal> packetReceivedSignal;
    std::unique_ptr<SMSC_Zumo> zumo;
    std::unique_ptr<HSIF> hostInterface_;
    std::unique_ptr<SMSCcore> core;
    std::unique_ptr<SerialEEPROM> eeprom;
    bool enabled = false;
    uint8_t macAddress[6] = {};
    bool macAddressChosen = false;
    bool promiscuous = true;
    uint32_t memorySize = kDefaultMemory;
    bool notLan911x = false;
    uint64_t oversizeDropped = 0;
    uint64_t overruns = 0;
    bool refusedFrame = false;  // the host side holds a frame until roomFreed
};

class SMSC_Factory : public mn::KTComponentFactory
{
public:
    SMSC_Factory();
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params) override;
};

// The default "mac_address": the system's vendor prefix, 0xEF, then the last two bytes of the
// host's first adapter address (00:02 without one). Worked out once per process.
const std::string& smscDefaultMacText();

mn::ComponentFactory* SMSC_91C111_GetFactory();
