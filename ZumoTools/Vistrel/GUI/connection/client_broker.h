// The client library: the broker that lists running simulations and simulation factories and
// selects one, the simulations and factories it hands out, and CQoDIClientLib, which stands
// for one remote target, simulation or factory and forwards every operation to its proxy.
// A server whose features name "SUPPORTS_ZUMO20_FACTORY" is reached through its broker channel;
// any other is a legacy server, whose targets the discovery client lists.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ZumoTools/Vistrel/GUI/connection/zdi_client.h"
#include "ZumoTools/Vistrel/GUI/connection/zdi_conn_client.h"
#include "debug/zumo/zumo_layer.h"
#include "framework/registry/ca_interface.h"

// One remote target, simulation or factory channel.
class CQoDIClientLib : public rezoza::ZumoLayer<CQoDIClientLib>,
                       public rezoza::ZumoProfilingLayer<CQoDIClientLib>,
                       public rezoza::ZumoSimulation
{
public:
    CQoDIClientLib(const std::string& host, uint32_t port, const std::string& instance);
    // Takes over proxy (owns it) for the object of handle on the simulation's side.
    CQoDIClientLib(ZDIClientEnh* proxy, uint64_t handle);
    ~CQoDIClientLib() override;
    CQoDIClientLib(const CQoDIClientLib&) = delete;
    CQoDIClientLib& operator=(const CQoDIClientLib&) = delete;

    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    // Warns when no target's reference was taken yet, then forwarded as every call.
    rezoza::ZumoReturn_t ZumoXfaceGetFeatures(rezoza::ZumoTargetFeatures_t* features) override;

    // Own slots after those of rezoza::Zumo.
    virtual rezoza::ZumoReturn_t Reserved53(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    virtual rezoza::ZumoSimulation* SelectSimulation(uint32_t simulationId, rezoza::ZumoErrorCallback* errorCallback,
                                                     rezoza::ZumoSimulationCallback* simulationCallback,
                                                     const uint8_t* callbacksEnable);
    virtual rezoza::ZumoReturn_t GetParameterInfos(uint32_t startIndex, uint32_t desiredCount,
                                                   rezoza::ZumoParameterInfo_t* infos, uint32_t* actualCount);
    virtual rezoza::ZumoSimulation* Instantiate(rezoza::ZumoParameterValue_t* parameterValues,
                                                rezoza::ZumoErrorCallback* errorCallback,
                                                rezoza::ZumoSimulationCallback* simulationCallback,
                                                const uint8_t* callbacksEnable);

    // rezoza::ZumoSimulation: the simulation this object stands for on a broker channel.
    void Release(bool shutdown) override;
    void AttachCallback(rezoza::ZumoSimulationCallback*) override {}
    void DetachCallback(rezoza::ZumoSimulationCallback*) override {}
    rezoza::ZumoReturn_t GetTargetInfos(uint32_t startIndex, uint32_t desiredCount, rezoza::ZumoTargetInfo_t* infos,
                                        uint32_t* actualCount) override;
    rezoza::CAInterface* GetTarget(uint32_t targetId) override;

    rezoza::ZumoReturn_t XfaceRelease(uint16_t* count);
    rezoza::ZumoReturn_t Shutdown(bool flag);
    ZDIClientEnh* proxy() const { return proxy_; }
    void setHandle(uint64_t handle) { handle_ = handle; }
    uint64_t handle() const { return handle_; }

private:
    friend class rezoza::ZumoLayer<CQoDIClientLib>;
    friend class rezoza::ZumoProfilingLayer<CQoDIClientLib>;
    // Every call of rezoza::Zumo and rezoza::ZumoProfiling goes to the proxy: a missing required
    // argument gives 3 without a call, no proxy 1, an exception from the proxy 1 (but for the
    // calls whose exceptions reach the caller).
    template <class Call, class Forward, class Arguments>
    auto pass(Call call, Forward&& forward, const Arguments& arguments);
    // What call does with the proxy; without a proxy, or when it throws, failure.
    template <class Result, class Call>
    Result guarded(Result failure, Call&& call);
    void registerInterfaces();

    ZDIClientEnh* proxy_ = nullptr;
    bool ownsProxy_ = true;
    uint64_t handle_ = 0;
    std::map<uint32_t, std::unique_ptr<CQoDIClientLib>> targets_;
    std::map<uint32_t, rezoza::ZumoTargetInfo_t> targetRecords_;
    rezoza::CAInterfaceRegistry registry_{"CQoDIClientLib", true};
};

extern template class rezoza::ZumoLayer<CQoDIClientLib>;
extern template class rezoza::ZumoProfilingLayer<CQoDIClientLib>;

// The simulation of a legacy server: its targets come from the discovery client's list, each
// reached by a connection of its own.
class ZumoClientSimulation : public rezoza::ZumoSimulation
{
public:
    ZumoClientSimulation(ZDIConnClient* discovery, uint32_t port);
    ~ZumoClientSimulation() override;
    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    void Release(bool shutdown) override;
    void AttachCallback(rezoza::ZumoSimulationCallback*) override {}
    void DetachCallback(rezoza::ZumoSimulationCallback*) override {}
    rezoza::ZumoReturn_t GetTargetInfos(uint32_t startIndex, uint32_t desiredCount, rezoza::ZumoTargetInfo_t* infos,
                                        uint32_t* actualCount) override;
    rezoza::CAInterface* GetTarget(uint32_t targetId) override;

private:
    ZDIConnClient* discovery_;
    uint32_t port_;
    std::vector<rezoza::ZumoTargetInfo_t> records_;
    std::map<uint32_t, std::unique_ptr<CQoDIClientLib>> targets_;
    CQoDIClientLib* last_ = nullptr;
    rezoza::CAInterfaceRegistry registry_{"ZumoClientSimulation", true};
};

class ZumoClientSimulationFactory : public rezoza::ZumoSimulationFactory
{
public:
    explicit ZumoClientSimulationFactory(const ZumoFactoryEntry& entry) : entry_(entry) {}
    ~ZumoClientSimulationFactory() override;
    rezoza::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void Release() override;
    const char* GetName() override { return entry_.name.c_str(); }
    const char* GetDescription() override { return entry_.description.c_str(); }
    rezoza::ZumoReturn_t GetParameterInfos(uint32_t startIndex, uint32_t desiredCount, rezoza::ZumoParameterInfo_t* infos,
                                           uint32_t* actualCount) override;
    rezoza::ZumoSimulation* Instantiate(rezoza::ZumoParameterValue_t* parameterValues,
                                        rezoza::ZumoErrorCallback* errorCallback,
                                        rezoza::ZumoSimulationCallback* simulationCallback,
                                        const uint8_t* callbacksEnable) override;

private:
    CQoDIClientLib* channel();

    ZumoFactoryEntry entry_;
    std::unique_ptr<CQoDIClientLib> channel_;
};

class ZumoClientBroker : public rezoza::ZumoBroker, public rezoza::ZumoRemoteBroker
{
public:
    ZumoClientBroker();
    ~ZumoClientBroker() override;
    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    void Release() override;
    rezoza::ZumoReturn_t GetSimulationFactories(uint32_t startIndex, uint32_t desiredCount,
                                                rezoza::ZumoSimulationFactory** factories,
                                                uint32_t* actualCount) override;
    rezoza::ZumoReturn_t GetSimulationInfos(uint32_t startIndex, uint32_t desiredCount,
                                            rezoza::ZumoSimulationInfo_t* infos, uint32_t* actualCount) override;
    rezoza::ZumoSimulation* SelectSimulation(uint32_t simulationId, rezoza::ZumoErrorCallback* errorCallback,
                                             rezoza::ZumoSimulationCallback* simulationCallback,
                                             const uint8_t* callbacksEnable) override;
    rezoza::ZumoReturn_t SetURL(const char* url) override;
    rezoza::ZumoReturn_t GetURL(char* buffer) override;
    // Why the last SelectSimulation gave none, for the user; empty when it gave one.
    const std::string& LastError() const { return lastError_; }

private:
    std::string host() const;

    std::unique_ptr<ZDIConnClient> discovery_;
    std::vector<ZumoFactoryEntry> factories_;
    std::vector<rezoza::ZumoSimulationInfo_t> infos_;
    std::map<uint32_t, uint32_t> ports_;
    std::string lastError_;
    rezoza::CAInterfaceRegistry registry_{"ZumoClientBroker", true};
};

// A new client broker, or null when it cannot be made.
rezoza::ZumoBroker* CreateZumoClientBroker();

// Whether a target has been handed out with its interface reference taken (process-wide).
bool zumoClientAddRefSeen();
