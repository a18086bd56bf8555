#include "ZumoTools/Vistrel/GUI/zumo_crash_guard.h"

#include "GUI/utils/verbose_messages.h"

#include <cstring>

using namespace rezoza;

namespace {

ZumoReturn_t report(const char* operation, ZumoReturn_t status)
{
    VerboseMessages::Message("ZUMO", "Zumo::%s(..) = %s", operation, ZumoCrashGuard::StatusName(status));
    return status;
}

ZumoAddress_t zeroAddress()
{
    ZumoAddress_t a;
    std::memset(&a, 0, sizeof a);
    return a;
}

} // namespace

// Forwards one status slot; without a target the answer is "target not responding".
#define KT_GUARD_FORWARD(name, ...)                                                                  \
    return report("ZumoCrashGuard::" #name,                                                          \
                  target_ ? target_->name(__VA_ARGS__) : ZUMO_STATUS_TargetNotResponding)

const char* ZumoCrashGuard::StatusName(ZumoReturn_t status)
{
    static const char* const names[] = {
        "ZUMO_STATUS_OK",
        "ZUMO_STATUS_GeneralError",
        "ZUMO_STATUS_UnknownCommand",
        "ZUMO_STATUS_IllegalArgument",
        "ZUMO_STATUS_CmdNotSupported",
        "ZUMO_STATUS_ArgNotSupported",
        "ZUMO_STATUS_InsufficientResources",
        "ZUMO_STATUS_TargetNotResponding",
        "ZUMO_STATUS_TargetBusy",
        "ZUMO_STATUS_BufferSize",
        "ZUMO_STATUS_SecurityViolation",
        "ZUMO_STATUS_PermissionDenied",
    };
    const auto index = static_cast<uint32_t>(status);
    return index < sizeof names / sizeof names[0] ? names[index] : "Status value out of range";
}

CAInterface* ZumoCrashGuard::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (ifName && std::strcmp(ifName, Zumo::IFNAME()) == 0 && minRev == 0) {
        if (actualRev)
            *actualRev = 0;
        return this;
    }
    return target_ ? target_->ObtainInterface(ifName, minRev, actualRev) : nullptr;
}

ZumoReturn_t ZumoCrashGuard::ZumoXfaceGetFeatures(ZumoTargetFeatures_t* f) { KT_GUARD_FORWARD(ZumoXfaceGetFeatures, f); }
ZumoReturn_t ZumoCrashGuard::ZumoXfaceGetError(uint32_t m, uint32_t* a, char* t) { KT_GUARD_FORWARD(ZumoXfaceGetError, m, a, t); }
ZumoReturn_t ZumoCrashGuard::ZumoXfaceAddCallback(ZumoCallbackObj* cb, const char* e) { KT_GUARD_FORWARD(ZumoXfaceAddCallback, cb, e); }
ZumoReturn_t ZumoCrashGuard::ZumoXfaceRemoveCallback(ZumoCallbackObj* cb) { KT_GUARD_FORWARD(ZumoXfaceRemoveCallback, cb); }
ZumoReturn_t ZumoCrashGuard::ZumoXfaceBypass(uint32_t l, const char* c, uint32_t m, char* r) { KT_GUARD_FORWARD(ZumoXfaceBypass, l, c, m, r); }
ZumoReturn_t ZumoCrashGuard::ZumoGetTargetInfo(ZumoTargetInfo_t* i) { KT_GUARD_FORWARD(ZumoGetTargetInfo, i); }
ZumoReturn_t ZumoCrashGuard::ZumoGetParameters(uint32_t s, uint32_t d, uint32_t* a, ZumoParameterInfo_t* p) { KT_GUARD_FORWARD(ZumoGetParameters, s, d, a, p); }
ZumoReturn_t ZumoCrashGuard::ZumoGetParameterInfo(const char* n, ZumoParameterInfo_t* p) { KT_GUARD_FORWARD(ZumoGetParameterInfo, n, p); }
ZumoReturn_t ZumoCrashGuard::ZumoGetParameterValues(uint32_t c, uint32_t* a, ZumoParameterValue_t* v) { KT_GUARD_FORWARD(ZumoGetParameterValues, c, a, v); }
ZumoReturn_t ZumoCrashGuard::ZumoSetParameters(uint32_t c, ZumoParameterValue_t* v, ZumoFactoryErrorMessage_t* e) { KT_GUARD_FORWARD(ZumoSetParameters, c, v, e); }
ZumoReturn_t ZumoCrashGuard::ZumoExecGetModes(uint32_t s, uint32_t d, uint32_t* a, ZumoExecMode_t* m) { KT_GUARD_FORWARD(ZumoExecGetModes, s, d, a, m); }
ZumoReturn_t ZumoCrashGuard::ZumoExecGetResetLevels(uint32_t s, uint32_t d, uint32_t* a, ZumoResetLevel_t* r) { KT_GUARD_FORWARD(ZumoExecGetResetLevels, s, d, a, r); }
ZumoReturn_t ZumoCrashGuard::ZumoExecSetMode(uint32_t m) { KT_GUARD_FORWARD(ZumoExecSetMode, m); }
ZumoReturn_t ZumoCrashGuard::ZumoExecGetMode(uint32_t* m) { KT_GUARD_FORWARD(ZumoExecGetMode, m); }
ZumoReturn_t ZumoCrashGuard::ZumoExecSingleStep(uint32_t c, int8_t y, int8_t o) { KT_GUARD_FORWARD(ZumoExecSingleStep, c, y, o); }
ZumoReturn_t ZumoCrashGuard::ZumoExecReset(uint32_t l) { KT_GUARD_FORWARD(ZumoExecReset, l); }
ZumoReturn_t ZumoCrashGuard::ZumoExecContinue() { KT_GUARD_FORWARD(ZumoExecContinue); }
ZumoReturn_t ZumoCrashGuard::ZumoExecStop() { KT_GUARD_FORWARD(ZumoExecStop); }
ZumoReturn_t ZumoCrashGuard::ZumoExecGetExceptions(uint32_t s, uint32_t d, uint32_t* a, ZumoException_t* e) { KT_GUARD_FORWARD(ZumoExecGetExceptions, s, d, a, e); }
ZumoReturn_t ZumoCrashGuard::ZumoExecAssertException(uint32_t e, uint32_t a) { KT_GUARD_FORWARD(ZumoExecAssertException, e, a); }
ZumoReturn_t ZumoCrashGuard::ZumoExecGetPipeStages(uint32_t s, uint32_t d, uint32_t* a, ZumoPipeStage_t* p) { KT_GUARD_FORWARD(ZumoExecGetPipeStages, s, d, a, p); }
ZumoReturn_t ZumoCrashGuard::ZumoExecGetPipeStageFields(uint32_t s, uint32_t d, uint32_t* a, ZumoPipeStageField_t* f) { KT_GUARD_FORWARD(ZumoExecGetPipeStageFields, s, d, a, f); }
ZumoReturn_t ZumoCrashGuard::ZumoExecLoadApplication(const char* f, bool l, bool v, const char* p) { KT_GUARD_FORWARD(ZumoExecLoadApplication, f, l, v, p); }
ZumoReturn_t ZumoCrashGuard::ZumoExecUnloadApplication(const char* f) { KT_GUARD_FORWARD(ZumoExecUnloadApplication, f); }
ZumoReturn_t ZumoCrashGuard::ZumoExecGetLoadedApplications(uint32_t s, uint32_t d, uint32_t* a, char* f, uint32_t fl, char* p, uint32_t pl) { KT_GUARD_FORWARD(ZumoExecGetLoadedApplications, s, d, a, f, fl, p, pl); }
ZumoReturn_t ZumoCrashGuard::ZumoGetInstructionCount(uint64_t& c) { KT_GUARD_FORWARD(ZumoGetInstructionCount, c); }
ZumoReturn_t ZumoCrashGuard::ZumoGetCycleCount(uint64_t& c, bool s) { KT_GUARD_FORWARD(ZumoGetCycleCount, c, s); }
ZumoReturn_t ZumoCrashGuard::ZumoRegGetGroups(uint32_t i, uint32_t d, uint32_t* a, ZumoRegGroup_t* g) { KT_GUARD_FORWARD(ZumoRegGetGroups, i, d, a, g); }
ZumoReturn_t ZumoCrashGuard::ZumoRegGetMap(uint32_t g, uint32_t s, uint32_t d, uint32_t* a, ZumoRegInfo_t* r) { KT_GUARD_FORWARD(ZumoRegGetMap, g, s, d, a, r); }
ZumoReturn_t ZumoCrashGuard::ZumoRegGetCompound(uint32_t r, uint32_t i, uint32_t d, uint32_t* a, uint32_t* c) { KT_GUARD_FORWARD(ZumoRegGetCompound, r, i, d, a, c); }
ZumoReturn_t ZumoCrashGuard::ZumoRegWrite(uint32_t c, ZumoReg_t* r, uint32_t* n, int8_t s) { KT_GUARD_FORWARD(ZumoRegWrite, c, r, n, s); }
ZumoReturn_t ZumoCrashGuard::ZumoRegRead(uint32_t c, ZumoReg_t* r, uint32_t* n, int8_t s) { KT_GUARD_FORWARD(ZumoRegRead, c, r, n, s); }
uint64_t ZumoCrashGuard::ZumoGetPC(bool* v) { return target_ ? target_->ZumoGetPC(v) : 0; }
uint64_t ZumoCrashGuard::ZumoGetPC() { return target_ ? target_->ZumoGetPC() : 0; }
ZumoReturn_t ZumoCrashGuard::ZumoGetCommitedPCs(uint32_t s, uint32_t d, uint32_t* a, uint64_t* p) { KT_GUARD_FORWARD(ZumoGetCommitedPCs, s, d, a, p); }
ZumoReturn_t ZumoCrashGuard::ZumoMemGetSpaces(uint32_t s, uint32_t d, uint32_t* a, ZumoMemSpaceInfo_t* m) { KT_GUARD_FORWARD(ZumoMemGetSpaces, s, d, a, m); }
ZumoReturn_t ZumoCrashGuard::ZumoMemGetBlocks(uint32_t m, uint32_t i, uint32_t d, uint32_t* a, ZumoMemBlockInfo_t* b) { KT_GUARD_FORWARD(ZumoMemGetBlocks, m, i, d, a, b); }
ZumoReturn_t ZumoCrashGuard::ZumoMemWrite(ZumoAddress_t at, uint32_t u, uint32_t s, const uint8_t* d, uint32_t* n, int8_t e) { KT_GUARD_FORWARD(ZumoMemWrite, at, u, s, d, n, e); }
ZumoReturn_t ZumoCrashGuard::ZumoMemRead(ZumoAddress_t at, uint32_t u, uint32_t s, uint8_t* d, uint32_t* n, int8_t e) { KT_GUARD_FORWARD(ZumoMemRead, at, u, s, d, n, e); }
ZumoReturn_t ZumoCrashGuard::ZumoMemGetOverlays(uint32_t i, uint32_t d, uint32_t* a, uint32_t* o) { KT_GUARD_FORWARD(ZumoMemGetOverlays, i, d, a, o); }
ZumoReturn_t ZumoCrashGuard::ZumoBptGetList(uint32_t s, uint32_t d, uint32_t* a, ZumoBptDescription_t* b) { KT_GUARD_FORWARD(ZumoBptGetList, s, d, a, b); }
ZumoReturn_t ZumoCrashGuard::ZumoBptRead(uint32_t id, ZumoBptRequest_t* r) { KT_GUARD_FORWARD(ZumoBptRead, id, r); }
ZumoReturn_t ZumoCrashGuard::ZumoBptSet(ZumoBptRequest_t* r, uint32_t* id) { KT_GUARD_FORWARD(ZumoBptSet, r, id); }
ZumoReturn_t ZumoCrashGuard::ZumoBptClear(uint32_t id) { KT_GUARD_FORWARD(ZumoBptClear, id); }
ZumoReturn_t ZumoCrashGuard::ZumoBptConfigure(uint32_t id, ZumoBptConfigure_t c) { KT_GUARD_FORWARD(ZumoBptConfigure, id, c); }
ZumoReturn_t ZumoCrashGuard::ZumoGetCacheInfo(uint32_t s, ZumoCacheInfo_t* i) { KT_GUARD_FORWARD(ZumoGetCacheInfo, s, i); }
ZumoReturn_t ZumoCrashGuard::ZumoCacheRead(ZumoLocation_t at, uint32_t l, uint8_t* d, uint8_t* t, bool* di, bool* v, uint32_t* n, int8_t s) { KT_GUARD_FORWARD(ZumoCacheRead, at, l, d, t, di, v, n, s); }
ZumoReturn_t ZumoCrashGuard::ZumoCacheWrite(ZumoLocation_t at, uint32_t l, const uint8_t* d, const uint8_t* t, const bool* di, const bool* v, uint32_t* n, int8_t s) { KT_GUARD_FORWARD(ZumoCacheWrite, at, l, d, t, di, v, n, s); }
ZumoDisassembler* ZumoCrashGuard::ZumoGetDisassembler() { return target_ ? target_->ZumoGetDisassembler() : nullptr; }
ZumoAddress_t ZumoCrashGuard::ZumoVirtualToPhysical(ZumoAddress_t at) { return target_ ? target_->ZumoVirtualToPhysical(at) : zeroAddress(); }
ZumoAddress_t ZumoCrashGuard::ZumoPhysicalToVirtual(ZumoAddress_t at) { return target_ ? target_->ZumoPhysicalToVirtual(at) : zeroAddress(); }
