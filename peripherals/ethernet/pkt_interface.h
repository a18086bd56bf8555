// The packet interfaces of the 91C111 controller: the contract between the controller and
// whatever carries its frames (the host bridge through the frame port, a packet pipe to a TCP
// packet server, or nothing), and HSIF, which owns the chosen interface, passes the receive
// settings on and implements the controller's internal loopback.
#pragma once

#include "peripherals/network/ethernet_frame.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// One queued packet: the frame from its destination address on, and the status word it gets in
// packet memory (0 unless a packet server gives one).
struct PktBuffer
{
    uint32_t length = 0;
    uint8_t* data = nullptr;
    uint16_t status = 0;
};

// A packet record with an owned copy of the bytes; freed with freePktBuffer.
PktBuffer* copyPktBuffer(const uint8_t* data, uint32_t length, uint16_t status);
void freePktBuffer(PktBuffer* packet);

// Where an interface reports; severity 0 for errors, 2 for a lost packet.
class MsgInterface
{
public:
    virtual void message(int severity, const std::string& text) = 0;
    virtual ~MsgInterface() = default;
};

class PktInterface
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // A received packet waits; may be called from the interface's own thread.
        virtual void packetReceived(PktInterface* interface) = 0;
        virtual VirtualEthernet& ethernetPort() = 0;
        // Simulation thread: room for a received frame of that length now; a false answer is
        // followed by the port's receiveReady once there is.
        virtual bool canStore(uint32_t) { return true; }
        // Simulation thread: the host side dropped that many frames it could not hold.
        virtual void framesLost(uint32_t) {}
        // Simulation thread: the interface takes frames again after a canSend that said no.
        virtual void readyToSend() {}
    };

    PktInterface(Listener* listener, MsgInterface* messageSink) : listener(listener), messageSink(messageSink) {}

    virtual void setMacAddress(const uint8_t address[6]) = 0;
    // True when the controller's promiscuous bit is clear.
    virtual void setAddressFiltering(bool filtering) = 0;
    virtual void setReceiveEnable(bool enable) = 0;
    virtual void setAllMulticast(bool all) = 0;
    virtual void setMulticastTable(const uint8_t table[8]) = 0;
    virtual bool init(const std::string& options, bool promiscuous) = 0;
    virtual void reset() = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool send(const uint8_t* data, uint32_t length, uint32_t pages) = 0;
    // Simulation thread: send would take a frame of that length now; a false answer is followed
    // by the listener's readyToSend once it would. A frame sent without asking may be lost.
    virtual bool canSend(uint32_t) { return true; }
    // Received packets are taken in this order: hasPacket, nextPacketLength, takePacket,
    // releasePacket.
    virtual bool hasPacket() = 0;
    virtual uint32_t nextPacketLength() = 0;
    virtual PktBuffer* takePacket() = 0;
    virtual void releasePacket(PktBuffer* packet) = 0;
    virtual void spare() {}
    virtual ~PktInterface() = default;

protected:
    Listener* listener;
    MsgInterface* messageSink;
};

// Drops every frame and receives nothing.
class PktNone : public PktInterface
{
public:
    PktNone(Listener* listener, MsgInterface* sink) : PktInterface(listener, sink) {}
    void setMacAddress(const uint8_t*) override {}
    void setAddressFiltering(bool) override {}
    void setReceiveEnable(bool) override {}
    void setAllMulticast(bool) override {}
    void setMulticastTable(const uint8_t*) override {}
    bool init(const std::string&, bool) override { return true; }
    void reset() override {}
    bool start() override { return true; }
    void stop() override {}
    bool send(const uint8_t*, uint32_t, uint32_t) override { return true; }
    bool hasPacket() override { return false; }
    uint32_t nextPacketLength() override { return 0; }
    PktBuffer* takePacket() override { return nullptr; }
    void releasePacket(PktBuffer*) override {}
};

// The controller's own frame port, and so the host bridge bound to it. A frame from the host
// bridge is offered to the controller within the call that delivers it; the bridge neither
// filters by address nor honours the receive enable, and asks for room before it offers a frame.
class PktVirtualEthernet : public PktInterface
{
public:
    PktVirtualEthernet(Listener* listener, MsgInterface* sink);
    ~PktVirtualEthernet() override;
    void setMacAddress(const uint8_t*) override {}
    void setAddressFiltering(bool) override {}
    void setReceiveEnable(bool) override {}
    void setAllMulticast(bool) override {}
    void setMulticastTable(const uint8_t*) override {}
    bool init(const std::string&, bool) override { return true; }
    void reset() override {}
    bool start() override { return true; }
    void stop() override {}
    bool send(const uint8_t* data, uint32_t length, uint32_t pages) override;
    bool canSend(uint32_t length) override { return port.canSend.isUnbound() || port.canSend(length); }
    bool hasPacket() override { return pendingFrame != nullptr; }
    uint32_t nextPacketLength() override;
    PktBuffer* takePacket() override;
    void releasePacket(PktBuffer*) override { pendingFrame = nullptr; }

private:
    void frameFromHost(EthernetFrame* frame);
    bool roomFor(uint32_t length) { return listener->canStore(length); }
    void lost(uint32_t count) { listener->framesLost(count); }
    void sendsTaken() { listener->readyToSend(); }

    VirtualEthernet& port;
    EthernetFrame* pendingFrame = nullptr;
    PktBuffer delivered;
};

// A single-producer, single-consumer ring of packet records: 128 slots, at most 127 in use.
// The producer stores the record, then publishes the write index; the consumer reads the write
// index, then the record.
class PktRing
{
public:
    static constexpr uint32_t kSlots = 128;
    ~PktRing() { clear(); }
    bool empty() const;
    bool full() const;
    // False (the packet stays the caller's) when the ring is full.
    bool push(PktBuffer* packet);
    PktBuffer* head() const;
    PktBuffer* pop();
    // Consumer side: frees every record.
    void clear();

private:
    PktBuffer* slots_[kSlots] = {};
    std::atomic<uint32_t> readIndex_{0};
    std::atomic<uint32_t> writeIndex_{0};
};

class SMSC;

// The controller's side of the packet interface: owns it, caches the receive enable and loops
// frames back while internal loopback is on.
class HSIF
{
public:
    explicit HSIF(SMSC& owner);
    virtual ~HSIF();

    // Makes the interface of that type ("pipe", "vep", anything else "none"), initialises and
    // starts it; an interface that cannot be used is replaced by "none".
    bool create(const std::string& type, const std::string& options, bool promiscuous);
    void setMacAddress(const uint8_t address[6]);
    void setAddressFiltering(bool filtering);
    void setReceiveEnable(bool enable);
    void setAllMulticast(bool all);
    void setMulticastTable(const uint8_t table[8]);
    void setFullDuplex(bool) {}
    void setLoopback(bool on);
    void reset();
    bool send(const uint8_t* data, uint32_t length, uint32_t pages);
    // Whether send would take a frame of that length now (always, in loopback: the ring's
    // overflow is an overrun the driver is told of).
    bool canSend(uint32_t length);
    bool hasPacket();
    uint32_t nextPacketLength();
    PktBuffer* takePacket();
    void releasePacket(PktBuffer* packet);
    void close();

    bool isHostBridge() const { return hostBridge; }
    bool loopbackOn() const { return loopback; }
    PktInterface* packetInterface() const { return interface.get(); }
    // Frames sent in loopback that found the ring full.
    uint64_t loopbackDrops() const { return loopbackDropped; }
    // Frames dropped in loopback since the last call.
    uint32_t takeLoopbackLosses()
    {
        const uint32_t n = loopbackLost;
        loopbackLost = 0;
        return n;
    }

private:
    SMSC& owner;
    std::unique_ptr<PktInterface> interface;
    std::unique_ptr<MsgInterface> messageSink;
    bool receiveEnable = false;
    bool loopback = false;
    PktRing loopbackRing;
    bool hostBridge = false;
    uint64_t loopbackDropped = 0;
    uint32_t loopbackLost = 0;
};

// The addresses of the host's network adapters, loopback and all-zero ones skipped: up to count
// entries of six bytes. False when none was found.
bool getHostMACAddresses(uint8_t* out, uint32_t count);
