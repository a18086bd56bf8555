/*
 * Carries a virtio device core on the simulated bus, by register window or as a PCIe function.
 * Guest accesses to "pvbus" arrive at read() and write(), which check the width and hand them to
 * MmioRegisters, and that calls the device. The device calls back through the VirtioComponent
 * interface for its bus generator, its message streams and its interrupts. VirtioPCI keeps all of
 * this except the window and sends interrupts to "intr" or to the MSI-X lines. The descriptions
 * declare each type's parameters, and the factory functions at the end pair a transport with a
 * device.
 */
#include "peripherals/virtio/core/mmio_component.h"

#include "bus/master/bus_master.h"
#include "bus/slave/bus_slave.h"
#include "framework/params/params.h"
#include "peripherals/timers/counter_interface.h"
#include "peripherals/virtio/core/block_device.h"
#include "peripherals/virtio/core/entropy_device.h"
#include "peripherals/network/host_bridge.h"
#include "peripherals/virtio/core/mmio_debug_view.h"
#include "peripherals/virtio/core/mmio_registers.h"
#include "peripherals/virtio/core/net_device.h"
#include "peripherals/virtio/core/virtio_device.h"

namespace virtio_v1 {

// No put area is ever set, so the stream delivers each character here, and text is held in line_
// until its newline. A message without a final newline stays there and is joined by the next one.
int VirtioMMIO::LineBuffer::overflow(int c)
{
    // There is no character to store for eof, and not_eof() reports success; returning eof itself
    // would put the stream in a failed state.
    if (c == traits_type::eof())
        return traits_type::not_eof(c);
    if (c != '\n') {
        line_.push_back(static_cast<char>(c));
        return c;
    }
    // With quiet on, info (1) and warnings (0) are dropped, errors (-1) pass, and alerts (0) pass
    // because their buffer is loud.
    if (loud_ || !(owner_.quiet_ && severity_ >= 0))
        owner_.message(line_, severity_);
    // Cleared for a dropped line too, otherwise its text would lead the next line that is let
    // through.
    line_.clear();
    return c;
}

// The order matters: the bus master, the generator and the mode flags come before makeDevice,
// because the device is given this component and can ask it for them. The registers follow the
// device they point to.
VirtioMMIO::VirtioMMIO(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params,
                       const DeviceMaker& makeDevice, bool registerWindow)
    : mn::Component(instanceName, context), pvbus(0), virtio_m(0)
{
    // Without the window, registers_ stays null as well, which read(), write(),
    // resetTransportState() and attachDebugView() test for.
    if (registerWindow) {
        pv::BusSlave* slave = pv::BusSlave::create(getFullName() + ":mmio_slave", context, 0x1000, 3);
        addChild(slave);
        pvbus.connect(&slave->pvbus_s);
        slave->device.connect(&devicePort_);
    }

    mn::ComponentFactory* masterFactory = pv::BusMaster_GetFactory();
    auto* master =
        static_cast<pv::BusMaster*>(masterFactory->instantiate(getFullName() + ":virtio_master", context, params));
    // The factory is needed only to make the master; the component tree holds the master from
    // addChild() on.
    masterFactory->release();
    addChild(master);
    master->pvbus_m.connect(&virtio_m);
    masterControl_.connect(&master->control);
    // When the master offers no generator, generator_ stays null, and guestGenerator() hands that
    // null on to the device.
    if (!masterControl_.createRandomContextTransactionGenerator.isUnbound())
        generator_ = masterControl_.createRandomContextTransactionGenerator();

    std::string transport = mn::getParameterTextOrEmpty(params, "transport");
    enabled_ = mn::getParameterBool(params, "enabled", true);
    quiet_ = mn::getParameterBool(params, "quiet", false);
    // Only the exact text "legacy" selects the old layout. An empty text means modern without a
    // message, while "Legacy", for example, is reported and also gives modern.
    if (transport == "legacy")
        legacy_ = true;
    else if (!transport.empty() && transport != "modern")
        messagef(0, "%s: unknown transport \"%s\", the modern transport is used", getFullName().c_str(),
                 transport.c_str());

    device_ = makeDevice(this, params);
    device_->init();
    if (registerWindow)
        registers_ = std::make_unique<MmioRegisters>(device_.get(), legacy_, enabled_);

    devicePort_.read.bindBehaviour<&VirtioMMIO::read>(this);
    // Debug accesses share the handlers of normal ones, so a debug write to QueueNotify notifies
    // the queue just as the guest's own write would.
    devicePort_.debugRead.bindBehaviour<&VirtioMMIO::read>(this);
    devicePort_.write.bindBehaviour<&VirtioMMIO::write>(this);
    devicePort_.debugWrite.bindBehaviour<&VirtioMMIO::write>(this);
    publishPort("pvbus", &pvbus);
    publishPort("virtio_m", &virtio_m);
    publishPort("intr", &intr);
    // onReset() goes through the virtual resetTransportState(), so this one binding serves
    // VirtioPCI too.
    controlPort().reset.bindBehaviour<&VirtioMMIO::onReset>(this);
    controlPort().populateZumoMap.bindBehaviour<&mn::Component::populateZumoMap>(this);
}

// Called by the factory once construction is over. It does nothing for a transport without
// registers, or when a view already exists.
void VirtioMMIO::attachDebugView(const mn::FactoryEntry& entry, const mn::Params& params)
{
    if (!registers_ || zumo_)
        return;
    zumo_ = std::make_unique<VirtioMMIODeviceZumo>(getFullName(), getSimulationContext(), *registers_, *device_);
    zumo_->setTargetInfo(entry, params);
    // The empty name is the key under which the destructor withdraws the target.
    addZumoTarget("", zumo_->ObtainInterface("rezoza.Zumo2", 0, nullptr));
}

// The signal's level is not looked at, so any call resets the transport state first and then the
// device.
void VirtioMMIO::onReset(int)
{
    resetTransportState();
    device_->reset(true);
}

void VirtioMMIO::resetTransportState()
{
    if (registers_)
        registers_->resetTransport();
}

VirtioMMIO::~VirtioMMIO()
{
    // The view reads the registers, the registers point into the device, the device calls back
    // into this component.
    if (zumo_)
        removeZumoTarget("");
    zumo_.reset();
    registers_.reset();
    device_.reset();
    // The device got this pointer through guestGenerator(), so the generator must outlive it. That
    // is why device_ is reset by hand above instead of being left to member destruction, which
    // would come after this delete.
    delete generator_;
    generator_ = nullptr;
}

namespace {

// Width 8 passes here, but MmioRegisters serves no 8-byte access, so it still ends in ABORT.
bool accessWidth(uint64_t width, const void* data) { return data && (width == 1 || width == 2 || width == 4 || width == 8); }

} // namespace

// ABORT stands for a missing window, a bad width or null data, and for whatever MmioRegisters
// refuses.
pv::Tx_Result VirtioMMIO::read(pv::ReadTransaction tx)
{
    uint64_t width = tx.getAccessByteWidth();
    uint8_t* data = tx.getData();
    if (!registers_ || !accessWidth(width, data))
        return pv::Tx_Result::ABORT;
    return registers_->read(tx.getAddress(), static_cast<unsigned>(width), data) ? pv::Tx_Result::OK
                                                                                 : pv::Tx_Result::ABORT;
}

pv::Tx_Result VirtioMMIO::write(pv::WriteTransaction tx)
{
    uint64_t width = tx.getAccessByteWidth();
    const uint8_t* data = tx.getData();
    if (!registers_ || !accessWidth(width, data))
        return pv::Tx_Result::ABORT;
    return registers_->write(tx.getAddress(), static_cast<unsigned>(width), data) ? pv::Tx_Result::OK
                                                                                  : pv::Tx_Result::ABORT;
}

// All queues and configuration changes share this one level line, so the index is not used. The
// line stays set until lowerInterrupt().
void VirtioMMIO::raiseInterrupt(uint32_t)
{
    line_ = true;
    if (mn::hasListener(intr.setValue))
        intr.setValue(mn::Signal::Set);
}

void VirtioMMIO::lowerInterrupt()
{
    line_ = false;
    if (mn::hasListener(intr.setValue))
        intr.setValue(mn::Signal::Clear);
}

// Drops the name up to its first dot: "top.board.blk" prints as "board.blk: ", and a name without
// a dot is printed whole.
void VirtioMMIO::printInstancePrefix(std::ostream& out) const
{
    std::string name = getFullName();
    size_t dot = name.find('.');
    out << (dot == std::string::npos ? name : name.substr(dot + 1)) << ": ";
}

std::ostream& VirtioMMIO::messageStream(Stream stream)
{
    switch (stream) {
    case Stream::Info: return info_;
    case Stream::Warning: return warning_;
    case Stream::Alert: return alert_;
    default: return error_;
    }
}

// Declares the parameters common to the transports. The constructor reads "enabled", "quiet" and
// "transport" itself; the whole set also goes to the bus master and to makeDevice.
void VirtioMmioDescription::describeTransport(bool quietByDefault)
{
    addBoolParameter("enabled", true, false,
                     "Enable or disable device. If disabled, device can be accessed, but will not be activated");
    addBoolParameter("quiet", quietByDefault, false,
                     "Don't print info or warnings (e.g. on malformed commands/descriptors)");
    addIntParameter("transaction_attributes", 0, 2, 2, false,
                    "Transaction attributes used by device.\n\t0x0 - inner-shared real access.\n\t0x1 - outer-shared "
                    "real access.\n\t0x2 - outer-shared debug access.");
    addStringParameter("transport", "modern", false,
                       "Choose legacy or modern virtio transport, if not specified, modern transport is used");
    addBoolParameter("secure_accesses", false, false, "Make device generate transactions with NS=0");
}

void BlockMmioDescription::describe()
{
    setPeripheral("VirtioBlockDeviceMMIO", "virtio block device", nullptr);
    describeTransport(true);
    addStringParameter("image_path", "", false, "Host image file the device serves");
    addBoolParameter("read_only", false, false, "Serve the image read-only");
}

void EntropyMmioDescription::describe()
{
    setPeripheral("VirtioEntropyMMIO", "virtio entropy device", nullptr);
    describeTransport(true);
    addIntParameter("seed", 0, 0xFFFFFFFF, 0, false, "Seed of the generator; 0 takes one from the host");
    addIntParameter("generator", 0, 2, 0, false, "Generator: 0 xorshift64*, 1 rand48, 2 MT19937");
    addIntParameter("diagnostics", 0, 4, 0, false, "Diagnostic level");
}

void NetMmioDescription::describe()
{
    setPeripheral("VirtioNetMMIO", "VirtioNet device over MMIO transport", nullptr);
    // Dropped frames and a missing backend are worth telling by default.
    describeTransport(false);
    addStringParameter("mac_address", "", false,
                       "Device MAC address, if not specified, a random MAC address is generated");
    addStringParameter("checksum", "", false,
                       "For checksum-offloaded packets, if 'tx' is specified, outgoings will be checksumed by "
                       "VirtioNet device; 'rx' is specified for incomings; 'all' for both");
    addStringParameter("offload", "gso, gro", false, "Offload TCP/UDP segmentation/receiving operations to host");
}

// The base constructor has already made and initialised the device when this body runs. Virtual
// calls made during that time reach the VirtioMMIO versions, as the MSI-X fields do not exist yet.
VirtioPCI::VirtioPCI(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params,
                     const DeviceMaker& makeDevice)
    : VirtioMMIO(instanceName, context, params, makeDevice, false)
{
    publishPortIndexed("msixintr", &msixintr[0], 0);
    publishPortIndexed("msixintr", &msixintr[1], 1);
    publishPort("info_s", &info_s);
    publishPort("client_s", &client_s);
    info_s.setValue.bindBehaviour<&VirtioPCI::setInfo>(this);
}

// Replaces the base version without calling it, since that one only resets registers, which this
// transport lacks. Afterwards interrupts use "intr" until a value with bit 0 set arrives on
// "info_s", and both vectors must be set again.
void VirtioPCI::resetTransportState()
{
    infoValue_ = 0;
    msixEnabled_ = false;
    queueVector_ = configVector_ = kNoVector;
}

// The whole value is kept for infoValue(), but only bit 0 counts: 3 turns MSI-X on, 2 turns it
// off.
void VirtioPCI::setInfo(uint64_t value)
{
    infoValue_ = value;
    msixEnabled_ = (value & 1) != 0;
}

// The bound protects the two-element array and also catches kNoVector (0xFFFF), so an event
// without a vector is dropped. Set followed at once by Clear makes a message-like pulse that
// leaves nothing to lower.
void VirtioPCI::pulse(uint16_t vector)
{
    if (vector >= 2 || !mn::hasListener(msixintr[vector].setValue))
        return;
    msixintr[vector].setValue(mn::Signal::Set);
    msixintr[vector].setValue(mn::Signal::Clear);
}

// With MSI-X on, the queues share queueVector_ and configuration changes use configVector_. An
// index that is neither kConfigChange nor an existing queue raises nothing.
void VirtioPCI::raiseInterrupt(uint32_t queueIndex)
{
    if (!msixEnabled_) {
        VirtioMMIO::raiseInterrupt(queueIndex);
        return;
    }
    if (queueIndex == kConfigChange)
        pulse(configVector_);
    else if (device().queue(queueIndex))
        pulse(queueVector_);
}

// MSI-X interrupts are pulses that end by themselves, so only the "intr" line has to be lowered.
void VirtioPCI::lowerInterrupt()
{
    if (!msixEnabled_)
        VirtioMMIO::lowerInterrupt();
}

// The image parameters repeat those of BlockMmioDescription by hand; nothing else keeps the two
// lists alike.
void BlockPciDescription::describe()
{
    setPeripheral("VirtioBlockPCI", "VirtioBlock device over PCI transport", nullptr);
    describeTransport(true);
    addStringParameter("image_path", "", false, "Host image file the device serves");
    addBoolParameter("read_only", false, false, "Serve the image read-only");
}

namespace {

// The host bridge's own factory, without an owner: only its entries are listed.
mn::ComponentFactory* hostBridgeFactory()
{
    // The VirtioComponentFactory constructor releases this factory after copying its entries.
    return HostBridge_GetFactory();
}

} // namespace

// Being defined here, the constructor is instantiated by VirtioNet_GetFactory() below, for
// VirtioMMIO. Pairing VirtioNet with VirtioPCI would first need a VirtioTypeDescription
// specialisation.
template <typename Transport>
VirtioNetFactory<Transport>::VirtioNetFactory()
    : VirtioComponentFactory<Transport, VirtioNet>({{"hostbridge", &hostBridgeFactory}})
{
}

} // namespace virtio_v1

// Each call makes a new factory that the caller has to release; the type's entry behind it is
// shared.
mn::ComponentFactory* VirtioBlockDevicePCI_GetFactory()
{
    return new virtio_v1::VirtioBlockDeviceFactory<virtio_v1::VirtioPCI>();
}

mn::ComponentFactory* VirtioNet_GetFactory()
{
    return new virtio_v1::VirtioNetFactory<virtio_v1::VirtioMMIO>();
}

mn::ComponentFactory* VirtioBlockDevice_GetFactory()
{
    return new virtio_v1::VirtioBlockDeviceFactory<virtio_v1::VirtioMMIO>();
}

mn::ComponentFactory* VirtioEntropyDevice_GetFactory()
{
    return new virtio_v1::EntropyDeviceFactory<virtio_v1::VirtioMMIO>();
}
