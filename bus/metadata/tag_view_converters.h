// Where the tag of a tagged address lies in its carve-out (data view) and back, and the move of
// one 4 KiB data view page between a byte buffer and the tag storage, in the two tag orders:
// same order (granule g of a page's stretch is nibble g, low nibble first) and reverse order
// (the nibbles of each block of the data view reversed).
#pragma once

#include "bus/metadata/carveout_region_parser.h"
#include "bus/metadata/tag_storage_map.h"

#include <cstdint>
#include <memory>

namespace pv {
namespace MetaData {

class TagViewDataViewPAConverterBase
{
public:
    virtual ~TagViewDataViewPAConverterBase() = default;
    // The data view page holding the tag of a tag view address (one inside a region).
    virtual uint64_t tagViewPAToDataViewPage(uint64_t address) = 0;
    // The tag view address of the first of the two granules a data view byte holds.
    virtual uint64_t dataViewPAToTagViewPA(uint64_t address) = 0;
    virtual void readDataViewPage(uint64_t page, uint8_t* buffer) = 0;
    virtual void writeDataViewPage(uint64_t page, const uint8_t* buffer) = 0;

    void setMaps(RegionMap&& tagViews, RegionMap&& dataViews);
    void setTagStorage(TagStorageMap* tags) { tags_ = tags; }
    // The region of an address of either view, or null.
    const TagCarveoutRegion* tagViewRegion(uint64_t address) const { return tagViews_ ? tagViews_->at(address) : nullptr; }
    const TagCarveoutRegion* dataViewRegion(uint64_t address) const
    {
        return dataViews_ ? dataViews_->at(address) : nullptr;
    }

protected:
    uint8_t tag(uint64_t address) { return *tags_->tagAddress(address) & 0xF; }
    // The tag with its written mark; bits 5 to 7 of the stored byte are kept.
    void store(uint64_t address, uint8_t nibble)
    {
        uint8_t* p = tags_->tagAddress(address);
        *p = static_cast<uint8_t>((*p & 0xE0) | 0x10 | (nibble & 0xF));
    }

    std::unique_ptr<RegionMap> tagViews_;
    std::unique_ptr<RegionMap> dataViews_;
    TagStorageMap* tags_ = nullptr;
};

class TagViewDataViewPASameOrderConverter : public TagViewDataViewPAConverterBase
{
public:
    uint64_t tagViewPAToDataViewPage(uint64_t address) override;
    uint64_t dataViewPAToTagViewPA(uint64_t address) override;
    void readDataViewPage(uint64_t page, uint8_t* buffer) override;
    void writeDataViewPage(uint64_t page, const uint8_t* buffer) override;
};

class TagViewDataViewPAReverseOrderConverter : public TagViewDataViewPAConverterBase
{
public:
    uint64_t tagViewPAToDataViewPage(uint64_t address) override;
    uint64_t dataViewPAToTagViewPA(uint64_t address) override;
    void readDataViewPage(uint64_t page, uint8_t* buffer) override;
    void writeDataViewPage(uint64_t page, const uint8_t* buffer) override;
};

} // namespace MetaData
} // namespace pv
