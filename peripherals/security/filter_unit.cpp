/*
 * Puts a bus mapper between an upstream and a downstream port and decides, for each remap request
 * the mapper makes, where the access goes: on to the real slave, to a built-in dummy device that
 * reads as zero, or nowhere. The verdict comes from the component joined to the control port,
 * through its enable, secure-slave and permission behaviours; setConfig from the same side chooses
 * what a refusal looks like.
 */
#include "peripherals/security/filter_unit.h"

#include "bus/mapper/mapper_factories.h"

#include <algorithm>

// ---------------------------------------------------------------- dummy device

WLDummyDevice::WLDummyDevice(const std::string& instanceName, mn::SimulationContext* context)
    : mn::Component(instanceName, context)
{
    publishPort("pvbus_s", &pvbus_s);
    pvbus_s.init(context, 0, "apbslave", 4096, this, this, false, pv::slave_config_t(), nullptr);
}

WLDummyDevice::~WLDummyDevice() = default;

pv::Tx_Result WLDummyDevice::read(int32_t, pv::ReadTransaction tx)
{
    // The transaction may carry no data buffer, in which case there is nothing to fill.
    if (uint8_t* data = tx.getData())
        std::fill(data, data + tx.getAccessByteWidth(), 0);
    return pv::Tx_Result::OK;
}

// ---------------------------------------------------------------- filter unit

WLFilterUnit::WLFilterUnit(const std::string& instanceName, mn::SimulationContext* context)
    : mn::Component(instanceName, context), dummy_(instanceName, context),
      zumo_(new WLFilterUnitZumo(getFullName(), context))
{
    publishPort("control", &control);
    publishPort("pvbus_s", &pvbus_s);
    publishPort("pvbus_m", &pvbus_m);

    mn::ComponentFactory* factory = pv::PVBusMapper_GetFactory();
    auto* mapper = static_cast<mn::Component*>(
        factory->instantiate(getFullName() + ":BusMapper", context, mn::Params()));
    factory->release();
    addChild(mapper);
    pvbus_s.connect(mapper->findPort("pvbus_s"));
    mapper->findPortIndexed("pvbus_m", ToSlave)->connect(&pvbus_m);
    mapper->findPortIndexed("pvbus_m", ToDummy)->connect(&dummy_.pvbus_s);
    mapper->findPort("control")->connect(&mapperControl_);

    mapperControl_.remap.bindBehaviour<&WLFilterUnit::route>(this);
    control.setConfig.bindBehaviour<&WLFilterUnit::setConfig>(this);
    controlPort().init.bindBehaviour<&WLFilterUnit::clearConfig>(this);
    addZumoTarget("", zumo_->ObtainInterface("rezoza.Zumo2", 0, nullptr));
    controlPort().populateZumoMap.bindBehaviour<&mn::Component::populateZumoMap>(this);
}

// The target registered in the constructor came from zumo_, so it is withdrawn before that member
// is destroyed.
WLFilterUnit::~WLFilterUnit() { removeZumoTarget(""); }

uint32_t WLFilterUnit::route(pv::RemapRequest& request)
{
    if (!control.isEnabled())
        return pv::PVBUSMAPPER_IGNORE;
    if (!control.isSecureSlave.isUnbound() && control.isSecureSlave()) {
        if (pv::MemoryAttributes* a = request.getAttributes())
            a->flags &= ~pv::MemoryAttributes::kNonSecure;
        return ToSlave;
    }
    // Without a permission check there is nothing to refuse: the access passes, as the protocol
    // asks, rather than being dropped without a word.
    if (control.checkPermission.isUnbound())
        return ToSlave;
    bool abort = false;
    // Permission is asked per 4 KB page: an access at 0x12345 is checked as 0x12000.
    if (control.checkPermission(request.getAttributes(), request.getAddress() & ~uint64_t(0xFFF),
                                request.isReadRequest(), request, abort))
        return ToSlave;
    // kNoAction must be ruled out first, because its set bits would otherwise select an abort. Of
    // the configured actions, 0 and 2 have bit 0 clear and go to the dummy, so the access
    // completes without reaching the slave; 1 and 3 abort.
    if (action_ != WLFilter::kNoAction)
        return (action_ & ~2u) == 0 ? ToDummy : pv::PVBUSMAPPER_ABORT;
    return abort ? pv::PVBUSMAPPER_ABORT : pv::PVBUSMAPPER_IGNORE;
}

void WLFilterUnit::setConfig(bool readSpeculation, bool writeSpeculation, uint32_t action)
{
    readSpeculation_ = readSpeculation;
    writeSpeculation_ = writeSpeculation;
    action_ = action;
}

// After init a refusal follows the checker's abort flag until setConfig supplies an action.
void WLFilterUnit::clearConfig() { setConfig(false, false, WLFilter::kNoAction); }

void WLFilterUnitDescription::describe() { setPeripheral("WLFilterUnit", "Wardline Filter Unit", nullptr); }

mn::ComponentFactory* WLFilterUnit_GetFactory() { return new WLFilterUnitComponentFactory(); }
