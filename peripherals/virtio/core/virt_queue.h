// One split virtqueue as the device sees it: the guest's descriptor table, available ring and
// used ring, checked at set-up and on every chain; finished chains return through a batch of
// used elements, and used_event / avail_event or the ring flags decide the interrupts. Every
// index, length and table the guest wrote is checked: a bad one breaks the queue, never the run.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace virtio_v1 {

class VirtioDevice;

struct UsedElement
{
    uint32_t id;
    uint32_t len;
};

// Guest buffers in chain order; zero-length buffers are never kept.
struct BufferList
{
    std::vector<std::pair<uint64_t, uint32_t>> buffers;
    uint32_t total = 0;

    void append(uint64_t address, uint32_t length)
    {
        if (length == 0)
            return;
        buffers.emplace_back(address, length);
        total += length;
    }
    void clear()
    {
        buffers.clear();
        total = 0;
    }
};

struct DescriptorChain
{
    uint16_t head = 0;
    BufferList readable;
    BufferList writable;
    uint32_t written = 0;
};

struct Descriptor
{
    uint64_t address;
    uint32_t length;
    uint16_t flags;
    uint16_t next;
};

class VirtQueue
{
public:
    enum State : uint32_t { Unset = 0, Configured = 1, Live = 2, Broken = 3 };
    static constexpr uint16_t kDescNext = 0x1, kDescWrite = 0x2, kDescIndirect = 0x4;
    static constexpr uint32_t kBatch = 128;
    static constexpr uint32_t kUnregistered = 512;

    VirtQueue(VirtioDevice* device, std::string name);

    void setup(uint64_t descAddress, uint64_t availAddress, uint64_t usedAddress, uint16_t size);
    void setupLegacy(uint64_t base, uint32_t alignment, uint16_t size);
    void reset();

    bool pop(DescriptorChain& chain);
    void unpop() { --nextAvail_; }
    bool isEmpty(bool refresh);
    // Whether the chains the driver has made available hold `bytes` device-writable bytes across
    // them (acrossChains), or hold any chain at all; nothing is taken. When they do not, the
    // driver is asked to notify the next buffers it makes available.
    bool hasWritableRoom(uint32_t bytes, bool acrossChains);

    void pushUsed(const DescriptorChain& chain);
    void flushUsed();
    void signalUsed();
    void putUsed(UsedElement element, bool immediate);
    void putUsed(const UsedElement* elements, uint32_t count, bool immediate);
    uint32_t pendingUsed() const { return usedIdx_ - flushedUsedIdx_; }

    void setNotificationsEnabled(bool enable);
    void fail(const std::string& message);

    bool isBroken() const { return state_ == Broken; }
    bool isSet() const { return state_ != Unset; }
    bool notificationsEnabled() const { return (usedFlags_ & 1) == 0; }
    bool eventIndexAccepted() const;
    bool indirectAccepted() const;

    State state() const { return state_; }
    void setState(State state) { state_ = state; }
    uint32_t index() const { return index_; }
    void setIndex(uint32_t index) { index_ = index; }
    const std::string& name() const { return name_; }
    uint16_t size() const { return size_; }
    uint64_t descAddress() const { return descAddress_; }
    uint64_t availAddress() const { return availAddress_; }
    uint64_t usedAddress() const { return usedAddress_; }
    uint32_t usedIdx() const { return usedIdx_; }
    uint16_t nextAvail() const { return nextAvail_; }
    // Chains made available and not yet taken, as the available index last read shows; the whole
    // ring (size()) means the driver can make no more available until the device uses some.
    uint16_t availableChains() const { return static_cast<uint16_t>(availIdx_ - nextAvail_); }

    // Guest fields; a failed read answers false and breaks the queue.
    bool readAvailFlags(uint16_t& flags);
    bool readAvailIdx();
    bool readAvailEntry(uint16_t position, uint16_t& head);
    bool readUsedEvent(uint16_t& event);
    bool readDescriptor(uint64_t table, uint32_t index, Descriptor& descriptor);
    void writeUsedFlags(uint16_t value);
    void writeUsedIdx(uint16_t value);
    void writeAvailEvent(uint16_t value);
    void writeUsedElement(uint32_t position, UsedElement element);
    void writeUsedElements(uint32_t start, const UsedElement* elements, uint32_t count);

    // Writes a message line with the queue prefix "<vqN-name> ".
    void message(int stream, const std::string& text);

private:
    void raiseQueueInterrupt();
    bool roomAvailable(uint32_t bytes, bool acrossChains);

    VirtioDevice* device_;
    std::string name_;
    uint64_t descAddress_ = 0;
    uint64_t availAddress_ = 0;
    uint64_t usedAddress_ = 0;
    uint16_t size_ = 0;
    uint16_t nextAvail_ = 0;
    uint16_t availIdx_ = 0;
    uint16_t usedFlags_ = 0;
    uint32_t usedIdx_ = 0;
    uint32_t flushedUsedIdx_ = 0;
    uint32_t signalledUsedIdx_ = 0;
    UsedElement batch_[kBatch];
    State state_ = Unset;
    uint32_t index_ = kUnregistered;
};

} // namespace virtio_v1
