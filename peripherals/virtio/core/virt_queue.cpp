/*
 * Runs the device's side of one split virtqueue. Chains leave the available ring through pop;
 * finished ones collect in a batch that flushUsed writes to the used ring and signalUsed announces
 * with an interrupt when the driver wants one. setup checks the three ring areas and leaves the
 * queue Configured; the device later makes it Live, the only state in which pop takes chains. Ring
 * positions are running counters, masked by the ring size only when an address is formed. A failed
 * ring read or a malformed chain ends in fail, which marks the queue Broken and reports it to the
 * device.
 */
#include "peripherals/virtio/core/virt_queue.h"

#include "peripherals/virtio/core/virtio_device.h"

#include <algorithm>
#include <cstring>

namespace virtio_v1 {

VirtQueue::VirtQueue(VirtioDevice* device, std::string name) : device_(device), name_(std::move(name))
{
    for (UsedElement& e : batch_)
        e = UsedElement{0xFFFF, 0};
}

void VirtQueue::message(int stream, const std::string& text)
{
    device_->message(static_cast<VirtioComponent::Stream>(stream),
                     "<vq" + std::to_string(index_) + "-" + name_ + "> " + text);
}

bool VirtQueue::eventIndexAccepted() const { return device_->accepted(feature::kRingEventIdx); }
bool VirtQueue::indirectAccepted() const { return device_->accepted(feature::kRingIndirectDesc); }

// Takes the addresses once; until reset, a second call only warns. The state becomes Configured
// before the checks so that fail can still turn it into Broken.
void VirtQueue::setup(uint64_t descAddress, uint64_t availAddress, uint64_t usedAddress, uint16_t size)
{
    if (state_ != Unset) {
        message(int(VirtioComponent::Stream::Warning), "Setup the queue more than once, ignored");
        return;
    }
    state_ = Configured;
    descAddress_ = descAddress;
    availAddress_ = availAddress;
    usedAddress_ = usedAddress;
    size_ = size;
    uint64_t n = size;
    if (n == 0)
        return fail("Ring size is not specified");
    // The areas follow the split layout: 16 bytes a descriptor, then 2 bytes an entry and 8 bytes
    // a used element, each ring with 6 more for flags, index and event field. A ring of 256 needs
    // 4096, 518 and 2054 bytes.
    if (!device_->probeGuestRead(descAddress, 16 * n))
        return fail("Fail to setup descriptor table");
    if (!device_->probeGuestRead(availAddress, 2 * n + 6))
        return fail("Fail to setup available ring");
    if (!device_->probeGuestWrite(usedAddress, 8 * n + 6))
        return fail("Fail to setup used ring");
    // Must follow the write probe, which stores a zero byte in every page of the used ring.
    writeUsedFlags(usedFlags_);
    writeUsedIdx(static_cast<uint16_t>(usedIdx_));
    if (eventIndexAccepted())
        writeAvailEvent(availIdx_);
}

// A legacy driver gives one base address, and the used ring starts at the next aligned address
// behind the other two. With base 0x10000, 256 entries and alignment 4096, the available ring is
// at 0x11000 and ends at 0x11206, so the used ring is at 0x12000. The mask needs a power of two;
// alignment 0 counts as 1.
void VirtQueue::setupLegacy(uint64_t base, uint32_t alignment, uint16_t size)
{
    uint64_t n = size;
    uint64_t a = alignment == 0 ? 1 : alignment;
    uint64_t used = (base + 18 * n + 6 + a - 1) & ~(a - 1);
    setup(base, base + 16 * n, used, size);
}

// Used elements still in the batch are dropped, not flushed, because all used counters return to
// zero together. Name and index stay, so the queue remains registered.
void VirtQueue::reset()
{
    descAddress_ = availAddress_ = usedAddress_ = 0;
    size_ = nextAvail_ = availIdx_ = usedFlags_ = 0;
    usedIdx_ = flushedUsedIdx_ = signalledUsedIdx_ = 0;
    state_ = Unset;
}

// A guest's ring fault: the device needs a reset, and the run goes on with the program's own exit
// code, so it is a warning, told even by a quiet device.
void VirtQueue::fail(const std::string& text)
{
    state_ = Broken;
    message(int(VirtioComponent::Stream::Alert), text);
    device_->setNeedsReset();
}

void VirtQueue::raiseQueueInterrupt() { device_->raiseQueueInterrupt(index_); }

bool VirtQueue::readAvailFlags(uint16_t& flags)
{
    if (device_->read16(availAddress_, flags))
        return true;
    fail("Failed to read the available ring");
    return false;
}

// On a failed read availIdx_ keeps its last value.
bool VirtQueue::readAvailIdx()
{
    uint16_t idx;
    if (!device_->read16(availAddress_ + 2, idx)) {
        fail("Failed to read the available ring");
        return false;
    }
    availIdx_ = idx;
    return true;
}

bool VirtQueue::readAvailEntry(uint16_t position, uint16_t& head)
{
    // The mask turns the running position into a slot: in a ring of 256, position 260 reads slot
    // 4.
    if (device_->read16(availAddress_ + 4 + 2ull * (position & (size_ - 1)), head))
        return true;
    fail("Failed to read the available ring");
    return false;
}

bool VirtQueue::readUsedEvent(uint16_t& event)
{
    // used_event lies directly behind the last available entry, at byte 516 for a ring of 256.
    if (device_->read16(availAddress_ + 4 + 2ull * size_, event))
        return true;
    fail("Failed to read the available ring");
    return false;
}

bool VirtQueue::readDescriptor(uint64_t table, uint32_t index, Descriptor& d)
{
    uint8_t raw[16];
    if (!device_->readGuest(table + 16ull * index, raw, 16)) {
        fail("Failed to read a descriptor");
        return false;
    }
    std::memcpy(&d.address, raw, 8);
    std::memcpy(&d.length, raw + 8, 4);
    std::memcpy(&d.flags, raw + 12, 2);
    std::memcpy(&d.next, raw + 14, 2);
    d.address = device_->guest64(d.address);
    d.length = device_->guest32(d.length);
    d.flags = device_->guest16(d.flags);
    d.next = device_->guest16(d.next);
    return true;
}

void VirtQueue::writeUsedFlags(uint16_t value) { device_->write16(usedAddress_, value); }
void VirtQueue::writeUsedIdx(uint16_t value) { device_->write16(usedAddress_ + 2, value); }
void VirtQueue::writeAvailEvent(uint16_t value) { device_->write16(usedAddress_ + 4 + 8ull * size_, value); }

void VirtQueue::writeUsedElement(uint32_t position, UsedElement element) { writeUsedElements(position, &element, 1); }

void VirtQueue::writeUsedElements(uint32_t start, const UsedElement* elements, uint32_t count)
{
    if (count == 0 || size_ == 0)
        return;
    UsedElement converted[kBatch];
    uint32_t n = size_;
    while (count > 0) {
        // A run stops at the end of the ring or of the conversion array. In a ring of 256, ten
        // elements from position 250 go out as six into slots 250 to 255, then four into slots 0
        // to 3.
        uint32_t position = start & (n - 1);
        uint32_t run = std::min({count, n - position, kBatch});
        for (uint32_t i = 0; i < run; ++i)
            converted[i] = UsedElement{device_->guest32(elements[i].id), device_->guest32(elements[i].len)};
        device_->writeGuest(usedAddress_ + 4 + 8ull * position, converted, 8ull * run);
        start += run;
        elements += run;
        count -= run;
    }
}

// False means an empty ring, a queue that is not Live or a fault; isBroken tells a fault apart.
// The head is set only once the whole chain has been checked.
bool VirtQueue::pop(DescriptorChain& chain)
{
    if (state_ != Live)
        return false;
    chain.readable.clear();
    chain.writable.clear();
    // The guest's index is read again only when every chain known so far has been taken, which
    // saves a guest read on most calls.
    if (nextAvail_ == availIdx_) {
        if (!readAvailIdx())
            return false;
        if (nextAvail_ == availIdx_) {
            if (device_->accepted(feature::kNotifyOnEmpty))
                raiseQueueInterrupt();
            return false;
        }
    }
    uint16_t head;
    if (!readAvailEntry(nextAvail_, head))
        return false;
    ++nextAvail_;
    // The device has caught up, so avail_event moves to the next position and the driver's next
    // chain brings a notification.
    if (nextAvail_ == availIdx_ && eventIndexAccepted() && notificationsEnabled())
        writeAvailEvent(nextAvail_);

    uint64_t table = descAddress_;
    uint32_t count = size_;
    uint32_t visited = 0;
    uint32_t total = 0;
    bool indirectAllowed = indirectAccepted();
    uint32_t d = head;
    for (;;) {
        if (d >= count) {
            fail("Found invalid descriptor index");
            return false;
        }
        // A chain that visits more descriptors than its table holds must have come back to one of
        // them.
        if (visited >= count) {
            fail("Found unexpected loop in descriptor chain");
            return false;
        }
        ++visited;
        Descriptor desc;
        if (!readDescriptor(table, d, desc))
            return false;
        // The walk moves into the indirect table with that table's own entry count and a fresh
        // loop limit. Clearing indirectAllowed refuses a table inside a table. A length of 40
        // gives two entries, the remainder being ignored.
        if (desc.flags & kDescIndirect) {
            if (!indirectAllowed) {
                fail("Found unexpected indirect descriptor table");
                return false;
            }
            uint32_t entries = desc.length / 16;
            if (entries > 65535) {
                fail("Too large indirect descriptor table");
                return false;
            }
            if (entries == 0)
                break;
            if (!device_->probeGuestRead(desc.address, desc.length)) {
                fail("Failed to read indirect descriptor table");
                return false;
            }
            table = desc.address;
            count = entries;
            d = 0;
            visited = 0;
            indirectAllowed = false;
            continue;
        }
        if (desc.flags & kDescWrite) {
            chain.writable.append(desc.address, desc.length);
        } else {
            if (!chain.writable.buffers.empty()) {
                fail("Writeable buffer not follow readable buffer");
                return false;
            }
            chain.readable.append(desc.address, desc.length);
        }
        // Unsigned wrap shows the overflow: 0xFFFFF000 plus 0x2000 gives 0x1000, less than before.
        // Readable and writable bytes count together.
        if (total + desc.length < total) {
            fail("Too large data buffer");
            return false;
        }
        total += desc.length;
        if (!(desc.flags & kDescNext))
            break;
        d = desc.next;
    }
    chain.head = head;
    return true;
}

// Without refresh the answer rests on the index last read, so newer chains go unseen. A failed
// read answers true, with the queue broken.
bool VirtQueue::isEmpty(bool refresh)
{
    if (availIdx_ != nextAvail_)
        return false;
    if (!refresh)
        return true;
    if (!readAvailIdx())
        return true;
    return availIdx_ == nextAvail_;
}

bool VirtQueue::roomAvailable(uint32_t bytes, bool acrossChains)
{
    if (!readAvailIdx() || availIdx_ == nextAvail_)
        return false;
    if (!acrossChains)
        return true;
    // The chains are looked at as pop takes them, then given back; pop is never asked past the
    // last one, where it would raise an interrupt for the empty ring.
    const uint16_t start = nextAvail_;
    uint64_t room = 0;
    DescriptorChain chain;
    while (room < bytes && nextAvail_ != availIdx_ && pop(chain))
        room += chain.writable.total;
    // Taking chains moves only nextAvail_ on, so setting it back returns them all to be popped
    // again.
    nextAvail_ = start;
    return room >= bytes;
}

bool VirtQueue::hasWritableRoom(uint32_t bytes, bool acrossChains)
{
    if (state_ != Live)
        return false;
    if (roomAvailable(bytes, acrossChains))
        return true;
    setNotificationsEnabled(true);
    // setNotificationsEnabled returns early when notifications are already on, so avail_event has
    // to be brought up to date here.
    if (eventIndexAccepted())
        writeAvailEvent(availIdx_);
    // Buffers made available before the driver could see the request are not waited for.
    return state_ == Live && roomAvailable(bytes, acrossChains);
}

void VirtQueue::pushUsed(const DescriptorChain& chain) { putUsed(UsedElement{chain.head, chain.written}, false); }

void VirtQueue::flushUsed()
{
    if (usedIdx_ == flushedUsedIdx_)
        return;
    // The elements go out before the index, since the driver may read every element the index
    // covers.
    writeUsedElements(flushedUsedIdx_, batch_, usedIdx_ - flushedUsedIdx_);
    writeUsedIdx(static_cast<uint16_t>(usedIdx_));
    flushedUsedIdx_ = usedIdx_;
}

void VirtQueue::putUsed(UsedElement element, bool immediate) { putUsed(&element, 1, immediate); }

// Without immediate, 200 elements on an empty batch fill it with 128, flush it, and leave 72
// pending. With immediate and 10 pending, 118 top up the batch and are flushed first, which keeps
// the ring in order, and the rest goes straight to the ring.
void VirtQueue::putUsed(const UsedElement* elements, uint32_t count, bool immediate)
{
    while (count > 0) {
        if (pendingUsed() == kBatch)
            flushUsed();
        uint32_t pending = pendingUsed();
        if (immediate && pending == 0) {
            // Nothing batched: the rest goes straight to the ring with one idx write.
            writeUsedElements(flushedUsedIdx_, elements, count);
            usedIdx_ += count;
            writeUsedIdx(static_cast<uint16_t>(usedIdx_));
            flushedUsedIdx_ = usedIdx_;
            return;
        }
        uint32_t fit = std::min(count, kBatch - pending);
        std::copy(elements, elements + fit, batch_ + pending);
        usedIdx_ += fit;
        elements += fit;
        count -= fit;
        if (immediate)
            flushUsed();
    }
}

void VirtQueue::signalUsed()
{
    if (usedIdx_ == signalledUsedIdx_)
        return;
    flushUsed();
    if (eventIndexAccepted()) {
        // The driver may move used_event back at any time (it does when it turns callbacks on
        // again), so its present value decides, never one read at an earlier signal.
        if (usedIdx_ - signalledUsedIdx_ <= 0xFFFF) {
            // The test below works modulo 65536, so it is used only while the distance fits 16
            // bits; beyond that the interrupt is raised without asking.
            const uint16_t sinceSignal = static_cast<uint16_t>(usedIdx_ - signalledUsedIdx_);
            uint16_t event;
            if (!readUsedEvent(event))
                return;
            // True when used_event lies among the elements added since the last signal. From 10 to
            // 13 with event 11, 1 is below 3 and the interrupt is raised; with event 13 the result
            // is 65535 and it is not.
            if (!(static_cast<uint16_t>(usedIdx_ - event - 1) < sinceSignal)) {
                signalledUsedIdx_ = usedIdx_;
                return;
            }
        }
    } else {
        uint16_t flags;
        if (!readAvailFlags(flags))
            return;
        // The driver wants no interrupts now. The signalled index stays behind, so a later call
        // can still announce these elements; the clamp keeps the distance within 65535.
        if (flags & 1) {
            if (usedIdx_ - signalledUsedIdx_ > 0xFFFF)
                signalledUsedIdx_ = usedIdx_ - 0xFFFF;
            return;
        }
    }
    signalledUsedIdx_ = usedIdx_;
    raiseQueueInterrupt();
}

void VirtQueue::setNotificationsEnabled(bool enable)
{
    if (notificationsEnabled() == enable)
        return;
    usedFlags_ = enable ? (usedFlags_ & ~1u) : (usedFlags_ | 1u);
    // With event indexes, switching off writes nothing to the guest: pop merely stops moving
    // avail_event on. Without them the driver reads the flag in the used ring.
    if (eventIndexAccepted()) {
        if (enable)
            writeAvailEvent(availIdx_);
    } else {
        writeUsedFlags(usedFlags_);
    }
}

} // namespace virtio_v1
