// Tag carve-out documents: every accepted region has whole pages of data view, a block size that
// divides a page and a tag view 32 times as long inside the address space; the converters then
// move its first page to the tags and back unchanged, in both tag orders.
#include "bus/metadata/carveout_region_parser.h"
#include "bus/metadata/tag_view_converters.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    pv::MetaData::MTETagCarveoutRegionParser parser(nullptr);
    const bool ok = parser.loadCheckedString("fuzz", text);
    for (const auto& r : parser.regions()) {
        const uint64_t length = r.dataViewEnd - r.dataViewBegin + 1;
        if ((r.dataViewBegin & 0xFFF) != 0 || (length & 0xFFF) != 0 || r.blockSize < 64 || 4096 % r.blockSize != 0 ||
            r.tagViewEnd - r.tagViewBegin + 1 != 32 * length || r.tagViewEnd < r.tagViewBegin)
            std::abort();
    }
    if (!ok || parser.regions().empty())
        return 0;
    const pv::MetaData::TagCarveoutRegion& first = parser.regions().front();
    for (int order = 0; order < 2; ++order) {
        pv::MetaData::TagStorageMap tags;
        pv::MetaData::TagViewDataViewPASameOrderConverter same;
        pv::MetaData::TagViewDataViewPAReverseOrderConverter reverse;
        pv::MetaData::TagViewDataViewPAConverterBase& c =
            order == 0 ? static_cast<pv::MetaData::TagViewDataViewPAConverterBase&>(same) : reverse;
        pv::MetaData::RegionMap t = parser.tagViewMap(), d = parser.dataViewMap();
        c.setMaps(std::move(t), std::move(d));
        c.setTagStorage(&tags);
        uint8_t page[4096], back[4096];
        for (unsigned i = 0; i < 4096; ++i)
            page[i] = uint8_t(i * 7 + size);
        c.writeDataViewPage(first.dataViewBegin, page);
        c.readDataViewPage(first.dataViewBegin, back);
        if (std::memcmp(page, back, 4096) != 0)
            std::abort();
        if (c.tagViewPAToDataViewPage(first.tagViewBegin) < first.dataViewBegin)
            std::abort();
    }
    return 0;
}
