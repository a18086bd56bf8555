// Trace plug-in libraries with one export, the other, none, or a factory that is not one: the
// loader's cases. The one that loads prints each call it gets, so the order can be checked.
#include "trace/plugin_interface.h"

#include <cstdio>
#include <cstring>

namespace {

// Prints a line for the main calls a loader makes on a trace plug-in, so that a test can read
// their order from standard output. One static factory stands behind both possible exports, and
// macros choose which exports exist and whether the factory admits to being one. Instantiate makes
// a heap object that lists the simulation's components when registered and deletes itself on
// Release.
class Instance : public Xolt::v1::PluginInstance
{
public:
    explicit Instance(const char* name) : name_(name) {}
    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t*) override
    {
        // A wrong name or a revision above 1 gets null. The third argument is not written, even on
        // success.
        return std::strcmp(ifName, IFNAME()) == 0 && minRev <= 1 ? this : nullptr;
    }
    uint32_t RegisterSimulation(rezoza::CAInterface* simulation) override
    {
        // If the simulation refuses the interface, the count prints as -1 and the loop below is
        // skipped.
        auto* system = static_cast<Xolt::v1::SystemTraceInterface*>(
            simulation->ObtainInterface("SystemTraceInterface1", 0, nullptr));
        std::printf("fake: RegisterSimulation %d components", system ? system->GetNumOfTraceComponents() : -1);
        for (int32_t i = 0; system && i < system->GetNumOfTraceComponents(); ++i)
            std::printf(" %s", system->GetComponentTraceName(static_cast<uint32_t>(i)));
        std::printf("\n");
        return 0;
    }
    void Release() override
    {
        std::printf("fake: Release %s\n", name_.c_str());
        // The instance must come from new, as in Instantiate, and may not be touched after this
        // call.
        delete this;
    }
    const char* GetName() override { return name_.c_str(); }
    uint32_t ReservedOperation() override { return 0; }
    bool SupportsRevision(uint32_t r) override { return r == 0; }
    uint32_t ReservedOperation2() override { return 0; }

private:
    std::string name_;
};

class Factory : public Xolt::v1::PluginFactory
{
public:
    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* rev) override
    {
#ifdef FAKE_NOT_A_FACTORY
        // The export still returns an object in this build, but each request for an interface
        // fails.
        return nullptr;
#endif
        if (std::strcmp(ifName, IFNAME()) != 0 || minRev > 1)
            return nullptr;
        // The revision is written only when the request is granted.
        if (rev)
            *rev = 1;
        return this;
    }
    uint32_t GetNumberOfParameters() override { return 2; }
    uint32_t GetParameterInfos(rezoza::ZumoParameterInfo_t* d) override
    {
        // A null array gives error 3; otherwise the caller must have room for the two entries that
        // GetNumberOfParameters announces.
        if (!d)
            return 3;
        // The ids 7 and 9 differ from the positions 0 and 1, so the output of Instantiate shows
        // which of the two a loader passes.
        d[0] = rezoza::ZumoParameterInfo_t(7, "label", 1, "a text", 0, 0, 0, 0, "none");
        d[1] = rezoza::ZumoParameterInfo_t(9, "count", 3, "a number", 0, 0, 100, 5, "");
        return 0;
    }
    Xolt::v0::PluginInstance* Instantiate(const char* name, uint32_t n, const rezoza::ZumoParameterValue_t* v) override
    {
        std::printf("fake: Instantiate %s", name);
        // Both the text and the number are printed whatever the type: id 9 with empty text and the
        // number 5 gives " 9=/5".
        for (uint32_t i = 0; i < n; ++i)
            std::printf(" %u=%s/%lld", v[i].parameterID, v[i].stringValue, static_cast<long long>(v[i].intValue));
        std::printf("\n");
        return new Instance(name);
    }
    // The factory is a static object, so nothing is deleted and it can be used again.
    void Release() override { std::printf("fake: factory Release\n"); }
    const char* GetType() override { return "TRACE"; }
};

Factory theFactory;

} // namespace

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

#ifdef FAKE_EXPORT_PLAIN
FAKE_EXPORT rezoza::CAInterface* GetCAInterface() { return &theFactory; }
#endif
#ifdef FAKE_EXPORT_BASED
// The macro's value becomes the name of the exported function.
FAKE_EXPORT rezoza::CAInterface* FAKE_EXPORT_BASED() { return &theFactory; }
#endif
