#include "framework/component/component_factory.h"

#include "framework/params/params_logger.h"

namespace mn {

int BasicComponentFactory::getEntryCount()
{
    ensureListed();
    return static_cast<int>(entries_.size());
}

const FactoryEntry* BasicComponentFactory::findEntry(const std::string& instancePath)
{
    ensureListed();
    for (const FactoryEntry& e : entries_)
        if (e.instancePath == instancePath)
            return &e;
    return nullptr;
}

const FactoryEntry* BasicComponentFactory::getEntry(uint32_t index)
{
    int count = getEntryCount();
    if (count < 0 || index >= static_cast<uint32_t>(count) || index >= entries_.size())
        return nullptr;
    return &entries_[index];
}

void BasicComponentFactory::addEntry(const FactoryEntry& entry, const std::string& path)
{
    FactoryEntry copy = entry;
    copy.instancePath = path;
    entries_.push_back(copy);
}

void BasicComponentFactory::addSubFactoryEntries(ComponentFactory* sub, std::string name,
                                                 bool includeOwnEntry)
{
    for (uint32_t i = 0; static_cast<int64_t>(i) < sub->getEntryCount(); ++i) {
        const FactoryEntry* e = sub->getEntry(i);
        if (!e)
            continue;
        // Copy first: adding to our own list could move an entry sub == this hands out.
        FactoryEntry entry = *e;
        if (!entry.instancePath.empty())
            addEntry(entry, name + "." + entry.instancePath);
        else if (includeOwnEntry)
            addEntry(entry, name);
    }
}

void KTComponentFactory::release()
{
    if (--references_ == 0)
        delete this;
}

ComponentBase* instantiateComponent(ComponentFactory* factory, const std::string& instanceName,
                                    SimulationContext* context, const Params& params)
{
    if (ParamsLogger::isEnabled())
        ParamsLogger::log(ParamsLogger::table(), instanceName, params);
    return factory->instantiate(instanceName, context, params);
}

} // namespace mn
