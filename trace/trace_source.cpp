#include "trace/trace_source.h"

#include "framework/registry/interned_text.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace trace_source_details {

field_description& field_description::addEnumValue(int32_t value, const char* name)
{
    enumValues.emplace_back(value, mn::internText(name ? name : ""));
    return *this;
}

field_description& field_description::addEnumValue(int32_t value, const std::string& name)
{
    return addEnumValue(value, name.c_str());
}

const char* field_description::findEnumName(int32_t value) const
{
    for (const auto& e : enumValues)
        if (e.first == value)
            return e.second;
    return nullptr;
}

const std::pair<int32_t, const char*>& field_description::enumAt(size_t i) const
{
    if (i >= enumValues.size())
        throw std::out_of_range("invalid vector subscript");
    return enumValues[i];
}

base::~base()
{
    for (char* s : ownedNames)
        std::free(s);
}

field_override& base::overrideFor(const std::string& field)
{
    if (!overrides)
        overrides.reset(new std::map<std::string, field_override>());
    return (*overrides)[field];
}

void base::renameField(const std::string& field, const std::string& newName)
{
    overrideFor(field).name = newName;
}

void base::setFieldDescription(const std::string& field, const std::string& text)
{
    field_override& o = overrideFor(field);
    o.description = text;
    o.descriptionSet = true;
}

void base::addFieldEnumValues(const std::string& field, const std::vector<std::pair<int32_t, std::string>>& values)
{
    field_override& o = overrideFor(field);
    o.enumValues.insert(o.enumValues.end(), values.begin(), values.end());
    o.mergeEnums = true;
}

void base::setFieldEnumValues(const std::string& field, const std::vector<std::pair<int32_t, std::string>>& values)
{
    field_override& o = overrideFor(field);
    o.enumValues = values;
    o.mergeEnums = false;
}

const char* base::own(const std::string& text)
{
    char* copy = strdup(text.c_str());
    if (!copy)
        throw std::bad_alloc();
    ownedNames.push_back(copy);
    return copy;
}

const char* base::ownString(const std::string& text) { return own(text); }

void base::addField(mn::EventSourceBase& source, const std::string& name, const field_description& d,
                    uint32_t type, uint16_t size, uint16_t maxSize)
{
    static const field_override none;
    const field_override* o = &none;
    if (overrides) {
        auto it = overrides->find(name);
        if (it != overrides->end())
            o = &it->second;
    }
    const std::string& effectiveName = o->name.empty() ? name : o->name;
    const std::string& effectiveDescription = o->descriptionSet ? o->description : d.description;
    const size_t count = o->enumValues.size() + (o->mergeEnums ? d.enumValues.size() : 0);
    if (count == 0) {
        source.addField(effectiveName.c_str(), effectiveDescription.c_str(), type, size, maxSize);
        return;
    }
    const uint32_t i = source.addField(effectiveName.c_str(), effectiveDescription.c_str(),
                                       Xolt::v1::Enum, size, maxSize);
    // A value the field already has is refused by the source; the first name stays. Names are
    // interned: every instance of a component declares the same ones.
    auto add = [&](int32_t value, std::string_view n) {
        source.addEnumElement(i, static_cast<uint32_t>(value), mn::internText(n));
    };
    if (o->mergeEnums && o->enumValues.empty()) {
        // The description's names are interned already (addEnumValue).
        for (const auto& e : d.enumValues)
            source.addEnumElement(i, static_cast<uint32_t>(e.first), e.second);
    } else if (o->mergeEnums) {
        std::map<uint32_t, std::string> merged;
        for (const auto& e : d.enumValues)
            merged[static_cast<uint32_t>(e.first)] = e.second;
        for (const auto& e : o->enumValues)
            merged[static_cast<uint32_t>(e.first)] = e.second;
        for (const auto& e : merged)
            add(static_cast<int32_t>(e.first), e.second);
    } else {
        for (const auto& e : o->enumValues)
            add(e.first, e.second);
    }
}

} // namespace trace_source_details
