/*
 * Puts the legacy device's registers in front of two debugger interfaces from a single table.
 * declareRegisters walks that table and calls the virtual beginGroup, addRegister and addField,
 * which each adapter translates into its own framework's calls. Afterwards a debugger access
 * arrives at the adapter's read or write, which converts the value and forwards it by offset to
 * the shared Device. The instance view also lends the device its two event emitters, so it has to
 * be linked to the device before use and unlinked when destroyed.
 */
#include "peripherals/virtio/legacy/device_debug_views.h"

#include "framework/component/scheduler_access.h"
#include "peripherals/common/register_access.h"
#include "peripherals/virtio/legacy/virtio_device.h"

namespace virtio_v0 {

using namespace vantor::r0main;

// The call order matters: the group comes first because it installs the access callbacks, and a
// register's fields follow directly after it because addField carries no register argument.
void DeviceComponentDebugIf::declareRegisters()
{
    struct Register
    {
        const char* name;
        uint32_t offset;
        const char* description;
        const char* access;
    };
    // An empty access string means read-write, so adding a register here with "" lets debuggers
    // write it. The offsets must stay distinct, since the instance view keys its resource map by
    // them.
    static const Register registers[] = {
        {"MagicValue", reg::MAGIC_VALUE, "Magic value", "r"},
        {"Version", reg::VIRTIO_VERSION, "Device version", "r"},
        {"DeviceID", reg::DEVICE_ID, "Subsystem device ID", "r"},
        {"VendorID", reg::VENDOR_ID, "Subsystem vendor ID", "r"},
        {"HostFeatures", reg::HOST_FEATURES, "Supported device features flags", "r"},
        {"HostFeaturesSel", reg::HOST_FEATURES_SEL, "Device features word select", ""},
        {"GuestFeatures", reg::GUEST_FEATURES, "Guest driver features flags", ""},
        {"GuestFeaturesSel", reg::GUEST_FEATURES_SEL, "Guest driver features word select", ""},
        {"GuestPageSize", reg::GUEST_PAGE_SIZE, "Guest page size", ""},
        {"QueueSel", reg::QUEUE_SEL, "Virtual queue index", ""},
        {"QueueNumMax", reg::QUEUE_NUM_MAX, "Maximum virtual queue size", "r"},
        {"QueueNum", reg::QUEUE_NUM, "Virtual queue size", ""},
        {"QueueAlign", reg::QUEUE_ALIGN, "Used ring alignment boundary", ""},
        {"QueuePFN", reg::QUEUE_PFN, "Guest physical page number of virtual queue", ""},
        {"QueueNotify", reg::QUEUE_NOTIFY, "Notify queue N of work to process", ""},
        {"InterruptStatus", reg::INTERRUPT_STATUS, "Interrupt status", "r"},
        {"InterruptACK", reg::INTERRUPT_ACK, "Interrupt acknowledge", ""},
        {"Status", reg::STATUS, "Device status", ""},
    };
    beginGroup("Default", "");
    for (const Register& r : registers) {
        addRegister(r.name, r.offset, 32, r.description, r.access);
        // Fields are given as lowest bit and width. An interrupt status of 3 therefore shows both
        // fields set, while a device status of 0x07 shows Acknowledge, Driver and Driver OK set
        // and Failed, bit 7, clear.
        if (r.offset == reg::INTERRUPT_STATUS) {
            addField("Used Ring Update", 0, 1, "Used ring update has occurred", "r");
            addField("Configuration Change", 1, 1, "Device configuration has changed", "r");
        } else if (r.offset == reg::STATUS) {
            addField("Acknowledge", 0, 1, "Guest OS has found device and recognizes it as valid", "r");
            addField("Driver", 1, 1, "Guest OS has driver for this device", "r");
            addField("Driver OK", 2, 1, "Guest OS driver initialized successfully", "r");
            addField("Failed", 7, 1, "Guest OS driver failure. Device must be reset", "r");
        }
    }
}

// ---------------------------------------------------------------- component debug interface

DeviceComponentZumo::DeviceComponentZumo(const std::string& instanceName, mn::SimulationContext* context,
                                         Device* device)
    : kt::ZumoInterface(instanceName.c_str(), context), DeviceComponentDebugIf(device)
{
}

void DeviceComponentZumo::beginGroup(const std::string& name, const std::string&)
{
    // The callbacks are static and get the object back as an untyped pointer, so what is stored
    // must be a DeviceComponentZumo pointer. With two base classes, a pointer to the second base
    // could have a different address and the cast back would be wrong.
    beginRegisterGroup(name, {this, &DeviceComponentZumo::read}, {this, &DeviceComponentZumo::write});
}

void DeviceComponentZumo::addRegister(const std::string& name, uint32_t offset, uint32_t bitsWide,
                                      const std::string& description, const std::string& access)
{
    // Only "r" and "w" restrict access; any other string, including the empty one, falls through
    // to read-write.
    const uint32_t attribute = access == "r"   ? rezoza::ZUMO_REG_READ_ONLY
                               : access == "w" ? rezoza::ZUMO_REG_WRITE_ONLY
                                               : rezoza::ZUMO_REG_READ_WRITE;
    // The base name must be qualified, because this class's own addRegister hides it.
    kt::ZumoInterface::addRegister(name, offset, bitsWide, description, attribute);
}

void DeviceComponentZumo::addField(const std::string& name, uint32_t lsb, uint32_t bitsWide,
                                   const std::string& description, const std::string&)
{
    kt::ZumoInterface::addField(name, lsb, bitsWide, description);
}

// Stores exactly four bytes in little-endian order whatever the host, so 0x12345678 becomes 78 56
// 34 12. The bytes are stored even when the device refuses the read, and only the result, 0 for
// success and 1 for failure, tells the cases apart.
AccessFuncResult DeviceComponentZumo::read(void* self, uint32_t offset, void* value, bool)
{
    uint32_t v = 0;
    bool ok = static_cast<DeviceComponentZumo*>(self)->device->readRegister(offset, v, true);
    kt_peripherals::storeLittleEndian(static_cast<uint8_t*>(value), v, 4);
    return ok ? 0 : 1;
}

AccessFuncResult DeviceComponentZumo::write(void* self, uint32_t offset, void* value, bool)
{
    uint32_t v = static_cast<uint32_t>(kt_peripherals::loadLittleEndian(static_cast<const uint8_t*>(value), 4));
    return static_cast<DeviceComponentZumo*>(self)->device->writeRegister(offset, v, true) ? 0 : 1;
}

// ---------------------------------------------------------------- instance debug interface

namespace {

// The argument must have been a mn::SchedulerInterface pointer before it lost its type, as the
// constructor below ensures.
uint64_t schedulerTime(void* scheduler)
{
    return static_cast<mn::SchedulerInterface*>(scheduler)->getCurrentSimulatedTime(0);
}

} // namespace

DeviceComponentVantor::DeviceComponentVantor(Device* device, mn::SimulationContext* context,
                                             const std::string& instanceName, const rezoza::ZumoTargetInfo_t& targetInfo)
    : DeviceComponentDebugIf(device), adapter_(new mn::ComponentVantorAdapter(context, instanceName, "VirtioP9Device"))
{
    setPropertiesFromTargetInfo(adapter_->instance().properties(), targetInfo);
    // Without a scheduler in the context the emitters simply get no time source, and the view is
    // still built.
    if (mn::SchedulerInterface* scheduler = mn::findSchedulerInterface(context)) {
        readEmitter_.setTimeSource(&schedulerTime, scheduler);
        updateEmitter_.setTimeSource(&schedulerTime, scheduler);
    }
    device->setVantorView(this);
    // Called from a constructor, this runs the build of this class, even if a derived class
    // overrides it.
    build();
}

DeviceComponentVantor::~DeviceComponentVantor()
{
    // The emitters are members of this object and the device holds plain pointers to them, so both
    // links are cleared before the members are destroyed. The test catches only a null device; a
    // non-null one must still be alive here.
    if (device) {
        device->setRegisterEventEmitters(nullptr, nullptr);
        device->setVantorView(nullptr);
    }
}

// The event sources are attached before the registers are declared and completed after them, so
// declareRegisters has to stay between the two pairs of calls.
void DeviceComponentVantor::build()
{
    VantorInstanceBuilder& b = adapter_->builder();
    b.attachRegisterReadEventSource("Virtio_REG_READ", &readEmitter_);
    b.attachRegisterUpdateEventSource("Virtio_REG_WRITE", &updateEmitter_);
    device->setRegisterEventEmitters(&readEmitter_, &updateEmitter_);
    declareRegisters();
    b.completeRegisterReadEventSources();
    b.completeRegisterUpdateEventSources();
}

void DeviceComponentVantor::beginGroup(const std::string& name, const std::string& description)
{
    auto& builder = adapter_->builder();
    builder.beginResourceGroup(name, description);
    using ReadDelegate = VantorInstanceBuilder::ReadDelegate;
    using WriteDelegate = VantorInstanceBuilder::WriteDelegate;
    // Registers added later name no delegates of their own and rely on these defaults, so they
    // must be set before the first addRegister.
    builder.setDefaultReadDelegate(ReadDelegate::fromMember<DeviceComponentVantor, &DeviceComponentVantor::read>(this));
    builder.setDefaultWriteDelegate(
        WriteDelegate::fromMember<DeviceComponentVantor, &DeviceComponentVantor::write>(this));
}

void DeviceComponentVantor::addRegister(const std::string& name, uint32_t offset, uint32_t bitsWide,
                                        const std::string& description, const std::string& access)
{
    // The builder takes the width before the offset, the reverse of this method's own parameter
    // order.
    currentRegister_ = adapter_->builder().addRegister(name, bitsWide, description, offset);
    currentRegister_.getInfo()->rwMode = access;
    haveRegister_ = true;
    offsetToResource_[offset] = currentRegister_.rscId;
}

void DeviceComponentVantor::addField(const std::string& name, uint32_t lsb, uint32_t bitsWide,
                                     const std::string& description, const std::string&)
{
    // The field goes to the register added last; a field that arrives before any register is
    // dropped silently.
    if (haveRegister_)
        currentRegister_.addField(name, lsb, bitsWide, description);
}

// Only the exact starting offset matches; an offset pointing into the middle of a register is not
// found.
uint64_t DeviceComponentVantor::findResourceId(uint32_t offset) const
{
    auto it = offsetToResource_.find(offset);
    return it == offsetToResource_.end() ? ~uint64_t(0) : it->second;
}

VantorErrorCode DeviceComponentVantor::read(const ResourceInfo& info, ResourceReadResult& result)
{
    uint32_t v = 0;
    bool ok = device->readRegister(static_cast<uint32_t>(info.registerInfo.addressOffset), v, true);
    // One value is appended even on failure, so callers must go by the error code.
    result.data.push_back(v);
    return ok ? E_ok : E_error_reading_resource;
}

VantorErrorCode DeviceComponentVantor::write(const ResourceInfo& info, const ResourceWriteValue& value)
{
    // A null data pointer is rejected before the device is touched, so it causes no register side
    // effects.
    if (!value.data)
        return E_error_writing_resource;
    return device->writeRegister(static_cast<uint32_t>(info.registerInfo.addressOffset),
                                 static_cast<uint32_t>(value.data[0]), true)
               ? E_ok
               : E_error_writing_resource;
}

} // namespace virtio_v0
