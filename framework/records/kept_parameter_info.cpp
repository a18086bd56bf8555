#include "framework/records/kept_parameter_info.h"

#include <cstring>

namespace rezoza {

std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

namespace {

// A whole field of text keeps all its bytes, with no terminator, as the record had it.
void fillField(char* field, size_t size, const std::string& text)
{
    const size_t n = text.size() < size ? text.size() : size;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, size - n);
}

} // namespace

KeptParameterInfo::KeptParameterInfo(const ZumoParameterInfo_t& info)
    : id(info.id), dataType(info.dataType), isRunTime(info.isRunTime), minValue(info.minValue),
      maxValue(info.maxValue), defaultValue(info.defaultValue), name(fieldText(info.name, sizeof info.name)),
      description(fieldText(info.description, sizeof info.description)),
      defaultString(fieldText(info.defaultString, sizeof info.defaultString))
{
}

void KeptParameterInfo::fill(ZumoParameterInfo_t& out) const
{
    std::memset(static_cast<void*>(&out), 0, sizeof out);
    out.id = id;
    fillField(out.name, sizeof out.name, name);
    out.dataType = dataType;
    fillField(out.description, sizeof out.description, description);
    out.isRunTime = isRunTime;
    out.minValue = minValue;
    out.maxValue = maxValue;
    out.defaultValue = defaultValue;
    fillField(out.defaultString, sizeof out.defaultString, defaultString);
}

ZumoParameterInfo_t KeptParameterInfo::record() const
{
    ZumoParameterInfo_t out;
    fill(out);
    return out;
}

std::vector<ZumoParameterInfo_t> fixedRecords(const std::vector<KeptParameterInfo>& kept)
{
    std::vector<ZumoParameterInfo_t> out(kept.size());
    for (size_t i = 0; i < kept.size(); ++i)
        kept[i].fill(out[i]);
    return out;
}

} // namespace rezoza
