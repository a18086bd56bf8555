#include "debug/zumo/zumo_base.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>

#include "framework/component/simulation_engine.h"

namespace mn {

using namespace rezoza;

// ---------------------------------------------------------------- callback object

// Holds the lock and counts the walk; removals during a walk leave holes closed at its end,
// so a client may register or remove itself from inside a callback.
class ZumoBase::CallbackObj::Walk
{
public:
    explicit Walk(CallbackObj& c) : c_(c), count_(0)
    {
        c_.lock_->lock();
        ++c_.walkDepth_;
        count_ = c_.registrations_.size();
    }
    ~Walk()
    {
        if (--c_.walkDepth_ == 0 && c_.removedDuringWalk_) {
            auto& v = c_.registrations_;
            v.erase(std::remove_if(v.begin(), v.end(), [](const Registration& r) { return !r.client; }), v.end());
            c_.removedDuringWalk_ = false;
        }
        c_.lock_->unlock();
    }
    // The client of entry i when it is enabled for flag, else null.
    ZumoCallbackObj* enabled(size_t i, uint32_t flag) const
    {
        if (i >= c_.registrations_.size())
            return nullptr;
        const Registration& r = c_.registrations_[i];
        return r.client && r.enable[flag] ? r.client : nullptr;
    }
    size_t count() const { return count_; }

private:
    CallbackObj& c_;
    size_t count_;
};

ZumoBase::CallbackObj::CallbackObj() : lock_(new Mutex), registry_("ZumoBase::CallbackObj", true)
{
    registry_.registerInterface(ZumoCallbackObj::IFNAME(), 0, this);
}

ZumoBase::CallbackObj::~CallbackObj() { delete lock_; }

CAInterface* ZumoBase::CallbackObj::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    return registry_.ObtainInterface(ifName, minRev, actualRev);
}

void ZumoBase::CallbackObj::addRegistration(ZumoCallbackObj* client, const char* enable)
{
    MutexLocker guard(*lock_);
    for (Registration& r : registrations_) {
        if (r.client == client) {
            std::memcpy(r.enable, enable, sizeof r.enable);
            return;
        }
    }
    Registration r;
    r.client = client;
    std::memcpy(r.enable, enable, sizeof r.enable);
    registrations_.push_back(r);
}

bool ZumoBase::CallbackObj::removeRegistration(ZumoCallbackObj* client)
{
    MutexLocker guard(*lock_);
    for (size_t i = 0; i < registrations_.size(); ++i) {
        if (registrations_[i].client != client)
            continue;
        if (walkDepth_ > 0) {
            registrations_[i].client = nullptr;
            removedDuringWalk_ = true;
        } else {
            registrations_.erase(registrations_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        return true;
    }
    return false;
}

bool ZumoBase::CallbackObj::anyEnabled(uint32_t flag)
{
    MutexLocker guard(*lock_);
    for (const Registration& r : registrations_)
        if (r.client && r.enable[flag])
            return true;
    return false;
}

size_t ZumoBase::CallbackObj::registrationCount()
{
    MutexLocker guard(*lock_);
    size_t n = 0;
    for (const Registration& r : registrations_)
        n += r.client ? 1 : 0;
    return n;
}

uint32_t ZumoBase::CallbackObj::appliOpen(const char* sFileName, const char* mode)
{
    Walk w(*this);
    if (!sFileName || !mode)
        return 0xFFFFFFFFu;
    for (size_t i = 0; i < w.count(); ++i)
        if (ZumoCallbackObj* c = w.enabled(i, ZUMO_CB_AppliOpen))
            return c->appliOpen(sFileName, mode);
    return 0xFFFFFFFFu;
}

void ZumoBase::CallbackObj::appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer)
{
    Walk w(*this);
    if (!actualCount || !buffer)
        return;
    for (size_t i = 0; i < w.count(); ++i) {
        if (ZumoCallbackObj* c = w.enabled(i, ZUMO_CB_AppliInput)) {
            c->appliInput(streamId, count, actualCount, buffer);
            return;
        }
    }
}

void ZumoBase::CallbackObj::appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer)
{
    if (streamId != 1 && streamId != 2)
        return;
    Walk w(*this);
    if (!actualCount || !buffer)
        return;
    bool called = false;
    for (size_t i = 0; i < w.count(); ++i) {
        if (ZumoCallbackObj* c = w.enabled(i, ZUMO_CB_AppliOutput)) {
            c->appliOutput(streamId, count, actualCount, buffer);
            called = true;
        }
    }
    if (called)
        return;
    // Clients that only listen to strings still see application output.
    std::string copy(buffer, buffer + count); // size computed in 64 bits: no wrap at 0xFFFFFFFF
    for (size_t i = 0; i < w.count(); ++i) {
        if (ZumoCallbackObj* c = w.enabled(i, ZUMO_CB_String)) {
            c->doString(copy.c_str());
            *actualCount = count;
        }
    }
}

uint32_t ZumoBase::CallbackObj::appliClose(uint32_t streamID)
{
    Walk w(*this);
    for (size_t i = 0; i < w.count(); ++i)
        if (ZumoCallbackObj* c = w.enabled(i, ZUMO_CB_AppliClose))
            return c->appliClose(streamID);
    return 0;
}

void ZumoBase::CallbackObj::doString(const char* stringArg)
{
    Walk w(*this);
    if (!stringArg)
        return;
    for (size_t i = 0; i < w.count(); ++i)
        if (ZumoCallbackObj* c = w.enabled(i, ZUMO_CB_String))
            c->doString(stringArg);
}

void ZumoBase::CallbackObj::modeChange(uint32_t newMode, uint32_t bptNumber)
{
    Walk w(*this);
    if (owner_ && owner_->userPort_ && !owner_->userPort_->callbackModeChange.isUnbound())
        owner_->userPort_->callbackModeChange(newMode, bptNumber);
    for (size_t i = 0; i < w.count(); ++i)
        if (ZumoCallbackObj* c = w.enabled(i, ZUMO_CB_ModeChange))
            c->modeChange(newMode, bptNumber);
}

void ZumoBase::CallbackObj::reset(uint32_t resetLevel)
{
    Walk w(*this);
    for (size_t i = 0; i < w.count(); ++i)
        if (ZumoCallbackObj* c = w.enabled(i, ZUMO_CB_Reset))
            c->reset(resetLevel);
}

void ZumoBase::CallbackObj::cycleTick()
{
    Walk w(*this);
    for (size_t i = 0; i < w.count(); ++i)
        if (ZumoCallbackObj* c = w.enabled(i, ZUMO_CB_CycleTick))
            c->cycleTick();
}

void ZumoBase::CallbackObj::killInterface()
{
    Walk w(*this);
    for (size_t i = 0; i < w.count(); ++i)
        if (ZumoCallbackObj* c = w.enabled(i, ZUMO_CB_KillInterface))
            c->killInterface();
}

ZumoReturn_t ZumoBase::CallbackObj::bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                           char* response)
{
    Walk w(*this);
    if (!command)
        return ZUMO_STATUS_OK;
    ZumoReturn_t result = ZUMO_STATUS_OK;
    for (size_t i = 0; i < w.count(); ++i) {
        if (ZumoCallbackObj* c = w.enabled(i, ZUMO_CB_Bypass)) {
            ZumoReturn_t r = c->bypass(commandLength, command, maxResponseLength, response);
            if (r != ZUMO_STATUS_OK)
                result = r;
        }
    }
    return result;
}

ZumoReturn_t ZumoBase::CallbackObj::lookupSymbol(uint32_t symbolLength, const char* symbol,
                                                 uint32_t maxResponseLength, char* response)
{
    Walk w(*this);
    if (!symbol)
        return ZUMO_STATUS_GeneralError;
    ZumoReturn_t result = ZUMO_STATUS_GeneralError;
    for (size_t i = 0; i < w.count(); ++i) {
        if (ZumoCallbackObj* c = w.enabled(i, ZUMO_CB_LookupSymbol)) {
            result = c->lookupSymbol(symbolLength, symbol, maxResponseLength, response);
            if (result == ZUMO_STATUS_OK)
                break;
        }
    }
    return result;
}

void ZumoBase::CallbackObj::refresh(uint32_t refreshReason)
{
    Walk w(*this);
    for (size_t i = 0; i < w.count(); ++i)
        if (ZumoCallbackObj* c = w.enabled(i, ZUMO_CB_Refresh))
            c->refresh(refreshReason);
}

// ---------------------------------------------------------------- construction

ZumoBase::ZumoBase() : ZumoBase("", nullptr) {}

ZumoBase::ZumoBase(const char* instanceName, SimulationEngine* simulationEngine)
    : instanceName_(instanceName ? instanceName : ""), registry_(instanceName_.c_str(), true)
{
    initAdapter(simulationEngine);
}

ZumoBase::~ZumoBase() { delete forwarder_; }

void ZumoBase::initAdapter(SimulationEngine* simulationEngine)
{
    callbackObj_.setOwner(this);
    tablesBuilt_ = false;
    features_.targetName = "Zumo";
    features_.targetVersion = "1.0";
    resetLevelNames_ = {"Hard reset"};
    features_.nrResetLevels = 1;
    execModeNames_ = {"Stop", "Run", "Bpt", "Error", "HighLevelStep", "ResetDone"};
    features_.nrExecModes = 6;
    engine_ = simulationEngine;
    // Each binding reaches the virtual operation, so a derived adapter's override is called.
    execPort_.callbackModeChangeRun.bindBehaviour<&ZumoBase::signalRun>(this);
    execPort_.callbackModeChangeStop.bindBehaviour<&ZumoBase::signalStop>(this);
    execPort_.callbackReset.bindFunction(this, [](void* self, uint32_t) { static_cast<ZumoBase*>(self)->signalResetDone(); });
    execPort_.callbackKillInterface.bindBehaviour<&ZumoBase::signalKillInterface>(this);
    execPort_.callbackMessage.bindBehaviour<&ZumoBase::signalMessage>(this);
    zumoPort_.simShutdown.bindBehaviour<&ZumoBase::signalSimShutdown>(this);
    zumoPort_.zumoRefresh.bindBehaviour<&ZumoBase::signalRefresh>(this);
    if (simulationEngine)
        connectExecutionPorts(simulationEngine);
    forwarder_ = new SZumo(this);
    componentTrace_.setParentInterface(this);
    registry_.registerInterface("rezoza.CAInterface", 0, this);
    registry_.registerInterface("rezoza.Zumo2", 0, this);
    registry_.registerInterface("ComponentTraceInterface1", 2, &componentTrace_);
    registry_.registerInterface("mn.ComponentTrace", 0, &componentTrace_);
    registry_.registerInterface("rezoza.SZumo2", 0, forwarder_);
}

void ZumoBase::deferComponentTables(TableBuilder build, void* context)
{
    std::lock_guard<std::mutex> lock(tablesLock_);
    if (tablesBuilt_ || !build)
        return;
    tableBuilder_ = build;
    tableContext_ = context;
    tablesPending_.store(true, std::memory_order_release);
}

void ZumoBase::buildDeferredTables()
{
    std::lock_guard<std::mutex> lock(tablesLock_);
    if (!tablesPending_.load(std::memory_order_relaxed))
        return;
    tableBuilder_(tableContext_, *this);
    tablesPending_.store(false, std::memory_order_release);
}

void ZumoBase::finalizeFeatures()
{
    ensureComponentTables();
    if (subTargetsEnabled_ && !subTargetsDone_)
        collectSubTargets();
    if (!tablesBuilt_) {
        tablesBuilt_ = true;
        features_.nrMemSpaces = static_cast<uint32_t>(memorySpaces_.size());
    }
    pcMemSpaceIndex_ = -1;
}

void ZumoBase::connectExecutionPorts(SimulationEngine* engine)
{
    if (!engine)
        return;
    // An engine may offer only some of the two: the adapter then runs that part on the caller's
    // thread.
    if (Port* exec = engine->lookupPort("zumoExec"))
        execPort_.connect(exec);
    if (Port* sim = engine->lookupPort("simExec"))
        simPort_.connect(sim);
}

UserZumoImplementationProtocol& ZumoBase::userImplementationPort()
{
    if (!userPort_)
        userPort_.reset(new UserZumoImplementationProtocol());
    return *userPort_;
}

bool ZumoBase::proxying() { return !execPort_.getProxyingOK.isUnbound() && execPort_.getProxyingOK(); }

// The runnable's result is read only when the engine says it ran.
ZumoReturn_t ZumoBase::handOver(Runnable& work)
{
    ZumoReturn_t s = execPort_.runRunnable(work);
    return s != ZUMO_STATUS_OK ? s : ZUMO_STATUS_OK;
}

// ---------------------------------------------------------------- interface services

CAInterface* ZumoBase::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    CAInterface* i = registry_.ObtainInterface(ifName, minRev, actualRev);
    if (!i && ifName) {
        const char* text = "Error: Newer revision '%u' of interface '%s' requested than available (%u).\n"
                           "You need a newer release of the model to work with this trace plugin.\n";
        if (std::strcmp(ifName, "SystemTraceInterface1") == 0 && minRev != 0)
            std::fprintf(stderr, text, minRev, ifName, 0u);
        else if (std::strcmp(ifName, "ComponentTraceInterface1") == 0 && minRev > 2)
            std::fprintf(stderr, text, minRev, ifName, 2u);
    }
    return i;
}

ZumoReturn_t ZumoBase::ZumoXfaceGetFeatures(ZumoTargetFeatures_t* features)
{
    if (!features)
        return ZUMO_STATUS_IllegalArgument;
    finalizeFeatures();
    *features = features_.record();
    if (!userPort_ || userPort_->ZumoModifyTargetFeatures.isUnbound())
        return ZUMO_STATUS_OK;
    try {
        return userPort_->ZumoModifyTargetFeatures(features);
    } catch (const std::exception& e) {
        setLastError(e.what());
    } catch (...) {
        setLastError("Unknown exception occurred.");
    }
    return ZUMO_STATUS_GeneralError;
}

ZumoReturn_t ZumoBase::ZumoXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength, char* errorMessage)
{
    if (!actualMessageLength || !errorMessage)
        return ZUMO_STATUS_IllegalArgument;
    // The copy always ends in a zero byte inside the buffer, so a reader of C texts stops there.
    const size_t n = maxMessageLength == 0 ? 0 : std::min<size_t>(maxMessageLength - 1, lastError_.size());
    std::memcpy(errorMessage, lastError_.data(), n);
    if (n < maxMessageLength)
        std::memset(errorMessage + n, 0, maxMessageLength - n);
    *actualMessageLength = static_cast<uint32_t>(n);
    lastError_.clear();
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ZumoBase::ZumoXfaceAddCallback(ZumoCallbackObj* callback, const char* enable)
{
    if (!callback || !enable)
        return ZUMO_STATUS_IllegalArgument;
    callbackObj_.addRegistration(callback, enable);
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ZumoBase::ZumoXfaceRemoveCallback(ZumoCallbackObj* callback)
{
    if (!callback)
        return ZUMO_STATUS_ArgNotSupported;
    return callbackObj_.removeRegistration(callback) ? ZUMO_STATUS_OK : ZUMO_STATUS_IllegalArgument;
}

ZumoReturn_t ZumoBase::ZumoXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                       char* response)
{
    if (command && commandLength >= 9 && std::strncmp(command, "LoadApp:", 8) == 0 && proxying()) {
        ZumoXfaceBypassRunnable work(this, commandLength, command, maxResponseLength, response);
        ZumoReturn_t s = handOver(work);
        return s != ZUMO_STATUS_OK ? s : work.result;
    }
    return ZumoXfaceBypassImpl(commandLength, command, maxResponseLength, response);
}

ZumoReturn_t ZumoBase::ZumoGetTargetInfo(ZumoTargetInfo_t* targetInfo)
{
    if (!targetInfo)
        return ZUMO_STATUS_IllegalArgument;
    if (execPort_.getTargetInfo.isUnbound())
        return ZUMO_STATUS_CmdNotSupported;
    return execPort_.getTargetInfo(this, targetInfo);
}

ZumoReturn_t ZumoBase::reservedOperation() { return ZUMO_STATUS_CmdNotSupported; }

// ---------------------------------------------------------------- execution modes

template <typename Record>
static ZumoReturn_t listNames(const std::vector<std::string>& names, uint32_t start, uint32_t desired,
                              uint32_t* actual, Record* out)
{
    if (!actual || !out)
        return ZUMO_STATUS_IllegalArgument;
    uint32_t i = 0;
    for (; i < desired && uint64_t(start) + i < names.size(); ++i) {
        out[i].number = start + i;
        copyZumoText(out[i].name, sizeof out[i].name, names[start + i].c_str());
    }
    *actual = i;
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ZumoBase::ZumoExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual, ZumoExecMode_t* modes)
{
    return listNames(execModeNames_, start, desired, actual, modes);
}

ZumoReturn_t ZumoBase::ZumoExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                              ZumoResetLevel_t* levels)
{
    return listNames(resetLevelNames_, start, desired, actual, levels);
}

// Execution control goes to the simulation engine.
ZumoReturn_t ZumoBase::ZumoExecSetMode(uint32_t execMode)
{
    if (execMode == ZUMO_EXECMODE_Stop)
        return ZumoExecStop();
    if (execMode == ZUMO_EXECMODE_Run)
        return ZumoExecContinue();
    return ZUMO_STATUS_ArgNotSupported;
}
ZumoReturn_t ZumoBase::ZumoExecGetMode(uint32_t* execMode)
{
    if (!execMode)
        return ZUMO_STATUS_IllegalArgument;
    if (execPort_.getExecMode.isUnbound())
        return ZUMO_STATUS_CmdNotSupported;
    *execMode = execPort_.getExecMode();
    return ZUMO_STATUS_OK;
}
ZumoReturn_t ZumoBase::ZumoExecContinue()
{
    if (!execPort_.getExecMode.isUnbound() && execPort_.getExecMode() == ZUMO_EXECMODE_Run)
        return ZUMO_STATUS_TargetBusy;
    return execPort_.run();
}
ZumoReturn_t ZumoBase::ZumoExecStop() { return execPort_.stop(); }
ZumoReturn_t ZumoBase::ZumoExecGetExceptions(uint32_t, uint32_t, uint32_t*, ZumoException_t*)
{
    return ZUMO_STATUS_CmdNotSupported;
}
ZumoReturn_t ZumoBase::ZumoExecAssertException(uint32_t, uint32_t) { return ZUMO_STATUS_CmdNotSupported; }
ZumoReturn_t ZumoBase::ZumoExecGetPipeStages(uint32_t, uint32_t, uint32_t*, ZumoPipeStage_t*)
{
    return ZUMO_STATUS_CmdNotSupported;
}
ZumoReturn_t ZumoBase::ZumoExecGetPipeStageFields(uint32_t, uint32_t, uint32_t*, ZumoPipeStageField_t*)
{
    return ZUMO_STATUS_CmdNotSupported;
}
ZumoReturn_t ZumoBase::ZumoExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                               const char* parameters)
{
    if (!proxying())
        return ZumoExecLoadApplicationImpl(filename, loadData, verbose, parameters);
    ZumoExecLoadApplicationRunnable work(this, filename, loadData, verbose, parameters);
    ZumoReturn_t s = handOver(work);
    return s != ZUMO_STATUS_OK ? s : work.result;
}
ZumoReturn_t ZumoBase::ZumoExecUnloadApplication(const char*) { return ZUMO_STATUS_CmdNotSupported; }
ZumoReturn_t ZumoBase::ZumoExecGetLoadedApplications(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                                     char* filenamesOut, uint32_t filenameLength,
                                                     char* parametersOut, uint32_t parametersLength)
{
    if (!actual || !filenamesOut || !parametersOut || filenameLength == 0 || parametersLength == 0)
        return ZUMO_STATUS_IllegalArgument;
    *actual = 0;
    if (desired == 0)
        return ZUMO_STATUS_OK;
    if (!execPort_.getExecMode.isUnbound() && execPort_.getExecMode() == ZUMO_EXECMODE_Run)
        return ZUMO_STATUS_TargetBusy;
    if (zumoPort_.GetApplicationsAndCommandLineParams.isUnbound())
        return ZUMO_STATUS_OK;
    ZumoProtocol::ApplicationMap apps;
    zumoPort_.GetApplicationsAndCommandLineParams(apps);
    if (startIndex >= apps.size())
        return ZUMO_STATUS_OK;
    auto it = apps.begin();
    std::advance(it, startIndex);
    copyZumoText(filenamesOut, filenameLength, it->first.c_str());
    copyZumoText(parametersOut, parametersLength, it->second.c_str());
    *actual = 1;
    return ZUMO_STATUS_OK;
}
ZumoReturn_t ZumoBase::ZumoGetInstructionCount(uint64_t& count)
{
    if (userPort_ && !userPort_->ZumoGetInstructionCount.isUnbound())
        return userPort_->ZumoGetInstructionCount(count);
    if (!zumoPort_.GetInstructionCount.isUnbound())
        return zumoPort_.GetInstructionCount(count);
    return ZUMO_STATUS_CmdNotSupported;
}
ZumoReturn_t ZumoBase::ZumoGetCycleCount(uint64_t& count, bool systemCycles)
{
    if (userPort_ && !userPort_->ZumoGetCycleCount.isUnbound())
        return userPort_->ZumoGetCycleCount(count, systemCycles);
    if (!zumoPort_.GetCycleCount.isUnbound())
        return zumoPort_.GetCycleCount(count, systemCycles);
    return ZUMO_STATUS_CmdNotSupported;
}

uint64_t ZumoBase::ZumoGetPC(bool* is_virtual)
{
    if (is_virtual)
        *is_virtual = true;
    return ZumoGetPC();
}

uint64_t ZumoBase::ZumoGetPC()
{
    ZumoTargetFeatures_t f;
    if (ZumoXfaceGetFeatures(&f) != ZUMO_STATUS_OK || f.nPCRegNum == 0xFFFFFFFFu)
        return 0;
    ZumoReg_t r;
    std::memset(&r, 0, sizeof r);
    r.regNumber = f.nPCRegNum;
    uint32_t n = 0;
    if (ZumoRegRead(1, &r, &n, 0) != ZUMO_STATUS_OK || n != 1)
        return 0;
    uint64_t pc;
    std::memcpy(&pc, r.bytes, 8);
    return pc;
}

ZumoReturn_t ZumoBase::ZumoGetCommitedPCs(uint32_t, uint32_t, uint32_t*, uint64_t*) { return ZUMO_STATUS_CmdNotSupported; }
ZumoDisassembler* ZumoBase::ZumoGetDisassembler()
{
    return !userPort_ || userPort_->ZumoGetDisassembler.isUnbound() ? nullptr : userPort_->ZumoGetDisassembler();
}

// ---------------------------------------------------------------- signalling

void ZumoBase::signalRun() { callbackObj_.modeChange(ZUMO_EXECMODE_Run, 0); }
void ZumoBase::signalStop()
{
    endSingleStep(); // a step in progress ends with the stop
    callbackObj_.modeChange(ZUMO_EXECMODE_Stop, 0);
}
void ZumoBase::signalKillInterface() { callbackObj_.killInterface(); }
void ZumoBase::signalResetDone()
{
    endSingleStep();
    callbackObj_.modeChange(ZUMO_EXECMODE_ResetDone, 0);
}
void ZumoBase::signalModeChange(uint32_t newMode, uint32_t bptNumber) { callbackObj_.modeChange(newMode, bptNumber); }
void ZumoBase::signalSimShutdown()
{
    if (!simPort_.simShutdown.isUnbound())
        simPort_.simShutdown();
}
void ZumoBase::stopSimulation() { simPort_.stop(); }

void ZumoBase::signalMessage(const std::string& message)
{
    if (callbackObj_.anyEnabled(ZUMO_CB_String))
        callbackObj_.doString(message.c_str());
}

void ZumoBase::signalRefresh(uint32_t refreshReason)
{
    int32_t expected = 0;
    // A refresh requested while one is being delivered is dropped.
    if (!refreshNesting_.compare_exchange_strong(expected, 1))
        return;
    uint32_t mode = 0;
    if (ZumoExecGetMode(&mode) == ZUMO_STATUS_OK && mode == ZUMO_EXECMODE_Stop)
        callbackObj_.refresh(refreshReason);
    refreshNesting_.store(0);
}

// ---------------------------------------------------------------- unsupported memory views

ZumoReturn_t ZumoBase::ZumoMemGetOverlays(uint32_t, uint32_t, uint32_t*, uint32_t*) { return ZUMO_STATUS_CmdNotSupported; }
ZumoReturn_t ZumoBase::ZumoGetCacheInfo(uint32_t, ZumoCacheInfo_t*) { return ZUMO_STATUS_CmdNotSupported; }
ZumoReturn_t ZumoBase::ZumoCacheRead(ZumoLocation_t, uint32_t, uint8_t*, uint8_t*, bool*, bool*, uint32_t*, int8_t)
{
    return ZUMO_STATUS_CmdNotSupported;
}
ZumoReturn_t ZumoBase::ZumoCacheWrite(ZumoLocation_t, uint32_t, const uint8_t*, const uint8_t*, const bool*,
                                      const bool*, uint32_t*, int8_t)
{
    return ZUMO_STATUS_CmdNotSupported;
}

} // namespace mn
