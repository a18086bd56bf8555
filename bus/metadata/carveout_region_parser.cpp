/*
 * Turns JSON text into carve-out regions and refuses those that do not fit the rules. parseRegion
 * checks one element by itself and against the storage regions, then appends it to regions_.
 * checkOverlaps follows a successful load: it compares the accepted regions with one another and
 * fills the two range maps as it goes. The loadChecked functions keep that order, so the maps are
 * of use once one of them has returned true. The maps hold pointers into regions_, whose elements
 * must therefore stay where they are.
 */
#include "bus/metadata/carveout_region_parser.h"

#include "framework/text/json_stream_writer.h"
#include "framework/text/json_typed_reader.h"

#include <sstream>

namespace pv {
namespace MetaData {

namespace {

// Renders a JSON value of whatever kind as text, so that a message can quote input that is not a
// number or an array at all.
std::string written(const mn::JSONValue& value)
{
    std::ostringstream out;
    mn::JSONStreamWriter writer(false, true);
    writer.write(out, value);
    return out.str();
}

// Settles the shape first, then the number kinds, then the values, because at() and asU64() below
// rely on two elements that are non-negative integers. The reason for a refusal goes to message.
bool checkRange(const mn::JSONValue* value, std::ostream& message)
{
    if (!value->isArray() || value->arraySize() != 2) {
        message << "a range must be provided for this value with the format [<begin>, <end_incl>]; " << written(*value)
                << " provided";
        return false;
    }
    const mn::JSONValue& first = value->at(size_t(0));
    const mn::JSONValue& second = value->at(size_t(1));
    if (!first.isInteger() || !second.isInteger()) {
        message << "both begin " << written(first) << " and end_incl " << written(second) << " must be integer values";
        return false;
    }
    if (first.kind() == mn::JSONValue::Negative || second.kind() == mn::JSONValue::Negative) {
        message << "both begin " << written(first) << " and end_incl " << written(second)
                << " must be addresses, not negative values";
        return false;
    }
    const uint64_t b = first.asU64(), e = second.asU64();
    bool ok = true;
    // No early return here: a misaligned begin is noted and the end is still looked at, so both
    // faults can be reported together.
    if ((b & 0xFFF) != 0) {
        message << "range [ " << hexText(b) << ", " << hexText(e) << "] is not aligned to 0x1000\n";
        ok = false;
    }
    if (e < b) {
        message << "the end inclusive value of the range " << hexText(e) << " must be greater than the begin value "
                << hexText(b);
        // The size is formed only once e >= b is known, as e - b + 1 would wrap otherwise.
        // [0x1000, 0x1fff] gives 0x1000 and passes; [0x1000, 0x2000] gives 0x1001 and is refused.
        ok = false;
    } else if (((e - b + 1) & 0xFFF) != 0) {
        message << "the size of range [" << hexText(b) << ", " << hexText(e) << "] is not a multiple of 0x1000";
        ok = false;
    }
    return ok;
}

} // namespace

// Both maps take the address of sentinel_, never its contents, so it can serve as a marker that
// equals no element of regions_.
MTETagCarveoutRegionParser::MTETagCarveoutRegionParser(ErrorSink sink)
    : MetaDataJsonParser(std::move(sink)), tagViews_(nullptr, &sentinel_), dataViews_(nullptr, &sentinel_)
{
}

// Appends the region and returns true, or writes the reasons to errors and leaves regions_ as it
// was. From the block size on, most faults set rejected instead of returning, so that one load can
// report several.
bool MTETagCarveoutRegionParser::parseRegion(const mn::JSONValue& element, const std::string&, uint64_t index,
                                             std::ostream& errors)
{
    mn::JSONTypedReader reader("region " + std::to_string(index), element, errors);
    uint64_t t = 0, b = 4096;
    mn::JSONValue range;
    reader.readRequiredKey("begin", "begin address of the tag view range", t, &mn::alignedTo<0x10000, uint64_t>);
    reader.readRequiredKey("tag_carveout_region", "begin address of the data view range", range, &checkRange);
    reader.readOptionalKey("block_size", "block size within the region, defaults to 4KiB", b, 4096);
    // range must not be indexed before finish() has succeeded; until then it may still be the
    // empty value it was created as.
    if (!reader.finish())
        return false;
    const uint64_t d = range.at(size_t(0)).asU64(), e = range.at(size_t(1)).asU64();
    // A range over the whole 64-bit space wraps to 0 here. It is still refused further down, since
    // 0 is smaller than the smallest block size.
    const uint64_t length = e - d + 1;
    bool rejected = false;
    // The tag view is 32 times the data view; one that would pass the top of the address space
    // cannot be represented and is refused.
    uint64_t f = 0;
    // The first test bounds 32 * length below 2^64, so the second can be evaluated without
    // wrapping; the order of the two matters.
    if (length >= (uint64_t(1) << 59) || t > ~uint64_t(0) - (32 * length - 1)) {
        errors << "the tagged region of tag carveout region [" << hexText(d) << ", " << hexText(e)
               << "] would pass the end of the address space\n";
        return false;
    }
    // A 4 KiB carve-out (length 0x1000) with t = 0x20000 covers 0x20000 bytes of tagged memory, so
    // f = 0x3ffff.
    f = t + 32 * length - 1;
    if (b < 64) {
        errors << "All block sizes must be greater or equal to 64 (0x40) bytes but block size " << hexText(b)
               << " was provided.\n";
        rejected = true;
    } else if (b > 4096) {
        errors << "The model does not support block size larger than 4KiB (0x1000 bytes) now, but block size "
               << hexText(b) << " was provided.\n";
        rejected = true;
    } else {
        // b is at least 64 in this branch, so neither remainder divides by zero. The two tests are
        // not the same: a block size of 96 divides a length of 0x3000 into 128 blocks, but leaves
        // 64 bytes over in a 4 KiB page and fails the second.
        if (length < b || length % b != 0) {
            errors << "The region size for [" << hexText(d) << ", " << hexText(e) << "], (" << hexText(length)
                   << ") must be greater or equal to the block size, " << hexText(b) << " and it must be a multiple of it."
                   << "\n";
            rejected = true;
        }
        // Blocks are moved a 4 KiB page at a time: a block must not straddle two pages.
        if (4096 % b != 0) {
            errors << "The block size " << hexText(b) << " must divide the 4KiB (0x1000 bytes) page size.\n";
            rejected = true;
        }
    }
    // Two inclusive ranges meet exactly when each begins no later than the other ends.
    if (d <= f && t <= e) {
        errors << "the tag carveout region [" << hexText(d) << ", " << hexText(e) << "] cannot overlap the tagged region ["
               << hexText(t) << ", " << hexText(f) << "]\n";
        rejected = true;
    }
    if (query_ != nullptr) {
        if (query_->intersectsTaggableMemory(d, e)) {
            errors << "When pa_regions_with_metadata_storage is in use, tag carveout regions must"
                   << " not be within taggable memory, but tag carveout region [" << hexText(d) << ", " << hexText(e)
                   << "] intersects taggable memory for at least one PAS\n";
            rejected = true;
        }
        if (!query_->coveredByTaggableMemory(t, f)) {
            errors << "When pa_regions_with_metadata_storage is in use, all taggable"
                   << " memory must be compatible with what pa_regions_with_metadata_storage defines,"
                   << " but taggable region [" << hexText(t) << ", " << hexText(f)
                   << "] is not within taggable memory for any PAS\n";
            return false;
        }
    }
    if (rejected)
        return false;
    regions_.push_back(TagCarveoutRegion{t, f, d, e, b});
    return true;
}

// Regions go into the maps in the order they were read, so of two that collide the later one is
// named in the report.
bool MTETagCarveoutRegionParser::checkOverlaps(const std::string& name)
{
    std::ostringstream details;
    for (const TagCarveoutRegion& r : regions_) {
        if (tagViews_.insertChecked(r.tagViewBegin, r.tagViewEnd, &r))
            details << "tagged memory region [" << hexText(r.tagViewBegin) << ", " << hexText(r.tagViewEnd)
                    << "] overlaps with an earlier region\n";
        if (dataViews_.insertChecked(r.dataViewBegin, r.dataViewEnd, &r))
            details << "tag carveout memory region [" << hexText(r.dataViewBegin) << ", " << hexText(r.dataViewEnd)
                    << "] overlaps with an earlier region\n";
    }
    if (details.str().empty())
        return false;
    reportError(name, "error loading JSON");
    reportError(name, details.str());
    return true;
}

// The && matters: regions are compared, and the maps filled, only after the load itself succeeded.
bool MTETagCarveoutRegionParser::loadCheckedFile(const std::string& path)
{
    return loadFile(path) && !checkOverlaps(path);
}

bool MTETagCarveoutRegionParser::loadCheckedString(const std::string& name, const std::string& text)
{
    return loadString(name, text) && !checkOverlaps(name);
}

// Text that is not recognised, the empty string included, leaves tagOrder_ at its former value.
bool MTETagCarveoutRegionParser::parseTagOrder(const std::string& text)
{
    if (text == "little-endian" || text == "little_endian")
        tagOrder_ = 0;
    else if (text == "big-endian" || text == "big_endian")
        tagOrder_ = 1;
    else
        return false;
    return true;
}

} // namespace MetaData
} // namespace pv
