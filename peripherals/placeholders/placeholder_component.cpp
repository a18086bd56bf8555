/*
 * Builds a component from a table row: the constructor walks the row's port list and makePort
 * creates, binds and publishes a port for each name. Pass-through names lead to one mapper that is
 * made on first need, while the other kinds get a port of their own whose handlers give neutral
 * answers. The handlers, the ports and the index counters sit together in Ports, so its lifetime
 * decides when a port may still be called. The factory hands the same row to each component it
 * makes and takes its entry's target record from a cache shared by the process.
 */
#include "peripherals/placeholders/placeholder_component.h"

#include "bus/mapper/pv_bus_mapper.h"
#include "bus/mapper_control.h"
#include "bus/pvbusmaster.h"
#include "bus/pvbusslave.h"
#include "framework/connect/clock_ports.h"
#include "framework/connect/signal_port.h"
#include "peripherals/timers/counter_interface.h"

#include <cstring>
#include <map>
#include <mutex>

namespace kt_placeholders {

namespace {

// One target record per type for the life of the process: factory entries point to it.
const rezoza::ZumoTargetInfo_t* targetRecord(const PlaceholderType& t)
{
    // Guards the lookup and the fill together: two factories made at once for one type would
    // otherwise both find null and build a record each.
    static std::mutex lock;
    // Allocated and not freed, so the records outlast static destruction. The key is the row's
    // address, so two rows with equal contents get separate records.
    static auto* records = new std::map<const PlaceholderType*, const rezoza::ZumoTargetInfo_t*>();
    std::lock_guard<std::mutex> guard(lock);
    // A reference into the map: a new key starts as null, and assigning through r stores the
    // record for the next call.
    const rezoza::ZumoTargetInfo_t*& r = (*records)[&t];
    if (!r)
        r = new rezoza::ZumoTargetInfo_t(0, t.targetName, "", "unreleased", t.description, t.componentType,
                                         t.parameterCount, false, 0, "", 0, "", false);
    return r;
}

// The neutral bus slave: reads answer zeros, writes are dropped.
class NeutralDevice : public pv::pvbusslave_t::device_if
{
public:
    pv::Tx_Result read(int32_t, pv::ReadTransaction tx) override
    {
        // A transaction without a data buffer is still answered OK; there is just nothing to fill.
        if (uint8_t* data = tx.getData())
            std::memset(data, 0, tx.getAccessByteWidth());
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result write(int32_t, pv::WriteTransaction) override { return pv::Tx_Result::OK; }
    pv::Tx_Result debugRead(int32_t i, pv::ReadTransaction tx) override { return read(i, tx); }
    pv::Tx_Result debugWrite(int32_t i, pv::WriteTransaction tx) override { return write(i, tx); }
    uint32_t remapPage(int32_t, pv::MemoryAttributes*, uint64_t, bool) override { return 0; }
};

class NeutralSnoops : public pv::pvbusmaster_t::device_if
{
public:
    void aceSnoopRequest(int32_t, ACE::SnoopRequest*) override {}
    void debugACESnoopRequest(int32_t, ACE::SnoopRequest*) override {}
};

// The terminal end of a serial line.
class SerialEnd : public mn::Port
{
public:
    // Each behaviour is both registered under its name and bound to a handler, so a peer that
    // calls any of the four gets an answer.
    SerialEnd()
    {
        addBehaviour("dataTransmit", &dataTransmit);
        addBehaviour("dataReceive", &dataReceive);
        addBehaviour("signalsSet", &signalsSet);
        addBehaviour("signalsGet", &signalsGet);
        dataTransmit.bindBehaviour(this, &SerialEnd::drop);
        dataReceive.bindBehaviour(this, &SerialEnd::nothingWaiting);
        signalsSet.bindBehaviour(this, &SerialEnd::keepSignals);
        signalsGet.bindBehaviour(this, &SerialEnd::clearToSend);
    }
    mn::PeerConnector<void(uint16_t)> dataTransmit;
    mn::PeerConnector<uint16_t()> dataReceive;
    mn::PeerConnector<void(uint8_t)> signalsSet;
    mn::PeerConnector<uint8_t()> signalsGet;

private:
    void drop(uint16_t) {}
    uint16_t nothingWaiting() { return 0x1000; }
    void keepSignals(uint8_t) {}
    uint8_t clearToSend() { return 0x02; }
};

} // namespace

// Members are destroyed in reverse order, so the ports in own go before the device and snoops
// objects that they were given pointers to. Keep own declared after those two.
struct PlaceholderComponent::Ports
{
    NeutralDevice device;
    NeutralSnoops snoops;
    pv::PVBusMapperBase* passThrough = nullptr; // a child: owned by the component
    pv::PVBusMapperControl passControl;
    std::vector<std::unique_ptr<mn::Port>> own;
    int32_t slaves = 0;
    int32_t masters = 0;

    // Passed on unchanged, direct-memory grants included.
    uint32_t route(pv::RemapRequest& request)
    {
        // The returned 0 is the index of the mapper's single downstream port, the one makePort
        // publishes for PassOut.
        request.setSecondDecisionFlag();
        return 0;
    }
    void ignoreSignalState(mn::Signal::State) {}
    void ignore() {}
    void ignoreEnable(bool) {}
};

// Only the address of the row is kept, so the row must outlive the component; the table's rows are
// function-local statics and do.
PlaceholderComponent::PlaceholderComponent(const std::string& instanceName, mn::SimulationContext* context,
                                           const mn::Params& params, const PlaceholderType& type)
    : mn::Component(instanceName, context), type_(&type), params_(params), ports_(new Ports())
{
    for (uint32_t i = 0; i < type.portCount; ++i) {
        const PlaceholderPort& p = type.ports[i];
        // A count of 0 gives one port with the bare name, and the loop below then runs no times. A
        // count of 1 still gets an index: {"downstream", Out, 1} publishes "downstream[0]", and
        // {"upstream", In, 5} publishes "upstream[0]" to "upstream[4]".
        if (p.count == 0)
            makePort(p.name, p.kind, 0);
        for (uint32_t e = 0; e < p.count; ++e)
            makePort(std::string(p.name) + "[" + std::to_string(e) + "]", p.kind, e);
    }
}

PlaceholderComponent::~PlaceholderComponent()
{
    // The mapper is a child and is released by the base class after ports_ is gone, so its link to
    // passControl has to be cut while passControl still exists.
    ports_->passControl.disconnectAll();
}

void PlaceholderComponent::makePort(const std::string& name, PortKind kind, uint32_t)
{
    Ports& s = *ports_;
    if (kind == PortKind::PassIn || kind == PortKind::PassOut) {
        // Made once, by whichever pass-through name comes first in the row; later names reuse it.
        // A row with no such name has no mapper at all.
        if (!s.passThrough) {
            s.passThrough = new pv::PVBusMapper<1, 1>(getFullName() + ".pass", getSimulationContext(), mn::Params());
            addChild(s.passThrough);
            s.passControl.remap.bindBehaviour(&s, &Ports::route);
            s.passThrough->control.connect(&s.passControl);
        }
        // Several upstream names share the one upstream port: their masters meet there.
        mn::Port* port = kind == PortKind::PassIn ? static_cast<mn::Port*>(&s.passThrough->pvbus_s)
                                                  : static_cast<mn::Port*>(&s.passThrough->downstreamPort(0));
        // Returns before own is touched: this port is a part of the mapper, and a second owner
        // would delete it twice.
        publishPort(name, port);
        return;
    }
    mn::Port* made = nullptr;
    switch (kind) {
    case PortKind::BusSlave: {
        auto* slave = new pv::pvbusslave_t();
        // Slaves and masters are numbered separately, each from 0 in row order. The one
        // NeutralDevice serves all the slaves because it ignores the index and holds no state.
        slave->init(getSimulationContext(), s.slaves++, name, 0, &s.device, this, false, pv::slave_config_t(),
                    nullptr);
        made = slave;
        break;
    }
    case PortKind::BusMaster: {
        auto* master = new pv::pvbusmaster_t();
        master->initDefault(s.masters++, name, this, &s.snoops);
        made = master;
        break;
    }
    case PortKind::Signal: {
        auto* signal = new mn::Signal();
        signal->setValue.bindBehaviour(&s, &Ports::ignoreSignalState);
        made = signal;
        break;
    }
    case PortKind::Clock: made = new mn::ClockSignal(); break;
    case PortKind::Counter: {
        auto* counter = new mn::CounterInterface();
        counter->signalUpdate.bindBehaviour(&s, &Ports::ignore);
        counter->eventUpdate.bindBehaviour(&s, &Ports::ignore);
        counter->setEnabled.bindBehaviour(&s, &Ports::ignoreEnable);
        made = counter;
        break;
    }
    case PortKind::Serial: made = new SerialEnd(); break;
    default: made = new mn::Port(); break;
    }
    // Ownership is taken before publishing, so the port stays alive until ports_ is destroyed.
    s.own.emplace_back(made);
    publishPort(name, made);
}

PlaceholderFactory::PlaceholderFactory(const PlaceholderType& type) : type_(type)
{
    // Without an entry the factory can still instantiate the type; it just lists nothing.
    if (!type.listsEntry)
        return;
    mn::FactoryEntry own;
    own.targetInfo = targetRecord(type);
    own.parameterCount = type.parameterCount;
    own.parameterInfos = type.parameterCount ? type.parameters : nullptr;
    addEntry(own, "");
}

mn::ComponentBase* PlaceholderFactory::instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                                   const mn::Params& params)
{
    return new PlaceholderComponent(instanceName, context, params, type_);
}

} // namespace kt_placeholders
