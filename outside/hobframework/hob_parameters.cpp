#include "outside/hobframework/hob_parameters.h"

#include "framework/records/zumo_types.h"
#include "framework/component/component_factory.h"
#include "framework/params/text_to_bool.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace hob {

namespace {

const rezoza::ZumoParameterInfo_t* find_parameter(const mn::FactoryEntry* e, const std::string& name)
{
    for (uint32_t i = 0; e && e->parameterInfos && i < e->parameterCount; ++i)
        if (name == e->parameterInfos[i].name)
            return &e->parameterInfos[i];
    return nullptr;
}

// A record whose range runs from a bound of zero or more to the all-ones maximum (-1 in the
// signed field) describes an unsigned 64-bit value with no upper bound: a clock's multiplier, a
// base address. Its values are those from the bound to 2^64 - 1, and a negative one is not one
// of them (the component would read -1 as 2^64 - 1).
bool unsigned_unbounded(const rezoza::ZumoParameterInfo_t& info)
{
    return info.dataType == rezoza::ZUMO_PARAM_INT && info.minValue >= 0 && info.maxValue == -1;
}

// Decimal, 0x hexadecimal or leading-0 octal, with an optional sign; nothing else. The digits'
// value (up to 2^64 - 1) and the sign.
bool parse_magnitude(const std::string& text, uint64_t* magnitude, bool* negative)
{
    // An integer member reads "true" as 1 and "false" as 0, in any case, as components read them.
    *negative = false;
    if (strcasecmp(text.c_str(), "true") == 0 || strcasecmp(text.c_str(), "false") == 0) {
        *magnitude = strcasecmp(text.c_str(), "true") == 0 ? 1 : 0;
        return true;
    }
    const char* p = text.c_str();
    if (*p == '-' || *p == '+')
        *negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(p, &end, 0);
    if (errno || *end != 0)
        return false;
    *magnitude = v;
    return true;
}

bool parse_int(const std::string& text, int64_t* out)
{
    uint64_t v = 0;
    bool negative = false;
    if (!parse_magnitude(text, &v, &negative))
        return false;
    if (negative) {
        if (v > static_cast<uint64_t>(INT64_MAX) + 1)
            return false;
        *out = static_cast<int64_t>(0 - v);
    } else {
        if (v > static_cast<uint64_t>(INT64_MAX))
            return false;
        *out = static_cast<int64_t>(v);
    }
    return true;
}

const char* type_name(uint32_t t)
{
    switch (t) {
    case rezoza::ZUMO_PARAM_STRING: return "string";
    case rezoza::ZUMO_PARAM_BOOL: return "bool";
    case rezoza::ZUMO_PARAM_INT: return "int";
    default: return "?";
    }
}

// The entry and record a dotted key names. The instance path is not simply the part before the
// last dot: parameter names may hold dots themselves ("cluster0.NUM_CORES" of the top,
// "dram_metadata.is_enabled" of bp), so every split is tried, the shortest path first.
const rezoza::ZumoParameterInfo_t* find_setting(mn::ComponentFactory* factory, const std::string& key)
{
    if (!factory)
        return nullptr;
    if (const rezoza::ZumoParameterInfo_t* info = find_parameter(factory->findEntry(""), key))
        return info;
    for (size_t dot = key.find('.'); dot != std::string::npos; dot = key.find('.', dot + 1))
        if (const rezoza::ZumoParameterInfo_t* info =
                find_parameter(factory->findEntry(key.substr(0, dot)), key.substr(dot + 1)))
            return info;
    return nullptr;
}

} // namespace

bool check_value(const rezoza::ZumoParameterInfo_t& info, const std::string& key, const std::string& origin,
                 std::string* value, int64_t* number, std::string* error)
{
    switch (info.dataType) {
    case rezoza::ZUMO_PARAM_INT: {
        int64_t v = 0;
        if (unsigned_unbounded(info)) {
            uint64_t u = 0;
            bool negative = false;
            if (!parse_magnitude(*value, &u, &negative)) {
                *error = origin + ": parameter '" + key + "' needs an integer, got '" + *value + "'";
                return false;
            }
            if ((negative && u != 0) || u < static_cast<uint64_t>(info.minValue)) {
                *error = origin + ": value " + *value + " of parameter '" + key + "' is out of range [" +
                         std::to_string(info.minValue) + ", " + std::to_string(UINT64_MAX) + "]";
                return false;
            }
            *number = static_cast<int64_t>(u);
            return true;
        }
        if (!parse_int(*value, &v)) {
            *error = origin + ": parameter '" + key + "' needs an integer, got '" + *value + "'";
            return false;
        }
        if (info.maxValue >= info.minValue && (v < info.minValue || v > info.maxValue)) {
            *error = origin + ": value " + *value + " of parameter '" + key + "' is out of range [" +
                     std::to_string(info.minValue) + ", " + std::to_string(info.maxValue) + "]";
            return false;
        }
        *number = v;
        return true;
    }
    case rezoza::ZUMO_PARAM_BOOL: {
        bool unrecognised = false;
        bool b = mn::textToBool(*value, &unrecognised);
        if (unrecognised) {
            *error = origin + ": parameter '" + key + "' needs true or false, got '" + *value + "'";
            return false;
        }
        *value = b ? "1" : "0";
        *number = b ? 1 : 0;
        return true;
    }
    default:
        if (value->size() >= rezoza::ZUMO_TEXT_LENGTH) {
            *error = origin + ": value of parameter '" + key + "' is longer than " +
                     std::to_string(rezoza::ZUMO_TEXT_LENGTH - 1) + " characters";
            return false;
        }
        *number = 0;
        return true;
    }
}

void apply_settings(mn::ComponentFactory* factory, const std::vector<parameter_setting>& settings, mn::Params* params,
                    std::vector<std::string>* errors)
{
    for (const parameter_setting& s : settings) {
        std::string key = s.instance.empty() ? s.parameter : s.instance + "." + s.parameter;
        const rezoza::ZumoParameterInfo_t* info = find_setting(factory, key);
        if (!info) {
            // Settings of loaded plug-ins were taken before: this one names a plug-in not loaded.
            const std::string plugin = "TRACE.";
            const size_t dot = key.compare(0, plugin.size(), plugin) == 0 ? key.find('.', plugin.size())
                                                                          : std::string::npos;
            if (dot != std::string::npos)
                errors->push_back(s.origin + ": unknown parameter '" + key + "': no trace plug-in '" +
                                  key.substr(plugin.size(), dot - plugin.size()) + "' is loaded (see --plugin)");
            else
                errors->push_back(s.origin + ": unknown parameter '" + key + "' (see --list-params)");
            continue;
        }
        std::string value = s.value, error;
        int64_t number = 0;
        if (!check_value(*info, key, s.origin, &value, &number, &error)) {
            errors->push_back(error);
            continue;
        }
        (*params)[key] = value;
    }
}

void print_parameter(std::FILE* out, const std::string& name, const rezoza::ZumoParameterInfo_t& p)
{
    std::string dflt;
    if (p.dataType == rezoza::ZUMO_PARAM_STRING)
        dflt = std::string("\"") + p.defaultString + "\"";
    else if (p.dataType == rezoza::ZUMO_PARAM_BOOL)
        dflt = mn::boolToText(p.defaultValue != 0);
    else
        dflt = std::to_string(p.defaultValue);
    std::string range;
    if (unsigned_unbounded(p))
        range = " [" + std::to_string(p.minValue) + ", " + std::to_string(UINT64_MAX) + "]";
    else if (p.dataType == rezoza::ZUMO_PARAM_INT && p.maxValue >= p.minValue)
        range = " [" + std::to_string(p.minValue) + ", " + std::to_string(p.maxValue) + "]";
    std::fprintf(out, "%-40s %-6s default %s%s  %s\n", name.c_str(), type_name(p.dataType), dflt.c_str(), range.c_str(),
                 p.description);
}

void list_parameters(mn::ComponentFactory* factory, std::FILE* out)
{
    if (!factory) {
        std::fprintf(out, "No top component: there are no parameters.\n");
        return;
    }
    int n = factory->getEntryCount();
    for (int i = 0; i < n; ++i) {
        const mn::FactoryEntry* e = factory->getEntry(static_cast<uint32_t>(i));
        if (!e || !e->parameterInfos)
            continue;
        for (uint32_t k = 0; k < e->parameterCount; ++k) {
            const rezoza::ZumoParameterInfo_t& p = e->parameterInfos[k];
            print_parameter(out, e->instancePath.empty() ? p.name : e->instancePath + "." + p.name, p);
        }
    }
}

} // namespace hob
