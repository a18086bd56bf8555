// How a composite shows the parameters of one sub-instance: overridden, hidden or clamped.
#pragma once

#include "framework/records/kept_parameter_info.h"
#include "framework/records/zumo_types.h"
#include "framework/params/params.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mn {

class ParameterFilter
{
public:
    // Either bit hides the parameter from the composite's list.
    static const uint32_t kHiddenBits = 0xC0000000u;
    static const uint32_t kIdMask = 0x3FFFFFFFu;

    ParameterFilter() {}
    virtual ~ParameterFilter() {}

    // Appends infos[0..count) to out as the composite shows them.
    virtual void filterParameterInfos(const rezoza::ZumoParameterInfo_t* infos, uint32_t count,
                                      const std::string& instancePath,
                                      std::vector<rezoza::ZumoParameterInfo_t>& out);
    // Writes the override's default into value.
    virtual void applyDefault(ParameterValue value, const std::string& name);
    virtual void clampValueById(rezoza::ZumoParameterValue_t& value);
    void clampInfoDefault(rezoza::ZumoParameterValue_t& value) { clampValueById(value); }
    virtual void clampValue(ParameterValue value, const std::string& name);

    bool empty() const { return overrides_.empty(); }
    // The entry of that key, or null.
    const rezoza::KeptParameterInfo* findEntry(const std::string& key) const
    {
        auto it = overrides_.find(key);
        return it == overrides_.end() ? nullptr : &it->second;
    }
    const std::map<std::string, rezoza::KeptParameterInfo>& entries() const { return overrides_; }

protected:
    // Keyed by the parameter name as the sub-instance's entry names it ("path.name" deeper down).
    std::map<std::string, rezoza::KeptParameterInfo> overrides_;
};

} // namespace mn
