// The description and factory of a hand-written peripheral type: one target record with its
// parameters, built once per process, and a reference-counted factory with that one entry.
#pragma once

#include "framework/component/zumo_target_info.h"
#include "framework/component/component_factory.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace kt_peripherals {

class PeripheralDescription : public BasicTargetInfo
{
public:
    // versionText: the version the factory entry shows; null for the product version.
    // classification: the entry's component type in place of "Peripheral"; null keeps it.
    // firstParameterId: the id of the first parameter record, the others following it, where
    // the type's published records number from another value than 0.
    explicit PeripheralDescription(const char* versionText = nullptr, const char* classification = nullptr,
                                   uint32_t firstParameterId = 0)
        : versionText_(versionText), classification_(classification), firstParameterId_(firstParameterId)
    {
    }

    // The type's own entry, built on the first call; the caller keeps the description alive for
    // the program (the factories hand the entry's tables out).
    const mn::FactoryEntry* entry();

private:
    const char* versionText_;
    const char* classification_;
    uint32_t firstParameterId_;
    std::unique_ptr<rezoza::ZumoParameterInfo_t[]> renumbered_;
    bool built_ = false;
    rezoza::ZumoTargetInfo_t target_;
    mn::FactoryEntry entry_;
};

// The one description of type Description, built whole under the static's one-time guard so
// that later readers only read it.
template <typename Description>
Description& describedOnce()
{
    static Description* d = [] {
        Description* made = new Description(); // lives to exit
        made->entry();
        return made;
    }();
    return *d;
}

// A sub-instance whose factory entries a composite peripheral's factory lists before its own,
// under the sub-instance's name and a dot.
struct SubInstanceFactory
{
    const char* name;
    mn::ComponentFactory* (*getFactory)();
};

// A factory of component type T described by Description; T is built from (instance name,
// simulation context, parameter map).
template <typename T, typename Description>
class PeripheralFactory : public mn::KTComponentFactory
{
public:
    PeripheralFactory() : PeripheralFactory(std::initializer_list<SubInstanceFactory>()) {}
    explicit PeripheralFactory(std::initializer_list<SubInstanceFactory> subInstances) : subInstances_(subInstances) {}

    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params) override
    {
        return new T(instanceName, context, params);
    }

private:
    // The list is made when first asked for: making a component needs no records.
    void listEntries() override
    {
        for (const SubInstanceFactory& sub : subInstances_) {
            mn::ComponentFactory* factory = sub.getFactory();
            addSubFactoryEntries(factory, sub.name, true);
            factory->release();
        }
        addEntry(*describedOnce<Description>().entry(), "");
    }

    std::vector<SubInstanceFactory> subInstances_;
};

} // namespace kt_peripherals
