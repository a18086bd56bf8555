// A module carrying its own copy of the framework, as a model library would: everything
// is hidden except these entries, and it is loaded RTLD_LOCAL.
#include "framework/host/environment.h"
#include "framework/registry/process_singleton.h"
#include "framework/registry/trace_indentation.h"

#include <cstdint>

#define KT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int* destroyedCounter = nullptr;

struct Probe
{
    static constexpr char kSingletonName[] = "KtProbe";
    uint64_t constructions = 1;
    ~Probe()
    {
        if (destroyedCounter)
            ++*destroyedCounter;
    }
};

// Same name, another size: a type clash between modules.
struct WideProbe
{
    static constexpr char kSingletonName[] = "KtProbe";
    uint64_t words[9] = {};
};

} // namespace

KT_EXPORT void kt_set_destroyed_counter(int* counter) { destroyedCounter = counter; }
KT_EXPORT void* kt_attach_global() { return new ProcessSingleton::Pointer<mn::GlobalData>(); }
KT_EXPORT void* kt_global_object(void* p)
{
    return static_cast<ProcessSingleton::Pointer<mn::GlobalData>*>(p)->get();
}
KT_EXPORT void kt_detach_global(void* p) { delete static_cast<ProcessSingleton::Pointer<mn::GlobalData>*>(p); }
KT_EXPORT void* kt_attach_probe() { return new ProcessSingleton::Pointer<Probe>(); }
KT_EXPORT void* kt_probe_object(void* p) { return static_cast<ProcessSingleton::Pointer<Probe>*>(p)->get(); }
KT_EXPORT void kt_detach_probe(void* p) { delete static_cast<ProcessSingleton::Pointer<Probe>*>(p); }
KT_EXPORT void* kt_attach_wide_probe() { return new ProcessSingleton::Pointer<WideProbe>(); }
KT_EXPORT bool kt_set_env(const char* name, const char* value) { return mn::setEnvironmentVariable(name, value); }
KT_EXPORT void kt_set_quiet(bool quiet) { mn::setQuiet(quiet); }
KT_EXPORT int kt_passer_printf(const char* text) { return mn::messagePasserPrintf("%s", text); }
KT_EXPORT int kt_trace_adjust(rezoza::CAInterface* root, int delta)
{
    mn::obtainTraceIndentation(root);
    return mn::adjustTraceIndentation(delta);
}
KT_EXPORT void kt_use_table(const char* baseName) { ProcessSingleton::useRegistryTable(baseName); }
