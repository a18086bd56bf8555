// The factories of the generated component types: one class template over the component class,
// whose entry list is built on the first query from the type's description and its
// sub-instances' factories, and the lookup of a sub-instance type's factory function.
#pragma once

#include "framework/component/component_factory.h"
#include "gen/platform/component_description.h"
#include "gen/platform/component_factory_base.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Dorn_Kestr_Plxv8R_NMS {

using Instantiator = mn::ComponentBase* (*)(const std::string& instanceName, mn::SimulationContext* context,
                                            const mn::Params& params);

// The process-wide records of one type: its target record and own parameter records.
struct StaticRecords
{
    const rezoza::ZumoTargetInfo_t* target;
    const rezoza::ZumoParameterInfo_t* parameters; // a placeholder record when the type has none
    uint32_t parameterCount;
};

class GeneratedComponentFactory : public ComponentFactoryBase
{
public:
    GeneratedComponentFactory(const ComponentDescription& description, const StaticRecords& (*records)(),
                              Instantiator make);

    // One release per factory object: it is not shared.
    void release() override;
    int getEntryCount() override;
    const mn::FactoryEntry* findEntry(const std::string& instancePath) override;
    const mn::FactoryEntry* getEntry(uint32_t index) override;
    // Builds no entry; a constructor's exception passes on (the storage is freed).
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params) override;
    virtual void publishFiltered(mn::ComponentFactory* other, const std::string& prefix, bool includeOwnEntry,
                                 mn::ParameterFilter* filter);
    virtual void publish(mn::ComponentFactory* other, const std::string& prefix, bool includeOwnEntry);
    void publishWithPrefix(mn::ComponentFactory* other, const std::string& prefix, bool includeOwnEntry)
    {
        publish(other, prefix, includeOwnEntry);
    }

    bool built() const { return built_; }
    const ComponentDescription& description() const { return description_; }
    // The type's own records, the ones its entry "" lists, without building the entry list
    // (which asks every sub-instance's factory for its own list).
    const StaticRecords& ownRecords() const { return records_(); }

private:
    void buildStaticInfo();
    std::unique_ptr<mn::FactoryEntry> lookUp(const std::string& instancePath);

    const ComponentDescription& description_;
    const StaticRecords& (*records_)();
    Instantiator make_;
    bool built_ = false;
    std::map<std::string, std::unique_ptr<mn::FactoryEntry>> lookedUp_; // findEntry before the list is built
};

// The parameter records of a description (a placeholder record when it has none), and its target
// record; the callers keep them for the life of the process.
std::vector<rezoza::ZumoParameterInfo_t> makeParameterRecords(const ComponentDescription& description);
rezoza::ZumoTargetInfo_t makeTargetRecord(const ComponentDescription& description);

// The factory class of the generated component class C, which names its description with a
// static description(). The records are two once-per-process statics of the type.
template <typename C>
class ComponentFactoryClass : public GeneratedComponentFactory
{
public:
    ComponentFactoryClass() : GeneratedComponentFactory(C::description(), &records, &make) {}

private:
    static const StaticRecords& records()
    {
        // Two one-time initialisations, each safe against a concurrent first use; they live to
        // the end of the process since every factory's entries point to them.
        static const auto* parameters =
            new std::vector<rezoza::ZumoParameterInfo_t>(makeParameterRecords(C::description()));
        static const auto* target = new rezoza::ZumoTargetInfo_t(makeTargetRecord(C::description()));
        static const StaticRecords r{target, parameters->data(), C::description().parameterCount};
        return r;
    }
    static mn::ComponentBase* make(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params)
    {
        return new C(instanceName.c_str(), context, params);
    }
};

// The factory function of a sub-instance type (a generated type or a library component), or
// null when this build has none.
FactoryFunction findFactoryFunction(const std::string& type);
// The generated types and their factory functions, ending with a null name.
struct NamedFactory
{
    const char* type;
    FactoryFunction getFactory;
};
const NamedFactory* generatedFactories();
const NamedFactory* libraryFactories();

// Holds a factory obtained from a factory function and releases it on every path.
struct FactoryReleaser
{
    void operator()(mn::ComponentFactory* f) const
    {
        if (f)
            f->release();
    }
};
using FactoryHold = std::unique_ptr<mn::ComponentFactory, FactoryReleaser>;

} // namespace Dorn_Kestr_Plxv8R_NMS
