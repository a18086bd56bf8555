// Host pointers into guest memory that the bus grants a virtio device's generator for direct
// access, kept while the bus lets them stand. Both virtio transports reach guest memory through
// it: ring fields, request headers and the data of block and 9P requests are copied straight to
// or from the granted memory; what the bus grants no pointer for goes through bus transactions.
// The object is its generator's bus-master observer: the bus's word that it takes a range back
// drops the kept windows over it, and marks a gathering of spans that had a byte there as stale.
#pragma once

#include "bus/channel.h"
#include "bus/memory_attributes.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace pv {
class RandomContextTransactionGenerator;
}

namespace virtio_v1 {

class GuestGrants : public pv::BusMasterObserver
{
public:
    // The attributes are the device's own and must outlive this object; generator may be null
    // (nothing is ever granted then).
    GuestGrants(pv::RandomContextTransactionGenerator* generator, const pv::MemoryAttributes* readAttributes,
                const pv::MemoryAttributes* writeAttributes);
    ~GuestGrants() override;
    GuestGrants(const GuestGrants&) = delete;
    GuestGrants& operator=(const GuestGrants&) = delete;

    // The host address of guest byte `address` for a read (or a write), and in `length` how many
    // bytes from there, at most the length asked for, one granted window holds; null when the
    // bus grants none there. Good until the next bus access.
    uint8_t* pointer(bool write, uint64_t address, uint64_t& length);
    // Copies between data and guest memory when one kept or fresh window holds all length bytes.
    bool copy(bool write, uint64_t address, uint8_t* data, uint64_t length);

    // A gathering of spans over several windows: begin, take pointers, then ask whether the bus
    // took back a grant of a byte already taken meanwhile (its pointer may then be stale).
    void beginGathering();
    void gathered(uint64_t address, uint64_t length);
    bool endGathering();

    void rangeInvalidated(uint64_t low, uint64_t high) override;
    void resetDuringAccess(bool, bool, bool) override;

private:
    struct Window
    {
        uint64_t low = 1, high = 0;
        uint8_t* host = nullptr;
    };
    // A window is kept in the slot of the 4 KiB page it was asked for: the bus may grant memory
    // a page at a time, and a device's buffers (a 1 MiB block request, a 512 KiB 9P reply) come
    // back to the same pages request after request.
    static constexpr unsigned kWindows = 512;

    Window* find(bool write, uint64_t address);
    void dropAll();

    pv::RandomContextTransactionGenerator* generator_;
    const pv::MemoryAttributes* attributes_[2];
    Window windows_[2][kWindows]; // reads, writes
    std::vector<std::pair<uint64_t, uint64_t>> gathered_; // inclusive guest ranges
    bool stale_ = false;
};

} // namespace virtio_v1
