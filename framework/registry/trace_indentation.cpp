#include "framework/registry/trace_indentation.h"

#include "framework/registry/process_registry.h"

#include <mutex>

namespace mn {

namespace {

functiontrace::CAGlobalIndentationData* moduleData = nullptr;
int32_t* moduleLevel = nullptr;

// Without an interface root, the object is shared through the process registry instead.
void obtainWithoutRoot()
{
    static const char* const key = "FunctionTrace::CAGlobalIndentationData";
    ProcessRegistry* registry = ProcessRegistry::instance();
    std::lock_guard<std::recursive_mutex> guard(registry->lock);
    auto* data = static_cast<functiontrace::CAGlobalIndentationData*>(ProcessRegistry::lookup(key, true));
    if (!data) {
        data = new functiontrace::CAGlobalIndentationData;
        ProcessRegistry::add(key, data);
    }
    moduleData = data;
    moduleLevel = &data->level;
}

} // namespace

void obtainTraceIndentation(rezoza::CAInterface* root)
{
    if (moduleData)
        return;
    if (!root) {
        obtainWithoutRoot();
        return;
    }
    auto* data = static_cast<functiontrace::CAGlobalIndentationData*>(root->ObtainInterface(
        functiontrace::CAGlobalIndentationData::IFNAME(), functiontrace::CAGlobalIndentationData::IFREVISION(),
        nullptr));
    if (!data) {
        data = new functiontrace::CAGlobalIndentationData;
        auto* registry = static_cast<rezoza::CAInterfaceRegistryIF*>(root->ObtainInterface(
            rezoza::CAInterfaceRegistryIF::IFNAME(), rezoza::CAInterfaceRegistryIF::IFREVISION(), nullptr));
        if (registry)
            registry->registerInterface(functiontrace::CAGlobalIndentationData::IFNAME(),
                                        functiontrace::CAGlobalIndentationData::IFREVISION(), data);
    }
    moduleData = data;
    moduleLevel = &data->level;
}

int adjustTraceIndentation(int delta)
{
    if (!moduleLevel)
        obtainTraceIndentation(nullptr);
    int32_t& level = *moduleLevel;
    if (delta > 0) {
        int before = level;
        level += delta;
        return before;
    }
    level += delta;
    if (level < 0)
        level = 0;
    return level;
}

std::string traceIndentation(int delta, int extra)
{
    int n = 2 * (extra + adjustTraceIndentation(delta));
    return std::string(n > 0 ? static_cast<size_t>(n) : 0, ' ');
}

} // namespace mn
