#include "peripherals/ethernet/pkt_interface.h"

#include "peripherals/ethernet/pkt_pipe.h"
#include "peripherals/ethernet/smsc_91c111.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstring>

PktBuffer* copyPktBuffer(const uint8_t* data, uint32_t length, uint16_t status)
{
    auto* p = new PktBuffer;
    p->length = length;
    p->status = status;
    p->data = new uint8_t[length ? length : 1];
    if (length)
        std::memcpy(p->data, data, length);
    return p;
}

void freePktBuffer(PktBuffer* packet)
{
    if (!packet)
        return;
    delete[] packet->data;
    delete packet;
}

// ---------------------------------------------------------------- ring

bool PktRing::empty() const
{
    return readIndex_.load(std::memory_order_acquire) == writeIndex_.load(std::memory_order_acquire);
}

bool PktRing::full() const
{
    return (writeIndex_.load(std::memory_order_acquire) + 1) % kSlots == readIndex_.load(std::memory_order_acquire);
}

bool PktRing::push(PktBuffer* packet)
{
    const uint32_t w = writeIndex_.load(std::memory_order_relaxed);
    const uint32_t next = (w + 1) % kSlots;
    if (next == readIndex_.load(std::memory_order_acquire))
        return false;
    slots_[w] = packet;
    writeIndex_.store(next, std::memory_order_release);
    return true;
}

PktBuffer* PktRing::head() const
{
    const uint32_t r = readIndex_.load(std::memory_order_relaxed);
    if (r == writeIndex_.load(std::memory_order_acquire))
        return nullptr;
    return slots_[r];
}

PktBuffer* PktRing::pop()
{
    const uint32_t r = readIndex_.load(std::memory_order_relaxed);
    if (r == writeIndex_.load(std::memory_order_acquire))
        return nullptr;
    PktBuffer* p = slots_[r];
    slots_[r] = nullptr;
    readIndex_.store((r + 1) % kSlots, std::memory_order_release);
    return p;
}

void PktRing::clear()
{
    while (PktBuffer* p = pop())
        freePktBuffer(p);
}

// ---------------------------------------------------------------- host-bridge interface

PktVirtualEthernet::PktVirtualEthernet(Listener* listener, MsgInterface* sink)
    : PktInterface(listener, sink), port(listener->ethernetPort())
{
    port.sendToMaster.bindBehaviour<&PktVirtualEthernet::frameFromHost>(this);
    port.canReceive.bindBehaviour<&PktVirtualEthernet::roomFor>(this);
    port.framesLost.bindBehaviour<&PktVirtualEthernet::lost>(this);
    port.sendReady.bindBehaviour<&PktVirtualEthernet::sendsTaken>(this);
}

PktVirtualEthernet::~PktVirtualEthernet() = default;

void PktVirtualEthernet::frameFromHost(EthernetFrame* frame)
{
    pendingFrame = frame;
    listener->packetReceived(this);
    pendingFrame = nullptr;
}

uint32_t PktVirtualEthernet::nextPacketLength()
{
    return pendingFrame && pendingFrame->length > 0 ? static_cast<uint32_t>(pendingFrame->length) : 0;
}

PktBuffer* PktVirtualEthernet::takePacket()
{
    if (!pendingFrame)
        return nullptr;
    delivered.data = const_cast<uint8_t*>(pendingFrame->data);
    delivered.length = nextPacketLength();
    delivered.status = 0;
    return &delivered;
}

bool PktVirtualEthernet::send(const uint8_t* data, uint32_t length, uint32_t)
{
    EthernetFrame frame(data, static_cast<int32_t>(length));
    port.sendToSlave(&frame);
    return true;
}

// ---------------------------------------------------------------- HSIF

namespace {

class DiscardingSink : public MsgInterface
{
public:
    void message(int, const std::string&) override {}
};

} // namespace

HSIF::HSIF(SMSC& owner) : owner(owner) {}

HSIF::~HSIF()
{
    interface.reset();
    messageSink.reset();
}

bool HSIF::create(const std::string& type, const std::string& options, bool promiscuous)
{
    messageSink.reset(new DiscardingSink);
    PktInterface::Listener* listener = &owner;
    if (type == "pipe") {
        interface.reset(new PktPipe(listener, messageSink.get()));
    } else if (type == "vep") {
        interface.reset(new PktVirtualEthernet(listener, messageSink.get()));
        hostBridge = true;
    } else {
        interface.reset(new PktNone(listener, messageSink.get()));
    }
    if (!interface->init(options, promiscuous)) {
        owner.debugMessage("Unable to initialise packet interface");
    } else if (interface->start()) {
        return true;
    } else {
        owner.debugMessage("Unable to start packet interface");
    }
    interface.reset(new PktNone(listener, messageSink.get()));
    interface->init(options, promiscuous);
    return interface->start();
}

void HSIF::setMacAddress(const uint8_t address[6])
{
    if (interface)
        interface->setMacAddress(address);
}

void HSIF::setAddressFiltering(bool filtering)
{
    if (interface)
        interface->setAddressFiltering(filtering);
}

void HSIF::setReceiveEnable(bool enable)
{
    receiveEnable = enable;
    if (interface)
        interface->setReceiveEnable(enable);
}

void HSIF::setAllMulticast(bool all)
{
    if (interface)
        interface->setAllMulticast(all);
}

void HSIF::setMulticastTable(const uint8_t table[8])
{
    if (interface)
        interface->setMulticastTable(table);
}

void HSIF::setLoopback(bool on)
{
    if (on == loopback)
        return;
    loopback = on;
    if (on && interface)
        interface->setReceiveEnable(false);
    loopbackRing.clear();
    if (interface) {
        while (interface->hasPacket()) {
            PktBuffer* p = interface->takePacket();
            if (!p)
                break;
            interface->releasePacket(p);
        }
    }
    if (!on && interface)
        interface->setReceiveEnable(receiveEnable);
}

void HSIF::reset()
{
    receiveEnable = false;
    loopback = false;
    if (interface)
        interface->reset();
}

bool HSIF::send(const uint8_t* data, uint32_t length, uint32_t pages)
{
    if (loopback) {
        PktBuffer* p = copyPktBuffer(data, length, 0);
        if (!loopbackRing.push(p)) {
            freePktBuffer(p);
            ++loopbackDropped;
            ++loopbackLost;
        }
        return true;
    }
    return interface ? interface->send(data, length, pages) : true;
}

bool HSIF::canSend(uint32_t length)
{
    return loopback || !interface || interface->canSend(length);
}

bool HSIF::hasPacket()
{
    if (loopback)
        return !loopbackRing.empty();
    return interface && interface->hasPacket();
}

uint32_t HSIF::nextPacketLength()
{
    if (loopback) {
        PktBuffer* p = loopbackRing.head();
        return p ? p->length : 0;
    }
    return interface ? interface->nextPacketLength() : 0;
}

PktBuffer* HSIF::takePacket()
{
    if (loopback)
        return loopbackRing.pop();
    return interface ? interface->takePacket() : nullptr;
}

void HSIF::releasePacket(PktBuffer* packet)
{
    if (loopback)
        freePktBuffer(packet);
    else if (interface)
        interface->releasePacket(packet);
}

void HSIF::close()
{
    if (interface)
        interface->stop();
}

// ---------------------------------------------------------------- host adapters

bool getHostMACAddresses(uint8_t* out, uint32_t count)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    uint32_t written = 0;
    for (ifaddrs* a = list; a && written < count; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        if (ll->sll_halen < 6)
            continue;
        static const uint8_t zero[6] = {};
        if (std::memcmp(ll->sll_addr, zero, 6) == 0)
            continue;
        std::memcpy(out + 6 * written, ll->sll_addr, 6);
        ++written;
    }
    freeifaddrs(list);
    return written > 0;
}
