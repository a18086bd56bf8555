// Factories describe a component type (its target description and parameters) and create
// its instances; a composite's factory also lists each sub-instance under its dotted path.
#pragma once

#include "framework/records/zumo_types.h"
#include "framework/params/params.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mn {

class ComponentBase;
class SimulationContext;

struct FactoryEntry
{
    const rezoza::ZumoTargetInfo_t* targetInfo = nullptr; // not owned, lives for the program
    uint32_t parameterCount = 0;
    const rezoza::ZumoParameterInfo_t* parameterInfos = nullptr; // not owned
    // Empty for the factory's own type, else the dotted path of sub-instance names.
    std::string instancePath;
    void* extra = nullptr;
};
using ComponentFactoryEntry = FactoryEntry;

class ComponentFactory
{
public:
    virtual ~ComponentFactory() {}
    // Gives the caller's hold back; whoever obtains a factory releases it exactly once.
    virtual void release() = 0;
    virtual int getEntryCount() = 0;
    virtual const FactoryEntry* findEntry(const std::string& instancePath) = 0;
    virtual const FactoryEntry* getEntry(uint32_t index) = 0;
    virtual ComponentBase* instantiate(const std::string& instanceName, SimulationContext* context,
                                       const Params& params) = 0;
};

class BasicComponentFactory : public ComponentFactory
{
public:
    // Both fill the list first (listEntries(), once).
    int getEntryCount() override;
    const FactoryEntry* findEntry(const std::string& instancePath) override;
    // Asks the virtual getEntryCount first, so a lazily filled list is filled.
    const FactoryEntry* getEntry(uint32_t index) override;

    // Appends a copy of entry under path; the tables it points to are shared.
    void addEntry(const FactoryEntry& entry, const std::string& path);
    // Publishes sub's entries under subInstanceName (sub's own entry only when asked).
    // sub is not released here.
    void addSubFactoryEntries(ComponentFactory* sub, std::string subInstanceName, bool includeOwnEntry);

protected:
    // Fills entries_ when the list is first asked for, for a factory whose list costs more than
    // making components needs; nothing by default (the list is made up front).
    virtual void listEntries() {}

    std::vector<FactoryEntry> entries_;

private:
    void ensureListed()
    {
        if (listed_)
            return;
        listed_ = true;
        listEntries();
    }

    bool listed_ = false;
};

// Reference-counted factory of a hand-written component type: the first release deletes it.
class KTComponentFactory : public BasicComponentFactory
{
public:
    KTComponentFactory() : references_(1) {}
    void release() override;

private:
    int32_t references_;
};

// Logs the instance's parameters (when enabled), then asks the factory for the instance.
ComponentBase* instantiateComponent(ComponentFactory* factory, const std::string& instanceName,
                                    SimulationContext* context, const Params& params);

} // namespace mn
