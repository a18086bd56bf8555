#include "framework/registry/run_end_request.h"

#include "framework/registry/process_registry.h"

#include <atomic>

namespace mn {

namespace {

std::atomic<bool>& flag()
{
    // One flag for the process, kept in the process registry for the modules loaded beside the
    // program; never deleted, so that a late look from any module is safe.
    static std::atomic<bool>* shared = static_cast<std::atomic<bool>*>(
        ProcessRegistry::findOrAdd("run end request", [] { return static_cast<void*>(new std::atomic<bool>(false)); }));
    return *shared;
}

} // namespace

void requestRunEnd() { flag().store(true); }

bool runEndRequested() { return flag().load(std::memory_order_relaxed); }

} // namespace mn
