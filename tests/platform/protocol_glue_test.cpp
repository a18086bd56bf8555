// The glue between generated component code and the framework: two-word callback records built
// from plain functions and from member functions, the protocol forwarding objects of the
// peripheral and visualisation ports, the coherency query on bus ports and the parameter lookups.
#include "gen/platform/components.h"

#include "bus/bus_port.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;

// ---------------------------------------------------------------- callback records

struct Seen
{
    uint32_t id = 0;
    uint8_t flagByte = 0;
    const void* pointer = nullptr;
};
Seen seen;

AccessFuncResult plainRead(uint32_t id, uint8_t* bytes, bool flag)
{
    seen.id = id;
    seen.pointer = bytes;
    seen.flagByte = flag ? 1 : 0;
    return 9; // any status travels unchanged
}

AccessFuncResult plainParameter(uint32_t id, void* value, const mn::ZumoParameterAccess* record)
{
    seen.id = id;
    seen.pointer = record;
    *static_cast<int64_t*>(value) = -5;
    return 0;
}

TEST(CallbackRecords, PlainFunctionsForwardEveryArgumentAndTheStatus)
{
    const auto empty = mn::RegisterCallbackHolder<mn::RegReadByIdFunc>::fromFunction(nullptr);
    EXPECT_EQ(empty.context, nullptr);
    EXPECT_EQ(empty.function, nullptr);
    EXPECT_FALSE(empty.isSet());
    static_assert(sizeof(mn::RegisterCallbackHolder<mn::RegReadByIdFunc>) == 2 * sizeof(void*), "two words");

    const auto read = mn::RegisterCallbackHolder<mn::RegReadByIdFunc>::fromFunction(&plainRead);
    EXPECT_TRUE(read.isSet());
    uint8_t bytes[8];
    for (bool flag : {true, false}) {
        seen = Seen();
        EXPECT_EQ(read.function(read.context, 0xABCD1234u, bytes, flag), 9u);
        EXPECT_EQ(seen.id, 0xABCD1234u);
        EXPECT_EQ(seen.pointer, bytes);
        EXPECT_EQ(seen.flagByte, flag ? 1 : 0);
    }
    // The same record shape serves the parameter tables.
    mn::ParameterAccessEntry entry;
    entry.readInt = mn::AccessFunc<mn::ParameterAccessFunc>::fromFunction(&plainParameter);
    int64_t value = 0;
    EXPECT_EQ(entry.readInt.function(entry.readInt.context, 7, &value, &entry), 0u);
    EXPECT_EQ(value, -5);
    EXPECT_EQ(seen.pointer, &entry);
    EXPECT_FALSE(entry.readString.isSet());
}

struct Base0
{
    virtual ~Base0() = default;
    uint64_t pad[3] = {};
};
struct Reader
{
    int32_t own = 0;
    AccessFuncResult readById(uint32_t id, uint8_t* bytes, bool)
    {
        bytes[0] = static_cast<uint8_t>(id + own);
        return static_cast<AccessFuncResult>(reinterpret_cast<uintptr_t>(this) & 0xFF);
    }
};
struct Device : Base0, Reader
{
};

// A member of a base class at a non-zero displacement: the record holds the adjusted address,
// and the call needs no further adjustment.
TEST(CallbackRecords, MemberBindingAppliesTheDisplacementOnce)
{
    Device d;
    d.own = 10;
    Reader* asReader = &d;
    ASSERT_NE(static_cast<void*>(asReader), static_cast<void*>(&d));
    const auto slot = mn::bindMember<&Reader::readById, mn::RegReadByIdFunc>(&d);
    EXPECT_EQ(slot.context, static_cast<void*>(asReader));
    uint8_t byte = 0;
    EXPECT_EQ(slot.function(slot.context, 5, &byte, true), reinterpret_cast<uintptr_t>(asReader) & 0xFF);
    EXPECT_EQ(byte, 15);
    // The connectors take the same two words from the same binder.
    const mn::Binding b = mn::MemberCallback<&Reader::readById, AccessFuncResult, uint32_t, uint8_t*, bool>::binding(&d);
    const auto h = mn::MemberCallback<&Reader::readById, AccessFuncResult, uint32_t, uint8_t*, bool>::holder<
        mn::AccessFunc<mn::RegReadByIdFunc>>(&d);
    EXPECT_EQ(b, mn::Binding::make(h.context, h.function));
}

// ---------------------------------------------------------------- forwarding objects

struct Panel
{
    std::vector<std::string> log;
    void registerRegion(VisRegion* region, const char* name)
    {
        log.push_back(std::to_string(reinterpret_cast<uintptr_t>(region)) + " " + name);
    }
    void key(ATKeyCode k) { log.push_back("key " + std::to_string(uint32_t(k))); }
    void move(int x, int y) { log.push_back("move " + std::to_string(x) + " " + std::to_string(y)); }
    void transmit(uint16_t c) { log.push_back("tx " + std::to_string(c)); }
    uint8_t signals() { return 0x5; }
    mn::PChannel::presp_t request(uint32_t state)
    {
        log.push_back("prequest " + std::to_string(state));
        return static_cast<mn::PChannel::presp_t>(2);
    }
    void active(uint32_t v) { log.push_back("pactive " + std::to_string(v)); }
    bool cbRead(uint8_t site, uint16_t reg, uint32_t* value)
    {
        *value = site * 0x100u + reg;
        return true;
    }
    pv::ReadTransaction received;
    pv::Tx_Result debugRead(pv::ReadTransaction tx)
    {
        received = tx;
        tx.address = 0; // the caller's transaction is a copy, not changed
        return pv::Tx_Result::DECODEABORT;
    }
};

TEST(ProtocolForwarders, PeripheralAndVisualisationPortsReachTheirPeers)
{
    Panel panel;
    VisEventRecorderProtocol_39 vis, recorder;
    recorder.registerVisRegion.bindBehaviour<&Panel::registerRegion>(&panel);
    vis.connect(&recorder);
    VisRegion* region = reinterpret_cast<VisRegion*>(uintptr_t(0x1000));
    vis.implementation.registerVisRegion(region, "lcd");
    EXPECT_EQ(panel.log.back(), "4096 lcd");

    KeyboardStatus_39 window, keyboard;
    keyboard.keyUp.bindBehaviour<&Panel::key>(&panel);
    window.connect(&keyboard);
    window.implementation.keyUp(static_cast<ATKeyCode>(0x1C));
    EXPECT_EQ(panel.log.back(), "key 28");

    MouseStatus_39 pointer, mouse;
    mouse.mouseMove.bindBehaviour<&Panel::move>(&panel);
    pointer.connect(&mouse);
    pointer.implementation.mouseMove(-100, 3);
    EXPECT_EQ(panel.log.back(), "move -100 3");

    SerialData_39 uart, terminal;
    terminal.dataTransmit.bindBehaviour<&Panel::transmit>(&panel);
    terminal.signalsGet.bindBehaviour<&Panel::signals>(&panel);
    uart.connect(&terminal);
    uart.implementation.dataTransmit('A');
    EXPECT_EQ(panel.log.back(), "tx 65");
    EXPECT_EQ(uart.implementation.signalsGet(), 5u);

    // A power channel mixes a slave and a master behaviour; each reaches the other side.
    PChannel_39 controller, core;
    core.prequest.bindBehaviour<&Panel::request>(&panel);
    controller.pactive.bindBehaviour<&Panel::active>(&panel);
    controller.connect(&core);
    EXPECT_EQ(uint32_t(controller.implementation.prequest(8)), 2u);
    core.implementation.pactive(3);
    EXPECT_EQ(panel.log.back(), "pactive 3");

    VECBProtocol_39 sysregs, dcc; // the second name of the board configuration protocol
    dcc.read.bindBehaviour<&Panel::cbRead>(&panel);
    sysregs.connect(&dcc);
    uint32_t value = 0;
    protocol_VECBProtocol& calls = sysregs.implementation;
    EXPECT_TRUE(calls.read(2, 0x34, &value));
    EXPECT_EQ(value, 0x234u);

    // A bus read through the forwarding object: the bound result unchanged, a copy of the
    // caller's transaction delivered.
    PVBus_39 master, slave;
    slave.debugRead.bindBehaviour<&Panel::debugRead>(&panel);
    master.connect(&slave);
    pv::bus_access_t access;
    pv::MemoryAttributes attributes;
    pv::ReadTransaction tx(0x1C090018, &access, &attributes);
    EXPECT_EQ(master.implementation.debugRead(tx), pv::Tx_Result::DECODEABORT);
    EXPECT_EQ(panel.received.address, 0x1C090018u);
    EXPECT_EQ(panel.received.access, &access);
    EXPECT_EQ(panel.received.attributes, &attributes);
    EXPECT_EQ(tx.address, 0x1C090018u);
}

// Behaviours pair by name: a display's frame buffer and its layout information share a signature
// but no name, so nothing pairs and the wiring is refused; a card and its interface pair all six.
TEST(ProtocolForwardersDeathTest, SameSignatureUnderAnotherNameNeverPairs)
{
    EXPECT_EXIT(
        {
            LCD_39 lcd;
            LCDLayoutInfo_39 layout;
            lcd.connect(&layout);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(ProtocolForwarders, MixedSidesPairEveryBehaviour)
{
    MMC_Protocol_39 card, host;
    host.connect(&card);
    size_t paired = 0;
    for (const auto& b : host.behaviours()) {
        auto* directed = b.second->asDirectedConnectorBase();
        ASSERT_NE(directed, nullptr) << b.first;
        for (const auto& other : card.behaviours())
            if (other.first == b.first)
                paired += other.second->asDirectedConnectorBase()->connectedToCount() + directed->connectedToCount() > 0;
    }
    EXPECT_EQ(paired, 6u);
}

struct Slave
{
    std::vector<std::string> log;
    void readEx(uint64_t base, uint64_t limit, const uint8_t*, double latency)
    {
        log.push_back("readEx " + std::to_string(base) + " " + std::to_string(limit) + " " + std::to_string(latency));
    }
    void writeEx(uint64_t base, uint64_t, uint8_t*, double latency)
    {
        log.push_back("writeEx " + std::to_string(base) + " " + std::to_string(latency));
    }
    void readWriteEx(uint64_t base, uint64_t, uint8_t*, double r, double w)
    {
        log.push_back("readWriteEx " + std::to_string(base) + " " + std::to_string(r) + " " + std::to_string(w));
    }
    void writePlain(uint64_t base, uint64_t, uint8_t*) { log.push_back("write " + std::to_string(base)); }
};

// Port classes bind fallbacks of their own: storage offered without latencies goes to the
// latency forms with 0, unless the slave takes the plain form; a value nobody takes is dropped.
TEST(ProtocolForwarders, DefaultBehavioursOfThePortClasses)
{
    Slave s;
    pv::BusSlaveControl slave;
    slave.provideReadStorageEx.bindBehaviour<&Slave::readEx>(&s);
    slave.provideWriteStorageEx.bindBehaviour<&Slave::writeEx>(&s);
    slave.provideReadWriteStorageEx.bindBehaviour<&Slave::readWriteEx>(&s);
    PVBusSlaveControl_39 owner;
    owner.connect(&slave);
    uint8_t storage[16];
    owner.provideReadStorage(0x1000, 0x1FFF, storage);
    owner.provideWriteStorage(0x2000, 0x2FFF, storage);
    owner.provideReadWriteStorage(0x3000, 0x3FFF, storage);
    EXPECT_EQ(s.log, (std::vector<std::string>{"readEx 4096 8191 0.000000", "writeEx 8192 0.000000",
                                               "readWriteEx 12288 0.000000 0.000000"}));
    s.log.clear();
    slave.provideWriteStorage.bindBehaviour<&Slave::writePlain>(&s);
    owner.provideWriteStorage(0x2000, 0x2FFF, storage);
    EXPECT_EQ(s.log, (std::vector<std::string>{"write 8192"}));

    Value_39 narrow;
    Value_64_39 wide;
    testing::internal::CaptureStderr();
    narrow.setValue(5);
    wide.setValue(6);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A copy of a port's connector, connected and then deleted through its connector base, leaves
// no link behind in the connector it was connected to.
TEST(ProtocolForwarders, AConnectorCloneDeletedThroughItsBaseLeavesNoLink)
{
    Panel panel;
    PVBus_39 slave;
    slave.debugRead.bindBehaviour<&Panel::debugRead>(&panel);
    mn::Connectable* clone = slave.debugRead.clone();
    auto* caller = dynamic_cast<mn::SlaveConnector<pv::Tx_Result(pv::ReadTransaction)>*>(clone);
    ASSERT_NE(caller, nullptr);
    ASSERT_TRUE(caller->connectTo(&slave.debugRead));
    EXPECT_EQ(slave.debugRead.connectedFromCount(), 1u);
    pv::ReadTransaction tx(0x40, nullptr, nullptr);
    EXPECT_EQ((*caller)(tx), pv::Tx_Result::DECODEABORT);
    delete static_cast<mn::ConnectorBase*>(caller);
    EXPECT_EQ(slave.debugRead.connectedFromCount(), 0u);
}

// ---------------------------------------------------------------- queries

struct Master
{
    void busMapChanged(uint64_t, uint64_t) {}
    void snoop(ACE::SnoopRequest*) {}
    void discover(DVM::UpstreamVisitor*) {}
};

TEST(Queries, AceCapableMasterOnABusPort)
{
    Master m;
    {
        PVBus_39 port; // nothing connected
        EXPECT_TRUE(port.hasAceCapableMaster());
    }
    {
        PVBus_39 port;
        pv::Bus simple; // a master that takes no part in bus-map or DVM traffic
        simple.connect(&port);
        EXPECT_TRUE(port.hasAceCapableMaster());
    }
    {
        PVBus_39 port;
        port.busMapChanged.bindBehaviour<&Master::busMapChanged>(&m);
        EXPECT_FALSE(port.hasAceCapableMaster());
        port.aceSnoopRequest.bindBehaviour<&Master::snoop>(&m);
        EXPECT_TRUE(port.hasAceCapableMaster());
    }
    {
        PVBus_39 port;
        port.discoverUpstreamParentDVMNodes.bindBehaviour<&Master::discover>(&m);
        EXPECT_FALSE(port.hasAceCapableMaster());
    }
}

TEST(Queries, BoolAndTextParameterLookups)
{
    const mn::Params params{{"a", "FALSE"}, {"b", "0"}, {"c", ""}, {"d", "yes"}, {"e", "2"}, {"t", ""}};
    struct
    {
        const char* name;
        bool present;
        bool value;
    } cases[] = {{"a", true, false}, {"b", true, false}, {"c", true, false},
                 {"d", true, true},  {"e", true, true},  {"missing", false, true}};
    for (const auto& c : cases) {
        bool v = true; // an absent parameter leaves the default alone
        EXPECT_EQ(mn::lookupBoolParameter(params, c.name, v), c.present) << c.name;
        EXPECT_EQ(v, c.value) << c.name;
    }
    EXPECT_EQ(mn::lookupTextParameter(params, "t", "dflt"), "");
    EXPECT_EQ(mn::lookupTextParameter(params, "missing", "dflt"), "dflt");
    EXPECT_EQ(mn::lookupTextParameter(params, "d", nullptr), "yes");
}

} // namespace
