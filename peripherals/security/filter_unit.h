// A filter unit: a bus mapper in one path between masters and a protected slave that asks the
// owner of the access rules, through the filter control protocol, whether it is enabled and
// whether each new routing may pass, then routes the access to the protected slave, to a dummy
// device (reads zero, writes dropped), or to the ignore or abort end. It keeps no region state;
// the only configuration it holds is the response to refusals, which the rule owner sets.
//
// Ports: "pvbus_s" (accesses in), "pvbus_m" (permitted accesses out), "control" (the protocol).
#pragma once

#include "bus/mapper_control.h"
#include "bus/pvbusmaster.h"
#include "bus/pvbusslave.h"
#include "debug/zumo/peripheral_debug_adapter.h"
#include "framework/component/component.h"
#include "peripherals/common/peripheral_factory.h"
#include "peripherals/security/filter_control_protocol.h"

#include <cstdint>
#include <memory>
#include <string>

// Where refused accesses that complete without effect go: every read returns zeros, every write
// is dropped, all with OK.
class WLDummyDevice : public mn::Component, public pv::pvbusslave_t::device_if
{
public:
    WLDummyDevice(const std::string& instanceName, mn::SimulationContext* context);
    ~WLDummyDevice() override;

    pv::Tx_Result read(int32_t, pv::ReadTransaction tx) override;
    pv::Tx_Result write(int32_t, pv::WriteTransaction) override { return pv::Tx_Result::OK; }
    pv::Tx_Result debugRead(int32_t i, pv::ReadTransaction tx) override { return read(i, tx); }
    pv::Tx_Result debugWrite(int32_t i, pv::WriteTransaction tx) override { return write(i, tx); }
    uint32_t remapPage(int32_t, pv::MemoryAttributes*, uint64_t, bool) override { return 0xFFFFFFFFu; }

    pv::pvbusslave_t pvbus_s;
};

class WLFilterUnitZumo : public kt::ZumoInterface
{
public:
    WLFilterUnitZumo(const std::string& instanceName, mn::SimulationContext* context)
        : kt::ZumoInterface(instanceName.c_str(), context)
    {
    }
};

class WLFilterUnit : public mn::Component
{
public:
    // Outputs of the internal mapper.
    enum Route : uint32_t
    {
        ToSlave = 0,
        ToDummy = 1
    };

    WLFilterUnit(const std::string& instanceName, mn::SimulationContext* context);
    // The factory's form: the unit has no parameters.
    WLFilterUnit(const std::string& instanceName, mn::SimulationContext* context, const mn::Params&)
        : WLFilterUnit(instanceName, context)
    {
    }
    ~WLFilterUnit() override;

    WLFilter::WLFilterControlProtocol control;
    pv::pvbusslave_t pvbus_s; // forwarding ports: neither adapter is initialised
    pv::pvbusmaster_t pvbus_m;

    bool readSpeculation() const { return readSpeculation_; }
    bool writeSpeculation() const { return writeSpeculation_; }
    uint32_t action() const { return action_; }

    // The mapper's routing decision: an output, PVBUSMAPPER_IGNORE or PVBUSMAPPER_ABORT.
    uint32_t route(pv::RemapRequest& request);

private:
    void setConfig(bool readSpeculation, bool writeSpeculation, uint32_t action);
    void clearConfig();

    pv::PVBusMapperControl mapperControl_;
    WLDummyDevice dummy_;
    std::unique_ptr<WLFilterUnitZumo> zumo_;
    bool readSpeculation_ = false;
    bool writeSpeculation_ = false;
    uint32_t action_ = WLFilter::kNoAction;
};

class WLFilterUnitDescription : public kt_peripherals::PeripheralDescription
{
public:
    WLFilterUnitDescription() : PeripheralDescription("unreleased", "Component") {}
    void describe() override;
};

class WLFilterUnitComponentFactory : public kt_peripherals::PeripheralFactory<WLFilterUnit, WLFilterUnitDescription>
{
};

mn::ComponentFactory* WLFilterUnit_GetFactory();
