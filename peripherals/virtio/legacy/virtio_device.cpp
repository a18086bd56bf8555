/*
 * Implements the register interface of a legacy virtio device with one queue, in an MMIO and a PCI
 * layout over the same state. The guest sets the queue's size and alignment, which PCI mode
 * presets, and then writes its page number, which builds the ring and marks the device ready;
 * notifications reach the device's notify only from then on. readRegister and writeRegister wrap
 * registerValue and storeRegister and send debug events, while the pciRead and pciWrite methods
 * serve the PCI window. Writing status 0 resets the device and drops the ring.
 */
#include "peripherals/virtio/legacy/virtio_device.h"

#include "debug/vantor/vantor_event_emitter.h"
#include "peripherals/virtio/legacy/device_debug_views.h"
#include "peripherals/virtio/legacy/virtio_model.h"
#include "peripherals/virtio/legacy/vring.h"

namespace virtio_v0 {

namespace {

bool powerOfTwoOrZero(uint32_t value)
{
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, but 6 & 5 is 4. Zero passes
    // as well, so callers must deal with it themselves.
    return (value & (value - 1)) == 0;
}

unsigned log2Of(uint32_t value)
{
    unsigned shift = 0;
    // Counts the shifts needed to bring the value down to 1, so 4096 gives 12. Both 0 and 1 give
    // 0.
    while (value > 1) {
        value >>= 1;
        ++shift;
    }
    return shift;
}

} // namespace

Device::Device(VirtioModel* model_, uint32_t deviceId_, uint32_t vendorId_, bool pciMode_)
    : deviceId(deviceId_), vendorId(vendorId_), pciMode(pciMode_), model(model_)
{
    // The PCI layout has no queue size or alignment register: its values hold from the start.
    if (pciMode) {
        queueNum = 256;
        queueAlign = 4096;
    }
}

// Defined here, where vring.h is included, so that the owned ring is destroyed with its full type
// known.
Device::~Device() = default;

std::unique_ptr<Memory> Device::map(uint64_t address, uint64_t length, int access)
{
    // The caller owns the returned window, which refers to the model and so must not outlive it.
    return std::make_unique<DeviceMemory>(*model, address, length, access);
}

void Device::reset()
{
    ring.reset();
    // The line is lowered only if an interrupt is pending, which has to be tested before
    // interruptStatus is cleared below.
    if (interruptStatus != 0)
        model->lowerInterrupt();
    // 0xFFFF is virtio's "no vector" value.
    configVector = queueVector = 0xFFFF;
    status = 0;
    interruptStatus = 0;
    ready = false;
    hostFeaturesSel = 0;
    guestFeatures = 0;
    guestFeaturesSel = 0;
    queueAddress = 0;
    queueNotify = 0;
    interruptAck = 0;
    // PCI mode gets its fixed values back, as in the constructor. An MMIO guest must write the
    // size again before it can start the queue.
    queueNum = pciMode ? 256 : 0;
    queueAlign = pciMode ? 4096 : 0;
}

void Device::setGuestFeatures(uint32_t value)
{
    // Only the first 32-bit word of features exists, and bits the device did not offer are
    // dropped: with 0x1 offered, a write of 0x3 stores 0x1.
    if (guestFeaturesSel == 0)
        guestFeatures = value & getHostFeatures();
}

void Device::setQueueNum(uint32_t queue, uint32_t value)
{
    if (queue != 0)
        return;
    // Zero gets through this check; setQueueAddress then refuses to start a queue of that size.
    if (value > queueNumMax || !powerOfTwoOrZero(value)) {
        model->report(0, "%s: QUEUE_NUM written %u; the queue holds a power of two of at most %u entries. Write ignored.\n",
                      model->deviceName().c_str(), value, static_cast<unsigned>(queueNumMax));
        return;
    }
    queueNum = static_cast<uint16_t>(value);
}

bool Device::setQueueAddress(uint32_t queue, uint64_t address)
{
    if (queue != 0)
        return false;
    queueAddress = address;
    // The old ring goes before the new settings are checked, so a refused start leaves no ring
    // behind and ready false.
    ring.reset();
    ready = false;
    if (queueNum == 0) {
        // A ring of no entries could never hold a request; the guest must set QUEUE_NUM first.
        model->report(0, "%s: QUEUE_PFN written while QUEUE_NUM is 0. Queue not started.\n", model->deviceName().c_str());
        return false;
    }
    // Size and alignment are handed over here, so the guest has to write them before the page
    // number.
    ring = std::make_unique<VRing>(address, queueNum, queueAlign, *this, *model);
    ready = true;
    return true;
}

void Device::releaseQueue(uint32_t queue)
{
    if (queue != 0)
        return;
    queueAddress = 0;
    ring.reset();
    ready = false;
}

bool Device::readRegister(uint32_t offset, uint32_t& value, bool debug)
{
    if (!registerValue(offset, value, debug))
        return false;
    if (vantorView && readEventEmitter) {
        // An offset the view has no resource for yields an all-ones id, and no event is sent.
        uint64_t id = vantorView->findResourceId(offset);
        if (id != ~uint64_t(0))
            readEventEmitter->emit(id, debug, value);
    }
    return true;
}

bool Device::writeRegister(uint32_t offset, uint32_t value, bool debug)
{
    uint32_t old = 0;
    // The old value is fetched before the store overwrites it. The debug flag makes write-only
    // registers readable too, and value stays 0 for an offset that is not known.
    registerValue(offset, old, true);
    bool ignored = false;
    // The value is passed by reference and may be trimmed, so the event below carries what took
    // effect, such as an acknowledge reduced to its two valid bits.
    if (!storeRegister(offset, value, ignored))
        return false;
    if (vantorView && updateEventEmitter) {
        uint64_t id = vantorView->findResourceId(offset);
        if (id != ~uint64_t(0))
            updateEventEmitter->emit(id, debug, ignored ? 0 : old, value);
    }
    return true;
}

bool Device::registerValue(uint32_t offset, uint32_t& value, bool debug)
{
    value = 0;
    switch (offset) {
    case reg::MAGIC_VALUE: value = 0x74726976; return true;
    case reg::VIRTIO_VERSION: value = 1; return true;
    case reg::DEVICE_ID: value = deviceId; return true;
    case reg::VENDOR_ID: value = vendorId; return true;
    case reg::HOST_FEATURES: value = hostFeaturesSel == 0 ? getHostFeatures() : 0; return true;
    case reg::QUEUE_NUM_MAX: value = getQueueNumMax(queueSel); return true;
    // The address is returned in guest pages: 0x80000000 with a shift of 12 reads as 0x80000.
    // Shifting a 64-bit value by 64 or more is undefined in C++, hence the test.
    case reg::QUEUE_PFN: value = static_cast<uint32_t>(pageShift >= 64 ? 0 : getQueueAddress(queueSel) >> pageShift); return true;
    case reg::INTERRUPT_STATUS: value = interruptStatus; return true;
    case reg::STATUS: value = getStatus(); return true;
    default: break;
    }
    // The registers below are write-only for the guest, so only a debug access may read them.
    if (!debug)
        return false;
    switch (offset) {
    case reg::HOST_FEATURES_SEL: value = hostFeaturesSel; return true;
    case reg::GUEST_FEATURES: value = guestFeaturesSel == 0 ? guestFeatures : 0; return true;
    case reg::GUEST_FEATURES_SEL: value = guestFeaturesSel; return true;
    case reg::GUEST_PAGE_SIZE: value = 1u << (pageShift % 32); return true;
    case reg::QUEUE_SEL: value = queueSel; return true;
    case reg::QUEUE_NUM: value = queueNum; return true;
    case reg::QUEUE_ALIGN: value = queueAlign; return true;
    case reg::QUEUE_NOTIFY: value = queueNotify; return true;
    case reg::INTERRUPT_ACK: value = interruptAck; return true;
    default: return false;
    }
}

bool Device::storeRegister(uint32_t offset, uint32_t& value, bool& ignored)
{
    const char* name = nullptr;
    std::string device = model->deviceName();
    switch (offset) {
    case reg::HOST_FEATURES_SEL:
    case reg::GUEST_FEATURES_SEL:
        name = offset == reg::HOST_FEATURES_SEL ? "HOST_FEATURES_SEL" : "GUEST_FEATURES_SEL";
        // A bad selector is reported and ignored but still counts as a handled write, unlike a bad
        // page size or alignment, which returns false.
        if (value > 1) {
            model->report(0, "%s: %s written 0x%08x.  Write ignored.\n", device.c_str(), name, value);
            ignored = true;
        } else
            (offset == reg::HOST_FEATURES_SEL ? hostFeaturesSel : guestFeaturesSel) = value;
        return true;
    case reg::GUEST_FEATURES: setGuestFeatures(value); return true;
    case reg::GUEST_PAGE_SIZE:
        if (!powerOfTwoOrZero(value)) {
            model->report(0, "%s: Ignored write to GUEST_PAGE_SIZE with a non power of two : 0x%08x\n", device.c_str(),
                          value);
            return false;
        }
        // The shift is stored instead of the size: 4096 becomes 12. QUEUE_PFN uses it to turn a
        // page number into an address, so the page size must be written first.
        pageShift = value == 0 ? 32 : log2Of(value);
        return true;
    case reg::QUEUE_SEL: queueSel = value; return true;
    case reg::QUEUE_NUM: setQueueNum(queueSel, value); return true;
    case reg::QUEUE_ALIGN:
        if (!powerOfTwoOrZero(value)) {
            model->report(0, "%s: Ignored write to QUEUE_ALIGN with a non power of two : 0x%08x\n", device.c_str(), value);
            return false;
        }
        queueAlign = value;
        return true;
    case reg::QUEUE_PFN:
        // Page number 0 stops the queue. Other values are widened to 64 bits before the shift, so
        // page 0x100000 with a shift of 12 gives 0x100000000 and not 0.
        if (value == 0)
            releaseQueue(queueSel);
        else
            setQueueAddress(queueSel, static_cast<uint64_t>(value) << pageShift);
        return true;
    case reg::QUEUE_NOTIFY:
        queueNotify = value;
        // The value is remembered for debug reads in any case, but without a ring there is nothing
        // to serve, so notify is not called.
        if (ready)
            notify(value);
        return true;
    case reg::INTERRUPT_ACK:
        interruptAck = value;
        if (value & ~3u) {
            model->report(0,
                          "%s: INTERRUPT_ACK written with 1's not in the VRING and CONFIG positions : 0x%08x\nOther "
                          "bit positions will be ignored.\n",
                          device.c_str(), value);
            value &= 3;
        }
        // Acknowledged bits are cleared and the line drops only when none is left. With status 3,
        // an acknowledge of 1 leaves 2 pending and the line up.
        interruptStatus &= ~value;
        if (interruptStatus == 0)
            model->lowerInterrupt();
        return true;
    case reg::STATUS:
        if (value != 0)
            setStatus(static_cast<uint8_t>(value & 0xFF));
        else
            reset();
        return true;
    default:
        model->report(0, "%s: Unrecognised write to virtio device at offset : 0x%08x\n", device.c_str(), offset);
        return false;
    }
}

void Device::raiseQueueInterrupt()
{
    if (!msixEnabled) {
        // Bit 0 reports a used buffer and bit 1, set in raiseConfigInterrupt, a configuration
        // change. The status is set before the line rises, so the guest's handler finds the cause.
        interruptStatus |= 1;
        model->raiseInterrupt();
    }
}

void Device::raiseConfigInterrupt()
{
    if (!msixEnabled) {
        interruptStatus |= 2;
        model->raiseInterrupt();
    }
}

// ---------------------------------------------------------------- legacy PCI window

namespace {

void missed(VirtioModel* model, const char* what, unsigned bits, uint64_t offset)
{
    // Accesses to offsets the PCI window does not handle end here: they are reported, reads then
    // return 0 and writes have no effect.
    model->report(0, "Virtio PCI is not yet spec conformant. Ignoring %u bit %s at 0x%016llx\n", bits, what,
                  static_cast<unsigned long long>(offset));
}

} // namespace

bool Device::msixActive()
{
    return model->msixActive();
}

uint64_t Device::pciRead8(uint64_t offset)
{
    if (offset == 18)
        return getStatus();
    if (offset == 19) {
        // The line goes down; the status stays for the next reader.
        if (interruptStatus != 0)
            model->lowerInterrupt();
        return interruptStatus & 0xFF;
    }
    missed(model, "read", 8, offset);
    return 0;
}

uint64_t Device::pciRead16(uint64_t offset)
{
    switch (offset) {
    // A size of 0 tells the guest that the selected queue does not exist; only queue 0 does.
    case 12: return queueSel == 0 ? queueNum : 0;
    case 14: return queueSel & 0xFFFF;
    case 16: return queueNotify & 0xFFFF;
    case 20: return configVector;
    case 22: return queueVector;
    default: missed(model, "read", 16, offset); return 0;
    }
}

uint64_t Device::pciRead32(uint64_t offset)
{
    switch (offset) {
    case 0: return getHostFeatures();
    case 4: return guestFeatures;
    // The PCI layout has a fixed page of 4096 bytes, so the shift is 12 here and in pciWrite32,
    // whatever pageShift holds.
    case 8: return static_cast<uint32_t>(getQueueAddress(queueSel) >> 12);
    default: missed(model, "read", 32, offset); return 0;
    }
}

uint64_t Device::pciRead64(uint64_t offset)
{
    missed(model, "read", 64, offset);
    return 0;
}

void Device::pciWrite8(uint64_t offset, uint64_t value)
{
    if (offset == 18) {
        // As in the MMIO layout, writing status 0 is the guest's way to reset the device.
        if (value & 0xFF)
            setStatus(static_cast<uint8_t>(value));
        else
            reset();
        return;
    }
    missed(model, "write", 8, offset);
}

void Device::pciWrite16(uint64_t offset, uint64_t value)
{
    uint16_t v = static_cast<uint16_t>(value);
    switch (offset) {
    case 14: queueSel = v; return;
    case 16:
        queueNotify = v;
        if (ready)
            notify(v);
        return;
    // Vectors 0 and 1 are accepted and others become 0xFFFF. The guest reads the register back to
    // learn whether its choice was taken.
    case 20: configVector = v <= 1 ? v : 0xFFFF; return;
    case 22: queueVector = v <= 1 ? v : 0xFFFF; return;
    default: missed(model, "write", 16, offset); return;
    }
}

void Device::pciWrite32(uint64_t offset, uint64_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    switch (offset) {
    case 4: setGuestFeatures(v); return;
    case 8:
        // Page number 0 releases the queue. Otherwise page 0x12345 becomes address 0x12345000,
        // with the widening cast keeping bits above 32.
        if (v == 0)
            releaseQueue(queueSel);
        else
            setQueueAddress(queueSel, static_cast<uint64_t>(v) << 12);
        return;
    default: missed(model, "write", 32, offset); return;
    }
}

void Device::pciWrite64(uint64_t offset, uint64_t)
{
    missed(model, "write", 64, offset);
}

} // namespace virtio_v0
