// The factory base of the generated components: a basic factory that can also publish another
// factory's entries through a parameter filter.
#pragma once

#include "framework/component/component_factory.h"
#include "framework/params/parameter_filter.h"

#include <cstddef>
#include <string>

namespace Dorn_Kestr_Plxv8R_NMS {

class ComponentFactoryBase : public mn::BasicComponentFactory
{
public:
    // Publishes every entry of other under prefix (or prefix.path), its parameter records passed
    // through the filter; the other factory's records stay unchanged. A filter without entries
    // publishes plainly. The filtered target and parameter records live until the process ends
    // and are made once per process: publishing the same records through the same filter again
    // shares them.
    void addFilteredSubFactoryEntries(mn::ComponentFactory* other, const std::string& prefix, bool includeOwnEntry,
                                      mn::ParameterFilter* filter);
};

// The entry's records passed through the filter as the sub-instance at path publishes them, kept
// as above (shared with an equal set).
void keepFilteredEntry(mn::FactoryEntry& entry, const std::string& path, mn::ParameterFilter* filter);

// The entry with its target and parameter records replaced by process-lifetime copies (shared
// with any equal copy already kept), for entries whose records their maker may free.
mn::FactoryEntry keepEntryRecords(const mn::FactoryEntry& entry);

// The number of filtered record sets the process keeps.
size_t keptFilteredRecordSets();

} // namespace Dorn_Kestr_Plxv8R_NMS
