// The virtio MMIO transport as a platform component: the register window on "pvbus", guest
// memory through a child bus master on "virtio_m", the interrupt on "intr". It owns one device
// core, made by the type's factory.
#pragma once

#include "bus/bus_port.h"
#include "bus/master/transaction_master_control.h"
#include "framework/component/component.h"
#include "framework/connect/signal_port.h"
#include "peripherals/common/peripheral_factory.h"
#include "peripherals/virtio/core/virtio_component.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <type_traits>

namespace virtio_v1 {

class MmioRegisters;
class VirtioDevice;
class VirtioMMIODeviceZumo;

class VirtioMMIO : public mn::Component, public VirtioComponent
{
public:
    using DeviceMaker = std::function<std::unique_ptr<VirtioDevice>(VirtioComponent*, const mn::Params&)>;

    // registerWindow false: no bus slave and no registers (the PCI transport reuses the rest).
    VirtioMMIO(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params,
               const DeviceMaker& makeDevice, bool registerWindow = true);
    ~VirtioMMIO() override;

    pv::Bus pvbus;
    pv::Bus virtio_m;
    mn::Signal intr;

    VirtioDevice& device() { return *device_; }
    MmioRegisters& registers() { return *registers_; }
    // The debugger's register view, under the component's own name, with the type's parameters.
    void attachDebugView(const mn::FactoryEntry& entry, const mn::Params& params);
    VirtioMMIODeviceZumo* debugView() { return zumo_.get(); }

    void raiseInterrupt(uint32_t queueIndex) override;
    void lowerInterrupt() override;
    void printInstancePrefix(std::ostream& out) const override;
    std::ostream& messageStream(Stream stream) override;
    std::string instanceName() const override { return getFullName(); }
    pv::RandomContextTransactionGenerator* guestGenerator() override { return generator_; }
    bool isLegacy() const override { return legacy_; }
    bool isEnabled() const override { return enabled_; }

protected:
    // Simulation reset: the transport's own state; the device core keeps its state until the
    // guest writes status 0.
    virtual void resetTransportState();

private:
    void onReset(int level);
    pv::Tx_Result read(pv::ReadTransaction tx);
    pv::Tx_Result write(pv::WriteTransaction tx);

    pv::Device devicePort_;
    pv::TransactionMasterControl masterControl_;
    pv::RandomContextTransactionGenerator* generator_ = nullptr;
    bool legacy_ = false;
    bool enabled_ = true;
    bool quiet_ = false;
    bool line_ = false;
    // Hands each finished line to message() with its severity; quiet drops info and warnings,
    // except those of a buffer made loud.
    class LineBuffer : public std::streambuf
    {
    public:
        LineBuffer(VirtioMMIO& owner, int severity, bool loud = false)
            : owner_(owner), severity_(severity), loud_(loud)
        {
        }

    protected:
        int overflow(int c) override;

    private:
        VirtioMMIO& owner_;
        int severity_;
        bool loud_;
        std::string line_;
    };
    LineBuffer infoBuffer_{*this, 1}, warningBuffer_{*this, 0}, errorBuffer_{*this, -1}, alertBuffer_{*this, 0, true};
    std::ostream info_{&infoBuffer_}, warning_{&warningBuffer_}, error_{&errorBuffer_}, alert_{&alertBuffer_};
    std::unique_ptr<VirtioDevice> device_;
    std::unique_ptr<MmioRegisters> registers_;
    std::unique_ptr<VirtioMMIODeviceZumo> zumo_;
};

// The parameters every MMIO transport takes; a device type adds its own after them.
class VirtioMmioDescription : public kt_peripherals::PeripheralDescription
{
public:
    VirtioMmioDescription() : PeripheralDescription("unreleased") {}

protected:
    void describeTransport(bool quietByDefault);
};

class BlockMmioDescription : public VirtioMmioDescription
{
public:
    void describe() override;
};

class EntropyMmioDescription : public VirtioMmioDescription
{
public:
    void describe() override;
};

class NetMmioDescription : public VirtioMmioDescription
{
public:
    void describe() override;
};

// The PCI transport: a device as a PCIe function. It has no register file of its own (the
// function's configuration space and BARs belong to the PCIe host model); it chooses between the
// legacy line "intr" and the two MSI-X lines "msixintr[0..1]", MSI-X being on while bit 0 of the
// last value on "info_s" is set. The PCIe host model sets the vectors the driver chose.
class VirtioPCI : public VirtioMMIO
{
public:
    static constexpr uint16_t kNoVector = 0xFFFF;

    VirtioPCI(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params,
              const DeviceMaker& makeDevice);

    mn::Signal msixintr[2];
    mn::ValuePort64 info_s;
    // The PCIe client end: the host calls generate_MSI_X on its side; nothing here is bound.
    mn::Port client_s;

    void raiseInterrupt(uint32_t queueIndex) override;
    void lowerInterrupt() override;
    void setInfo(uint64_t value);
    void setQueueVector(uint16_t vector) { queueVector_ = vector; }
    void setConfigVector(uint16_t vector) { configVector_ = vector; }
    bool msixEnabled() const { return msixEnabled_; }
    uint64_t infoValue() const { return infoValue_; }

protected:
    void resetTransportState() override;

private:
    void pulse(uint16_t vector);

    uint64_t infoValue_ = 0;
    bool msixEnabled_ = false;
    uint16_t queueVector_ = kNoVector;
    uint16_t configVector_ = kNoVector;
};

class BlockPciDescription : public VirtioMmioDescription
{
public:
    void describe() override;
};

class VirtioBlockDevice;
class EntropyDevice;
class VirtioNet;

// The description of the component type made of a transport and a device.
template <typename Transport, typename Device>
struct VirtioTypeDescription;
template <>
struct VirtioTypeDescription<VirtioMMIO, VirtioBlockDevice>
{
    using type = BlockMmioDescription;
};
template <>
struct VirtioTypeDescription<VirtioMMIO, EntropyDevice>
{
    using type = EntropyMmioDescription;
};
template <>
struct VirtioTypeDescription<VirtioMMIO, VirtioNet>
{
    using type = NetMmioDescription;
};
template <>
struct VirtioTypeDescription<VirtioPCI, VirtioBlockDevice>
{
    using type = BlockPciDescription;
};

// The factory of every virtio component type: a transport carrying one device. All factories of
// one type share the type's entry, built once; sub-instances' entries (the network device's host
// bridge) come first, under their name and a dot.
template <typename Transport, typename Device>
class VirtioComponentFactory : public mn::KTComponentFactory
{
public:
    using Description = typename VirtioTypeDescription<Transport, Device>::type;

    explicit VirtioComponentFactory(std::initializer_list<kt_peripherals::SubInstanceFactory> subInstances = {})
    {
        for (const kt_peripherals::SubInstanceFactory& sub : subInstances) {
            mn::ComponentFactory* factory = sub.getFactory();
            addSubFactoryEntries(factory, sub.name, true);
            factory->release();
        }
        addEntry(sharedEntry(), "");
    }

    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params) override
    {
        auto* transport = new Transport(instanceName, context, params, &VirtioComponentFactory::makeDevice);
        transport->attachDebugView(sharedEntry(), params);
        return transport;
    }

    static const mn::FactoryEntry& sharedEntry() { return *kt_peripherals::describedOnce<Description>().entry(); }

private:
    // A device that has children of its own (the network device's host bridge) is given the
    // transport as their owner.
    static std::unique_ptr<VirtioDevice> makeDevice(VirtioComponent* transport, const mn::Params& params)
    {
        if constexpr (std::is_constructible_v<Device, VirtioComponent*, const mn::Params&, mn::Component*>)
            return std::unique_ptr<VirtioDevice>(new Device(transport, params, static_cast<Transport*>(transport)));
        else
            return std::unique_ptr<VirtioDevice>(new Device(transport, params));
    }
};

template <typename Transport>
class VirtioNetFactory : public VirtioComponentFactory<Transport, VirtioNet>
{
public:
    VirtioNetFactory();
};

template <typename Transport>
class EntropyDeviceFactory : public VirtioComponentFactory<Transport, EntropyDevice>
{
};

template <typename Transport>
class VirtioBlockDeviceFactory : public VirtioComponentFactory<Transport, VirtioBlockDevice>
{
};

} // namespace virtio_v1

mn::ComponentFactory* VirtioNet_GetFactory();
mn::ComponentFactory* VirtioBlockDevicePCI_GetFactory();
mn::ComponentFactory* VirtioBlockDevice_GetFactory();
mn::ComponentFactory* VirtioEntropyDevice_GetFactory();
