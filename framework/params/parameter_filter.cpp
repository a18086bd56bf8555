#include "framework/params/parameter_filter.h"

namespace mn {

void ParameterFilter::filterParameterInfos(const rezoza::ZumoParameterInfo_t* infos, uint32_t count,
                                           const std::string& instancePath,
                                           std::vector<rezoza::ZumoParameterInfo_t>& out)
{
    std::string prefix = instancePath.empty() ? std::string() : instancePath + ".";
    for (uint32_t i = 0; i < count; ++i) {
        const rezoza::ZumoParameterInfo_t& in = infos[i];
        std::string name = rezoza::fieldText(in.name, sizeof in.name);
        auto it = overrides_.find(prefix + name);
        if (it == overrides_.end()) {
            out.push_back(in);
            continue;
        }
        if (it->second.id & kHiddenBits)
            continue;
        out.push_back(it->second.record());
        rezoza::ZumoParameterInfo_t& shown = out.back();
        shown.id = in.id;
        rezoza::copyZumoText(shown.name, sizeof shown.name, name.c_str());
    }
}

void ParameterFilter::applyDefault(ParameterValue value, const std::string& name)
{
    auto it = overrides_.find(name);
    if (it == overrides_.end())
        return;
    const rezoza::KeptParameterInfo& o = it->second;
    if (o.dataType == rezoza::ZUMO_PARAM_STRING)
        value.assign(o.defaultString);
    else
        value.assign(static_cast<int64_t>(o.defaultValue));
}

void ParameterFilter::clampValueById(rezoza::ZumoParameterValue_t& value)
{
    if (value.dataType != rezoza::ZUMO_PARAM_INT)
        return;
    for (const auto& e : overrides_) {
        const rezoza::KeptParameterInfo& o = e.second;
        if ((o.id & kIdMask) == value.parameterID)
            value.intValue = clampToRange(value.intValue, o.minValue, o.maxValue);
    }
}

void ParameterFilter::clampValue(ParameterValue value, const std::string& name)
{
    auto it = overrides_.find(name);
    if (it == overrides_.end() || it->second.dataType != rezoza::ZUMO_PARAM_INT)
        return;
    int64_t v = static_cast<int64_t>(value.u64OrZero());
    value.assign(clampToRange(v, it->second.minValue, it->second.maxValue));
}

} // namespace mn
