/*
 * Shows a transport's registers to the debugger and passes its accesses on to MmioRegisters. The
 * constructor walks a table of registers, declares those of the layout in force and adds named bit
 * fields taken from the device class. After that only the two static callbacks run, and they keep
 * no values of their own: each access goes to the live registers. The MmioRegisters object must
 * therefore outlive the view, while the device is used only during construction.
 */
#include "peripherals/virtio/core/mmio_debug_view.h"

#include "peripherals/common/register_access.h"
#include "peripherals/virtio/core/mmio_registers.h"
#include "peripherals/virtio/core/virtio_device.h"

namespace virtio_v1 {

namespace {

// Layout tells which transport version has the register; Bits tells which name table of the device
// class supplies its fields.
enum Layout { Both, Legacy, Modern };
enum Bits { None, Features, Interrupts, StatusBits };

struct Register
{
    const char* name;
    uint32_t offset;
    const char* description;
    bool readOnly;
    Layout layout;
    Bits bits;
};

// The offsets have to match those that MmioRegisters decodes. Registers the guest can only write
// are listed as writable, not hidden, because a debug read returns their stored state. The
// device's configuration space, from 0x100 up, is not listed.
const Register kRegisters[] = {
    {"MagicValue", 0x00, "Magic value", true, Both, None},
    {"Version", 0x04, "Device version", true, Both, None},
    {"DeviceID", 0x08, "Subsystem device ID", true, Both, None},
    {"VendorID", 0x0C, "Subsystem vendor ID", true, Both, None},
    {"DeviceFeatures", 0x10, "Host device features flags", true, Both, Features},
    {"DeviceFeaturesSel", 0x14, "Host device features word select", false, Both, None},
    {"DriverFeatures", 0x20, "Guest driver features flags", false, Both, Features},
    {"DriverFeaturesSel", 0x24, "Guest driver features word select", false, Both, None},
    {"GuestPageSize", 0x28, "Guest page size", false, Legacy, None},
    {"QueueSel", 0x30, "VirtQueue index select", false, Both, None},
    {"QueueNumMax", 0x34, "VirtQueue maximum size", true, Both, None},
    {"QueueNum", 0x38, "VirtQueue size", false, Both, None},
    {"QueueAlign", 0x3C, "Alignment of VirtQueue used-ring", false, Legacy, None},
    {"QueuePFN", 0x40, "Guest physical page number of VirtQueue", false, Legacy, None},
    {"QueueReady", 0x44, "VirtQueue ready bit", false, Modern, None},
    {"QueueNotify", 0x50, "Notify queue N# of incoming work", false, Both, None},
    {"InterruptStatus", 0x60, "Interrupt status", true, Both, Interrupts},
    {"InterruptACK", 0x64, "Interrupt acknowledge", false, Both, None},
    {"Status", 0x70, "Device status", false, Both, StatusBits},
    {"QueueDescLow", 0x80, "VirtQueue descriptor table low 32-bit physical address", false, Modern, None},
    {"QueueDescHigh", 0x84, "VirtQueue descriptor table high 32-bit physical address", false, Modern, None},
    {"QueueAvailLow", 0x90, "VirtQueue available ring low 32-bit physical address", false, Modern, None},
    {"QueueAvailHigh", 0x94, "VirtQueue available ring high 32-bit physical address", false, Modern, None},
    {"QueueUsedLow", 0xA0, "VirtQueue used ring low 32-bit physical address", false, Modern, None},
    {"QueueUsedHigh", 0xA4, "VirtQueue used ring high 32-bit physical address", false, Modern, None},
    {"ConfigGeneration", 0xFC, "Configuration atomicity value", true, Modern, None},
};

} // namespace

// The layout is read once here, so the register list is fixed for the life of the view.
VirtioMMIODeviceZumo::VirtioMMIODeviceZumo(const std::string& instanceName, mn::SimulationContext* context,
                                           MmioRegisters& registers, const VirtioDevice& device)
    : kt::ZumoInterface(instanceName.c_str(), context), registers_(registers)
{
    const bool legacy = registers.legacy();
    const VirtioDevice::Class& deviceClass = device.deviceClass();
    // The callbacks are static functions; `this` is handed back to them as self, so the view must
    // stay at one address while it is registered.
    beginRegisterGroup("Default", {this, &VirtioMMIODeviceZumo::readRegister},
                       {this, &VirtioMMIODeviceZumo::writeRegister});
    for (const Register& r : kRegisters) {
        // A legacy transport thus shows QueuePFN but not QueueReady, and a modern one the reverse.
        if ((r.layout == Legacy && !legacy) || (r.layout == Modern && legacy))
            continue;
        addRegister(r.name, r.offset, 32, r.description,
                    r.readOnly ? rezoza::ZUMO_REG_READ_ONLY : rezoza::ZUMO_REG_READ_WRITE, r.readOnly ? 0 : 1);
        if (r.bits == None)
            continue;
        // Maps a bit number to a name and a description, and is filled afresh for each register.
        NameMap names;
        if (r.bits == Features)
            deviceClass.featureNames(names, legacy);
        else if (r.bits == Interrupts)
            VirtioDevice::Class::interruptNames(names);
        else
            VirtioDevice::Class::statusNames(names, legacy);
        // The register is 32 bits: feature bits of the upper word belong to the next selection.
        const uint8_t sideEffects = (r.offset == 0x20 || r.offset == 0x70) ? 1 : 0;
        // A feature at bit 5 becomes a one-bit field at position 5, while one at bit 32 gets no
        // field.
        for (const auto& entry : names)
            if (entry.first < 32)
                addField(entry.second.first, entry.first, 1, entry.second.second, sideEffects);
    }
}

// Passes true for debug so that registers such as QueueSel return their stored state instead of
// failing. A refused read stores 0, as registerRead() clears the value first, and returns 1.
AccessFuncResult VirtioMMIODeviceZumo::readRegister(void* self, uint32_t offset, void* value, bool)
{
    uint32_t v = 0;
    const bool ok = static_cast<VirtioMMIODeviceZumo*>(self)->registers_.registerRead(offset, v, true);
    // The debugger's buffer takes the lowest byte first: 0x12345678 is stored as 78 56 34 12.
    kt_peripherals::storeLittleEndian(static_cast<uint8_t*>(value), v, 4);
    return ok ? 0 : 1;
}

// Takes the same path as a guest write, so writing 0 to Status here resets the transport and
// writing QueueNotify can start device work. The result is 0 when accepted and 1 when refused.
AccessFuncResult VirtioMMIODeviceZumo::writeRegister(void* self, uint32_t offset, void* value, bool)
{
    const uint32_t v = static_cast<uint32_t>(kt_peripherals::loadLittleEndian(static_cast<const uint8_t*>(value), 4));
    return static_cast<VirtioMMIODeviceZumo*>(self)->registers_.registerWrite(offset, v) ? 0 : 1;
}

} // namespace virtio_v1
