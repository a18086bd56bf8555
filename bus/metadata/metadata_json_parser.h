// The two metadata JSON formats share one shape, an object whose "regions" key holds an array
// of region objects: MetaDataJsonParser loads it and walks the array, and the initial-values
// reader (MetaDataDefaultValueFiller) turns its regions into the initial tag of every granule.
#pragma once

#include "bus/metadata/range_value_map.h"
#include "bus/metadata/tag_storage_map.h"
#include "framework/text/json_value.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace pv {
namespace MetaData {

// "0x" and lowercase hexadecimal digits without leading zeros.
std::string hexText(uint64_t value);

class MetaDataJsonParser
{
public:
    using ErrorSink = std::function<void(const std::string&)>;
    static constexpr size_t kMaxDocumentBytes = 64u << 20;

    explicit MetaDataJsonParser(ErrorSink sink) : sink_(std::move(sink)) {}
    virtual ~MetaDataJsonParser() = default;

    bool loadFile(const std::string& name);
    bool loadString(const std::string& name, const std::string& text);
    bool parse(const std::string& name, std::istream& in);
    // name, ": ", the message and a line break unless it ends in one.
    void reportError(const std::string& name, const std::string& message);

protected:
    virtual bool parseRegion(const mn::JSONValue& element, const std::string& name, uint64_t index,
                             std::ostream& errors) = 0;

private:
    bool parseText(const std::string& name, const std::string& text);

    ErrorSink sink_;
};

class MetaDataDefaultValueFiller : public MetaDataDefaultValueInterface, public MetaDataJsonParser
{
public:
    static constexpr uint8_t kMarker = 16; // never a tag

    explicit MetaDataDefaultValueFiller(ErrorSink sink) : MetaDataJsonParser(std::move(sink)), map_(0, kMarker) {}

    // Discards the regions read so far.
    void setDefaultValue(uint8_t value);
    uint8_t defaultValue() const { return default_; }
    void fill(uint64_t address, uint8_t* first, uint8_t* end) override;
    const RangeValueMap<uint8_t>& map() const { return map_; }

protected:
    bool parseRegion(const mn::JSONValue& element, const std::string& name, uint64_t index,
                     std::ostream& errors) override;

private:
    uint8_t default_ = 0;
    RangeValueMap<uint8_t> map_;
};

} // namespace MetaData
} // namespace pv
