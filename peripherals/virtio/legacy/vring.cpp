/*
 * Walks a guest's descriptor chains and hands them back when finished, reaching the rings through
 * three memory windows. fetchChain takes the next head from the available ring, follows the links
 * and gathers the areas into a stream, which complete later records in the used ring. Every get on
 * a window must be followed by release, since a buffered write reaches the guest only then. Ring
 * and bus errors clear the device's ready flag, and both fetching and completing check that flag
 * first.
 */
#include "peripherals/virtio/legacy/vring.h"

#include "peripherals/virtio/legacy/virtio_device.h"
#include "peripherals/virtio/legacy/virtio_model.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/uio.h>

namespace virtio_v0 {

namespace {

constexpr uint16_t kNext = 1;
constexpr uint16_t kWrite = 2;
constexpr uint16_t kIndirect = 4;

uint16_t le16(const uint8_t* b)
{
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

} // namespace

DeviceMemory::DeviceMemory(VirtioModel& model, uint64_t address, uint64_t size, int access)
    : Memory(address, size, access), model_(model)
{
}

// Returns a pointer for the bytes at offset and lowers length to what may be used there, so a
// caller wanting more must loop. Access 1 selects a write window and 0 a read window.
uint8_t* DeviceMemory::get(uint64_t offset, uint64_t& length)
{
    // Also keeps size - offset below from wrapping. An offset equal to size passes and yields
    // length 0.
    if (offset > size)
        throw std::range_error("Guest memory window accessed past its end");
    length = std::min(length, size - offset);
    uint64_t held = length;
    if (uint8_t* host = model_.grantedPointer(access == 1, address + offset, held)) {
        length = held;
        direct_ = true;
        inUse_ = true;
        return host;
    }
    direct_ = false;
    // The host buffer follows what is asked, never the guest's claimed buffer size.
    length = std::min(length, kChunk);
    // Zeroed when made, so no host memory ever reaches the guest; a read fills what it hands
    // out, and a reused buffer holds only bytes of this window's earlier accesses.
    if (length > capacity_) {
        buffer_.reset(new uint8_t[length]());
        capacity_ = length;
    }
    inUse_ = true;
    if (access == 0) {
        if (!model_.readGuestMemory(address + offset, static_cast<uint32_t>(length), buffer_.get())) {
            // Nothing was handed out, so a later release must find nothing pending.
            inUse_ = false;
            throw std::runtime_error("Guest memory could not be read");
        }
    } else {
        // Remembered because release takes no arguments and must store exactly the range handed
        // out here.
        pendingOffset_ = offset;
        pendingLength_ = length;
    }
    return buffer_.get();
}

// Lists the host ranges that cover a guest range, for use without copying. It fails as soon as one
// part is not granted, and spans may then already hold earlier parts, so the caller must not use
// the list after false.
bool DeviceMemory::directSpans(uint64_t offset, uint64_t length, std::vector<iovec>& spans)
{
    if (offset > size || length > size - offset)
        return false;
    while (length > 0) {
        uint64_t held = length;
        uint8_t* host = model_.grantedPointer(access == 1, address + offset, held);
        if (!host)
            return false;
        // Grants that adjoin in host memory are merged, so two neighbouring 4 KiB grants become
        // one 8 KiB span.
        if (!spans.empty() && static_cast<uint8_t*>(spans.back().iov_base) + spans.back().iov_len == host)
            spans.back().iov_len += held;
        else
            spans.push_back({host, held});
        offset += held;
        length -= held;
    }
    return true;
}

void DeviceMemory::release()
{
    if (!inUse_)
        return;
    // Cleared before the store, so a second release after a failed write does not try it again.
    inUse_ = false;
    if (access == 1 && !direct_ && !model_.writeGuestMemory(address + pendingOffset_, static_cast<uint32_t>(pendingLength_), buffer_.get()))
        throw std::runtime_error("Guest memory could not be written");
}

VRing::VRing(uint64_t base, uint16_t size, uint32_t align, Device& device, VirtioModel& model)
    : device_(device), model_(model), base_(base), size_(size)
{
    // Descriptors take 16 bytes each; the available ring takes 4 header bytes and 2 per entry.
    // With base 0x10000, size 256 and align 4096, the available ring starts at 0x11000 and ends at
    // 0x11204, and rounding up puts the used ring at 0x12000. The mask works only for a
    // power-of-two align; 0 skips the rounding.
    uint64_t availAddress = base + 16ull * size;
    uint64_t usedAddress = availAddress + 2ull * size + 4;
    if (align)
        usedAddress = (usedAddress + align - 1) & ~static_cast<uint64_t>(align - 1);
    usedAddress_ = usedAddress;
    descWindow_ = device.map(base, 16ull * size, 0);
    availWindow_ = device.map(availAddress, 2ull * size + 4, 0);
    usedWindow_ = device.map(usedAddress, 8ull * size + 4, 1);
}

// Reports a ring error under the device's name and stops the device. It always returns false.
bool VRing::fail(const char* format, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    model_.report(0, "%s: %s", model_.deviceName().c_str(), text);
    device_.stop();
    return false;
}

bool VRing::readGuest(Memory& window, uint64_t offset, void* destination, uint64_t length)
{
    try {
        uint64_t granted = length;
        const uint8_t* bytes = window.get(offset, granted);
        std::memcpy(destination, bytes, granted);
        window.release();
        return granted == length;
    } catch (const std::exception&) {
        device_.stop();  // the model has reported the bus error
        return false;
    }
}

// Takes the next chain head from the available ring. 0xFFFF means there is none or an error
// occurred; it cannot clash with a real head, which must be below the 16-bit size_.
uint16_t VRing::nextAvailable()
{
    if (!device_.isReady() || size_ == 0)
        return 0xFFFF;
    uint8_t header[4];
    if (!readGuest(*availWindow_, 0, header, 4))
        return 0xFFFF;
    uint16_t flags = le16(header), idx = le16(header + 2);
    // Only bit 0 may be set in the ring flags.
    if (flags >= 2) {
        fail("Virtio available ring flags unrecognised (0x%04x). Not fetching descriptor.\n", flags);
        return 0xFFFF;
    }
    // Both counters run freely over 16 bits and are compared for equality, so wrapping from 65535
    // to 0 needs no special case.
    if (lastAvail_ == idx)
        return 0xFFFF;
    uint16_t slot = lastAvail_++;
    uint8_t entry[2];
    // The counter is reduced to a slot only here: with size 256, count 257 is slot 1, at offset 6
    // after the 4 header bytes.
    if (!readGuest(*availWindow_, 4 + 2ull * (slot % size_), entry, 2))
        return 0xFFFF;
    uint16_t head = le16(entry);
    // The head comes from the guest and will index the descriptor table, so it must be in range
    // before use.
    if (head >= size_) {
        fail("Invalid ring index(%u), too large (max %u)!", head, size_);
        return 0xFFFF;
    }
    return head;
}

std::unique_ptr<MemoryStream> VRing::fetchChain()
{
    uint16_t head = nextAvailable();
    if (head == 0xFFFF)
        return nullptr;
    auto stream = std::make_unique<MemoryStream>(device_, head);
    uint16_t index = head;
    uint64_t total = 0;
    // A chain visits each descriptor at most once, so more than N links is a cycle.
    for (unsigned visited = 0;; ++visited) {
        // With a queue of 4, four descriptors are accepted and a fifth visit stops the walk.
        if (visited >= size_) {
            fail("Virtio descriptor chain from %u is longer than the queue (%u). Ignoring descriptor.\n", head, size_);
            break;
        }
        uint8_t d[16];
        if (!readGuest(*descWindow_, 16ull * index, d, 16))
            break;
        // Descriptor layout, little-endian: address in bytes 0-7, length in 8-11, flags in 12-13,
        // next in 14-15.
        uint64_t address = 0;
        for (int i = 7; i >= 0; --i)
            address = address << 8 | d[i];
        uint32_t length = static_cast<uint32_t>(d[8]) | static_cast<uint32_t>(d[9]) << 8 |
                          static_cast<uint32_t>(d[10]) << 16 | static_cast<uint32_t>(d[11]) << 24;
        uint16_t flags = le16(d + 12), next = le16(d + 14);
        if (flags & kIndirect) {
            fail("Virtio descriptor %d has unsupported INDIRECT flag set. Ignoring descriptor.\n", index);
            break;
        }
        if (flags >= 8) {
            fail("Virtio descriptor %d has unknown flags set (0x%04x). Ignoring descriptor.\n", index, flags);
            break;
        }
        // The 64-bit sum cannot wrap on 32-bit lengths, so many large descriptors cannot slip
        // under the limit.
        total += length;
        if (total > kMaxChainBytes) {
            fail("Virtio descriptor chain from %u spans more than %llu bytes. Ignoring descriptor.\n", head,
                 static_cast<unsigned long long>(kMaxChainBytes));
            break;
        }
        stream->addArea(address, length, (flags & kWrite) != 0);
        if (!(flags & kNext))
            break;
        // next is checked only when the link flag is set; in a chain's last descriptor it is
        // ignored.
        if (next >= size_) {
            fail("Virtio descriptor %d links to %u, outside the queue (%u). Ignoring descriptor.\n", index, next, size_);
            break;
        }
        index = next;
    }
    // fail and bus errors only break out of the loop; this check then discards the partly built
    // stream.
    if (!device_.isReady())
        return nullptr;
    return stream;
}

// Takes ownership of the stream and records its id and used length. If the device has stopped, the
// chain is dropped without a used entry.
void VRing::complete(std::unique_ptr<MemoryStream> stream)
{
    if (!device_.isReady() || size_ == 0)
        return;
    try {
        uint64_t length = 8;
        // With size 256 and usedIdx_ 257, the element goes to slot 1, at offset 12: 4 header bytes
        // plus one 8-byte element.
        uint8_t* element = usedWindow_->get(4 + 8ull * (usedIdx_ % size_), length);
        uint32_t id = stream->id(), used = stream->usedLength();
        for (int i = 0; i < 4; ++i) {
            element[i] = static_cast<uint8_t>(id >> (8 * i));
            element[4 + i] = static_cast<uint8_t>(used >> (8 * i));
        }
        // The element is released before the index is written, because the guest treats elements
        // up to the index as finished and would otherwise read a stale one.
        usedWindow_->release();
        ++usedIdx_;
        length = 2;
        uint8_t* idx = usedWindow_->get(2, length);
        idx[0] = static_cast<uint8_t>(usedIdx_);
        idx[1] = static_cast<uint8_t>(usedIdx_ >> 8);
        usedWindow_->release();
    } catch (const std::exception&) {
        device_.stop();
    }
}

} // namespace virtio_v0
