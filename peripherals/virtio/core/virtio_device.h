// The virtio device core: device status, feature negotiation, interrupt status, the device's
// configuration space with its writable fields, the queue table, and guest memory reached
// through the transport's generator in 4 KiB chunks. Concrete devices override the hooks.
#pragma once

#include "bus/channel.h"
#include "bus/memory_attributes.h"
#include "framework/params/params.h"
#include "peripherals/virtio/core/guest_grants.h"
#include "peripherals/virtio/core/virt_queue.h"
#include "peripherals/virtio/core/virtio_component.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct iovec;

namespace virtio_v1 {

namespace feature {
constexpr unsigned kNotifyOnEmpty = 24;
constexpr unsigned kAnyLayout = 27;
constexpr unsigned kRingIndirectDesc = 28;
constexpr unsigned kRingEventIdx = 29;
constexpr unsigned kVersion1 = 32;
constexpr unsigned kIommu = 33;
constexpr uint64_t kRingMask = 0x129000000ull;
} // namespace feature

namespace status {
constexpr uint8_t kAcknowledge = 0x01, kDriver = 0x02, kDriverOk = 0x04, kFeaturesOk = 0x08,
                  kNeedsReset = 0x40, kFailed = 0x80;
}

constexpr uint32_t kInterruptQueue = 1, kInterruptConfig = 2;
constexpr uint32_t kConfigChange = 0xFFFFFFFFu;

using NameMap = std::map<unsigned, std::pair<std::string, std::string>>;

inline void setFeatureBit(uint64_t& word, unsigned bit, bool on)
{
    word = on ? (word | (uint64_t(1) << bit)) : (word & ~(uint64_t(1) << bit));
}
inline bool hasFeatureBit(uint64_t word, unsigned bit) { return ((word >> bit) & 1) != 0; }

class VirtioDevice
{
public:
    class Class
    {
    public:
        explicit Class(uint16_t deviceId) : deviceId_(deviceId) {}
        virtual void addDeviceFeatureNames(NameMap& names, bool legacy) const = 0;
        virtual ~Class() = default;

        uint16_t deviceId() const { return deviceId_; }
        std::string typeName(const std::string& prefix) const;
        void featureNames(NameMap& names, bool legacy) const;
        static void interruptNames(NameMap& names);
        static void statusNames(NameMap& names, bool legacy);

    private:
        uint16_t deviceId_;
    };

    // A writable-field handler: (object, source, ((offset in field) << 4) | length, field offset).
    using FieldHandler = bool (*)(void* object, const uint8_t* source, uint32_t offsetLength, uint32_t fieldOffset);

    VirtioDevice(VirtioComponent* transport, const Class& deviceClass, const mn::Params& params);
    virtual ~VirtioDevice();
    VirtioDevice(const VirtioDevice&) = delete;
    VirtioDevice& operator=(const VirtioDevice&) = delete;

    // Hooks.
    virtual void offerFeatures() {}
    virtual bool featuresAccepted() { return true; }
    virtual bool activate() { return true; }
    virtual void processQueue(uint32_t index) = 0;
    virtual void prepareQueueReset(uint32_t) {}
    virtual void onDeviceReset() {}
    // The platform's reset of the transport, at the start of a run (not the driver's reset).
    virtual void onTransportReset() {}
    virtual void onDeviceTerminate() {}
    virtual void setupQueue(uint32_t index, uint64_t desc, uint64_t avail, uint64_t used, uint16_t size);
    virtual void setupLegacyQueue(uint32_t index, uint64_t base, uint32_t alignment, uint16_t size);

    // Transport side.
    void init() { offerFeatures(); }
    void reset(bool skip);
    void terminate(uint32_t argument);
    void setDriverFeatures(uint32_t value, uint32_t select);
    void setStatus(uint8_t value);
    void acknowledgeInterrupt(uint32_t bits);
    void readConfig(uint32_t offset, uint8_t* destination, uint32_t length) const;
    void writeConfig(uint32_t offset, const uint8_t* source, uint32_t length);
    void notifyQueue(uint32_t index);
    bool resetQueue(uint32_t index);

    const Class& deviceClass() const { return *class_; }
    uint64_t offeredFeatures() const { return offeredFeatures_; }
    uint64_t acceptedFeatures() const { return acceptedFeatures_; }
    uint32_t interruptStatus() const { return interruptStatus_; }
    uint8_t status() const { return status_; }
    uint32_t configGeneration() const { return configGeneration_; }
    uint32_t configSize() const { return configSize_; }
    bool activated() const { return activated_; }
    VirtQueue* queue(uint32_t index) const { return index < queues_.size() ? queues_[index] : nullptr; }
    uint32_t queueSlots() const { return static_cast<uint32_t>(queues_.size()); }
    bool accepted(unsigned bit) const { return hasFeatureBit(acceptedFeatures_, bit); }
    const pv::MemoryAttributes& readAttributes() const { return readAttributes_; }
    const pv::MemoryAttributes& writeAttributes() const { return writeAttributes_; }
    VirtioComponent* transport() const { return transport_; }

    // Device and queue side.
    void setOfferedFeatures(uint64_t deviceFeatures, uint64_t ringFeatureMask);
    void setConfigSpace(uint8_t* space, uint32_t size);
    void addWritableConfigField(uint32_t offset, uint32_t size, bool exactOnly, void* object = nullptr,
                                FieldHandler handler = nullptr);
    void registerQueue(VirtQueue* queue, uint32_t index);
    void unregisterQueue(VirtQueue* queue);
    void notifyConfigChange();
    void setNeedsReset();
    void raiseQueueInterrupt(uint32_t index);
    bool activateIfReady();

    bool readGuest(uint64_t address, void* destination, uint64_t length);
    bool writeGuest(uint64_t address, const void* source, uint64_t length);
    bool probeGuestRead(uint64_t address, uint64_t length);
    bool probeGuestWrite(uint64_t address, uint64_t length);
    bool readFromBuffers(const BufferList& list, void* destination, uint64_t offset, uint64_t length);
    bool writeToBuffers(const BufferList& list, const void* source, uint64_t offset, uint64_t length);
    // The host memory behind bytes [offset, offset + length) of the buffers that the bus grants
    // for direct writes (or reads), appended to spans in order. False when any byte has no such
    // grant or the bus took a grant back meanwhile: those bytes must go through the bus. Spans
    // are good only until the next bus access.
    bool grantedSpans(bool forWrite, const BufferList& list, uint64_t offset, uint64_t length,
                      std::vector<iovec>& spans);

    uint16_t guest16(uint16_t value) const { return byteOrder_ == 1 ? value : __builtin_bswap16(value); }
    uint32_t guest32(uint32_t value) const { return byteOrder_ == 1 ? value : __builtin_bswap32(value); }
    uint64_t guest64(uint64_t value) const { return byteOrder_ == 1 ? value : __builtin_bswap64(value); }
    bool read16(uint64_t address, uint16_t& value);
    bool write16(uint64_t address, uint16_t value);

    // One message line on a transport stream, after the instance prefix.
    void message(VirtioComponent::Stream stream, const std::string& text);

protected:
    void resetQueues(uint32_t argument);
    void makeConfiguredQueuesLive();
    bool anyQueueBroken() const;

private:
    struct WritableField
    {
        uint32_t offset;
        uint32_t size;
        bool exactOnly;
        void* object;
        FieldHandler handler;
    };

    bool transfer(bool write, uint64_t address, uint8_t* data, uint64_t length);
    bool grantedRange(bool forWrite, uint64_t address, uint64_t length, std::vector<iovec>& spans);

    bool probe(bool write, uint64_t address, uint64_t length);

    const Class* class_;
    uint64_t offeredFeatures_ = 0;
    uint64_t acceptedFeatures_ = 0;
    int32_t negotiation_ = 0;
    bool activated_ = false;
    uint32_t interruptStatus_ = 0;
    uint32_t configGeneration_ = 0;
    uint8_t status_ = 0;
    int32_t byteOrder_ = 0;
    std::vector<WritableField> writableFields_;
    uint8_t* configSpace_ = nullptr;
    uint32_t configSize_ = 0xFFFFFFFFu;
    VirtioComponent* transport_;
    pv::RandomContextTransactionGenerator* generator_;
    pv::MemoryAttributes readAttributes_;
    pv::MemoryAttributes writeAttributes_;
    bool secureAccesses_;
    std::vector<VirtQueue*> queues_;
    std::unique_ptr<GuestGrants> grants_;
};

// The base of a concrete device: the core bound to the one static record of class C.
template <class C>
class VirtioDeviceWithClass : public VirtioDevice
{
public:
    VirtioDeviceWithClass(VirtioComponent* transport, const mn::Params& params)
        : VirtioDevice(transport, deviceClassInstance(), params)
    {
    }
    static const C& deviceClassInstance()
    {
        static const C instance;
        return instance;
    }
};

} // namespace virtio_v1
