// The processor-model library: loaded once per process, its version checked on every request,
// and each of its factories wrapped in a ShimFactory that the composites query and instantiate
// like any other factory.
#pragma once

#include "framework/component/component_factory.h"
#include "framework/host/shared_library.h"
#include "outside/qelctmodel/qelct_model.h"

#include <cstdint>
#include <string>

namespace Dorn_Kestr_Plxv8R_NMS {

// Counts references from 1; owns the library's factory and destroys it with itself. Its entries
// point to copies of the library's records that live until the process ends.
class ShimFactory : public mn::BasicComponentFactory
{
public:
    explicit ShimFactory(qelct::ModelFactory* modelFactory);
    ~ShimFactory() override;
    void release() override;
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params) override;
    void addReference() { ++referenceCount_; }

private:
    // The entry list is copied from the model's factory when first asked for.
    void listEntries() override;

    uint32_t referenceCount_ = 1;
    qelct::ModelFactory* modelFactory_;
};

// The cached handle, loading the library on the first call; throws std::runtime_error with the
// loader's lines when it cannot be loaded (the next call tries again).
mn::LibraryHandle loadProcessorModelLibrary();
// A new ShimFactory for the model; every failure is a std::runtime_error with its text.
mn::ComponentFactory* getProcessorModelFactory(const char* modelName);

// The five models the platform makes.
mn::ComponentFactory* Plxv8RMPCT_GetFactory();
mn::ComponentFactory* GIC_IRI_Filter_GetFactory();
mn::ComponentFactory* DebugAccessPort_GetFactory();
mn::ComponentFactory* DebugROM_GetFactory();
mn::ComponentFactory* v8ECT_Component_GetFactory();

} // namespace Dorn_Kestr_Plxv8R_NMS
