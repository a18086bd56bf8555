// The register file and the single virtqueue of a legacy-layout (version 1) virtio MMIO device.
// Concrete devices supply the device ID, the host features, the configuration space and the
// reaction to a queue notification.
#pragma once

#include "peripherals/virtio/legacy/p9/memory_stream.h"

#include <cstdint>
#include <memory>

namespace vantor {
namespace r0main {
template <class Value>
class VantorRegisterReadEventEmitter;
template <class Value>
class VantorRegisterUpdateEventEmitter;
} // namespace r0main
} // namespace vantor

namespace virtio_v0 {

class DeviceComponentVantor;
class VirtioModel;
class VRing;

namespace reg {
enum : uint32_t {
    MAGIC_VALUE = 0x000,
    VIRTIO_VERSION = 0x004,
    DEVICE_ID = 0x008,
    VENDOR_ID = 0x00C,
    HOST_FEATURES = 0x010,
    HOST_FEATURES_SEL = 0x014,
    GUEST_FEATURES = 0x020,
    GUEST_FEATURES_SEL = 0x024,
    GUEST_PAGE_SIZE = 0x028,
    QUEUE_SEL = 0x030,
    QUEUE_NUM_MAX = 0x034,
    QUEUE_NUM = 0x038,
    QUEUE_ALIGN = 0x03C,
    QUEUE_PFN = 0x040,
    QUEUE_NOTIFY = 0x050,
    INTERRUPT_STATUS = 0x060,
    INTERRUPT_ACK = 0x064,
    STATUS = 0x070,
    CONFIG = 0x100,
};
} // namespace reg

class Device : public MemoryProvider
{
public:
    Device(VirtioModel* model, uint32_t deviceId, uint32_t vendorId, bool pciMode);
    ~Device() override;

    // Windows over guest memory: each access moves only the bytes asked for, at most 64 KiB.
    std::unique_ptr<Memory> map(uint64_t address, uint64_t length, int access) override;

    virtual void readConfig(uint64_t offset, uint8_t* destination, uint64_t length) = 0;
    virtual void writeConfig(uint64_t offset, const uint8_t* source, uint64_t length) = 0;
    virtual void reset();
    virtual uint8_t getStatus() { return status; }
    virtual void setStatus(uint8_t value) { status = value; }
    virtual uint32_t getHostFeatures() = 0;
    virtual void setGuestFeatures(uint32_t value);
    // The device has queue 0 only: the registers of any other queue read 0 and ignore writes.
    virtual uint32_t getQueueNumMax(uint32_t queue) { return queue == 0 ? queueNumMax : 0; }
    // A size above QUEUE_NUM_MAX or not a power of two is reported and ignored.
    virtual void setQueueNum(uint32_t queue, uint32_t value);
    virtual uint64_t getQueueAddress(uint32_t queue) { return queue == 0 ? queueAddress : 0; }
    virtual bool setQueueAddress(uint32_t queue, uint64_t address);
    virtual void releaseQueue(uint32_t queue);
    virtual void notify(uint32_t) {}

    // False for a non-debug read of a write-only register or an unknown offset (value 0 then).
    bool readRegister(uint32_t offset, uint32_t& value, bool debug);
    // False for a rejected GUEST_PAGE_SIZE or QUEUE_ALIGN value and for an unknown offset.
    bool writeRegister(uint32_t offset, uint32_t value, bool debug);
    void raiseQueueInterrupt();
    void raiseConfigInterrupt();

    // Register events of the instance debug interface: every register access that succeeds is
    // emitted (with the debug flag), and the emitters check register breakpoints.
    using ReadEmitter = vantor::r0main::VantorRegisterReadEventEmitter<uint32_t>;
    using UpdateEmitter = vantor::r0main::VantorRegisterUpdateEventEmitter<uint32_t>;
    void setVantorView(DeviceComponentVantor* view) { vantorView = view; }
    void setRegisterEventEmitters(ReadEmitter* read, UpdateEmitter* update)
    {
        readEventEmitter = read;
        updateEventEmitter = update;
    }

    // The legacy PCI window (pciMode): one handler per access width; an offset not served at that
    // width is reported as not conformant, reads 0 and changes nothing.
    uint64_t pciRead8(uint64_t offset);
    uint64_t pciRead16(uint64_t offset);
    uint64_t pciRead32(uint64_t offset);
    uint64_t pciRead64(uint64_t offset);
    void pciWrite8(uint64_t offset, uint64_t value);
    void pciWrite16(uint64_t offset, uint64_t value);
    void pciWrite32(uint64_t offset, uint64_t value);
    void pciWrite64(uint64_t offset, uint64_t value);
    bool msixActive();

    // Cleared by ring and guest-memory faults; set by a new ring.
    void stop() { ready = false; }
    bool isReady() const { return ready; }
    VRing* queue() { return ring.get(); }
    VirtioModel& transport() { return *model; }

    const uint32_t deviceId;
    const uint32_t vendorId;
    uint32_t pageShift = 0;
    uint32_t queueAlign = 0;
    uint8_t status = 0;
    uint32_t interruptStatus = 0;
    const bool pciMode;

protected:
    VirtioModel* model;
    std::unique_ptr<VRing> ring;
    bool ready = false;

public:
    uint32_t hostFeaturesSel = 0;
    uint32_t guestFeatures = 0;
    uint32_t guestFeaturesSel = 0;
    uint32_t queueSel = 0;
    uint16_t queueNumMax = 256;
    uint16_t queueNum = 0;
    uint64_t queueAddress = 0;
    uint32_t queueNotify = 0;
    uint32_t interruptAck = 0;
    uint16_t configVector = 0xFFFF;
    uint16_t queueVector = 0xFFFF;
    bool msixEnabled = false;

private:
    bool registerValue(uint32_t offset, uint32_t& value, bool debug);
    // value becomes what was stored (INTERRUPT_ACK keeps bits 0-1); ignored is set for a
    // selector write that was refused.
    bool storeRegister(uint32_t offset, uint32_t& value, bool& ignored);

    DeviceComponentVantor* vantorView = nullptr;
    ReadEmitter* readEventEmitter = nullptr;
    UpdateEmitter* updateEventEmitter = nullptr;
};

} // namespace virtio_v0
