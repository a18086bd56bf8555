// Small composite types over the generated mechanism, for trees of real sub-instances: Outer
// holds generated shells, a library clock divider and an Inner composite; Inner holds two leaves.
// A type that has its own construction is held as a shell of its table (ShellOf), so the trees
// stay small and need no scheduler.
// Each records which components its control behaviours reached, in order.
#pragma once

#include "gen/platform/components.h"
#include "tests/simcontrol/kernel_fixture.h"

#include <string>
#include <vector>

namespace platformtest {

using namespace Dorn_Kestr_Plxv8R_NMS;

// The two platform composites build clocks and the processor models, which need the simulation
// context the export layer offers; each test runs in a process of its own.
inline mn::SimulationContext* platformContext()
{
    simtest::setUpKernel();
    return hob::hob_get_simulation_context();
}

inline std::vector<std::string>& visits()
{
    static std::vector<std::string> v;
    return v;
}

// A composite that takes its sub-instances' factory functions from a table of its own.
template <typename Self>
class TestComposite : public GeneratedComponent
{
public:
    TestComposite(const char* instanceName, mn::SimulationContext* context, const mn::Params& params)
        : GeneratedComponent(Self::description(), instanceName, context, params)
    {
        construct(true);
    }

protected:
    FactoryFunction subInstanceFactory(uint32_t k) override
    {
        const std::string type = description().subInstances[k].type;
        for (const NamedFactory* f = Self::extraFactories(); f && f->type; ++f)
            if (type == f->type)
                return f->getFactory;
        return GeneratedComponent::subInstanceFactory(k);
    }
    void behaviour_init() override
    {
        visits().push_back("init " + getFullName());
        GeneratedComponent::behaviour_init();
    }
    void behaviour_reset(int level) override
    {
        visits().push_back("reset " + getFullName());
        GeneratedComponent::behaviour_reset(level);
    }
    void behaviour_terminate() override
    {
        GeneratedComponent::behaviour_terminate();
        visits().push_back("terminate " + getFullName());
    }
    void fixSubInstanceParameters(uint32_t k, mn::Params& child) override
    {
        // A bound entry: the composite always writes it, whatever the user gave.
        if (std::string(description().subInstances[k].name) == "rec")
            mn::ParameterValue(child, "checkInstructionCount").assign(false);
    }
};

// A generated type's table without its own construction: ports, parameters and the control
// protocol, no sub-instances.
template <const ComponentDescription& Table>
class ShellOf : public GeneratedComponent
{
public:
    ShellOf(const char* instanceName, mn::SimulationContext* context, const mn::Params& params)
        : GeneratedComponent(Table, instanceName, context, params)
    {
        construct(false);
    }
    static const ComponentDescription& description() { return Table; }
};
template <const ComponentDescription& Table>
mn::ComponentFactory* ShellOf_GetFactory()
{
    return new ComponentFactoryClass<ShellOf<Table>>();
}

const ParameterRow innerParameters[] = {
    {{0x1F000001, "level", 3, "A level", 1, 0, 7, 3, "3"}, StorageType::U8},
};
const SubInstanceRow innerSubs[] = {
    {"dcc", "VxDCC", nullptr},
    {"card", "MMC", nullptr},
};
const ComponentDescription innerDescription = {
    "Inner", "Other", "inner test composite", "1", innerParameters, 1, nullptr, 0, innerSubs, 2, true};

class Inner : public TestComposite<Inner>
{
public:
    using TestComposite::TestComposite;
    static const ComponentDescription& description() { return innerDescription; }
    static const NamedFactory* extraFactories()
    {
        static const NamedFactory extra[] = {{"MMC", &ShellOf_GetFactory<MMC_description>}, {nullptr, nullptr}};
        return extra;
    }
};

inline mn::ComponentFactory* Inner_GetFactory() { return new ComponentFactoryClass<Inner>(); }

// A component that stands in for any sub-instance: a control port and a debug adapter of its own.
const ComponentDescription standInDescription = {"StandIn", "Other", "a stand-in", "0", nullptr, 0,
                                                 nullptr,   0,       nullptr,     0,   true};
class StandIn : public GeneratedComponent
{
public:
    StandIn(const char* name, mn::SimulationContext* context, const mn::Params& params)
        : GeneratedComponent(standInDescription, name, context, params)
    {
        construct(false);
    }
    static const ComponentDescription& description() { return standInDescription; }
};
inline mn::ComponentFactory* StandIn_GetFactory() { return new ComponentFactoryClass<StandIn>(); }

// rec's filter: verbose published with another default and range, checkInstructionCount bound.
const FilterRow recFilterRows[] = {
    {0x500000FD, "checkInstructionCount", 2, "bound", 0, INT64_MIN, INT64_MAX, 1, "true"},
    {0x100000FC, "verbose", 3, "published verbose", 1, 0, 3, 2, "0x2"},
};
const FilterTable recFilter = {"ParameterFilter_rec_of_VisEventRecorder_to_Outer", recFilterRows, 2};
const SubInstanceRow outerSubs[] = {
    {"rec", "VisEventRecorder", &recFilter},
    {"gate", "OrGate", nullptr},
    {"inner", "Inner", nullptr},
    {"div", "ClockDivider", nullptr},
    {"vis", "VxVisualisation", nullptr},
};
const ComponentDescription outerDescription = {
    "Outer", "Other", "outer test composite", "1", nullptr, 0, nullptr, 0, outerSubs, 5, true};

class Outer : public TestComposite<Outer>
{
public:
    using TestComposite::TestComposite;
    static const ComponentDescription& description() { return outerDescription; }
    static const NamedFactory* extraFactories()
    {
        static const NamedFactory extra[] = {{"Inner", &Inner_GetFactory},
                                             {"VisEventRecorder", &ShellOf_GetFactory<VisEventRecorder_description>},
                                             {"VxVisualisation", &ShellOf_GetFactory<VxVisualisation_description>},
                                             {nullptr, nullptr}};
        return extra;
    }
};

} // namespace platformtest
