// The reduced view of an adapter, and the lookup of a named component's interface.
#include "debug/zumo/zumo_base.h"

#include "framework/component/simulation_context.h"

namespace mn {

using namespace rezoza;

CAInterface* SZumo::ObtainInterface(const char* n, uint32_t r, uint32_t* a) { return adapter_->ObtainInterface(n, r, a); }
ZumoReturn_t SZumo::ZumoXfaceGetFeatures(ZumoTargetFeatures_t* f) { return adapter_->ZumoXfaceGetFeatures(f); }
ZumoReturn_t SZumo::ZumoXfaceGetError(uint32_t m, uint32_t* a, char* t) { return adapter_->ZumoXfaceGetError(m, a, t); }
ZumoReturn_t SZumo::ZumoGetTargetInfo(ZumoTargetInfo_t* i) { return adapter_->ZumoGetTargetInfo(i); }
ZumoReturn_t SZumo::ZumoGetParameters(uint32_t s, uint32_t d, uint32_t* a, ZumoParameterInfo_t* p)
{
    return adapter_->ZumoGetParameters(s, d, a, p);
}
ZumoReturn_t SZumo::ZumoGetParameterInfo(const char* n, ZumoParameterInfo_t* p) { return adapter_->ZumoGetParameterInfo(n, p); }
ZumoReturn_t SZumo::ZumoGetParameterValues(uint32_t c, uint32_t* a, ZumoParameterValue_t* v)
{
    return adapter_->ZumoGetParameterValues(c, a, v);
}
ZumoReturn_t SZumo::ZumoSetParameters(uint32_t c, ZumoParameterValue_t* v, ZumoFactoryErrorMessage_t* e)
{
    return adapter_->ZumoSetParameters(c, v, e);
}
ZumoReturn_t SZumo::ZumoExecStop()
{
    adapter_->stopSimulation();
    return ZUMO_STATUS_OK;
}
ZumoReturn_t SZumo::ZumoGetInstructionCount(uint64_t& c) { return adapter_->ZumoGetInstructionCount(c); }
ZumoReturn_t SZumo::ZumoRegGetGroups(uint32_t i, uint32_t d, uint32_t* a, ZumoRegGroup_t* g)
{
    return adapter_->ZumoRegGetGroups(i, d, a, g);
}
ZumoReturn_t SZumo::ZumoRegGetMap(uint32_t g, uint32_t s, uint32_t d, uint32_t* a, ZumoRegInfo_t* r)
{
    return adapter_->ZumoRegGetMap(g, s, d, a, r);
}
ZumoReturn_t SZumo::ZumoRegGetCompound(uint32_t r, uint32_t i, uint32_t d, uint32_t* a, uint32_t* c)
{
    return adapter_->ZumoRegGetCompound(r, i, d, a, c);
}
ZumoReturn_t SZumo::ZumoRegWrite(uint32_t c, ZumoReg_t* r, uint32_t* n, int8_t s) { return adapter_->ZumoRegWrite(c, r, n, s); }
ZumoReturn_t SZumo::ZumoRegRead(uint32_t c, ZumoReg_t* r, uint32_t* n, int8_t s) { return adapter_->ZumoRegRead(c, r, n, s); }
uint64_t SZumo::ZumoGetPC(bool* v) { return adapter_->ZumoGetPC(v); }
uint64_t SZumo::ZumoGetPC() { return adapter_->ZumoGetPC(); }
ZumoReturn_t SZumo::ZumoMemGetSpaces(uint32_t s, uint32_t d, uint32_t* a, ZumoMemSpaceInfo_t* m)
{
    return adapter_->ZumoMemGetSpaces(s, d, a, m);
}
ZumoReturn_t SZumo::ZumoMemGetBlocks(uint32_t m, uint32_t i, uint32_t d, uint32_t* a, ZumoMemBlockInfo_t* b)
{
    return adapter_->ZumoMemGetBlocks(m, i, d, a, b);
}
// Memory goes straight to the implementations, without the hand-over to the simulation thread.
ZumoReturn_t SZumo::ZumoMemWrite(ZumoAddress_t a, uint32_t u, uint32_t s, const uint8_t* d, uint32_t* n, int8_t e)
{
    return adapter_->ZumoMemWriteImpl(a, u, s, d, n, e);
}
ZumoReturn_t SZumo::ZumoMemRead(ZumoAddress_t a, uint32_t u, uint32_t s, uint8_t* d, uint32_t* n, int8_t e)
{
    return adapter_->ZumoMemReadImpl(a, u, s, d, n, e);
}
ZumoReturn_t SZumo::ZumoBptGetList(uint32_t s, uint32_t d, uint32_t* a, ZumoBptDescription_t* b)
{
    return adapter_->ZumoBptGetList(s, d, a, b);
}
ZumoReturn_t SZumo::ZumoBptRead(uint32_t id, ZumoBptRequest_t* r) { return adapter_->ZumoBptRead(id, r); }
ZumoReturn_t SZumo::ZumoBptSet(ZumoBptRequest_t* r, uint32_t* id) { return adapter_->ZumoBptSet(r, id); }
ZumoReturn_t SZumo::ZumoBptClear(uint32_t id) { return adapter_->ZumoBptClear(id); }
ZumoReturn_t SZumo::ZumoBptConfigure(uint32_t id, ZumoBptConfigure_t c) { return adapter_->ZumoBptConfigure(id, c); }
ZumoDisassembler* SZumo::ZumoGetDisassembler()
{
    return static_cast<ZumoDisassembler*>(adapter_->ObtainInterface("rezoza.SZumoDisassembler2", 0, nullptr));
}

CAInterface* getComponentInterface(CAInterface* registryInterface, const char* componentName, const char* ifName,
                                   uint32_t minRev, uint32_t* actualRev, const char** errorMessage)
{
    const char* error = nullptr;
    CAInterface* result = nullptr;
    if (!registryInterface) {
        error = "componentRegistryInterface pointer may not be NULL";
    } else if (!componentName) {
        error = "componentName pointer may not be NULL";
    } else if (!ifName) {
        error = "ifName pointer may not be NULL";
    } else {
        ComponentRegistry* registry =
            static_cast<ComponentRegistry*>(registryInterface->ObtainInterface(ComponentRegistry::IFNAME(), 0, nullptr));
        if (!registry) {
            error = "ComponentRegistry interface not found";
        } else if (CAInterface* component = registry->findComponent(componentName)) {
            result = component->ObtainInterface(ifName, minRev, actualRev);
            if (!result)
                error = "interface not found";
        } else {
            error = "component not found in component registry";
        }
    }
    if (error && errorMessage)
        *errorMessage = error;
    return error ? nullptr : result;
}

} // namespace mn
