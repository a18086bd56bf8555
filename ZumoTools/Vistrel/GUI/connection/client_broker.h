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
#include "debug/zumo/zumo_interface.h"
#include "framework/registry/ca_interface.h"

// One remote target, simulation or factory channel.
class CQoDIClientLib : public rezoza::Zumo, public rezoza::ZumoProfiling, public rezoza::ZumoSimulation
{
public:
    CQoDIClientLib(const std::string& host, uint32_t port, const std::string& instance);
    // Takes over proxy (owns it) for the object of handle on the simulation's side.
    CQoDIClientLib(ZDIClientEnh* proxy, uint64_t handle);
    ~CQoDIClientLib() override;
    CQoDIClientLib(const CQoDIClientLib&) = delete;
    CQoDIClientLib& operator=(const CQoDIClientLib&) = delete;

    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;

    // rezoza::Zumo, forwarded to the proxy.
    rezoza::ZumoReturn_t ZumoXfaceGetFeatures(rezoza::ZumoTargetFeatures_t* f) override;
    rezoza::ZumoReturn_t ZumoXfaceGetError(uint32_t max, uint32_t* actual, char* text) override;
    rezoza::ZumoReturn_t ZumoXfaceAddCallback(rezoza::ZumoCallbackObj* cb, const char* enable) override;
    rezoza::ZumoReturn_t ZumoXfaceRemoveCallback(rezoza::ZumoCallbackObj* cb) override;
    rezoza::ZumoReturn_t ZumoXfaceBypass(uint32_t length, const char* command, uint32_t max, char* response) override;
    rezoza::ZumoReturn_t ZumoGetTargetInfo(rezoza::ZumoTargetInfo_t* info) override;
    rezoza::ZumoReturn_t ZumoGetParameters(uint32_t s, uint32_t d, uint32_t* a, rezoza::ZumoParameterInfo_t* p) override;
    rezoza::ZumoReturn_t ZumoGetParameterInfo(const char* name, rezoza::ZumoParameterInfo_t* p) override;
    rezoza::ZumoReturn_t ZumoGetParameterValues(uint32_t c, uint32_t* a, rezoza::ZumoParameterValue_t* v) override;
    rezoza::ZumoReturn_t ZumoSetParameters(uint32_t c, rezoza::ZumoParameterValue_t* v,
                                           rezoza::ZumoFactoryErrorMessage_t* e) override;
    rezoza::ZumoReturn_t ZumoExecGetModes(uint32_t s, uint32_t d, uint32_t* a, rezoza::ZumoExecMode_t* m) override;
    rezoza::ZumoReturn_t ZumoExecGetResetLevels(uint32_t s, uint32_t d, uint32_t* a, rezoza::ZumoResetLevel_t* r) override;
    rezoza::ZumoReturn_t ZumoExecSetMode(uint32_t mode) override;
    rezoza::ZumoReturn_t ZumoExecGetMode(uint32_t* mode) override;
    rezoza::ZumoReturn_t ZumoExecSingleStep(uint32_t count, int8_t cycle, int8_t over) override;
    rezoza::ZumoReturn_t ZumoExecReset(uint32_t level) override;
    rezoza::ZumoReturn_t ZumoExecContinue() override;
    rezoza::ZumoReturn_t ZumoExecStop() override;
    rezoza::ZumoReturn_t ZumoExecGetExceptions(uint32_t s, uint32_t d, uint32_t* a, rezoza::ZumoException_t* e) override;
    rezoza::ZumoReturn_t ZumoExecAssertException(uint32_t e, uint32_t a) override;
    rezoza::ZumoReturn_t ZumoExecGetPipeStages(uint32_t s, uint32_t d, uint32_t* a, rezoza::ZumoPipeStage_t* p) override;
    rezoza::ZumoReturn_t ZumoExecGetPipeStageFields(uint32_t s, uint32_t d, uint32_t* a,
                                                    rezoza::ZumoPipeStageField_t* f) override;
    rezoza::ZumoReturn_t ZumoExecLoadApplication(const char* f, bool load, bool verbose, const char* p) override;
    rezoza::ZumoReturn_t ZumoExecUnloadApplication(const char* f) override;
    rezoza::ZumoReturn_t ZumoExecGetLoadedApplications(uint32_t s, uint32_t d, uint32_t* a, char* f, uint32_t fl,
                                                       char* p, uint32_t pl) override;
    rezoza::ZumoReturn_t ZumoGetInstructionCount(uint64_t& count) override;
    rezoza::ZumoReturn_t ZumoGetCycleCount(uint64_t& count, bool system) override;
    rezoza::ZumoReturn_t ZumoRegGetGroups(uint32_t i, uint32_t d, uint32_t* a, rezoza::ZumoRegGroup_t* g) override;
    rezoza::ZumoReturn_t ZumoRegGetMap(uint32_t g, uint32_t s, uint32_t d, uint32_t* a, rezoza::ZumoRegInfo_t* r) override;
    rezoza::ZumoReturn_t ZumoRegGetCompound(uint32_t r, uint32_t i, uint32_t d, uint32_t* a, uint32_t* c) override;
    rezoza::ZumoReturn_t ZumoRegWrite(uint32_t c, rezoza::ZumoReg_t* r, uint32_t* n, int8_t s) override;
    rezoza::ZumoReturn_t ZumoRegRead(uint32_t c, rezoza::ZumoReg_t* r, uint32_t* n, int8_t s) override;
    uint64_t ZumoGetPC(bool* is_virtual) override;
    uint64_t ZumoGetPC() override;
    rezoza::ZumoReturn_t ZumoGetCommitedPCs(uint32_t s, uint32_t d, uint32_t* a, uint64_t* pcs) override;
    rezoza::ZumoReturn_t ZumoMemGetSpaces(uint32_t s, uint32_t d, uint32_t* a, rezoza::ZumoMemSpaceInfo_t* m) override;
    rezoza::ZumoReturn_t ZumoMemGetBlocks(uint32_t m, uint32_t i, uint32_t d, uint32_t* a,
                                          rezoza::ZumoMemBlockInfo_t* b) override;
    rezoza::ZumoReturn_t ZumoMemWrite(rezoza::ZumoAddress_t at, uint32_t u, uint32_t s, const uint8_t* d, uint32_t* n,
                                      int8_t e) override;
    rezoza::ZumoReturn_t ZumoMemRead(rezoza::ZumoAddress_t at, uint32_t u, uint32_t s, uint8_t* d, uint32_t* n,
                                     int8_t e) override;
    rezoza::ZumoReturn_t ZumoMemGetOverlays(uint32_t i, uint32_t d, uint32_t* a, uint32_t* o) override;
    rezoza::ZumoReturn_t ZumoBptGetList(uint32_t s, uint32_t d, uint32_t* a, rezoza::ZumoBptDescription_t* b) override;
    rezoza::ZumoReturn_t ZumoBptRead(uint32_t id, rezoza::ZumoBptRequest_t* r) override;
    rezoza::ZumoReturn_t ZumoBptSet(rezoza::ZumoBptRequest_t* r, uint32_t* id) override;
    rezoza::ZumoReturn_t ZumoBptClear(uint32_t id) override;
    rezoza::ZumoReturn_t ZumoBptConfigure(uint32_t id, rezoza::ZumoBptConfigure_t c) override;
    rezoza::ZumoReturn_t ZumoGetCacheInfo(uint32_t space, rezoza::ZumoCacheInfo_t* info) override;
    rezoza::ZumoReturn_t ZumoCacheRead(rezoza::ZumoLocation_t at, uint32_t lines, uint8_t* data, uint8_t* tags,
                                       bool* dirty, bool* valid, uint32_t* n, int8_t side) override;
    rezoza::ZumoReturn_t ZumoCacheWrite(rezoza::ZumoLocation_t at, uint32_t lines, const uint8_t* data,
                                        const uint8_t* tags, const bool* dirty, const bool* valid, uint32_t* n,
                                        int8_t side) override;
    rezoza::ZumoDisassembler* ZumoGetDisassembler() override;
    rezoza::ZumoAddress_t ZumoVirtualToPhysical(rezoza::ZumoAddress_t at) override;
    rezoza::ZumoAddress_t ZumoPhysicalToVirtual(rezoza::ZumoAddress_t at) override;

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

    // rezoza::ZumoProfiling, forwarded to the proxy.
    rezoza::ZumoReturn_t ProfileSetup(uint32_t s, uint32_t c, const rezoza::ZumoProfileSetup_t* e) override;
    rezoza::ZumoReturn_t ProfileControl(uint32_t v) override;
    rezoza::ZumoReturn_t ProfileTraceControl(uint32_t a, uint32_t b, uint32_t c) override;
    rezoza::ZumoReturn_t ProfileGetExecution(uint32_t* t, uint32_t a, uint32_t b, uint32_t* c,
                                             rezoza::ZumoProfileExecution_t* e) override;
    rezoza::ZumoReturn_t ProfileGetMemory(uint32_t* t, uint32_t a, uint32_t b, uint32_t* c,
                                          rezoza::ZumoProfileExecution_t* e) override;
    rezoza::ZumoReturn_t ProfileGetTrace(uint32_t a, uint32_t b, uint32_t* c, rezoza::ZumoProfileTraceEntry_t* e) override;
    rezoza::ZumoReturn_t ProfileGetRegAccesses(uint32_t s, uint32_t c, rezoza::ZumoProfileRegAccess_t* e,
                                               uint32_t* a) override;
    rezoza::ZumoReturn_t ProfileSetRegAccesses(uint32_t s, uint32_t c, const rezoza::ZumoProfileRegAccess_t* e,
                                               uint32_t* r) override;
    rezoza::ZumoReturn_t ProfileGetMemAccesses(rezoza::ZumoAddress_t at, uint32_t v, rezoza::ZumoProfileMemAccess_t* e,
                                               uint32_t* c) override;
    rezoza::ZumoReturn_t ProfileSetMemAccesses(rezoza::ZumoAddress_t at, uint32_t c,
                                               const rezoza::ZumoProfileMemAccess_t* e, uint32_t* r) override;
    rezoza::ZumoReturn_t ProfileGetAddrExecutionFrequency(uint64_t at, uint32_t v, uint64_t* f, uint32_t* c) override;
    rezoza::ZumoReturn_t ProfileSetAddrExecutionFrequency(uint64_t at, uint32_t c, const uint64_t* v,
                                                          uint32_t* r) override;
    rezoza::ZumoReturn_t GetNumberOfInstructions(uint32_t* c) override;
    rezoza::ZumoReturn_t ProfileInitInstructionResultArray(uint32_t v, rezoza::ZumoProfileInstructionResult_t* r,
                                                           uint32_t* c) override;
    rezoza::ZumoReturn_t ProfileGetInstructionExecutionFrequency(uint32_t c, rezoza::ZumoProfileInstructionResult_t* r,
                                                                 uint32_t* a) override;
    rezoza::ZumoReturn_t ProfileSetInstructionExecutionFrequency(uint32_t c,
                                                                 const rezoza::ZumoProfileInstructionResult_t* r,
                                                                 uint32_t* x) override;
    rezoza::ZumoReturn_t RegisterProfileResourceAccess(rezoza::CAInterface* cb, uint32_t flags) override;
    rezoza::ZumoReturn_t UnregisterProfileResourceAccess(rezoza::CAInterface* cb) override;
    rezoza::ZumoReturn_t ProfileRegisterCallBack(rezoza::CAInterface* cb) override;
    rezoza::ZumoReturn_t ProfileUnregisterCallBack(rezoza::CAInterface* cb) override;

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
    void registerInterfaces();

    ZDIClientEnh* proxy_ = nullptr;
    bool ownsProxy_ = true;
    uint64_t handle_ = 0;
    std::map<uint32_t, std::unique_ptr<CQoDIClientLib>> targets_;
    std::map<uint32_t, rezoza::ZumoTargetInfo_t> targetRecords_;
    rezoza::CAInterfaceRegistry registry_{"CQoDIClientLib", true};
};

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

private:
    std::string host() const;

    std::unique_ptr<ZDIConnClient> discovery_;
    std::vector<ZumoFactoryEntry> factories_;
    std::vector<rezoza::ZumoSimulationInfo_t> infos_;
    std::map<uint32_t, uint32_t> ports_;
    rezoza::CAInterfaceRegistry registry_{"ZumoClientBroker", true};
};

// A new client broker, or null when it cannot be made.
rezoza::ZumoBroker* CreateZumoClientBroker();

// Whether a target has been handed out with its interface reference taken (process-wide).
bool zumoClientAddRefSeen();
