/*
 * Copies entries from one factory to another with filtered parameter records, and holds those
 * records in one process-wide store. Each entry is copied by value, its records are gathered into
 * a vector, and the store either finds an equal set or adopts the vector. The entry's target,
 * count and record pointers are then redirected into the stored set, so the three agree. A mutex
 * guards the store's list, while a returned set is read without it and must not change.
 */
#include "gen/platform/component_factory_base.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

using rezoza::ZumoParameterInfo_t;
using rezoza::ZumoTargetInfo_t;

// Texts are compared by content, so equal records held at different addresses match. None of the
// three texts may be null.
bool sameRecord(const ZumoParameterInfo_t& a, const ZumoParameterInfo_t& b)
{
    return a.id == b.id && a.dataType == b.dataType && a.isRunTime == b.isRunTime && a.minValue == b.minValue &&
           a.maxValue == b.maxValue && a.defaultValue == b.defaultValue && std::strcmp(a.name, b.name) == 0 &&
           std::strcmp(a.description, b.description) == 0 && std::strcmp(a.defaultString, b.defaultString) == 0;
}

// One filtered view of a target record: its copy with the filtered count, and the records.
struct KeptSet
{
    const ZumoTargetInfo_t* source;
    ZumoTargetInfo_t target;
    std::vector<ZumoParameterInfo_t> records;
};

// Entries of any factory may point here, so nothing is ever freed; a deque keeps addresses stable.
class KeepAliveStore
{
public:
    // On a match the caller's vector is left as it was; otherwise its contents are swapped into
    // the store and it comes back empty. Callers must therefore read the records from the returned
    // set. Order counts: the same records in another order form a new set.
    const KeptSet& intern(const ZumoTargetInfo_t* source, std::vector<ZumoParameterInfo_t>& records)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const KeptSet& k : sets_) {
            if (k.source != source || k.records.size() != records.size())
                continue;
            bool same = true;
            for (size_t i = 0; same && i < records.size(); ++i)
                same = sameRecord(k.records[i], records[i]);
            if (same)
                return k;
        }
        sets_.push_back(KeptSet{source, source ? *source : ZumoTargetInfo_t(), {}});
        KeptSet& k = sets_.back();
        k.records.swap(records);
        k.target.numberOfParameters = static_cast<uint32_t>(k.records.size());
        return k;
    }

    size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sets_.size();
    }

private:
    std::mutex mutex_;
    std::deque<KeptSet> sets_;
};

KeepAliveStore& store()
{
    static KeepAliveStore* s = new KeepAliveStore(); // lives to the end of the process
    return *s;
}

} // namespace

void ComponentFactoryBase::addFilteredSubFactoryEntries(mn::ComponentFactory* other, const std::string& prefix,
                                                        bool includeOwnEntry, mn::ParameterFilter* filter)
{
    if (!filter || filter->empty()) {
        addSubFactoryEntries(other, prefix, includeOwnEntry);
        return;
    }
    const int count = other->getEntryCount();
    // Comparing as 64-bit signed values lets a negative count end the loop at once instead of
    // turning into a huge unsigned bound.
    for (uint32_t i = 0; static_cast<int64_t>(i) < count; ++i) {
        const mn::FactoryEntry* e = other->getEntry(i);
        if (!e)
            continue;
        mn::FactoryEntry entry = *e;
        if (entry.instancePath.empty() && !includeOwnEntry)
            continue;
        // The filter sees the path relative to the other factory, without the prefix: with prefix
        // "a" and path "b" it is asked about "b", while the entry is published as "a.b".
        keepFilteredEntry(entry, entry.instancePath, filter);
        addEntry(entry, entry.instancePath.empty() ? prefix : prefix + "." + entry.instancePath);
    }
}

void keepFilteredEntry(mn::FactoryEntry& entry, const std::string& path, mn::ParameterFilter* filter)
{
    std::vector<ZumoParameterInfo_t> filtered;
    if (entry.parameterInfos)
        filter->filterParameterInfos(entry.parameterInfos, entry.parameterCount, path, filtered);
    const KeptSet& kept = store().intern(entry.targetInfo, filtered);
    entry.targetInfo = &kept.target;
    entry.parameterCount = static_cast<uint32_t>(kept.records.size());
    entry.parameterInfos = kept.records.empty() ? nullptr : kept.records.data();
}

mn::FactoryEntry keepEntryRecords(const mn::FactoryEntry& e)
{
    std::vector<ZumoParameterInfo_t> records;
    if (e.parameterInfos)
        records.assign(e.parameterInfos, e.parameterInfos + e.parameterCount);
    const KeptSet& kept = store().intern(e.targetInfo, records);
    mn::FactoryEntry copy = e;
    copy.targetInfo = &kept.target;
    copy.parameterCount = static_cast<uint32_t>(kept.records.size());
    copy.parameterInfos = kept.records.empty() ? nullptr : kept.records.data();
    return copy;
}

size_t keptFilteredRecordSets() { return store().size(); }

} // namespace Dorn_Kestr_Plxv8R_NMS
