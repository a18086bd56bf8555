// Instance selectors as users type them: any text selects each instance at most once, in the
// order of its parts; "help" is the only text that raises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "debug/vantor/vantor_selection.h"

using namespace vantor::r0main;

namespace {

std::vector<InstanceInfo> registry() {
    const char* names[] = {"framework.GlobalInstance", "framework.SimulationTime", "component.cluster0.cpu0",
                           "component.cluster0.cpu1", "component.uart0", "component.cluster1.cpu0", "other[1]"};
    std::vector<InstanceInfo> list;
    for (uint64_t i = 0; i < 7; ++i) {
        InstanceInfo info;
        // The ids run 0, 1, 2, 3, 4, 100, 6, so an id cannot be mistaken for a position in the
        // list and the list is not sorted by id.
        info.instId = i == 5 ? 100 : i;
        info.instName = names[i];
        // The cpus sit at positions 2, 3 and 5 and get 0, 1 and 1, so the property is present with
        // both values and absent from the other instances.
        if (info.instName.find("cpu") != std::string::npos) info.properties["executesSoftware"].setU64(i % 2);
        list.push_back(info);
    }
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<InstanceInfo> list = registry();
    const std::string selector(reinterpret_cast<const char*>(data), size);
    std::vector<InstanceInfo> picked;
    try {
        picked = selectInstances(list, selector);
    } catch (const VantorErrorExceptionString& e) {
        // The text must match "help" exactly; an exception of another type is not caught and ends
        // the run.
        if (selector != "help" || e.getErrorCode() != E_help_message) std::abort();
        return 0;
    }
    if (selector == "help") std::abort();
    std::set<uint64_t> seen;
    // insert reports false for an id already in the set, which means the instance was picked
    // twice.
    for (const InstanceInfo& i : picked)
        if (!seen.insert(i.instId).second) std::abort();
    return 0;
}
