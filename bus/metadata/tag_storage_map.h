// The metadata controller's tag storage: one store of 0x400000 tag bytes (one per 16-byte
// granule) for each 64 MiB region of physical addresses that has been touched, created on first
// use and filled with the initial tag values.
#pragma once

#include "bus/metadata/metadata_traces.h"
#include "bus/metadata_views.h"

#include <cstdint>
#include <map>
#include <memory>

namespace pv {
namespace MetaData {

// Fills the tag bytes [first, end) of a new store whose region starts at base.
class MetaDataDefaultValueInterface
{
public:
    virtual void fill(uint64_t base, uint8_t* first, uint8_t* end) = 0;
    virtual ~MetaDataDefaultValueInterface() = default;
};

class TagStorageMap
{
public:
    static constexpr uint64_t kRegionBytes = 0x4000000;
    static constexpr uint64_t kTagBytes = kRegionBytes / kGranuleBytes;

    TagStorageMap();
    ~TagStorageMap();
    TagStorageMap(const TagStorageMap&) = delete;
    TagStorageMap& operator=(const TagStorageMap&) = delete;

    // The store of the 64 MiB region holding the address, created on first use.
    TagStorage& getTagStorage(uint64_t address)
    {
        const uint64_t base = address & ~(kRegionBytes - 1);
        if (last_ != nullptr && last_->first == base)
            return *last_;
        return lookup(base);
    }
    // The tag byte of the granule holding the address.
    uint8_t* tagAddress(uint64_t address)
    {
        TagStorage& s = getTagStorage(address);
        return s.tags + ((address - s.first) >> 4);
    }
    // Calls step(store) for each store that the granules of [address, address + length) touch,
    // in address order; an access is never cut short at a region boundary.
    template <typename Step>
    void forEachStore(uint64_t address, uint64_t length, Step step)
    {
        const uint64_t lastGranule = (address / kGranuleBytes) + (length == 0 ? 0 : granuleCount(address, length) - 1);
        uint64_t base = address & ~(kRegionBytes - 1);
        for (;;) {
            step(getTagStorage(base));
            const uint64_t next = base + kRegionBytes;
            if (next == 0 || next / kGranuleBytes > lastGranule)
                break;
            base = next;
        }
    }

    void setDefaultValueSource(MetaDataDefaultValueInterface* source) { defaults_ = source; }
    MetaDataTraceSources& traceSources() { return *traces_; }
    size_t storeCount() const { return stores_.size(); }

private:
    struct Store;
    TagStorage& lookup(uint64_t base);

    std::map<uint64_t, std::unique_ptr<Store>> stores_;
    std::unique_ptr<MetaDataTraceSources> traces_;
    MetaDataDefaultValueInterface* defaults_ = nullptr;
    TagStorage* last_ = nullptr; // the store of the latest lookup
};

} // namespace MetaData
} // namespace pv
