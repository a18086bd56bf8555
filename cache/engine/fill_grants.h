// Read grants of the memory below that a downstream port keeps for line fills: a small table of
// 4 KiB pages (by page number), each with the host bytes the grant gave and the attributes it was
// asked under. A page is kept only after a fill through the bus found no tags kept below for it,
// and is dropped the moment what is below takes its grant back (a remap, the page's storage made
// anew, a listener put on the path). A refused probe holds off the next ones for a while, longer
// at each refusal in a row, so that a path that never grants is asked rarely.
#pragma once

#include "bus/channel.h"
#include "bus/master/transaction_generator.h"
#include "bus/memory_attributes.h"

#include <cstdint>
#include <memory>

namespace cache {

class fill_grants_t : public pv::BusMasterObserver
{
public:
    static constexpr uint32_t kSlots = 16;
    static constexpr uint64_t kPageBytes = 0x1000;
    // Bus fills after a refused probe before the next probe: doubled at each refusal in a row, up
    // to the most, and back to the least once a grant is kept or one below is taken back.
    static constexpr uint32_t kLeastHoldOff = 64, kMostHoldOff = 0x10000;

    // The host bytes of [address, address + bytes) when a kept grant of its page holds them all
    // under these attributes; null otherwise.
    const uint8_t* find(const pv::MemoryAttributes& attributes, uint64_t address, uint32_t bytes) const
    {
        if (slots_ == nullptr)
            return nullptr;
        const slot_t& s = slots_[slot_of(address)];
        const uint64_t offset = address - s.first;
        if (s.host == nullptr || offset > s.span || uint64_t(bytes) - 1 > s.span - offset ||
            !(s.attributes == attributes))
            return nullptr;
        return s.host + offset;
    }

    // Whether a bus fill that found no tags may probe for its page's grant now.
    bool may_probe()
    {
        if (hold_off_ == 0)
            return true;
        --hold_off_;
        return false;
    }

    // What a probe for address's page under these attributes answered: the page's part of a grant
    // that holds the whole page is kept. Anything less holds off: no pointer, no read right, or a
    // smaller window (a cache below granting one line of its own, a memory block cut short).
    void note_probe(const pv::MemoryAttributes& attributes, uint64_t address, bool granted, const pv::DMIDescriptor& d)
    {
        const uint64_t page = address & ~(kPageBytes - 1);
        const uint64_t last = page | (kPageBytes - 1);
        if (!granted || d.pointer == nullptr || (d.rights & 1u) == 0 || d.high < d.low || d.low > page ||
            d.high < last) {
            hold_off_ = next_hold_off_;
            if (next_hold_off_ < kMostHoldOff)
                next_hold_off_ *= 2;
            return;
        }
        next_hold_off_ = kLeastHoldOff;
        // Made with the first grant kept: ports that never keep one stay small.
        if (slots_ == nullptr)
            slots_.reset(new slot_t[kSlots]);
        slot_t& s = slots_[slot_of(address)];
        if (s.host == nullptr)
            ++kept_;
        s.host = d.pointer + (page - d.low);
        s.first = page;
        s.span = kPageBytes - 1;
        s.attributes = attributes;
    }

    // pv::BusMasterObserver of the port's bus master: grants below were taken back.
    void rangeInvalidated(uint64_t low, uint64_t high) override
    {
        for (uint32_t i = 0; kept_ != 0 && i < kSlots; ++i) {
            slot_t& s = slots_[i];
            if (s.host != nullptr && s.first <= high && s.first + s.span >= low)
                forget(s);
        }
        // Whatever changed below may grant again.
        hold_off_ = 0;
        next_hold_off_ = kLeastHoldOff;
        if (next_ != nullptr)
            next_->rangeInvalidated(low, high);
    }
    void resetDuringAccess(bool master, bool interconnect, bool slave) override
    {
        if (next_ != nullptr)
            next_->resetDuringAccess(master, interconnect, slave);
    }

    // Another observer of the same bus master, told everything after the table.
    void chain(pv::BusMasterObserver* next) { next_ = next; }

    // For tests and reports: pages kept now, and fills served from them.
    uint32_t kept_pages() const { return kept_; }
    uint64_t fills_served = 0;

private:
    struct slot_t
    {
        uint8_t* host = nullptr; // of first; null: empty
        uint64_t first = 1;      // the page
        uint64_t span = 0;       // last minus first: the page's bytes
        pv::MemoryAttributes attributes;
    };

    static uint32_t slot_of(uint64_t address) { return uint32_t(address >> 12) & (kSlots - 1); }
    void forget(slot_t& s)
    {
        if (s.host != nullptr)
            --kept_;
        s.host = nullptr;
        s.first = 1;
        s.span = 0;
    }

    std::unique_ptr<slot_t[]> slots_;
    uint32_t kept_ = 0;
    uint32_t hold_off_ = 0;
    uint32_t next_hold_off_ = kLeastHoldOff;
    pv::BusMasterObserver* next_ = nullptr;
};

} // namespace cache
