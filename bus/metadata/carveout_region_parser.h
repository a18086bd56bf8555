// Tag carve-out regions: pairs of a tagged range (the tag view) and a range of ordinary memory
// (the data view) in which the same tags appear as bytes, two tags per byte, read from JSON and
// checked against each other and against the storage regions; and the tag order parameter.
#pragma once

#include "bus/metadata/metadata_json_parser.h"
#include "bus/metadata/no_metadata_storage_handler.h"
#include "bus/metadata/range_value_map.h"

#include <cstdint>
#include <deque>
#include <string>

namespace pv {
namespace MetaData {

struct TagCarveoutRegion
{
    uint64_t tagViewBegin = 1;
    uint64_t tagViewEnd = 0; // inclusive
    uint64_t dataViewBegin = 1;
    uint64_t dataViewEnd = 0; // inclusive
    uint64_t blockSize = 0;   // bytes of the data view
};

using RegionMap = RangeValueMap<const TagCarveoutRegion*>;

class MTETagCarveoutRegionParser : public MetaDataJsonParser
{
public:
    explicit MTETagCarveoutRegionParser(ErrorSink sink);

    // Loads and then checks the regions against each other; true when both succeed.
    bool loadCheckedFile(const std::string& path);
    bool loadCheckedString(const std::string& name, const std::string& text);
    // True (and the details reported) when two tag views or two data views overlap.
    bool checkOverlaps(const std::string& name);
    // "little-endian"/"little_endian" (0) or "big-endian"/"big_endian" (1); false otherwise.
    bool parseTagOrder(const std::string& text);
    void setNoMetaDataStorageInterface(NoMetaDataStorageHandlerInterface* query) { query_ = query; }

    int32_t tagOrder() const { return tagOrder_; }
    const std::deque<TagCarveoutRegion>& regions() const { return regions_; }
    RegionMap& tagViewMap() { return tagViews_; }
    RegionMap& dataViewMap() { return dataViews_; }

protected:
    bool parseRegion(const mn::JSONValue& element, const std::string& name, uint64_t index,
                     std::ostream& errors) override;

private:
    TagCarveoutRegion sentinel_;          // its address marks conflicts in both maps
    std::deque<TagCarveoutRegion> regions_; // stable addresses: the maps point into it
    RegionMap tagViews_;
    RegionMap dataViews_;
    int32_t tagOrder_ = 0;
    NoMetaDataStorageHandlerInterface* query_ = nullptr;
};

} // namespace MetaData
} // namespace pv
