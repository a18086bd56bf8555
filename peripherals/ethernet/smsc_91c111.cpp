#include "peripherals/ethernet/smsc_91c111.h"

#include "bus/slave/bus_slave.h"
#include "framework/host/environment.h"
#include "framework/params/params.h"
#include "gen/simcontrol/async_signal.h"
#include "gen/simcontrol/true_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <random>

using namespace smscreg;

namespace {

constexpr uint32_t kParameterCount = 5;
constexpr uint64_t kWindowSize = 0x1000;

// The last two bytes of the default address: the host's first adapter, else 00:02.
void defaultAddress(uint8_t out[6])
{
    out[0] = defaultMacPrefix[0];
    out[1] = defaultMacPrefix[1];
    out[2] = defaultMacPrefix[2];
    out[3] = 0xEF;
    out[4] = 0x00;
    out[5] = 0x02;
    static std::once_flag once;
    static uint8_t host[6];
    static bool found = false;
    std::call_once(once, [] { found = getHostMACAddresses(host, 1); });
    if (found) {
        out[4] = host[4];
        out[5] = host[5];
    }
}

// Two records share id 4, as the type has always listed them.
const rezoza::ZumoParameterInfo_t* parameterTable()
{
    static const rezoza::ZumoParameterInfo_t* table = new rezoza::ZumoParameterInfo_t[kParameterCount]{
        {1, "enabled", 2, "Host interface connection enabled", 0, 0, 1, 0, ""},
        {2, "mac_address", 1, "Host/model MAC address", 0, 0, 0, 0, smscDefaultMacText().c_str()},
        {3, "promiscuous", 2, "Put host into promiscuous mode", 0, 0, 1, 1, ""},
        {4, "cache_size", 3, "Size of cache memory in SMSC MMU", 0, SMSC::kMinMemory, SMSC::kMaxMemory, 65536, ""},
        {4, "not_lan911x", 2, "Gracefully fail SMSC LAN911x driver probe", 0, 0, 1, 0, ""},
    };
    return table;
}

const mn::FactoryEntry& factoryEntry()
{
    static const mn::FactoryEntry* entry = [] {
        auto* info = new rezoza::ZumoTargetInfo_t(0, "SMSC_91C111", "", "1.00", "SMSC 91C111 ethernet controller",
                                                  "Target", kParameterCount, false, 0, "", 0, "", false);
        auto* e = new mn::FactoryEntry();
        e->targetInfo = info;
        e->parameterCount = kParameterCount;
        e->parameterInfos = parameterTable();
        return e;
    }();
    return *entry;
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

uint8_t hexValue(char c)
{
    return static_cast<uint8_t>(c <= '9' ? c - '0' : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10));
}

// 8-bit registers of the debug view; all others are 16 bits.
bool isByteRegister(uint32_t index) { return index == PNR || index == ARR || index == INTERRUPT || index == INTERRUPT_MASK; }

} // namespace

bool parseSmscMacText(const std::string& text, uint8_t address[6])
{
    uint8_t bytes[6];
    std::copy(address, address + 6, bytes);
    size_t i = 0;
    for (int k = 0; k < 6; ++k) {
        if (k > 0) {
            if (i >= text.size())
                break; // the bytes after the last given keep their values
            if (!isHex(text[i]))
                ++i; // one separator between bytes
        }
        uint8_t value = 0;
        int digits = 0;
        for (; digits < 2 && i < text.size() && isHex(text[i]); ++digits, ++i)
            value = static_cast<uint8_t>(value * 16 + hexValue(text[i]));
        // A byte of no digit is no byte; the empty text alone stands for the first byte, 0.
        if (digits == 0 && !text.empty())
            return false;
        bytes[k] = value;
    }
    if (i < text.size())
        return false; // more than six bytes, or a separator after the sixth
    std::copy(bytes, bytes + 6, address);
    return true;
}

const std::string& smscDefaultMacText()
{
    static const std::string text = [] {
        uint8_t a[6];
        defaultAddress(a);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
        return std::string(buffer);
    }();
    return text;
}

// ---------------------------------------------------------------- debug view

SMSC_Zumo::SMSC_Zumo(SMSC& controller, const std::string& instanceName, mn::SimulationContext* context)
    : kt::ZumoInterface(instanceName.c_str(), context), controller(&controller)
{
    struct Row
    {
        const char* group;
        const char* name;
        uint32_t index;
        uint32_t bits;
        const char* description;
        bool readOnly;
    };
    static const Row rows[] = {
        {"Bank0", "TCR", 0, 16, "Transmit control", false},
        {"Bank0", "EPH", 2, 16, "Status of last transmitted frame", true},
        {"Bank0", "RCR", 4, 16, "Receive control", false},
        {"Bank0", "COUNTER", 6, 16, "Counts of MAC statistics", false},
        {"Bank0", "MIR", 8, 16, "Memory information", false},
        {"Bank0", "RPCR", 10, 16, "Receive/Phy control", false},
        {"Bank1", "CONFIG", 16, 16, "Configuration", false},
        {"Bank1", "BASE", 18, 16, "Base address", false},
        {"Bank1", "IA0_1", 20, 16, "MAC address 0,1", false},
        {"Bank1", "IA2_3", 22, 16, "MAC address 2,3", false},
        {"Bank1", "IA4_5", 24, 16, "MAC address 4,5", false},
        {"Bank1", "GP", 26, 16, "General purpose", false},
        {"Bank1", "CONTROL", 28, 16, "Control", false},
        {"Bank2", "MMU_COMMAND", 32, 16, "MMU commands", false},
        {"Bank2", "PNR", 34, 8, "Packet number", false},
        {"Bank2", "ALLOCATED", 35, 8, "Allocated packet number", false},
        {"Bank2", "FIFO_PORTS", 36, 16, "TX/RX fifo packet number", false},
        {"Bank2", "POINTER", 38, 16, "Address to access in tx/rx", false},
        {"Bank2", "DATA", 40, 16, "Data register", false},
        {"Bank2", "INTERRUPT", 44, 8, "Interrupt status", false},
        {"Bank2", "INTERRUPT_MASK", 45, 8, "Interrupt masks", false},
        {"Bank3", "MT0_1", 48, 16, "Multicast table 0,1", false},
        {"Bank3", "MT2_3", 50, 16, "Multicast table 2,3", false},
        {"Bank3", "MT4_5", 52, 16, "Multicast table 4,5", false},
        {"Bank3", "MT6_7", 54, 16, "Multicast table 6,7", false},
        {"Bank3", "MGMT", 56, 16, "Management interface", false},
        {"Bank3", "REVISION", 58, 16, "chip revision id", true},
        {"Bank3", "ERCV", 60, 16, "Early receive", false},
        {"Bank3", "BANK", 14, 16, "Bank select", false},
    };
    std::string group;
    for (const Row& r : rows) {
        if (group != r.group) {
            group = r.group;
            beginRegisterGroup(group, kt::PeripheralAccess(), kt::PeripheralAccess(), 0);
        }
        addRegister(r.name, r.index, r.bits, r.description,
                    static_cast<uint32_t>(r.readOnly ? rezoza::ZUMO_REG_READ_ONLY : rezoza::ZUMO_REG_READ_WRITE),
                    int32_t(-1), uint8_t(r.index == REVISION ? 0 : 1), uint32_t(0));
    }
}

AccessFuncResult SMSC_Zumo::readRegisterHook(uint32_t index, void* value, bool doSideEffects)
{
    if (!controller->isEnabled())
        return 0;
    SMSCcore& core = controller->registerCore();
    auto* bytes = static_cast<uint8_t*>(value);
    if (doSideEffects) {
        // Selects the register's bank and puts the bank select back; the register is untouched.
        uint32_t saved = 0;
        core.debugRead(BANK, 2, saved);
        core.debugWrite(BANK, index / 16, 1);
        core.debugWrite(BANK, saved & 0xFF, 1);
        return 0;
    }
    uint32_t v = 0;
    core.debugRead(index, isByteRegister(index) ? 1 : 2, v);
    bytes[0] = static_cast<uint8_t>(v);
    if (!isByteRegister(index))
        bytes[1] = static_cast<uint8_t>(v >> 8);
    return 0;
}

AccessFuncResult SMSC_Zumo::writeRegisterHook(uint32_t index, void* value, bool doSideEffects)
{
    if (!controller->isEnabled())
        return 0;
    SMSCcore& core = controller->registerCore();
    const auto* bytes = static_cast<const uint8_t*>(value);
    if (doSideEffects) {
        uint32_t saved = 0;
        core.debugRead(BANK, 1, saved);
        core.debugWrite(BANK, index / 16, 1);
        core.debugWrite(BANK, saved, 1);
        return 0;
    }
    if (isByteRegister(index))
        core.debugWrite(index, bytes[0], 1);
    else
        core.debugWrite(index, bytes[0] | (bytes[1] << 8), 2);
    return 0;
}

// ---------------------------------------------------------------- component

SMSC::SMSC(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params)
    : SMSC_91C111(instanceName, context)
{
    packetReceivedSignal.reset(new mn::AsyncSignal("SMSC::packet_received", context));
    defaultAddress(macAddress);
    try {
        readParameters(params);
    } catch (const mn::ParameterError& e) {
        throw mn::ParameterError(getFullName() + ": " + e.what());
    }
    determinismWarning(instanceName);

    core.reset(new SMSCcore(*this, memorySize));
    hostInterface_.reset(new HSIF(*this));
    eeprom.reset(new SerialEEPROM);

    pv::BusSlave* slave = pv::BusSlave::create(instanceName + ":SMSC slave", context, kWindowSize, 3);
    addChild(slave);

    publishPort("pvbus", &pvbus);
    publishPort("clock", &clock);
    publishPort("intr", &intr);
    publishPort("eth", &eth);
    publishPort("state", &state);

    device.read.bindBehaviour<&SMSC::busRead>(this);
    device.debugRead.bindBehaviour<&SMSC::busRead>(this);
    device.write.bindBehaviour<&SMSC::busWrite>(this);
    device.debugWrite.bindBehaviour<&SMSC::busWrite>(this);
    packetReceivedSignal->async_callback.signal.bindBehaviour<&SMSC::hostSideCalled>(this);
    packetReceivedSignal->setUrgent(true);  // frames from a packet pipe's thread, for a driver that may poll
    controlPort().interconnect.bindBehaviour<&SMSC::selectPacketInterface>(this);
    controlPort().reset.bindBehaviour<&SMSC::resetController>(this);
    controlPort().disconnect.bindBehaviour<&SMSC::closePacketInterface>(this);
    controlPort().populateZumoMap.bindBehaviour<&mn::Component::populateZumoMap>(this);

    pvbus.connect(&slave->pvbus_s);
    slave->device.connect(&device);

    zumo.reset(new SMSC_Zumo(*this, instanceName, context));
    addZumoTarget("", zumo->ObtainInterface("rezoza.Zumo2", 0, nullptr));
    zumo->setTargetInfo(factoryEntry(), params);
}

SMSC::~SMSC()
{
    eeprom.reset();
    hostInterface_.reset(); // joins a pipe's thread before the signal it posts to goes
    core.reset();
    removeZumoTarget("");
    zumo.reset();
    packetReceivedSignal.reset();
}

void SMSC::readParameters(const mn::Params& params)
{
    mn::ParameterLookup(params, "enabled").getBool(enabled);
    if (!enabled)
        return;
    std::string text;
    if (mn::ParameterLookup(params, "mac_address").getText(text) ||
        mn::ParameterLookup(params, "ethernet_mac").getText(text))
        setMacAddress(text);
    bool flag = promiscuous;
    if (mn::ParameterLookup(params, "promiscuous").getBool(flag))
        setPromiscuous(flag);
    uint32_t size = memorySize;
    if (mn::ParameterLookup(params, "cache_size").getU32(size))
        memorySize = size < kMinMemory ? kMinMemory : size > kMaxMemory ? kMaxMemory : size;
    mn::ParameterLookup(params, "not_lan911x").getBool(notLan911x);
}

void SMSC::setMacAddress(const std::string& text)
{
    if (text == "auto" || text == "automatic") {
        // Each controller draws its own: two made together never share an address.
        std::random_device random;
        for (uint8_t& b : macAddress)
            b = static_cast<uint8_t>(random());
        macAddress[0] = static_cast<uint8_t>((macAddress[0] & ~1u) | 2u);
        debugMessage("Ethernet: mac_address(auto generated)=%2X:%2X:%2X:%2X:%2X:%2X", macAddress[0], macAddress[1],
                     macAddress[2], macAddress[3], macAddress[4], macAddress[5]);
    } else {
        // A text given and not taken would put the controller on the network under an address
        // nobody chose (zz:zz read as zeroes).
        if (!parseSmscMacText(text, macAddress))
            throw mn::ParameterError("mac_address \"" + text +
                                     "\" is not a MAC address: up to six bytes of one or two hexadecimal digits "
                                     "with one character between them (02:00:00:aa:bb:cc), twelve digits "
                                     "(020000aabbcc), or auto");
        debugMessage("Ethernet: mac_address(specified)=%02x:%02x:%02x:%02x:%02x:%02x", macAddress[0], macAddress[1],
                     macAddress[2], macAddress[3], macAddress[4], macAddress[5]);
    }
    macAddressChosen = true;
}

void SMSC::determinismWarning(const std::string& instanceName)
{
    std::string checks;
    if (!mn::readEnvironmentVariable("KELTRA_DETERMINISM_CHECKS", checks) || !mn::isTrueText(checks))
        return;
    if (enabled)
        warningStream() << "Non-deterministic option (" << instanceName << ".enabled=1)" << std::endl;
    if (macAddress[0] == 0)
        warningStream() << "Non-deterministic option (" << instanceName << ".mac_address not set)" << std::endl;
}

void SMSC::debugMessage(const char*, ...) {}

void SMSC::interruptChanged(bool level) { intr.setValue(level ? mn::Signal::Set : mn::Signal::Clear); }

void SMSC::packetReceived(PktInterface*)
{
    if (hostInterface_->isHostBridge())
        processReceivedPackets();
    else
        packetReceivedSignal->requestCallback();
}

bool SMSC::canStore(uint32_t length)
{
    // In loopback the host's frames are taken and discarded; an oversize one is taken and
    // dropped: neither waits for room.
    if (hostInterface_->loopbackOn() || !MMU::fitsPacket(length))
        return true;
    if (core->packetMemory().canReceive(length))
        return true;
    refusedFrame = true;
    return false;
}

void SMSC::framesLost(uint32_t count)
{
    if (count == 0)
        return;
    overruns += count;
    core->setInterruptBits(smscreg::RX_OVRN_INT);
    core->updateInterrupt();
}

void SMSC::readyToSend()
{
    if (core->stored(smscreg::TCR) & 1)
        core->packetMemory().transmitPending();
    core->updateInterrupt();
}

void SMSC::hostSideCalled()
{
    readyToSend();
    processReceivedPackets();
}

void SMSC::roomFreed()
{
    if (hostInterface_->isHostBridge() && !hostInterface_->loopbackOn()) {
        if (refusedFrame && !eth.receiveReady.isUnbound()) {
            refusedFrame = false;
            eth.receiveReady();
        }
        return;
    }
    processReceivedPackets();
}

void SMSC::processReceivedPackets()
{
    HSIF& hsif = *hostInterface_;
    MMU& mmu = core->packetMemory();
    while (hsif.hasPacket()) {
        const uint32_t length = hsif.nextPacketLength();
        if (!MMU::fitsPacket(length)) {
            // Longer than one packet can hold: never stored, never left to block the frames
            // behind it.
            hsif.releasePacket(hsif.takePacket());
            ++oversizeDropped;
            debugMessage("Received frame of %u bytes too long for packet memory: dropped", length);
            continue;
        }
        if (!mmu.canReceive(length)) {
            // Queued frames wait for room; one offered by a host side that did not ask first is
            // lost, and the driver learns it as the chip tells an overrun.
            if (hsif.isHostBridge() && !hsif.loopbackOn()) {
                hsif.releasePacket(hsif.takePacket());
                ++overruns;
                core->setInterruptBits(smscreg::RX_OVRN_INT);
            }
            break;
        }
        PktBuffer* packet = hsif.takePacket();
        if (!packet)
            break;
        mmu.receiveFrame(packet->length, packet->status, packet->data);
        hsif.releasePacket(packet);
    }
    core->updateInterrupt();
}

void SMSC::selectPacketInterface()
{
    std::string type = enabled ? "vep" : "none";
    std::string options;
    std::string text;
    if (mn::readEnvironmentVariable("KELTRA_SMSC_INTERFACE", text)) {
        const size_t colon = text.find(':');
        type = text.substr(0, colon);
        options = colon == std::string::npos ? text : text.substr(colon + 1);
    }
    hostInterface_->create(type, options, promiscuous);
}

void SMSC::resetController(int)
{
    core->softReset();
    hostInterface_->reset();
    core->loadDefaults();
    core->resetOutputs();
    if (hostInterface_->isHostBridge() && !state.getValue.isUnbound()) {
        state.setValue(4);
        const uint64_t value = state.getValue();
        if (value != 0) {
            for (int i = 0; i < 6; ++i)
                macAddress[i] = static_cast<uint8_t>(value >> (8 * i));
            if (macAddressChosen)
                debugMessage("Ethernet: override mac_address with %02x:%02x:%02x:%02x:%02x:%02x", macAddress[0],
                             macAddress[1], macAddress[2], macAddress[3], macAddress[4], macAddress[5]);
        }
        state.setValue(1);
        state.setValue(2);
    }
    for (uint32_t i = 0; i < 3; ++i)
        core->debugWrite(IA0 + 2 * i, macAddress[2 * i] | (macAddress[2 * i + 1] << 8), 2);
    hostInterface_->setMacAddress(macAddress);
    roomFreed();  // frames held back before the reset may come now
}

void SMSC::closePacketInterface() { hostInterface_->close(); }

pv::Tx_Result SMSC::busRead(pv::ReadTransaction tx)
{
    const uint32_t size = static_cast<uint32_t>(tx.getAccessByteWidth());
    if (size != 1 && size != 2 && size != 4)
        return pv::Tx_Result::ABORT;
    uint32_t value = 0;
    if (enabled) {
        const uint32_t offset = static_cast<uint32_t>(tx.getAddress());
        const bool data = core->isDataPort(offset, size);
        bool served = true;
        if (data) {
            // The data port: a frame's bytes straight from the packet memory.
            uint8_t bytes[4];
            core->packetMemory().readData(bytes, size);
            for (uint32_t i = 0; i < size; ++i)
                value |= uint32_t(bytes[i]) << (8 * i);
        } else {
            served = core->busRead(offset, size, value);
            core->updateInterrupt();
        }
        if (!served) {
            // A LAN911x driver's probe reads these two and gives up gracefully.
            if (!notLan911x || (offset != 0x64 && offset != 0x84))
                return pv::Tx_Result::ABORT;
            value = offset == 0x64 ? 0xFFFFFFFF : 0;
        }
    }
    if (uint8_t* data = tx.getData())
        for (uint32_t i = 0; i < size; ++i)
            data[i] = static_cast<uint8_t>(value >> (8 * i));
    return pv::Tx_Result::OK;
}

pv::Tx_Result SMSC::busWrite(pv::WriteTransaction tx)
{
    const uint32_t size = static_cast<uint32_t>(tx.getAccessByteWidth());
    if (size != 1 && size != 2 && size != 4)
        return pv::Tx_Result::ABORT;
    if (!enabled)
        return pv::Tx_Result::OK;
    const uint32_t offset = static_cast<uint32_t>(tx.getAddress());
    const uint8_t* bytes = tx.getData();
    // The data port: a frame's bytes go to the packet memory as they come, none of the register
    // file's dispatch and no interrupt source to look at.
    if (core->isDataPort(offset, size)) {
        static const uint8_t kNoBytes[4] = {};
        core->packetMemory().writeData(bytes != nullptr ? bytes : kNoBytes, size);
        return pv::Tx_Result::OK;
    }
    uint32_t value = 0;
    if (bytes != nullptr)
        for (uint32_t i = 0; i < size; ++i)
            value |= uint32_t(bytes[i]) << (8 * i);
    if (!core->busWrite(offset, value, size))
        return pv::Tx_Result::ABORT;
    core->updateInterrupt();
    return pv::Tx_Result::OK;
}

// ---------------------------------------------------------------- factory

SMSC_Factory::SMSC_Factory() { addEntry(factoryEntry(), ""); }

mn::ComponentBase* SMSC_Factory::instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                             const mn::Params& params)
{
    return new SMSC(instanceName, context, params);
}

mn::ComponentFactory* SMSC_91C111_GetFactory() { return new SMSC_Factory(); }
