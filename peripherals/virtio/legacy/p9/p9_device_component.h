// The platform component around the legacy virtio 9P device: a 4 KiB register window on "pvbus",
// guest-memory accesses out of "virtio_m" through a child bus master, the interrupt on "intr".
#pragma once

#include "bus/bus_port.h"
#include "bus/master/transaction_master_control.h"
#include "framework/component/component.h"
#include "framework/connect/signal_port.h"
#include "peripherals/common/peripheral_factory.h"

#include <memory>
#include <string>

namespace virtio_v0 {
// Forward declarations suffice for the pointers and references below. The owning pointers need the
// full types when they are destroyed, which is why the destructor is defined in the .cpp file.
class DeviceComponentVantor;
class DeviceComponentZumo;
class P9Device;
class VirtioModel;
} // namespace virtio_v0

namespace P9DeviceComponent_NS {

class P9DeviceComponent : public mn::Component
{
public:
    P9DeviceComponent(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~P9DeviceComponent() override;

    pv::Bus pvbus;
    pv::Bus virtio_m;
    mn::Signal intr;

    virtio_v0::P9Device& device() { return *device_; }
    virtio_v0::VirtioModel& model() { return *model_; }
    virtio_v0::DeviceComponentZumo& zumoView() { return *zumo_; }
    // Null when the simulation has no instance debug transport, so callers must check it; the
    // other accessors dereference their pointers and rely on the constructor having finished.
    virtio_v0::DeviceComponentVantor* vantorView() { return vantor_.get(); }

private:
    pv::Tx_Result read(pv::ReadTransaction tx);
    pv::Tx_Result write(pv::WriteTransaction tx);
    // Called by the model through the callback it gets in the constructor.
    void setLine(bool raised);

    pv::Device devicePort_;
    pv::TransactionMasterControl masterControl_;
    // Declared in order of dependence: the device points to the model, and both views point to the
    // device. Members are destroyed in reverse order, so keep this order when adding one.
    std::unique_ptr<virtio_v0::VirtioModel> model_;
    std::unique_ptr<virtio_v0::P9Device> device_;
    std::unique_ptr<virtio_v0::DeviceComponentZumo> zumo_;
    std::unique_ptr<virtio_v0::DeviceComponentVantor> vantor_;
};

class P9DeviceComponent_Description : public kt_peripherals::PeripheralDescription
{
public:
    P9DeviceComponent_Description() : PeripheralDescription("unreleased", "Target") {}
    void describe() override;
};

class P9DeviceComponent_Factory
    : public kt_peripherals::PeripheralFactory<P9DeviceComponent, P9DeviceComponent_Description>
{
};

} // namespace P9DeviceComponent_NS

mn::ComponentFactory* P9DeviceComponent_GetFactory();
