#include "ZumoTools/Vistrel/GUI/connection/client_broker.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace rezoza;

namespace {

std::atomic<bool> g_addRefSeen{false};

ZumoAddress_t zeroAddress()
{
    ZumoAddress_t a{};
    return a;
}

// Sends XfaceAddRef through a new target object's proxy, which also announces the version.
void takeReference(CQoDIClientLib* target)
{
    if (!target->proxy())
        return;
    uint16_t count = 0;
    target->proxy()->XfaceAddRef(&count);
    g_addRefSeen.store(true);
}

} // namespace

bool zumoClientAddRefSeen()
{
    return g_addRefSeen.load();
}

// ---------------------------------------------------------------- CQoDIClientLib

CQoDIClientLib::CQoDIClientLib(const std::string& host, uint32_t port, const std::string& instance)
{
    proxy_ = new ZDIClientEnh();
    if (!proxy_->Initialize(port, host.c_str(), instance.c_str())) {
        delete proxy_;
        proxy_ = nullptr;
    }
    registerInterfaces();
}

CQoDIClientLib::CQoDIClientLib(ZDIClientEnh* proxy, uint64_t handle) : proxy_(proxy), handle_(handle)
{
    registerInterfaces();
}

CQoDIClientLib::~CQoDIClientLib()
{
    if (ownsProxy_)
        delete proxy_;
}

void CQoDIClientLib::registerInterfaces()
{
    registry_.registerInterface("rezoza.Zumo2", 0, static_cast<Zumo*>(this));
    registry_.registerInterface("rezoza.ZumoProfiling2", 0, static_cast<ZumoProfiling*>(this));
    registry_.registerInterface("rezoza.ZumoSimulation2", 0, static_cast<ZumoSimulation*>(this));
}

CAInterface* CQoDIClientLib::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (CAInterface* i = registry_.ObtainInterface(ifName, minRev, actualRev))
        return i;
    if (ifName && std::strcmp(ifName, "rezoza.ZumoDisassembler2") == 0 && minRev == 0) {
        if (ZumoDisassembler* d = ZumoGetDisassembler()) {
            if (actualRev)
                *actualRev = 0;
            return d;
        }
    }
    return nullptr;
}

// Forwards to the proxy; a missing required argument gives 3 without a call, no proxy 1, and
// an exception from the proxy 1.
#define QOD_FORWARD(required, call)                                                                                 \
    do {                                                                                                            \
        if (!(required))                                                                                            \
            return ZUMO_STATUS_IllegalArgument;                                                                     \
        if (!proxy_)                                                                                                \
            return ZUMO_STATUS_GeneralError;                                                                        \
        try {                                                                                                       \
            return proxy_->call;                                                                                    \
        } catch (...) {                                                                                             \
            return ZUMO_STATUS_GeneralError;                                                                        \
        }                                                                                                           \
    } while (0)

ZumoReturn_t CQoDIClientLib::ZumoXfaceGetFeatures(ZumoTargetFeatures_t* f)
{
    if (f && !g_addRefSeen.load()) {
        std::printf("(QoDIClient Warning:  Please call ZumoXfaceAddRef before calling ZumoXfaceGetFeatures())\n");
        std::fflush(stdout);
    }
    QOD_FORWARD(f, ZumoXfaceGetFeatures(f));
}
ZumoReturn_t CQoDIClientLib::ZumoXfaceGetError(uint32_t max, uint32_t* actual, char* text)
{
    QOD_FORWARD(actual && text, ZumoXfaceGetError(max, actual, text));
}
ZumoReturn_t CQoDIClientLib::ZumoXfaceAddCallback(ZumoCallbackObj* cb, const char* enable)
{
    QOD_FORWARD(cb, ZumoXfaceAddCallback(cb, enable));
}
ZumoReturn_t CQoDIClientLib::ZumoXfaceRemoveCallback(ZumoCallbackObj* cb)
{
    QOD_FORWARD(cb, ZumoXfaceRemoveCallback(cb));
}
ZumoReturn_t CQoDIClientLib::ZumoXfaceBypass(uint32_t length, const char* command, uint32_t max, char* response)
{
    QOD_FORWARD(command && response, ZumoXfaceBypass(length, command, max, response));
}
ZumoReturn_t CQoDIClientLib::ZumoGetTargetInfo(ZumoTargetInfo_t* info)
{
    QOD_FORWARD(true, ZumoGetTargetInfo(info));
}
ZumoReturn_t CQoDIClientLib::ZumoGetParameters(uint32_t s, uint32_t d, uint32_t* a, ZumoParameterInfo_t* p)
{
    // Exceptions of this operation reach the caller.
    if (!proxy_)
        return ZUMO_STATUS_GeneralError;
    return proxy_->ZumoGetParameters(s, d, a, p);
}
ZumoReturn_t CQoDIClientLib::ZumoGetParameterInfo(const char* name, ZumoParameterInfo_t* p)
{
    QOD_FORWARD(true, ZumoGetParameterInfo(name, p));
}
ZumoReturn_t CQoDIClientLib::ZumoGetParameterValues(uint32_t c, uint32_t* a, ZumoParameterValue_t* v)
{
    QOD_FORWARD(true, ZumoGetParameterValues(c, a, v));
}
ZumoReturn_t CQoDIClientLib::ZumoSetParameters(uint32_t c, ZumoParameterValue_t* v, ZumoFactoryErrorMessage_t* e)
{
    if (!proxy_)
        return ZUMO_STATUS_GeneralError;
    return proxy_->ZumoSetParameters(c, v, e);
}
ZumoReturn_t CQoDIClientLib::ZumoExecGetModes(uint32_t s, uint32_t d, uint32_t* a, ZumoExecMode_t* m)
{
    QOD_FORWARD(a && m, ZumoExecGetModes(s, d, a, m));
}
ZumoReturn_t CQoDIClientLib::ZumoExecGetResetLevels(uint32_t s, uint32_t d, uint32_t* a, ZumoResetLevel_t* r)
{
    QOD_FORWARD(a && r, ZumoExecGetResetLevels(s, d, a, r));
}
ZumoReturn_t CQoDIClientLib::ZumoExecSetMode(uint32_t mode)
{
    QOD_FORWARD(true, ZumoExecSetMode(mode));
}
ZumoReturn_t CQoDIClientLib::ZumoExecGetMode(uint32_t* mode)
{
    QOD_FORWARD(mode, ZumoExecGetMode(mode));
}
ZumoReturn_t CQoDIClientLib::ZumoExecSingleStep(uint32_t count, int8_t cycle, int8_t over)
{
    QOD_FORWARD(true, ZumoExecSingleStep(count, cycle, over));
}
ZumoReturn_t CQoDIClientLib::ZumoExecReset(uint32_t level)
{
    QOD_FORWARD(true, ZumoExecReset(level));
}
ZumoReturn_t CQoDIClientLib::ZumoExecContinue()
{
    QOD_FORWARD(true, ZumoExecContinue());
}
ZumoReturn_t CQoDIClientLib::ZumoExecStop()
{
    QOD_FORWARD(true, ZumoExecStop());
}
ZumoReturn_t CQoDIClientLib::ZumoExecGetExceptions(uint32_t s, uint32_t d, uint32_t* a, ZumoException_t* e)
{
    QOD_FORWARD(a && e, ZumoExecGetExceptions(s, d, a, e));
}
ZumoReturn_t CQoDIClientLib::ZumoExecAssertException(uint32_t e, uint32_t a)
{
    QOD_FORWARD(true, ZumoExecAssertException(e, a));
}
ZumoReturn_t CQoDIClientLib::ZumoExecGetPipeStages(uint32_t s, uint32_t d, uint32_t* a, ZumoPipeStage_t* p)
{
    QOD_FORWARD(a && p, ZumoExecGetPipeStages(s, d, a, p));
}
ZumoReturn_t CQoDIClientLib::ZumoExecGetPipeStageFields(uint32_t s, uint32_t d, uint32_t* a, ZumoPipeStageField_t* f)
{
    QOD_FORWARD(a && f, ZumoExecGetPipeStageFields(s, d, a, f));
}
ZumoReturn_t CQoDIClientLib::ZumoExecLoadApplication(const char* f, bool load, bool verbose, const char* p)
{
    QOD_FORWARD(true, ZumoExecLoadApplication(f, load, verbose, p));
}
ZumoReturn_t CQoDIClientLib::ZumoExecUnloadApplication(const char* f)
{
    QOD_FORWARD(true, ZumoExecUnloadApplication(f));
}
ZumoReturn_t CQoDIClientLib::ZumoExecGetLoadedApplications(uint32_t s, uint32_t d, uint32_t* a, char* f, uint32_t fl,
                                                           char* p, uint32_t pl)
{
    QOD_FORWARD(true, ZumoExecGetLoadedApplications(s, d, a, f, fl, p, pl));
}
ZumoReturn_t CQoDIClientLib::ZumoGetInstructionCount(uint64_t& count)
{
    QOD_FORWARD(true, ZumoGetInstructionCount(count));
}
ZumoReturn_t CQoDIClientLib::ZumoGetCycleCount(uint64_t& count, bool system)
{
    QOD_FORWARD(true, ZumoGetCycleCount(count, system));
}
ZumoReturn_t CQoDIClientLib::ZumoRegGetGroups(uint32_t i, uint32_t d, uint32_t* a, ZumoRegGroup_t* g)
{
    QOD_FORWARD(a && g, ZumoRegGetGroups(i, d, a, g));
}
ZumoReturn_t CQoDIClientLib::ZumoRegGetMap(uint32_t g, uint32_t s, uint32_t d, uint32_t* a, ZumoRegInfo_t* r)
{
    QOD_FORWARD(a && r, ZumoRegGetMap(g, s, d, a, r));
}
ZumoReturn_t CQoDIClientLib::ZumoRegGetCompound(uint32_t r, uint32_t i, uint32_t d, uint32_t* a, uint32_t* c)
{
    QOD_FORWARD(a && c, ZumoRegGetCompound(r, i, d, a, c));
}
ZumoReturn_t CQoDIClientLib::ZumoRegWrite(uint32_t c, ZumoReg_t* r, uint32_t* n, int8_t s)
{
    QOD_FORWARD(r && n, ZumoRegWrite(c, r, n, s));
}
ZumoReturn_t CQoDIClientLib::ZumoRegRead(uint32_t c, ZumoReg_t* r, uint32_t* n, int8_t s)
{
    QOD_FORWARD(r && n, ZumoRegRead(c, r, n, s));
}
uint64_t CQoDIClientLib::ZumoGetPC(bool* is_virtual)
{
    if (!is_virtual)
        return ZUMO_STATUS_IllegalArgument;
    if (!proxy_)
        return ZUMO_STATUS_GeneralError;
    try {
        return proxy_->ZumoGetPC(is_virtual);
    } catch (...) {
        return ZUMO_STATUS_GeneralError;
    }
}
uint64_t CQoDIClientLib::ZumoGetPC()
{
    if (!proxy_)
        return ZUMO_STATUS_GeneralError;
    try {
        return proxy_->ZumoGetPC();
    } catch (...) {
        return ZUMO_STATUS_GeneralError;
    }
}
ZumoReturn_t CQoDIClientLib::ZumoGetCommitedPCs(uint32_t s, uint32_t d, uint32_t* a, uint64_t* pcs)
{
    QOD_FORWARD(true, ZumoGetCommitedPCs(s, d, a, pcs));
}
ZumoReturn_t CQoDIClientLib::ZumoMemGetSpaces(uint32_t s, uint32_t d, uint32_t* a, ZumoMemSpaceInfo_t* m)
{
    QOD_FORWARD(a && m, ZumoMemGetSpaces(s, d, a, m));
}
ZumoReturn_t CQoDIClientLib::ZumoMemGetBlocks(uint32_t m, uint32_t i, uint32_t d, uint32_t* a, ZumoMemBlockInfo_t* b)
{
    QOD_FORWARD(a && b, ZumoMemGetBlocks(m, i, d, a, b));
}
ZumoReturn_t CQoDIClientLib::ZumoMemWrite(ZumoAddress_t at, uint32_t u, uint32_t s, const uint8_t* d, uint32_t* n,
                                          int8_t e)
{
    QOD_FORWARD(d && n, ZumoMemWrite(at, u, s, d, n, e));
}
ZumoReturn_t CQoDIClientLib::ZumoMemRead(ZumoAddress_t at, uint32_t u, uint32_t s, uint8_t* d, uint32_t* n, int8_t e)
{
    QOD_FORWARD(d && n, ZumoMemRead(at, u, s, d, n, e));
}
ZumoReturn_t CQoDIClientLib::ZumoMemGetOverlays(uint32_t i, uint32_t d, uint32_t* a, uint32_t* o)
{
    QOD_FORWARD(a && o, ZumoMemGetOverlays(i, d, a, o));
}
ZumoReturn_t CQoDIClientLib::ZumoBptGetList(uint32_t s, uint32_t d, uint32_t* a, ZumoBptDescription_t* b)
{
    QOD_FORWARD(a && b, ZumoBptGetList(s, d, a, b));
}
ZumoReturn_t CQoDIClientLib::ZumoBptRead(uint32_t id, ZumoBptRequest_t* r)
{
    QOD_FORWARD(true, ZumoBptRead(id, r));
}
ZumoReturn_t CQoDIClientLib::ZumoBptSet(ZumoBptRequest_t* r, uint32_t* id)
{
    QOD_FORWARD(r && id, ZumoBptSet(r, id));
}
ZumoReturn_t CQoDIClientLib::ZumoBptClear(uint32_t id)
{
    QOD_FORWARD(true, ZumoBptClear(id));
}
ZumoReturn_t CQoDIClientLib::ZumoBptConfigure(uint32_t id, ZumoBptConfigure_t c)
{
    QOD_FORWARD(true, ZumoBptConfigure(id, c));
}
ZumoReturn_t CQoDIClientLib::ZumoGetCacheInfo(uint32_t space, ZumoCacheInfo_t* info)
{
    QOD_FORWARD(info, ZumoGetCacheInfo(space, info));
}
ZumoReturn_t CQoDIClientLib::ZumoCacheRead(ZumoLocation_t at, uint32_t lines, uint8_t* data, uint8_t* tags, bool* dirty,
                                           bool* valid, uint32_t* n, int8_t side)
{
    QOD_FORWARD(data && tags && dirty && valid && n, ZumoCacheRead(at, lines, data, tags, dirty, valid, n, side));
}
ZumoReturn_t CQoDIClientLib::ZumoCacheWrite(ZumoLocation_t at, uint32_t lines, const uint8_t* data, const uint8_t* tags,
                                            const bool* dirty, const bool* valid, uint32_t* n, int8_t side)
{
    QOD_FORWARD(data && tags && dirty && valid && n, ZumoCacheWrite(at, lines, data, tags, dirty, valid, n, side));
}
ZumoDisassembler* CQoDIClientLib::ZumoGetDisassembler()
{
    if (!proxy_)
        return nullptr;
    try {
        return proxy_->ZumoGetDisassembler();
    } catch (...) {
        return nullptr;
    }
}
ZumoAddress_t CQoDIClientLib::ZumoVirtualToPhysical(ZumoAddress_t at)
{
    if (!proxy_)
        return zeroAddress();
    try {
        return proxy_->ZumoVirtualToPhysical(at);
    } catch (...) {
        return zeroAddress();
    }
}
ZumoAddress_t CQoDIClientLib::ZumoPhysicalToVirtual(ZumoAddress_t at)
{
    if (!proxy_)
        return zeroAddress();
    try {
        return proxy_->ZumoPhysicalToVirtual(at);
    } catch (...) {
        return zeroAddress();
    }
}

ZumoReturn_t CQoDIClientLib::Reserved53(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    QOD_FORWARD(true, Reserved54(a, b, c, d));
}

ZumoReturn_t CQoDIClientLib::ProfileSetup(uint32_t s, uint32_t c, const ZumoProfileSetup_t* e)
{
    QOD_FORWARD(e, ProfileSetup(s, c, e));
}
ZumoReturn_t CQoDIClientLib::ProfileControl(uint32_t v)
{
    QOD_FORWARD(true, ProfileControl(v));
}
ZumoReturn_t CQoDIClientLib::ProfileTraceControl(uint32_t a, uint32_t b, uint32_t c)
{
    QOD_FORWARD(true, ProfileTraceControl(a, b, c));
}
ZumoReturn_t CQoDIClientLib::ProfileGetExecution(uint32_t* t, uint32_t a, uint32_t b, uint32_t* c,
                                                 ZumoProfileExecution_t* e)
{
    QOD_FORWARD(t && c && e, ProfileGetExecution(t, a, b, c, e));
}
ZumoReturn_t CQoDIClientLib::ProfileGetMemory(uint32_t* t, uint32_t a, uint32_t b, uint32_t* c, ZumoProfileExecution_t* e)
{
    QOD_FORWARD(t && c && e, ProfileGetMemory(t, a, b, c, e));
}
ZumoReturn_t CQoDIClientLib::ProfileGetTrace(uint32_t a, uint32_t b, uint32_t* c, ZumoProfileTraceEntry_t* e)
{
    QOD_FORWARD(c && e, ProfileGetTrace(a, b, c, e));
}
ZumoReturn_t CQoDIClientLib::ProfileGetRegAccesses(uint32_t s, uint32_t c, ZumoProfileRegAccess_t* e, uint32_t* a)
{
    QOD_FORWARD(e, ProfileGetRegAccesses(s, c, e, a));
}
ZumoReturn_t CQoDIClientLib::ProfileSetRegAccesses(uint32_t s, uint32_t c, const ZumoProfileRegAccess_t* e, uint32_t* r)
{
    QOD_FORWARD(e, ProfileSetRegAccesses(s, c, e, r));
}
ZumoReturn_t CQoDIClientLib::ProfileGetMemAccesses(ZumoAddress_t at, uint32_t v, ZumoProfileMemAccess_t* e, uint32_t* c)
{
    QOD_FORWARD(e, ProfileGetMemAccesses(at, v, e, c));
}
ZumoReturn_t CQoDIClientLib::ProfileSetMemAccesses(ZumoAddress_t at, uint32_t c, const ZumoProfileMemAccess_t* e,
                                                   uint32_t* r)
{
    QOD_FORWARD(e, ProfileSetMemAccesses(at, c, e, r));
}
ZumoReturn_t CQoDIClientLib::ProfileGetAddrExecutionFrequency(uint64_t at, uint32_t v, uint64_t* f, uint32_t* c)
{
    QOD_FORWARD(f, ProfileGetAddrExecutionFrequency(at, v, f, c));
}
ZumoReturn_t CQoDIClientLib::ProfileSetAddrExecutionFrequency(uint64_t at, uint32_t c, const uint64_t* v, uint32_t* r)
{
    QOD_FORWARD(v, ProfileSetAddrExecutionFrequency(at, c, v, r));
}
ZumoReturn_t CQoDIClientLib::GetNumberOfInstructions(uint32_t* c)
{
    QOD_FORWARD(true, GetNumberOfInstructions(c));
}
ZumoReturn_t CQoDIClientLib::ProfileInitInstructionResultArray(uint32_t v, ZumoProfileInstructionResult_t* r, uint32_t* c)
{
    QOD_FORWARD(r, ProfileInitInstructionResultArray(v, r, c));
}
ZumoReturn_t CQoDIClientLib::ProfileGetInstructionExecutionFrequency(uint32_t c, ZumoProfileInstructionResult_t* r,
                                                                     uint32_t* a)
{
    QOD_FORWARD(r, ProfileGetInstructionExecutionFrequency(c, r, a));
}
ZumoReturn_t CQoDIClientLib::ProfileSetInstructionExecutionFrequency(uint32_t c, const ZumoProfileInstructionResult_t* r,
                                                                     uint32_t* x)
{
    QOD_FORWARD(r, ProfileSetInstructionExecutionFrequency(c, r, x));
}
ZumoReturn_t CQoDIClientLib::RegisterProfileResourceAccess(CAInterface* cb, uint32_t flags)
{
    QOD_FORWARD(true, RegisterProfileResourceAccess(cb, flags));
}
ZumoReturn_t CQoDIClientLib::UnregisterProfileResourceAccess(CAInterface* cb)
{
    QOD_FORWARD(true, UnregisterProfileResourceAccess(cb));
}
ZumoReturn_t CQoDIClientLib::ProfileRegisterCallBack(CAInterface* cb)
{
    QOD_FORWARD(true, ProfileRegisterCallBack(cb));
}
ZumoReturn_t CQoDIClientLib::ProfileUnregisterCallBack(CAInterface* cb)
{
    QOD_FORWARD(true, ProfileUnregisterCallBack(cb));
}

#undef QOD_FORWARD

ZumoReturn_t CQoDIClientLib::XfaceRelease(uint16_t* count)
{
    if (!count)
        return ZUMO_STATUS_IllegalArgument;
    if (!proxy_)
        return ZUMO_STATUS_GeneralError;
    try {
        return proxy_->XfaceRelease(count);
    } catch (...) {
        return ZUMO_STATUS_GeneralError;
    }
}

ZumoReturn_t CQoDIClientLib::Shutdown(bool flag)
{
    if (!proxy_)
        return ZUMO_STATUS_OK;
    try {
        return proxy_->Shutdown(flag);
    } catch (...) {
        return ZUMO_STATUS_GeneralError;
    }
}

ZumoSimulation* CQoDIClientLib::SelectSimulation(uint32_t simulationId, ZumoErrorCallback* errorCallback,
                                                 ZumoSimulationCallback* simulationCallback, const uint8_t* enable)
{
    if (!proxy_)
        return nullptr;
    try {
        const uint64_t handle = proxy_->SelectSimulation(simulationId, errorCallback, simulationCallback, enable);
        if (handle == 0)
            return nullptr;
        handle_ = handle;
        return this;
    } catch (...) {
        return nullptr;
    }
}

ZumoReturn_t CQoDIClientLib::GetParameterInfos(uint32_t startIndex, uint32_t desiredCount, ZumoParameterInfo_t* infos,
                                               uint32_t* actualCount)
{
    if (!proxy_)
        return ZUMO_STATUS_GeneralError;
    try {
        return proxy_->GetParameterInfos(handle_, startIndex, desiredCount, infos, actualCount);
    } catch (...) {
        return ZUMO_STATUS_GeneralError;
    }
}

ZumoSimulation* CQoDIClientLib::Instantiate(ZumoParameterValue_t* values, ZumoErrorCallback* errorCallback,
                                            ZumoSimulationCallback* simulationCallback, const uint8_t* enable)
{
    if (!proxy_)
        return nullptr;
    try {
        const uint64_t handle = proxy_->Instantiate(handle_, values, errorCallback, simulationCallback, enable);
        // The new simulation owns the connection from now on.
        CQoDIClientLib* simulation = new CQoDIClientLib(proxy_, handle);
        ownsProxy_ = false;
        return simulation;
    } catch (...) {
        return nullptr;
    }
}

ZumoReturn_t CQoDIClientLib::GetTargetInfos(uint32_t startIndex, uint32_t desiredCount, ZumoTargetInfo_t* infos,
                                            uint32_t* actualCount)
{
    if (!proxy_)
        return ZUMO_STATUS_GeneralError;
    try {
        return proxy_->GetTargetInfos(handle_, startIndex, desiredCount, infos, actualCount);
    } catch (...) {
        return ZUMO_STATUS_GeneralError;
    }
}

CAInterface* CQoDIClientLib::GetTarget(uint32_t targetId)
{
    if (!proxy_)
        return nullptr;
    try {
        if (targetRecords_.empty()) {
            std::vector<ZumoTargetInfo_t> batch(100);
            for (uint32_t start = 0;; start += 100) {
                uint32_t n = 0;
                if (GetTargetInfos(start, 100, batch.data(), &n) != ZUMO_STATUS_OK)
                    break;
                for (uint32_t i = 0; i < n; ++i)
                    targetRecords_[batch[i].id] = batch[i];
                if (n < 100)
                    break;
            }
        }
        auto record = targetRecords_.find(targetId);
        if (record == targetRecords_.end())
            return nullptr;
        auto existing = targets_.find(targetId);
        if (existing != targets_.end())
            return static_cast<Zumo*>(existing->second.get());
        std::unique_ptr<CQoDIClientLib> target(new CQoDIClientLib(proxy_->GetConnectionHost(),
                                                                  proxy_->GetConnectionPort(),
                                                                  record->second.instanceName));
        takeReference(target.get());
        CQoDIClientLib* t = target.get();
        targets_[targetId] = std::move(target);
        return static_cast<Zumo*>(t);
    } catch (...) {
        return nullptr;
    }
}

void CQoDIClientLib::Release(bool shutdown)
{
    for (auto& t : targets_) {
        uint16_t scratch = 0;
        t.second->XfaceRelease(&scratch);
    }
    targets_.clear();
    Shutdown(shutdown);
    delete this;
}

// ---------------------------------------------------------------- legacy simulation

ZumoClientSimulation::ZumoClientSimulation(ZDIConnClient* discovery, uint32_t port) : discovery_(discovery), port_(port)
{
    registry_.registerInterface("rezoza.ZumoSimulation2", 0, static_cast<ZumoSimulation*>(this));
}

ZumoClientSimulation::~ZumoClientSimulation() = default;

CAInterface* ZumoClientSimulation::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    return registry_.ObtainInterface(ifName, minRev, actualRev);
}

ZumoReturn_t ZumoClientSimulation::GetTargetInfos(uint32_t startIndex, uint32_t desiredCount, ZumoTargetInfo_t* infos,
                                                  uint32_t* actualCount)
{
    if (!actualCount || (!infos && desiredCount))
        return ZUMO_STATUS_IllegalArgument;
    try {
        if (startIndex == 0) {
            records_.clear();
            discovery_->GetTargets(port_, records_);
        }
        uint32_t n = 0;
        for (size_t i = startIndex; i < records_.size() && n < desiredCount; ++i, ++n) {
            infos[n] = records_[i];
            infos[n].id = static_cast<uint32_t>(i);
        }
        *actualCount = n;
        return ZUMO_STATUS_OK;
    } catch (...) {
        return ZUMO_STATUS_GeneralError;
    }
}

CAInterface* ZumoClientSimulation::GetTarget(uint32_t targetId)
{
    if (targetId >= records_.size()) {
        std::printf("Target ID out of bound");
        std::fflush(stdout);
        return nullptr;
    }
    try {
        auto existing = targets_.find(targetId);
        if (existing != targets_.end())
            return static_cast<Zumo*>(existing->second.get());
        const std::string host = discovery_->host().empty() ? "localhost" : discovery_->host();
        std::unique_ptr<CQoDIClientLib> target(
            new CQoDIClientLib(host, records_[targetId].id, records_[targetId].instanceName));
        last_ = target.get();
        takeReference(target.get());
        CQoDIClientLib* t = target.get();
        targets_[targetId] = std::move(target);
        return static_cast<Zumo*>(t);
    } catch (...) {
        return nullptr;
    }
}

void ZumoClientSimulation::Release(bool shutdown)
{
    for (auto& t : targets_) {
        uint16_t scratch = 0;
        t.second->XfaceRelease(&scratch);
    }
    if (last_)
        last_->Shutdown(shutdown);
    targets_.clear();
    delete this;
}

// ---------------------------------------------------------------- factory

ZumoClientSimulationFactory::~ZumoClientSimulationFactory() = default;

CQoDIClientLib* ZumoClientSimulationFactory::channel()
{
    if (!channel_) {
        channel_.reset(new CQoDIClientLib(entry_.host, entry_.port, "_BROKER_CHANNEL_"));
        channel_->setHandle(entry_.factoryHandle);
        if (channel_->proxy())
            channel_->proxy()->AnnounceVersion();
    }
    return channel_->proxy() ? channel_.get() : nullptr;
}

void ZumoClientSimulationFactory::Release()
{
    channel_.reset();
    delete this;
}

ZumoReturn_t ZumoClientSimulationFactory::GetParameterInfos(uint32_t startIndex, uint32_t desiredCount,
                                                            ZumoParameterInfo_t* infos, uint32_t* actualCount)
{
    try {
        CQoDIClientLib* c = channel();
        if (!c)
            return ZUMO_STATUS_GeneralError;
        return c->GetParameterInfos(startIndex, desiredCount, infos, actualCount);
    } catch (...) {
        return ZUMO_STATUS_GeneralError;
    }
}

ZumoSimulation* ZumoClientSimulationFactory::Instantiate(ZumoParameterValue_t* values, ZumoErrorCallback* errorCallback,
                                                         ZumoSimulationCallback* simulationCallback,
                                                         const uint8_t* enable)
{
    try {
        CQoDIClientLib* c = channel();
        if (!c)
            return nullptr;
        return c->Instantiate(values, errorCallback, simulationCallback, enable);
    } catch (...) {
        return nullptr;
    }
}

// ---------------------------------------------------------------- broker

ZumoClientBroker::ZumoClientBroker() : discovery_(new ZDIConnClient())
{
    if (const char* machine = std::getenv("ZUMO_TARGET_MACHINE"))
        discovery_->SetServer(machine);
    registry_.registerInterface("rezoza.ZumoBroker2", 0, static_cast<ZumoBroker*>(this));
    registry_.registerInterface("rezoza.ZumoRemoteBroker2", 0, static_cast<ZumoRemoteBroker*>(this));
}

ZumoClientBroker::~ZumoClientBroker() = default;

CAInterface* ZumoClientBroker::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    return registry_.ObtainInterface(ifName, minRev, actualRev);
}

void ZumoClientBroker::Release()
{
    delete this;
}

std::string ZumoClientBroker::host() const
{
    return discovery_->host().empty() ? "localhost" : discovery_->host();
}

ZumoReturn_t ZumoClientBroker::GetSimulationFactories(uint32_t startIndex, uint32_t desiredCount,
                                                      ZumoSimulationFactory** factories, uint32_t* actualCount)
{
    if (!actualCount || (!factories && desiredCount))
        return ZUMO_STATUS_IllegalArgument;
    try {
        if (startIndex == 0) {
            factories_.clear();
            discovery_->ListFactories(factories_);
        }
        uint32_t n = 0;
        for (; n < desiredCount && startIndex + n < factories_.size(); ++n) {
            factories_[startIndex + n].host = host();
            factories[n] = new ZumoClientSimulationFactory(factories_[startIndex + n]);
        }
        *actualCount = n;
        return ZUMO_STATUS_OK;
    } catch (...) {
        return ZUMO_STATUS_GeneralError;
    }
}

ZumoReturn_t ZumoClientBroker::GetSimulationInfos(uint32_t startIndex, uint32_t desiredCount, ZumoSimulationInfo_t* infos,
                                                  uint32_t* actualCount)
{
    if (!actualCount || (!infos && desiredCount))
        return ZUMO_STATUS_IllegalArgument;
    try {
        if (startIndex == 0) {
            infos_.clear();
            discovery_->ListSimulations(infos_, ports_);
        }
        uint32_t n = 0;
        for (; n < desiredCount && startIndex + n < infos_.size(); ++n)
            infos[n] = infos_[startIndex + n];
        *actualCount = n;
        return ZUMO_STATUS_OK;
    } catch (...) {
        return ZUMO_STATUS_GeneralError;
    }
}

ZumoSimulation* ZumoClientBroker::SelectSimulation(uint32_t simulationId, ZumoErrorCallback* errorCallback,
                                                   ZumoSimulationCallback* simulationCallback, const uint8_t* enable)
{
    try {
        std::string features;
        discovery_->GetFeatures(host().c_str(), simulationId, features);
        if (features.find("SUPPORTS_ZUMO20_FACTORY") != std::string::npos) {
            CQoDIClientLib* channel = new CQoDIClientLib(host(), simulationId, "_BROKER_CHANNEL_");
            ZumoSimulation* simulation = channel->SelectSimulation(simulationId, errorCallback, simulationCallback, enable);
            if (!simulation)
                delete channel;
            return simulation;
        }
        if (infos_.empty()) {
            discovery_->ListSimulations(infos_, ports_);
        }
        auto port = ports_.find(simulationId);
        if (port == ports_.end())
            return nullptr;
        return new ZumoClientSimulation(discovery_.get(), port->second);
    } catch (...) {
        return nullptr;
    }
}

ZumoReturn_t ZumoClientBroker::SetURL(const char* url)
{
    if (!url)
        return ZUMO_STATUS_IllegalArgument;
    try {
        const std::string text(url);
        const size_t scheme = text.find("://");
        if (scheme == std::string::npos) {
            discovery_->SetServer(text);
            return ZUMO_STATUS_OK;
        }
        if (text.substr(0, scheme) != "zumoclient")
            return ZUMO_STATUS_CmdNotSupported;
        discovery_->SetServer(text.substr(scheme + 3));
        return ZUMO_STATUS_OK;
    } catch (...) {
        return ZUMO_STATUS_GeneralError;
    }
}

ZumoReturn_t ZumoClientBroker::GetURL(char* buffer)
{
    if (!buffer)
        return ZUMO_STATUS_IllegalArgument;
    const std::string url = "zumoclient://" + discovery_->host();
    const size_t n = std::min<size_t>(url.size(), 1023);
    std::memcpy(buffer, url.data(), n);
    buffer[n] = 0;
    return ZUMO_STATUS_OK;
}

ZumoBroker* CreateZumoClientBroker()
{
    try {
        return new ZumoClientBroker();
    } catch (...) {
        return nullptr;
    }
}
