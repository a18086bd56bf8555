#include "gen/platform/generated_debug_adapter.h"

#include "framework/component/simulation_engine.h"
#include "gen/platform/components.h"

#include <cstring>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

#define KT_IDENTITY(Name, version, etfr) {#Name, version, etfr},
const AdapterIdentity identities[] = {KT_ADAPTER_TYPES(KT_IDENTITY)};
#undef KT_IDENTITY

const char kFeaturesCommand[] = "GetFeatures";
const char kFeaturesToken[] = "::ORIELGEN:";

} // namespace

const AdapterIdentity* findAdapterIdentity(const char* typeName)
{
    if (!typeName)
        return nullptr;
    for (const AdapterIdentity& i : identities)
        if (std::strcmp(i.targetName, typeName) == 0)
            return &i;
    return nullptr;
}

GeneratedComponentZumo::GeneratedComponentZumo(GeneratedComponent* component, mn::SimulationEngine* engine,
                                               const AdapterIdentity& identity)
    : ZumoBase(component ? component->getName().c_str() : "", nullptr), owner_(component)
{
    // The engine's execution-control ports where it has them: an export layer without a debug
    // server offers "simExec" alone, and a missing port is no error here.
    if (engine) {
        if (mn::Port* exec = engine->lookupPort("zumoExec"))
            executionControlPort().connect(exec);
        if (mn::Port* sim = engine->lookupPort("simExec"))
            simulationControlPort().connect(sim);
    }
    mn::KeptTargetFeatures& f = features();
    f.targetName = identity.targetName;
    f.targetVersion = identity.targetVersion;
    f.fProfilingAvailable = false;
    f.nExtendedTargetFeaturesRegNumValid = true;
    f.nExtendedTargetFeaturesRegNum = identity.extendedFeaturesRegNum;
    f.nPCRegNum = 0xFFFFFFFFu;
}

GeneratedComponentZumo::~GeneratedComponentZumo() = default;

rezoza::ZumoReturn_t GeneratedComponentZumo::ZumoXfaceBypass(uint32_t commandLength, const char* command,
                                                             uint32_t responseLength, char* response)
{
    if (!command || commandLength == 0)
        return rezoza::ZUMO_STATUS_IllegalArgument;
    const char* rest = nullptr;
    if (!matchCommand(commandLength, command, kFeaturesCommand, &rest))
        return ZumoBase::ZumoXfaceBypass(commandLength, command, responseLength, response);
    if (responseLength == 0 || !response)
        return rezoza::ZUMO_STATUS_IllegalArgument;
    std::strncpy(response, kFeaturesToken, responseLength);
    response[responseLength - 1] = '\0';
    return rezoza::ZUMO_STATUS_OK;
}

namespace {

// The memory spaces an adapter shows: none, but the RAM device's contents.
void addOwnMemory(mn::ZumoBase&, GeneratedComponent*) {}

void addOwnMemory(mn::ZumoBase& adapter, Component_RAMDevice* ram)
{
    if (!ram)
        return;
    // Size 0 means 2^64 bytes, as the bus slave reads it: the space ends at the last address and
    // the block covers all of it but that one byte, whose length would not fit the record.
    const uint64_t size = ram->size();
    const uint64_t length = size != 0 ? size : ~uint64_t(0);
    adapter.AddMemorySpace("ram_contents", "RAM content (little-endian for access size > 1 byte)", 0, 8, size - 1, 0,
                           1, 0, 0, 0);
    const uint32_t multiples[32] = {1, 2, 4, 8, 16};
    mn::MemoryBlockEntry* block = adapter.AddMemoryBlock(0, "ram_contents", "ram_contents", 0xFFFF, 0, length, 0,
                                                         rezoza::ZUMO_MEM_ReadWrite, multiples, ram, 0, 0);
    block->readMaus = mn::bindMember<&Component_RAMDevice::debugReadContents, mn::MemMausFunc>(ram);
    block->writeMaus = mn::bindMember<&Component_RAMDevice::debugWriteContents, mn::MemMausFunc>(ram);
}

} // namespace

#define KT_DEFINE_ADAPTER(Name, version, etfr)                                                                       \
    Component_##Name##_Zumo::Component_##Name##_Zumo(Component_##Name* component, mn::SimulationEngine* engine) \
        : GeneratedComponentZumo(component, engine, *findAdapterIdentity(#Name)), component_(component)             \
    {                                                                                                                \
        addOwnMemory(*this, component);                                                                              \
    }                                                                                                                \
    Component_##Name##_Zumo::~Component_##Name##_Zumo() = default;
KT_ADAPTER_TYPES(KT_DEFINE_ADAPTER)
#undef KT_DEFINE_ADAPTER

} // namespace Dorn_Kestr_Plxv8R_NMS
