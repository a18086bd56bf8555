/*
 * Wires a 9P device into the simulation platform as a component. The constructor creates a bus
 * slave for register accesses and a bus master for guest memory, then the model, the device and
 * the debug views on top of the device. A register access arrives at read or write, which check
 * its width and hand it to the model; the model calls back into setLine when the interrupt line
 * changes. The destructor takes the views, the device and the model down in that order, because
 * the later objects hold pointers to the earlier ones.
 */
#include "peripherals/virtio/legacy/p9/p9_device_component.h"

#include "bus/master/bus_master.h"
#include "bus/slave/bus_slave.h"
#include "framework/params/params.h"
#include "framework/registry/ca_vantor_interface.h"
#include "peripherals/virtio/legacy/device_debug_views.h"
#include "peripherals/timers/counter_interface.h"
#include "peripherals/virtio/legacy/p9/p9_device.h"
#include "peripherals/virtio/legacy/virtio_model.h"

#include <sys/resource.h>

namespace P9DeviceComponent_NS {

namespace {

// A guest's file system keeps a fid, and so a host descriptor, for every file and directory it
// holds in its cache: a share may use as many descriptors as the hard limit allows, not only the
// soft limit's (often 1,024), as file servers raise it.
void raiseDescriptorLimit()
{
    struct rlimit limit;
    // Nothing to do when the soft limit already equals the hard one, or when the limits cannot be
    // read.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    // A process may raise its soft limit up to the hard limit without privileges. With limits of
    // 1024 and 4096 the soft one becomes 4096, for the whole simulator process and not just this
    // share. The result of the call is ignored: on failure the old limit simply stays in force.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace

P9DeviceComponent::P9DeviceComponent(const std::string& instanceName, mn::SimulationContext* context,
                                     const mn::Params& params)
    : mn::Component(instanceName, context), pvbus(0), virtio_m(0)
{
    pv::BusSlave* slave = pv::BusSlave::create(getFullName() + ":mmio_slave", context, 0x1000, 3);
    addChild(slave);
    pvbus.connect(&slave->pvbus_s);
    slave->device.connect(&devicePort_);

    mn::ComponentFactory* masterFactory = pv::BusMaster_GetFactory();
    auto* master = static_cast<pv::BusMaster*>(masterFactory->instantiate(getFullName() + ":virtio_master", context, params));
    masterFactory->release();
    addChild(master);
    master->pvbus_m.connect(&virtio_m);
    masterControl_.connect(&master->control);

    std::string rootPath = mn::getParameterTextOrEmpty(params, "root_path");
    std::string mountTag = mn::getParameterTextOrEmpty(params, "mount_tag");
    bool secure = false, quiet = false;
    mn::ParameterLookup(params, "secure_accesses").getBool(secure);
    mn::ParameterLookup(params, "quiet").getBool(quiet);

    pv::RandomContextTransactionGenerator* generator = nullptr;
    // The control port must be connected to the master before this test; while the function is
    // unbound, the model is given a null generator.
    if (!masterControl_.createRandomContextTransactionGenerator.isUnbound())
        generator = masterControl_.createRandomContextTransactionGenerator();
    virtio_v0::VirtioModel::Reporter reporter;
    // With "quiet" set the reporter stays an empty function. The text is passed as an argument to
    // "%s", so a percent sign in it is not taken as a format.
    if (!quiet)
        reporter = [this](const std::string& text, int severity) { messagef(severity, "%s", text.c_str()); };
    model_ = std::make_unique<virtio_v0::VirtioModel>(
        generator, [this](bool raised) { setLine(raised); }, reporter, secure, getFullName(), false, 0);
    // The model and the device need each other: the device takes the model's pointer when it is
    // built, and the model learns of the device through setDevice afterwards.
    device_ = std::make_unique<virtio_v0::P9Device>(rootPath, mountTag, model_.get());
    model_->setDevice(device_.get());
    // An unset root is the platform's default (no share); a root that is set but unusable is the
    // user's mistake and is said at once.
    std::string problem = virtio_v0::P9Device::rootProblem(rootPath);
    if (!rootPath.empty() && !problem.empty())
        messagef(-1, "%s: %s\n", getFullName().c_str(), problem.c_str());
    if (problem.empty())
        raiseDescriptorLimit();

    // Debug and normal accesses share one handler per direction. They are bound only now because
    // read and write dereference model_.
    devicePort_.read.bindBehaviour<&P9DeviceComponent::read>(this);
    devicePort_.debugRead.bindBehaviour<&P9DeviceComponent::read>(this);
    devicePort_.write.bindBehaviour<&P9DeviceComponent::write>(this);
    devicePort_.debugWrite.bindBehaviour<&P9DeviceComponent::write>(this);
    publishPort("pvbus", &pvbus);
    publishPort("virtio_m", &virtio_m);
    publishPort("intr", &intr);

    zumo_ = std::make_unique<virtio_v0::DeviceComponentZumo>(getFullName(), context, device_.get());
    zumo_->build();
    zumo_->setTargetInfo(*kt_peripherals::describedOnce<P9DeviceComponent_Description>().entry(), params);
    addZumoTarget("", zumo_->ObtainInterface("rezoza.Zumo2", 0, nullptr));
    controlPort().populateZumoMap.bindBehaviour<&mn::Component::populateZumoMap>(this);
    // Without an instance debug transport the device has no instance there.
    if (context != nullptr && mn::getVantorInterface(context->getGlobalInterface()) != nullptr)
        vantor_ = std::make_unique<virtio_v0::DeviceComponentVantor>(
            device_.get(), context, getFullName(),
            *kt_peripherals::describedOnce<P9DeviceComponent_Description>().entry()->targetInfo);
}

P9DeviceComponent::~P9DeviceComponent()
{
    // The target is withdrawn before the view that implements its interface is destroyed.
    removeZumoTarget("");
    // The instance view detaches its event emitters from the device: it goes first.
    vantor_.reset();
    zumo_.reset();
    // The device holds a raw pointer to the model, so it must go before the model does.
    device_.reset();
    model_.reset();
}

pv::Tx_Result P9DeviceComponent::read(pv::ReadTransaction tx)
{
    uint64_t width = tx.getAccessByteWidth();
    uint8_t* data = tx.getData();
    if (!data || width == 0 || width > 8)
        return pv::Tx_Result::ABORT;
    // The model takes the width as a power of two: 1, 2, 4 and 8 bytes become 0, 1, 2 and 3. A
    // result other than 1 from the model is turned into a bus abort.
    unsigned log2 = width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
    return model_->busRead(tx.getAddress(), log2, data) == 1 ? pv::Tx_Result::OK : pv::Tx_Result::ABORT;
}

pv::Tx_Result P9DeviceComponent::write(pv::WriteTransaction tx)
{
    uint64_t width = tx.getAccessByteWidth();
    const uint8_t* data = tx.getData();
    if (!data || width == 0 || width > 8)
        return pv::Tx_Result::ABORT;
    unsigned log2 = width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
    return model_->busWrite(tx.getAddress(), log2, data) == 1 ? pv::Tx_Result::OK : pv::Tx_Result::ABORT;
}

void P9DeviceComponent::setLine(bool raised)
{
    // The interrupt port may be left unconnected, in which case the change of level is dropped
    // here.
    if (mn::hasListener(intr.setValue))
        intr.setValue(raised ? mn::Signal::Set : mn::Signal::Clear);
}

void P9DeviceComponent_Description::describe()
{
    // The parameter names here must match the strings the constructor looks up.
    setPeripheral("VirtioP9Device", "virtio P9 server", nullptr);
    addStringParameter("root_path", "", false, "root directory path");
    addStringParameter("mount_tag", "KY", false, "mount tag");
    lastParameter().maxValue = 1;
    addBoolParameter("secure_accesses", false, false, "Make device generate transactions with NS=0");
    addBoolParameter("quiet", false, false, "Don't print warnings on malformed commands/descriptors");
}

} // namespace P9DeviceComponent_NS

mn::ComponentFactory* P9DeviceComponent_GetFactory()
{
    // The caller owns the new factory and gives it up with release(), as the constructor above
    // does with the bus master's factory.
    return new P9DeviceComponent_NS::P9DeviceComponent_Factory();
}
