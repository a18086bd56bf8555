// Sub-target aggregation: the groups, registers and memory spaces of other debug interfaces
// listed and reached through this adapter, numbered after its own.
#include <algorithm>
#include <vector>

#include "debug/zumo/zumo_base.h"

namespace mn {

using namespace rezoza;

void ZumoBase::AddSubTarget(Zumo* subTarget, const char* name)
{
    if (!subTarget)
        return;
    subTargets_[instanceName_ + "." + (name ? name : "")] = subTarget;
}

void ZumoBase::collectSubTargets()
{
    subTargetsDone_ = true;
    finalizeFeatures();
    subGroupBase_ = static_cast<uint32_t>(groups_.size());
    uint32_t nextRegister = static_cast<uint32_t>(registers_.size());
    uint32_t nextSpace = static_cast<uint32_t>(memorySpaces_.size());
    for (const auto& entry : subTargets_) {
        if (entry.first == instanceName_)
            continue;
        Zumo* target = entry.second;
        ZumoTargetFeatures_t f{};
        if (target->ZumoXfaceGetFeatures(&f) != ZUMO_STATUS_OK)
            continue;
        const std::string key = entry.first + ".";
        const std::string prefix = key.substr(key.find('.') + 1);
        if (f.nrRegisterGroups > 0) {
            std::vector<ZumoRegGroup_t> groups(f.nrRegisterGroups);
            uint32_t gotGroups = 0;
            if (target->ZumoRegGetGroups(0, f.nrRegisterGroups, &gotGroups, groups.data()) != ZUMO_STATUS_OK)
                gotGroups = 0;
            gotGroups = std::min<uint32_t>(gotGroups, f.nrRegisterGroups);
            for (uint32_t g = 0; g < gotGroups; ++g) {
                subGroups_.push_back({prefix, g, target, nextRegister});
                ++features_.nrRegisterGroups;
                const uint32_t want = groups[g].numRegsInGroup;
                std::vector<ZumoRegInfo_t> infos(want);
                uint32_t q = 0;
                if (want == 0 || target->ZumoRegGetMap(g, 0, want, &q, infos.data()) != ZUMO_STATUS_OK)
                    q = 0;
                q = std::min(q, want);
                for (uint32_t p = 0; p < q; ++p)
                    subRegisters_[nextRegister + p] = {infos[p].regNumber, target, q - p};
                nextRegister += q;
            }
        }
        if (f.nrMemSpaces > 0) {
            std::vector<ZumoMemSpaceInfo_t> spaces(f.nrMemSpaces);
            uint32_t t = 0;
            if (target->ZumoMemGetSpaces(0, f.nrMemSpaces, &t, spaces.data()) != ZUMO_STATUS_OK)
                t = 0;
            t = std::min(t, f.nrMemSpaces);
            for (uint32_t s = 0; s < t; ++s)
                subSpaces_[nextSpace++] = {prefix, s, target, t - s};
            features_.nrMemSpaces += t;
        }
    }
    // Group names drop the leading path all sub-targets share; space names keep it.
    if (!subGroups_.empty()) {
        std::string common = subGroups_.front().prefix;
        for (const SubTargetGroup& g : subGroups_) {
            size_t n = 0;
            while (n < common.size() && n < g.prefix.size() && common[n] == g.prefix[n])
                ++n;
            common.resize(n);
        }
        const size_t dot = common.rfind('.');
        const size_t cut = dot == std::string::npos ? 0 : dot + 1;
        for (SubTargetGroup& g : subGroups_)
            g.prefix.erase(0, cut);
    }
}

const ZumoBase::SubTargetSpace* ZumoBase::subTargetSpace(uint32_t spaceNumber) const
{
    if (!subTargetsDone_)
        return nullptr;
    auto it = subSpaces_.find(spaceNumber);
    return it == subSpaces_.end() ? nullptr : &it->second;
}

uint32_t ZumoBase::forwardSubTargetRegisters(bool writing, uint32_t regCount, ZumoReg_t* regs, uint32_t i,
                                             int8_t doSideEffects)
{
    if (!subTargetsDone_)
        return 0;
    auto first = subRegisters_.find(regs[i].regNumber);
    if (first == subRegisters_.end())
        return 0;
    Zumo* target = first->second.target;
    // The batch: following records that name registers of the same sub-target, at most as many
    // as it has from the first one on.
    std::vector<uint32_t> original;
    const uint32_t limit = std::min(first->second.remaining, regCount - i);
    for (uint32_t k = 0; k < limit; ++k) {
        auto it = subRegisters_.find(regs[i + k].regNumber);
        if (it == subRegisters_.end() || it->second.target != target)
            break;
        original.push_back(regs[i + k].regNumber);
        regs[i + k].regNumber = it->second.number;
    }
    const uint32_t batch = static_cast<uint32_t>(original.size());
    uint32_t got = 0;
    if (writing)
        target->ZumoRegWrite(batch, &regs[i], &got, doSideEffects);
    else
        target->ZumoRegRead(batch, &regs[i], &got, doSideEffects);
    for (uint32_t k = 0; k < batch; ++k)
        regs[i + k].regNumber = original[k];
    return std::min(got, batch);
}

} // namespace mn
