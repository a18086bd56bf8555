#include "gen/platform/processor_model_loader.h"

#include "framework/host/environment.h"
#include "framework/params/string_to_bool.h"
#include "gen/platform/component_factory_base.h"

#include <memory>
#include <sstream>
#include <stdexcept>

namespace Dorn_Kestr_Plxv8R_NMS {

ShimFactory::ShimFactory(qelct::ModelFactory* modelFactory) : modelFactory_(modelFactory) {}

void ShimFactory::listEntries()
{
    // The count is asked again after every entry, as the library may grow its list.
    for (uint32_t i = 0; i < modelFactory_->entryCount(); ++i) {
        const mn::FactoryEntry* e = modelFactory_->entry(i);
        if (!e || !e->targetInfo)
            continue;
        const rezoza::ZumoTargetInfo_t& t = *e->targetInfo;
        const std::string path(t.instanceName, strnlen(t.instanceName, sizeof t.instanceName));
        // Copies, so the entries outlive the library's factory and whatever it frees with it.
        addEntry(keepEntryRecords(*e), path);
    }
}

ShimFactory::~ShimFactory() { delete modelFactory_; }

void ShimFactory::release()
{
    if (--referenceCount_ == 0)
        delete this;
}

mn::ComponentBase* ShimFactory::instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                           const mn::Params& params)
{
    mn::ComponentBase* component = nullptr;
    std::string error;
    if (modelFactory_->instantiate(&component, instanceName, context, params, &error) != 0)
        throw std::runtime_error(error);
    if (!component)
        throw std::runtime_error("Couldn't instantiate CTModel core from DLL.\n");
    return component;
}

// Loaded once and never released, whichever thread asks first (factories of every type may be
// built on several threads at once); a load that failed is tried again by the next caller.
mn::LibraryHandle loadProcessorModelLibrary()
{
    static const mn::LibraryHandle library = [] {
        std::ostringstream errors;
        mn::LibraryHandle h = mn::loadSharedLibrary(reinterpret_cast<const void*>(&loadProcessorModelLibrary),
                                                    QELCT_LIBRARY_NAME, errors, false);
        if (!h)
            throw std::runtime_error(errors.str());
        return h;
    }();
    return library;
}

mn::ComponentFactory* getProcessorModelFactory(const char* modelName)
{
    mn::LibraryHandle library = loadProcessorModelLibrary();
    auto getVersion = reinterpret_cast<qelct::GetVersionFn>(mn::getLibrarySymbol(library, "getCTModelVersion"));
    if (!getVersion)
        throw std::runtime_error("Couldn't find CTModel version function in DLL.\n");
    uint32_t major = 0, minor = 0, patch = 0;
    getVersion(&major, &minor, &patch);
    std::string disable;
    const bool checked = !(mn::readEnvironmentVariable("KELTRA_DISABLE_VERSIONCHECK", disable) &&
                           mn::stringToBool(disable));
    if (checked && (major != qelct::kVersionMajor || minor != qelct::kVersionMinor || patch != qelct::kVersionPatch)) {
        std::ostringstream m;
        m << "Version mismatch between model and core. Expected: " << qelct::kVersionMajor << "."
          << qelct::kVersionMinor << "." << qelct::kVersionPatch << " found: " << major << "." << minor << "." << patch
          << std::endl;
        throw std::runtime_error(m.str());
    }
    auto makeFactory = reinterpret_cast<qelct::MakeFactoryFn>(mn::getLibrarySymbol(library, "makeCpuFactory"));
    if (!makeFactory)
        throw std::runtime_error("Couldn't find CTModel core factory function in DLL.\n");
    qelct::ModelFactory* f = nullptr;
    std::string error;
    if (makeFactory(modelName, &f, &error) != 0)
        throw std::runtime_error(error);
    if (!f)
        throw std::runtime_error("Couldn't instantiate factory from DLL.\n");
    std::unique_ptr<qelct::ModelFactory> owned(f);
    auto* shim = new ShimFactory(owned.get());
    owned.release();
    return shim;
}

mn::ComponentFactory* Plxv8RMPCT_GetFactory() { return getProcessorModelFactory("QEL_Plxv8-R_MP"); }
mn::ComponentFactory* GIC_IRI_Filter_GetFactory() { return getProcessorModelFactory("GIC_IRI_Filter"); }
mn::ComponentFactory* DebugAccessPort_GetFactory() { return getProcessorModelFactory("DebugAccessPort"); }
mn::ComponentFactory* DebugROM_GetFactory() { return getProcessorModelFactory("DebugROM"); }
mn::ComponentFactory* v8ECT_Component_GetFactory() { return getProcessorModelFactory("v8ECT_Component"); }

} // namespace Dorn_Kestr_Plxv8R_NMS
