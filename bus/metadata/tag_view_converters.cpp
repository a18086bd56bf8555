/*
 * Converts addresses between the tagged memory and its carve-out, and moves whole 4 KiB carve-out
 * pages to and from the tag storage. One data view byte holds the tags of two 16-byte granules,
 * hence the factor 32. Addresses must lie inside a region, since the looked-up region is used
 * without a null check.
 */
#include "bus/metadata/tag_view_converters.h"

namespace pv {
namespace MetaData {

void TagViewDataViewPAConverterBase::setMaps(RegionMap&& tagViews, RegionMap&& dataViews)
{
    tagViews_.reset(new RegionMap(std::move(tagViews)));
    dataViews_.reset(new RegionMap(std::move(dataViews)));
}

uint64_t TagViewDataViewPASameOrderConverter::tagViewPAToDataViewPage(uint64_t t)
{
    const TagCarveoutRegion* r = tagViewRegion(t);
    // Offset 0x20000 in the tag view is byte 0x1000 of the data view, so its tag lies in the
    // second page.
    return (r->dataViewBegin + (t - r->tagViewBegin) / 32) & ~uint64_t(0xFFF);
}

uint64_t TagViewDataViewPASameOrderConverter::dataViewPAToTagViewPA(uint64_t d)
{
    const TagCarveoutRegion* r = dataViewRegion(d);
    return r->tagViewBegin + (d - r->dataViewBegin) * 32;
}

void TagViewDataViewPASameOrderConverter::readDataViewPage(uint64_t page, uint8_t* buffer)
{
    const uint64_t t0 = dataViewPAToTagViewPA(page);
    for (uint64_t k = 0; k < 4096; ++k)
        buffer[k] = static_cast<uint8_t>(tag(t0 + 32 * k) | (tag(t0 + 32 * k + 16) << 4));
}

void TagViewDataViewPASameOrderConverter::writeDataViewPage(uint64_t page, const uint8_t* buffer)
{
    const uint64_t t0 = dataViewPAToTagViewPA(page);
    for (uint64_t k = 0; k < 4096; ++k) {
        store(t0 + 32 * k, buffer[k] & 0xF);
        store(t0 + 32 * k + 16, buffer[k] >> 4);
    }
}

uint64_t TagViewDataViewPAReverseOrderConverter::tagViewPAToDataViewPage(uint64_t t)
{
    const TagCarveoutRegion* r = tagViewRegion(t);
    const uint64_t b = r->blockSize, o = t - r->tagViewBegin;
    // Finds the block, then counts back from its last byte. With b = 4, offset 32 is in block 0
    // and gives byte 4 * 1 - 1 - 1 = 2; dataViewPAToTagViewPA turns byte 2 back into 32 * (4 - 2)
    // - 32 = 32.
    return (r->dataViewBegin + b * (o / (32 * b) + 1) - (o % (32 * b)) / 32 - 1) & ~uint64_t(0xFFF);
}

uint64_t TagViewDataViewPAReverseOrderConverter::dataViewPAToTagViewPA(uint64_t d)
{
    const TagCarveoutRegion* r = dataViewRegion(d);
    const uint64_t b = r->blockSize, o = d - r->dataViewBegin;
    return r->tagViewBegin + 32 * (b * (o / b + 1) - o % b) - 32;
}

// Block sizes divide 4096 (the parser refuses others), so a page holds whole blocks.
void TagViewDataViewPAReverseOrderConverter::readDataViewPage(uint64_t page, uint8_t* buffer)
{
    const uint64_t b = dataViewRegion(page)->blockSize;
    for (uint64_t start = 0; start < 4096; start += b) {
        // The last byte of a block holds its lowest granules, so g starts there and rises while
        // the buffer index falls. The lower granule of each pair sits in the high nibble, unlike
        // in the same order.
        const uint64_t g = dataViewPAToTagViewPA(page + start + b - 1);
        for (uint64_t j = 0; j < b; ++j)
            buffer[start + b - 1 - j] = static_cast<uint8_t>((tag(g + 32 * j) << 4) | tag(g + 32 * j + 16));
    }
}

void TagViewDataViewPAReverseOrderConverter::writeDataViewPage(uint64_t page, const uint8_t* buffer)
{
    const uint64_t b = dataViewRegion(page)->blockSize;
    for (uint64_t start = 0; start < 4096; start += b) {
        const uint64_t g = dataViewPAToTagViewPA(page + start + b - 1);
        for (uint64_t j = 0; j < b; ++j) {
            const uint8_t byte = buffer[start + b - 1 - j];
            store(g + 32 * j, byte >> 4);
            store(g + 32 * j + 16, byte & 0xF);
        }
    }
}

} // namespace MetaData
} // namespace pv
