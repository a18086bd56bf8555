/*
 * Keeps host pointers to the guest memory windows the bus has granted, so that data can be copied
 * without a bus transaction. Reads and writes have separate tables, because a grant for one does
 * not imply the other. As the generator's observer, the object drops windows when the bus
 * invalidates them. A caller that collects several pointers brackets the work with beginGathering
 * and endGathering, and must not use them when the latter returns false.
 */
#include "peripherals/virtio/core/guest_grants.h"

#include "bus/master/random_context_transaction_generator.h"
#include "bus/master/transaction_generator.h"

#include <algorithm>
#include <cstring>

namespace virtio_v1 {

GuestGrants::GuestGrants(pv::RandomContextTransactionGenerator* generator, const pv::MemoryAttributes* readAttributes,
                         const pv::MemoryAttributes* writeAttributes)
    : generator_(generator), attributes_{readAttributes, writeAttributes}
{
    if (generator_)
        generator_->setBusMasterObserver(this);
}

// The transport deletes its generator after the device that holds this.
GuestGrants::~GuestGrants()
{
    if (generator_)
        generator_->setBusMasterObserver(nullptr);
}

GuestGrants::Window* GuestGrants::find(bool write, uint64_t address)
{
    // The 4 KB page number picks the slot, so a large window may sit in several slots, and a new
    // grant replaces whatever its slot held.
    Window& slot = windows_[write ? 1 : 0][(address >> 12) % kWindows];
    if (slot.host && slot.low <= address && address <= slot.high)
        return &slot;
    if (!generator_)
        return nullptr;
    pv::access_head_t head;
    pv::DMIDescriptor d;
    const uint32_t right = write ? 2u : 1u;
    // A refusal leaves the slot untouched, and the next call asks the bus again.
    if (!generator_->acquireDMI(!write, attributes_[write ? 1 : 0], &head, address, &d) || d.pointer == nullptr ||
        (d.rights & right) == 0 || d.low > address || d.high < address)
        return nullptr;
    slot.low = d.low;
    slot.high = d.high;
    slot.host = d.pointer;
    return &slot;
}

uint8_t* GuestGrants::pointer(bool write, uint64_t address, uint64_t& length)
{
    if (length == 0)
        return nullptr;
    const Window* w = find(write, address);
    if (!w)
        return nullptr;
    // Window bounds are inclusive; working with length - 1 avoids an overflow when a window spans
    // the whole address space. With a window ending at 0x1FFF, 0x200 bytes asked at 0x1F00 are cut
    // to 0x100.
    length = std::min<uint64_t>(length - 1, w->high - address) + 1;
    return w->host + (address - w->low);
}

bool GuestGrants::copy(bool write, uint64_t address, uint8_t* data, uint64_t length)
{
    uint64_t held = length;
    uint8_t* host = pointer(write, address, held);
    // All or nothing: a range that runs past its window is not copied even in part.
    if (!host || held != length)
        return false;
    if (write)
        std::memcpy(host, data, length);
    else
        std::memcpy(data, host, length);
    return true;
}

void GuestGrants::beginGathering()
{
    gathered_.clear();
    stale_ = false;
}

void GuestGrants::gathered(uint64_t address, uint64_t length)
{
    // Adjacent ranges merge: 0x1000-0x10FF followed by 0x80 bytes at 0x1100 becomes 0x1000-0x117F.
    // Ends are inclusive, so length must be at least 1.
    if (!gathered_.empty() && gathered_.back().second + 1 == address)
        gathered_.back().second += length;
    else
        gathered_.emplace_back(address, address + length - 1);
}

bool GuestGrants::endGathering()
{
    gathered_.clear();
    return !stale_;
}

void GuestGrants::dropAll()
{
    for (auto& set : windows_)
        for (Window& w : set)
            w = Window();
}

void GuestGrants::rangeInvalidated(uint64_t low, uint64_t high)
{
    // Pointers already handed out cannot be recalled, so an overlap is remembered until
    // endGathering reports it.
    for (const auto& r : gathered_)
        if (r.first <= high && low <= r.second)
            stale_ = true;
    for (auto& set : windows_)
        for (Window& w : set)
            if (w.host && w.low <= high && low <= w.high)
                w = Window();
}

void GuestGrants::resetDuringAccess(bool, bool, bool)
{
    // A reset names no range, so everything gathered or held counts as lost.
    stale_ = true;
    dropAll();
}

} // namespace virtio_v1
