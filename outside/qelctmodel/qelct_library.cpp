// The library's two entry points and its factory object. Test switches, read from the
// environment: QELCTMODEL_VERSION ("11.28.24") reports another version; QELCTMODEL_FAULT set to
// factory_error, null_factory, null_component or no_entries makes the factory misbehave so.
#include "framework/host/environment.h"
#include "outside/qelctmodel/cluster.h"
#include "outside/qelctmodel/model_records.h"
#include "outside/qelctmodel/model_switches.h"
#include "outside/qelctmodel/other_models.h"
#include "outside/qelctmodel/qelct_model.h"

#include <cstdio>
#include <exception>
#include <string>

#define QELCT_EXPORT extern "C" __attribute__((visibility("default")))

namespace qelct {

namespace {

std::string fault()
{
    std::string v;
    mn::readEnvironmentVariable("QELCTMODEL_FAULT", v);
    return v;
}

// The test switches hold to the rule of every setting: a value the library cannot take is an
// error naming the variable and the value, and no factory is made.
std::string switchProblem()
{
    std::string v;
    uint32_t a, b, c;
    if (mn::readEnvironmentVariable("QELCTMODEL_VERSION", v) && !parseVersion(v, &a, &b, &c))
        return "environment variable QELCTMODEL_VERSION='" + v + "': expected a version MAJOR.MINOR.PATCH";
    v = fault();
    if (!isFaultName(v))
        return "environment variable QELCTMODEL_FAULT='" + v +
               "': expected one of factory_error, null_factory, null_component, no_entries";
    return "";
}

class Factory : public ModelFactory
{
public:
    Factory(Model m, bool noEntries, bool nullComponent) : model_(m), noEntries_(noEntries), nullComponent_(nullComponent) {}

    uint32_t entryCount() const override { return noEntries_ ? 0 : 1; }
    const mn::FactoryEntry* entry(uint32_t index) override
    {
        return index < entryCount() ? &modelEntry(model_) : nullptr;
    }

    uint32_t instantiate(mn::ComponentBase** out, const std::string& name, mn::SimulationContext* context,
                         const mn::Params& params, std::string* error) override
    {
        *out = nullptr;
        if (nullComponent_)
            return 0;
        try {
            switch (model_) {
            case Model::Cluster: *out = new Cluster(name, context, params); break;
            case Model::Distributor: *out = new Distributor(name, context, params); break;
            case Model::DebugAccessPort: *out = new DebugAccessPort(name, context, params); break;
            case Model::DebugRom: *out = new DebugRom(name, context, params); break;
            case Model::CrossTrigger: *out = new CrossTrigger(name, context, params); break;
            }
        } catch (const std::exception& e) {
            *error = "qelctmodel: " + name + ": " + e.what();
            return 1;
        }
        return 0;
    }

private:
    Model model_;
    bool noEntries_;
    bool nullComponent_;
};

} // namespace

} // namespace qelct

QELCT_EXPORT int getCTModelVersion(uint32_t* major, uint32_t* minor, uint32_t* patch)
{
    *major = qelct::kVersionMajor;
    *minor = qelct::kVersionMinor;
    *patch = qelct::kVersionPatch;
    std::string v;
    if (mn::readEnvironmentVariable("QELCTMODEL_VERSION", v))
        qelct::parseVersion(v, major, minor, patch);
    return 0;
}

QELCT_EXPORT uint32_t makeCpuFactory(const char* modelName, qelct::ModelFactory** out, std::string* error)
{
    *out = nullptr;
    const std::string f = qelct::fault();
    qelct::Model m;
    const std::string problem = qelct::switchProblem();
    if (!problem.empty()) {
        *error = "qelctmodel: " + problem;
        return 1;
    }
    if (!modelName || !qelct::modelByName(modelName, m)) {
        *error = std::string("qelctmodel: unknown model '") + (modelName ? modelName : "") + "'";
        return 1;
    }
    if (f == "factory_error") {
        *error = std::string("qelctmodel: cannot make a factory of '") + modelName + "'";
        return 2;
    }
    if (f == "null_factory")
        return 0;
    *out = new qelct::Factory(m, f == "no_entries", f == "null_component");
    return 0;
}
