#include "ZumoTools/Vistrel/GUI/connection/client_broker.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace rezoza;

namespace {

std::atomic<bool> g_addRefSeen{false};

// Sends XfaceAddRef through a new target object's proxy, which also announces the version.
void takeReference(CQoDIClientLib* target)
{
    if (!target->proxy())
        return;
    uint16_t count = 0;
    target->proxy()->XfaceAddRef(&count);
    g_addRefSeen.store(true);
}

// A listing of what the discovery client found: read afresh when asked for from the start, then
// handed out from there, give(i, n) putting entry i into the caller's place n. Anything thrown on
// the way answers 1.
template <class Entry, class Refresh, class Give>
ZumoReturn_t listDiscovered(std::vector<Entry>& entries, uint32_t start, uint32_t desired, uint32_t* actual,
                            bool room, Refresh&& refresh, Give&& give)
{
    if (!actual || !room)
        return ZUMO_STATUS_IllegalArgument;
    try {
        if (start == 0) {
            entries.clear();
            refresh();
        }
        uint32_t n = 0;
        for (size_t i = start; i < entries.size() && n < desired; ++i, ++n)
            give(i, n);
        *actual = n;
        return ZUMO_STATUS_OK;
    } catch (...) {
        return ZUMO_STATUS_GeneralError;
    }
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

namespace {

template <ZumoCall C>
using Tag = ZumoCallTag<C>;
template <ZumoProfilingCall C>
using ProfilingTag = ZumoProfilingCallTag<C>;

bool present() { return true; }
template <class P, class... More>
bool present(P* p, More*... more)
{
    return p != nullptr && present(more...);
}

// The pointer arguments a call cannot do without: one missing, the call answers "illegal
// argument" and is not passed on.
const ZumoCallTable needs{
    [](auto, const auto&...) { return true; },
    [](Tag<ZumoCall::ZumoXfaceGetFeatures>, auto* features) { return present(features); },
    [](Tag<ZumoCall::ZumoXfaceGetError>, auto, auto* actual, auto* text) { return present(actual, text); },
    [](Tag<ZumoCall::ZumoXfaceAddCallback>, auto* callback, auto*) { return present(callback); },
    [](Tag<ZumoCall::ZumoXfaceRemoveCallback>, auto* callback) { return present(callback); },
    [](Tag<ZumoCall::ZumoXfaceBypass>, auto, auto* command, auto, auto* response) { return present(command,
       response); },
    [](Tag<ZumoCall::ZumoExecGetModes>, auto, auto, auto* actual, auto* modes) { return present(actual, modes); },
    [](Tag<ZumoCall::ZumoExecGetResetLevels>, auto, auto, auto* actual, auto* levels) { return present(actual,
       levels); },
    [](Tag<ZumoCall::ZumoExecGetMode>, auto* mode) { return present(mode); },
    [](Tag<ZumoCall::ZumoExecGetExceptions>, auto, auto, auto* actual, auto* exceptions) { return present(actual,
       exceptions); },
    [](Tag<ZumoCall::ZumoExecGetPipeStages>, auto, auto, auto* actual, auto* stages) { return present(actual,
       stages); },
    [](Tag<ZumoCall::ZumoExecGetPipeStageFields>, auto, auto, auto* actual, auto* fields) { return present(actual,
       fields); },
    [](Tag<ZumoCall::ZumoRegGetGroups>, auto, auto, auto* actual, auto* groups) { return present(actual, groups); },
    [](Tag<ZumoCall::ZumoRegGetMap>, auto, auto, auto, auto* actual, auto* regs) { return present(actual, regs); },
    [](Tag<ZumoCall::ZumoRegGetCompound>, auto, auto, auto, auto* actual, auto* parts) { return present(actual,
       parts); },
    [](Tag<ZumoCall::ZumoRegWrite>, auto, auto* regs, auto* done, auto) { return present(regs, done); },
    [](Tag<ZumoCall::ZumoRegRead>, auto, auto* regs, auto* done, auto) { return present(regs, done); },
    [](Tag<ZumoCall::ZumoGetPCIsVirtual>, auto* isVirtual) { return present(isVirtual); },
    [](Tag<ZumoCall::ZumoMemGetSpaces>, auto, auto, auto* actual, auto* spaces) { return present(actual, spaces); },
    [](Tag<ZumoCall::ZumoMemGetBlocks>, auto, auto, auto, auto* actual, auto* blocks) { return present(actual,
       blocks); },
    [](Tag<ZumoCall::ZumoMemWrite>, auto, auto, auto, auto* data, auto* done, auto) { return present(data, done); },
    [](Tag<ZumoCall::ZumoMemRead>, auto, auto, auto, auto* data, auto* done, auto) { return present(data, done); },
    [](Tag<ZumoCall::ZumoMemGetOverlays>, auto, auto, auto* actual, auto* overlays) { return present(actual,
       overlays); },
    [](Tag<ZumoCall::ZumoBptGetList>, auto, auto, auto* actual, auto* bpts) { return present(actual, bpts); },
    [](Tag<ZumoCall::ZumoBptSet>, auto* request, auto* id) { return present(request, id); },
    [](Tag<ZumoCall::ZumoGetCacheInfo>, auto, auto* info) { return present(info); },
    [](Tag<ZumoCall::ZumoCacheRead>, auto, auto, auto* data, auto* tags, auto* dirty, auto* valid, auto* done, auto) {
        return present(data, tags, dirty, valid, done);
    },
    [](Tag<ZumoCall::ZumoCacheWrite>, auto, auto, auto* data, auto* tags, auto* dirty, auto* valid, auto* done, auto) {
        return present(data, tags, dirty, valid, done);
    },
    [](ProfilingTag<ZumoProfilingCall::ProfileSetup>, auto, auto, auto* entries) { return present(entries); },
    [](ProfilingTag<ZumoProfilingCall::ProfileGetExecution>, auto* total, auto, auto, auto* count, auto* entries) {
        return present(total, count, entries);
    },
    [](ProfilingTag<ZumoProfilingCall::ProfileGetMemory>, auto* total, auto, auto, auto* count, auto* entries) {
        return present(total, count, entries);
    },
    [](ProfilingTag<ZumoProfilingCall::ProfileGetTrace>, auto, auto, auto* count, auto* entries) {
        return present(count, entries);
    },
    [](ProfilingTag<ZumoProfilingCall::ProfileGetRegAccesses>, auto, auto, auto* entries,
       auto*) { return present(entries); },
    [](ProfilingTag<ZumoProfilingCall::ProfileSetRegAccesses>, auto, auto, auto* entries,
       auto*) { return present(entries); },
    [](ProfilingTag<ZumoProfilingCall::ProfileGetMemAccesses>, auto, auto, auto* entries,
       auto*) { return present(entries); },
    [](ProfilingTag<ZumoProfilingCall::ProfileSetMemAccesses>, auto, auto, auto* entries,
       auto*) { return present(entries); },
    [](ProfilingTag<ZumoProfilingCall::ProfileGetAddrExecutionFrequency>, auto, auto, auto* frequencies, auto*) {
        return present(frequencies);
    },
    [](ProfilingTag<ZumoProfilingCall::ProfileSetAddrExecutionFrequency>, auto, auto, auto* values, auto*) {
        return present(values);
    },
    [](ProfilingTag<ZumoProfilingCall::ProfileInitInstructionResultArray>, auto, auto* results, auto*) {
        return present(results);
    },
    [](ProfilingTag<ZumoProfilingCall::ProfileGetInstructionExecutionFrequency>, auto, auto* results, auto*) {
        return present(results);
    },
    [](ProfilingTag<ZumoProfilingCall::ProfileSetInstructionExecutionFrequency>, auto, auto* results, auto*) {
        return present(results);
    },
};

// Exceptions out of these reach the caller.
template <class Call>
constexpr bool catches(Call)
{
    return true;
}
constexpr bool catches(Tag<ZumoCall::ZumoGetParameters>) { return false; }
constexpr bool catches(Tag<ZumoCall::ZumoSetParameters>) { return false; }

// What a call answers that could not be made: no proxy, or an exception out of it.
template <class Result>
Result failed()
{
    if constexpr (std::is_integral_v<Result> || std::is_enum_v<Result>)
        return static_cast<Result>(ZUMO_STATUS_GeneralError);
    else
        return Result(); // no disassembler, the zero address
}

} // namespace

template <class Result, class Call>
Result CQoDIClientLib::guarded(Result failure, Call&& call)
{
    if (!proxy_)
        return failure;
    try {
        return call(*proxy_);
    } catch (...) {
        return failure;
    }
}

template <class Call, class Forward, class Arguments>
auto CQoDIClientLib::pass(Call call, Forward&& forward, const Arguments& arguments)
{
    using Result = decltype(forward(*proxy_));
    // Only the calls that answer a status (or a PC in its place) have required arguments.
    if constexpr (std::is_integral_v<Result> || std::is_enum_v<Result>) {
        if (!std::apply([&](const auto&... a) { return needs(call, a...); }, arguments))
            return static_cast<Result>(ZUMO_STATUS_IllegalArgument);
    }
    if constexpr (!catches(Call()))
        return proxy_ ? forward(*proxy_) : failed<Result>();
    else
        return guarded(failed<Result>(), forward);
}

ZumoReturn_t CQoDIClientLib::ZumoXfaceGetFeatures(ZumoTargetFeatures_t* f)
{
    if (f && !g_addRefSeen.load()) {
        std::printf("(QoDIClient Warning:  Please call ZumoXfaceAddRef before calling ZumoXfaceGetFeatures())\n");
        std::fflush(stdout);
    }
    return ZumoLayer<CQoDIClientLib>::ZumoXfaceGetFeatures(f);
}

ZumoReturn_t CQoDIClientLib::Reserved53(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return guarded(ZUMO_STATUS_GeneralError, [&](ZDIClientEnh& p) { return p.Reserved54(a, b, c, d); });
}

ZumoReturn_t CQoDIClientLib::XfaceRelease(uint16_t* count)
{
    if (!count)
        return ZUMO_STATUS_IllegalArgument;
    return guarded(ZUMO_STATUS_GeneralError, [&](ZDIClientEnh& p) { return p.XfaceRelease(count); });
}

ZumoReturn_t CQoDIClientLib::Shutdown(bool flag)
{
    if (!proxy_)
        return ZUMO_STATUS_OK;
    return guarded(ZUMO_STATUS_GeneralError, [&](ZDIClientEnh& p) { return p.Shutdown(flag); });
}

ZumoSimulation* CQoDIClientLib::SelectSimulation(uint32_t simulationId, ZumoErrorCallback* errorCallback,
                                                 ZumoSimulationCallback* simulationCallback, const uint8_t* enable)
{
    return guarded<ZumoSimulation*>(nullptr, [&](ZDIClientEnh& p) -> ZumoSimulation* {
        const uint64_t handle = p.SelectSimulation(simulationId, errorCallback, simulationCallback, enable);
        if (handle == 0)
            return nullptr;
        handle_ = handle;
        return this;
    });
}

ZumoReturn_t CQoDIClientLib::GetParameterInfos(uint32_t startIndex, uint32_t desiredCount, ZumoParameterInfo_t* infos,
                                               uint32_t* actualCount)
{
    return guarded(ZUMO_STATUS_GeneralError, [&](ZDIClientEnh& p) {
        return p.GetParameterInfos(handle_, startIndex, desiredCount, infos, actualCount);
    });
}

ZumoSimulation* CQoDIClientLib::Instantiate(ZumoParameterValue_t* values, ZumoErrorCallback* errorCallback,
                                            ZumoSimulationCallback* simulationCallback, const uint8_t* enable)
{
    return guarded<ZumoSimulation*>(nullptr, [&](ZDIClientEnh& p) {
        const uint64_t handle = p.Instantiate(handle_, values, errorCallback, simulationCallback, enable);
        // The new simulation owns the connection from now on.
        CQoDIClientLib* simulation = new CQoDIClientLib(&p, handle);
        ownsProxy_ = false;
        return simulation;
    });
}

ZumoReturn_t CQoDIClientLib::GetTargetInfos(uint32_t startIndex, uint32_t desiredCount, ZumoTargetInfo_t* infos,
                                            uint32_t* actualCount)
{
    return guarded(ZUMO_STATUS_GeneralError, [&](ZDIClientEnh& p) {
        return p.GetTargetInfos(handle_, startIndex, desiredCount, infos, actualCount);
    });
}

CAInterface* CQoDIClientLib::GetTarget(uint32_t targetId)
{
    return guarded<CAInterface*>(nullptr, [&](ZDIClientEnh& p) -> CAInterface* {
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
        std::unique_ptr<CQoDIClientLib> target(
            new CQoDIClientLib(p.GetConnectionHost(), p.GetConnectionPort(), record->second.instanceName));
        takeReference(target.get());
        CQoDIClientLib* t = target.get();
        targets_[targetId] = std::move(target);
        return static_cast<Zumo*>(t);
    });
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
    return listDiscovered(records_, startIndex, desiredCount, actualCount, infos || !desiredCount,
                          [&] { discovery_->GetTargets(port_, records_); }, [&](size_t i, uint32_t n) {
                              infos[n] = records_[i];
                              infos[n].id = static_cast<uint32_t>(i);
                          });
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
    return listDiscovered(factories_, startIndex, desiredCount, actualCount, factories || !desiredCount,
                          [&] { discovery_->ListFactories(factories_); }, [&](size_t i, uint32_t n) {
                              factories_[i].host = host();
                              factories[n] = new ZumoClientSimulationFactory(factories_[i]);
                          });
}

ZumoReturn_t ZumoClientBroker::GetSimulationInfos(uint32_t startIndex, uint32_t desiredCount, ZumoSimulationInfo_t* infos,
                                                  uint32_t* actualCount)
{
    return listDiscovered(infos_, startIndex, desiredCount, actualCount, infos || !desiredCount,
                          [&] { discovery_->ListSimulations(infos_, ports_); },
                          [&](size_t i, uint32_t n) { infos[n] = infos_[i]; });
}

ZumoSimulation* ZumoClientBroker::SelectSimulation(uint32_t simulationId, ZumoErrorCallback* errorCallback,
                                                   ZumoSimulationCallback* simulationCallback, const uint8_t* enable)
{
    lastError_.clear();
    try {
        std::string features, error;
        discovery_->GetFeatures(host().c_str(), simulationId, features, error);
        if (features.find("SUPPORTS_ZUMO20_FACTORY") != std::string::npos) {
            CQoDIClientLib* channel = new CQoDIClientLib(host(), simulationId, "_BROKER_CHANNEL_");
            ZumoSimulation* simulation = channel->SelectSimulation(simulationId, errorCallback, simulationCallback, enable);
            if (!simulation) {
                delete channel;
                lastError_ = "the simulation at " + host() + ":" + std::to_string(simulationId) + " cannot be selected";
            }
            return simulation;
        }
        if (infos_.empty()) {
            discovery_->ListSimulations(infos_, ports_);
        }
        auto port = ports_.find(simulationId);
        if (port == ports_.end()) {
            lastError_ = error.empty() ? "no simulation with the id " + std::to_string(simulationId) + " on " + host()
                                       : error;
            return nullptr;
        }
        return new ZumoClientSimulation(discovery_.get(), port->second);
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return nullptr;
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

template class rezoza::ZumoLayer<CQoDIClientLib>;
template class rezoza::ZumoProfilingLayer<CQoDIClientLib>;
