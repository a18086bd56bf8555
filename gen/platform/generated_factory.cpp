#include "gen/platform/generated_factory.h"

#include "bus/bus_decoder.h"
#include "bus/exclusive/pv_bus_exclusive_monitor.h"
#include "bus/mapper/bus_logger.h"
#include "bus/mapper/mapper_factories.h"
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/metadata/metadata_controller.h"
#include "bus/pas_switch.h"
#include "bus/master/bus_master.h"
#include "bus/protection/memory_protection_engine.h"
#include "bus/slave/bus_slave.h"
#include "cache/interconnect/lattice_factory.h"
#include "gen/simcontrol/clock_factories.h"
#include "gen/platform/generated_parameter_filter.h"
#include "gen/platform/gui_poll.h"
#include "gen/platform/processor_model_loader.h"
#include "peripherals/flash/flash_loader.h"
#include "peripherals/flash/nor_flash.h"
#include "peripherals/memory/warning_memory.h"
#include "peripherals/ethernet/smsc_91c111.h"
#include "peripherals/network/host_bridge.h"
#include "peripherals/security/address_space_controller.h"
#include "peripherals/security/non_volatile_counter.h"
#include "peripherals/security/random_number_generator.h"
#include "peripherals/security/root_key_storage.h"
#include "peripherals/terminals/telnet_terminal.h"
#include "peripherals/timers/memory_mapped_counter_module.h"
#include "peripherals/timers/memory_mapped_generic_timer.h"
#include "peripherals/timers/memory_mapped_generic_watchdog.h"
#include "peripherals/virtio/core/mmio_component.h"
#include "peripherals/virtio/legacy/p9/p9_device_component.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

namespace Dorn_Kestr_Plxv8R_NMS {

std::vector<rezoza::ZumoParameterInfo_t> makeParameterRecords(const ComponentDescription& d)
{
    std::vector<rezoza::ZumoParameterInfo_t> records;
    // Kept for the process: no room beyond the records themselves.
    records.reserve(d.parameterCount > 0 ? d.parameterCount : 1);
    for (uint32_t i = 0; i < d.parameterCount; ++i)
        records.push_back(makeParameterInfo(d.parameters[i].record));
    if (records.empty())
        records.push_back(rezoza::ZumoParameterInfo_t());
    return records;
}

rezoza::ZumoTargetInfo_t makeTargetRecord(const ComponentDescription& d)
{
    return rezoza::ZumoTargetInfo_t(0, d.name, "", d.version, d.description, d.componentType, d.parameterCount, false,
                                    0, "", 0, "", false);
}

GeneratedComponentFactory::GeneratedComponentFactory(const ComponentDescription& description,
                                                     const StaticRecords& (*records)(), Instantiator make)
    : description_(description), records_(records), make_(make)
{
}

void GeneratedComponentFactory::release() { delete this; }

int GeneratedComponentFactory::getEntryCount()
{
    if (!built_)
        buildStaticInfo();
    return BasicComponentFactory::getEntryCount();
}

const mn::FactoryEntry* GeneratedComponentFactory::findEntry(const std::string& instancePath)
{
    if (built_)
        return BasicComponentFactory::findEntry(instancePath);
    // One path without the whole list (a -C setting names one instance of hundreds): found through
    // the sub-instance it lies in, as the list would hold it. Kept for the factory's life.
    auto found = lookedUp_.find(instancePath);
    if (found == lookedUp_.end())
        found = lookedUp_.emplace(instancePath, lookUp(instancePath)).first;
    return found->second.get();
}

std::unique_ptr<mn::FactoryEntry> GeneratedComponentFactory::lookUp(const std::string& instancePath)
{
    if (instancePath.empty()) {
        const StaticRecords& r = records_();
        std::unique_ptr<mn::FactoryEntry> own(new mn::FactoryEntry());
        own->targetInfo = r.target;
        own->parameterCount = r.parameterCount;
        own->parameterInfos = r.parameters;
        return own;
    }
    if (!description_.publishesSubInstances)
        return nullptr;
    // The list holds the sub-instances' entries in their order and answers the first match.
    for (uint32_t i = 0; i < description_.subInstanceCount; ++i) {
        const SubInstanceRow& sub = description_.subInstances[i];
        const size_t length = std::strlen(sub.name);
        // The name alone, or the name, a dot and more: the list holds no path with an empty part
        // ("bp." or "bp..uart"), which would otherwise name the sub-instance itself.
        if (instancePath.compare(0, length, sub.name) != 0
            || (instancePath.size() != length
                && (instancePath[length] != '.' || instancePath.size() == length + 1)))
            continue;
        const std::string rest = instancePath.size() == length ? std::string() : instancePath.substr(length + 1);
        FactoryFunction getFactory = findFactoryFunction(sub.type);
        if (!getFactory)
            continue;
        FactoryHold factory(getFactory());
        const mn::FactoryEntry* e = factory ? factory->findEntry(rest) : nullptr;
        if (!e)
            continue;
        std::unique_ptr<mn::FactoryEntry> entry(new mn::FactoryEntry(*e));
        entry->instancePath = instancePath;
        if (sub.filter) {
            GeneratedParameterFilter filter(*sub.filter);
            if (!filter.empty())
                keepFilteredEntry(*entry, rest, &filter);
        }
        return entry;
    }
    return nullptr;
}

const mn::FactoryEntry* GeneratedComponentFactory::getEntry(uint32_t index)
{
    if (!built_)
        buildStaticInfo();
    return BasicComponentFactory::getEntry(index);
}

mn::ComponentBase* GeneratedComponentFactory::instantiate(const std::string& instanceName,
                                                          mn::SimulationContext* context, const mn::Params& params)
{
    return make_(instanceName, context, params);
}

void GeneratedComponentFactory::publishFiltered(mn::ComponentFactory* other, const std::string& prefix,
                                                bool includeOwnEntry, mn::ParameterFilter* filter)
{
    if (!built_)
        buildStaticInfo();
    addFilteredSubFactoryEntries(other, prefix, includeOwnEntry, filter);
}

void GeneratedComponentFactory::publish(mn::ComponentFactory* other, const std::string& prefix, bool includeOwnEntry)
{
    if (!built_)
        buildStaticInfo();
    addSubFactoryEntries(other, prefix, includeOwnEntry);
}

void GeneratedComponentFactory::buildStaticInfo()
{
    const StaticRecords& r = records_();
    mn::FactoryEntry own;
    own.targetInfo = r.target;
    own.parameterCount = r.parameterCount;
    own.parameterInfos = r.parameters;
    addEntry(own, "");
    for (uint32_t i = 0; i < description_.subInstanceCount; ++i) {
        const SubInstanceRow& sub = description_.subInstances[i];
        if (!description_.publishesSubInstances)
            break;
        FactoryFunction getFactory = findFactoryFunction(sub.type);
        if (!getFactory)
            continue;
        FactoryHold factory(getFactory());
        if (!factory)
            continue;
        if (sub.filter) {
            GeneratedParameterFilter filter(*sub.filter);
            addFilteredSubFactoryEntries(factory.get(), sub.name, true, &filter);
        } else {
            addSubFactoryEntries(factory.get(), sub.name, true);
        }
    }
    built_ = true;
}

namespace {

// Library components by the type names the descriptions give.
const NamedFactory libraries[] = {
    {"ClockDivider", &mn::ClockDivider_GetFactory},
    {"mn::ClockTimer", &mn::ClockTimer_GetFactory},
    {"mn::ClockTimer64", &mn::ClockTimer64_GetFactory},
    {"mn::MasterClock", &mn::MasterClock_GetFactory},
    {"pv::BusDecoderFactory", &pv::BusDecoder_GetFactory},
    {"pv::PASSwitchFactory", &pv::PASSwitch_GetFactory},
    {"pv::PVBusMapperFactory", &pv::PVBusMapper_GetFactory},
    {"pv::PVBusLoggerFactory", &pv::PVBusLogger_GetFactory},
    {"pv::PVBusModifierFactory", &pv::PVBusModifier_GetFactory},
    {"PVBusSlave", &pv::BusSlave_GetFactory},
    {"PVBusMaster", &pv::BusMaster_GetFactory},
    {"LatticeInterconnect", &::LatticeInterconnect_GetFactory},
    {"pv::PVMemoryProtectionEngineFactory", &pv::PVMemoryProtectionEngine_GetFactory},
    {"PVMetaDataController", &pv::MetaData::MetaDataController_GetFactory},
    {"WarningMemory", &::WarningMemory_GetFactory},
    {"Gatek_4", &::Gatek_4_GetFactory},
    {"IntelStrataFlashJ3", &::IntelStrataFlashJ3_GetFactory},
    {"FlashLoader", &::FlashLoader_GetFactory},
    {"TelnetTerminal", &::TelnetTerminal_GetFactory},
    {"GUIPoll", &::GUIPoll_GetFactory},
    {"HostBridge", static_cast<mn::ComponentFactory* (*)()>(&::HostBridge_GetFactory)},
    {"SMSC_91C111", &::SMSC_91C111_GetFactory},
    {"VirtioBlockDeviceMMIO", &::VirtioBlockDevice_GetFactory},
    {"VirtioP9Device", &::P9DeviceComponent_GetFactory},
    {"VirtioNet", &::VirtioNet_GetFactory},
    {"virtio_v1::EntropyDevice", &::VirtioEntropyDevice_GetFactory},
    {"MemoryMappedCounterModule", &::MemoryMappedCounterModule_GetFactory},
    {"MemoryMappedGenericWatchdog", &::MemoryMappedGenericWatchdog_GetFactory},
    {"MemoryMappedGenericTimer", &::MemoryMappedGenericTimer_GetFactory},
    {"RandomNumberGenerator", &::RandomNumberGenerator_GetFactory},
    {"NonVolatileCounter", &::NonVolatileCounter_GetFactory},
    {"RootKeyStorage", &::RootKeyStorage_GetFactory},
    {"PVBusExclusiveMonitor", &::PVBusExclusiveMonitor_GetFactory},
    // The models of the processor-model library.
    {"Plxv8RMPCT", &Plxv8RMPCT_GetFactory},
    {"GIC_IRI_Filter", &GIC_IRI_Filter_GetFactory},
    {"DebugAccessPort", &DebugAccessPort_GetFactory},
    {"DebugROM", &DebugROM_GetFactory},
    {"v8ECT_Component", &v8ECT_Component_GetFactory},
    {nullptr, nullptr},
};

} // namespace

const NamedFactory* libraryFactories() { return libraries; }

FactoryFunction findFactoryFunction(const std::string& type)
{
    // Every sub-instance of the build asks by name: one index of both tables, the first row of a
    // name winning as a walk through them would.
    static const auto* const index = [] {
        auto* byType = new std::unordered_map<std::string_view, FactoryFunction>();
        for (const NamedFactory* t : {generatedFactories(), libraryFactories()})
            for (; t->type; ++t)
                byType->emplace(t->type, t->getFactory);
        return byType;
    }();
    const auto it = index->find(type);
    return it == index->end() ? nullptr : it->second;
}

} // namespace Dorn_Kestr_Plxv8R_NMS
