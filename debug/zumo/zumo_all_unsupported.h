// A component debug interface whose every operation answers "not supported"; partial
// implementations take from it what they do not provide.
#pragma once

#include "debug/zumo/zumo_interface.h"

class ZumoAllUnsupported : public rezoza::Zumo
{
public:
    ZumoAllUnsupported() {}
    ~ZumoAllUnsupported() override {}

    rezoza::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    rezoza::ZumoReturn_t ZumoXfaceGetFeatures(rezoza::ZumoTargetFeatures_t*) override { return no(); }
    rezoza::ZumoReturn_t ZumoXfaceGetError(uint32_t, uint32_t*, char*) override { return no(); }
    rezoza::ZumoReturn_t ZumoXfaceAddCallback(rezoza::ZumoCallbackObj*, const char*) override { return no(); }
    rezoza::ZumoReturn_t ZumoXfaceRemoveCallback(rezoza::ZumoCallbackObj*) override { return no(); }
    rezoza::ZumoReturn_t ZumoXfaceBypass(uint32_t, const char*, uint32_t, char*) override { return no(); }
    rezoza::ZumoReturn_t ZumoGetTargetInfo(rezoza::ZumoTargetInfo_t*) override { return no(); }
    rezoza::ZumoReturn_t ZumoGetParameters(uint32_t, uint32_t, uint32_t*, rezoza::ZumoParameterInfo_t*) override
    {
        return no();
    }
    rezoza::ZumoReturn_t ZumoGetParameterInfo(const char*, rezoza::ZumoParameterInfo_t*) override { return no(); }
    rezoza::ZumoReturn_t ZumoGetParameterValues(uint32_t, uint32_t*, rezoza::ZumoParameterValue_t*) override
    {
        return no();
    }
    rezoza::ZumoReturn_t ZumoSetParameters(uint32_t, rezoza::ZumoParameterValue_t*,
                                           rezoza::ZumoFactoryErrorMessage_t*) override
    {
        return no();
    }
    rezoza::ZumoReturn_t ZumoExecGetModes(uint32_t, uint32_t, uint32_t*, rezoza::ZumoExecMode_t*) override
    {
        return no();
    }
    rezoza::ZumoReturn_t ZumoExecGetResetLevels(uint32_t, uint32_t, uint32_t*, rezoza::ZumoResetLevel_t*) override
    {
        return no();
    }
    rezoza::ZumoReturn_t ZumoExecSetMode(uint32_t) override { return no(); }
    rezoza::ZumoReturn_t ZumoExecGetMode(uint32_t*) override { return no(); }
    rezoza::ZumoReturn_t ZumoExecSingleStep(uint32_t, int8_t, int8_t) override { return no(); }
    rezoza::ZumoReturn_t ZumoExecReset(uint32_t) override { return no(); }
    rezoza::ZumoReturn_t ZumoExecContinue() override { return no(); }
    rezoza::ZumoReturn_t ZumoExecStop() override { return no(); }
    rezoza::ZumoReturn_t ZumoExecGetExceptions(uint32_t, uint32_t, uint32_t*, rezoza::ZumoException_t*) override
    {
        return no();
    }
    rezoza::ZumoReturn_t ZumoExecAssertException(uint32_t, uint32_t) override { return no(); }
    rezoza::ZumoReturn_t ZumoExecGetPipeStages(uint32_t, uint32_t, uint32_t*, rezoza::ZumoPipeStage_t*) override
    {
        return no();
    }
    rezoza::ZumoReturn_t ZumoExecGetPipeStageFields(uint32_t, uint32_t, uint32_t*,
                                                    rezoza::ZumoPipeStageField_t*) override
    {
        return no();
    }
    rezoza::ZumoReturn_t ZumoExecLoadApplication(const char*, bool, bool, const char*) override { return no(); }
    rezoza::ZumoReturn_t ZumoExecUnloadApplication(const char*) override { return no(); }
    rezoza::ZumoReturn_t ZumoExecGetLoadedApplications(uint32_t, uint32_t, uint32_t*, char*, uint32_t, char*,
                                                       uint32_t) override
    {
        return no();
    }
    rezoza::ZumoReturn_t ZumoGetInstructionCount(uint64_t&) override { return no(); }
    rezoza::ZumoReturn_t ZumoGetCycleCount(uint64_t&, bool) override { return no(); }
    rezoza::ZumoReturn_t ZumoRegGetGroups(uint32_t, uint32_t, uint32_t*, rezoza::ZumoRegGroup_t*) override
    {
        return no();
    }
    rezoza::ZumoReturn_t ZumoRegGetMap(uint32_t, uint32_t, uint32_t, uint32_t*, rezoza::ZumoRegInfo_t*) override
    {
        return no();
    }
    rezoza::ZumoReturn_t ZumoRegGetCompound(uint32_t, uint32_t, uint32_t, uint32_t*, uint32_t*) override
    {
        return no();
    }
    rezoza::ZumoReturn_t ZumoRegWrite(uint32_t, rezoza::ZumoReg_t*, uint32_t*, int8_t) override { return no(); }
    rezoza::ZumoReturn_t ZumoRegRead(uint32_t, rezoza::ZumoReg_t*, uint32_t*, int8_t) override { return no(); }
    uint64_t ZumoGetPC(bool*) override { return 0; }
    uint64_t ZumoGetPC() override { return 0; }
    rezoza::ZumoReturn_t ZumoGetCommitedPCs(uint32_t, uint32_t, uint32_t*, uint64_t*) override { return no(); }
    rezoza::ZumoReturn_t ZumoMemGetSpaces(uint32_t, uint32_t, uint32_t*, rezoza::ZumoMemSpaceInfo_t*) override
    {
        return no();
    }
    rezoza::ZumoReturn_t ZumoMemGetBlocks(uint32_t, uint32_t, uint32_t, uint32_t*, rezoza::ZumoMemBlockInfo_t*) override
    {
        return no();
    }
    rezoza::ZumoReturn_t ZumoMemWrite(rezoza::ZumoAddress_t, uint32_t, uint32_t, const uint8_t*, uint32_t*,
                                      int8_t) override
    {
        return no();
    }
    rezoza::ZumoReturn_t ZumoMemRead(rezoza::ZumoAddress_t, uint32_t, uint32_t, uint8_t*, uint32_t*, int8_t) override
    {
        return no();
    }
    rezoza::ZumoReturn_t ZumoMemGetOverlays(uint32_t, uint32_t, uint32_t*, uint32_t*) override { return no(); }
    rezoza::ZumoReturn_t ZumoBptGetList(uint32_t, uint32_t, uint32_t*, rezoza::ZumoBptDescription_t*) override
    {
        return no();
    }
    rezoza::ZumoReturn_t ZumoBptRead(uint32_t, rezoza::ZumoBptRequest_t*) override { return no(); }
    rezoza::ZumoReturn_t ZumoBptSet(rezoza::ZumoBptRequest_t*, uint32_t*) override { return no(); }
    rezoza::ZumoReturn_t ZumoBptClear(uint32_t) override { return no(); }
    rezoza::ZumoReturn_t ZumoBptConfigure(uint32_t, rezoza::ZumoBptConfigure_t) override { return no(); }
    rezoza::ZumoReturn_t ZumoGetCacheInfo(uint32_t, rezoza::ZumoCacheInfo_t*) override { return no(); }
    rezoza::ZumoReturn_t ZumoCacheRead(rezoza::ZumoLocation_t, uint32_t, uint8_t*, uint8_t*, bool*, bool*, uint32_t*,
                                       int8_t) override
    {
        return no();
    }
    rezoza::ZumoReturn_t ZumoCacheWrite(rezoza::ZumoLocation_t, uint32_t, const uint8_t*, const uint8_t*,
                                        const bool*, const bool*, uint32_t*, int8_t) override
    {
        return no();
    }
    rezoza::ZumoDisassembler* ZumoGetDisassembler() override { return nullptr; }
    rezoza::ZumoAddress_t ZumoVirtualToPhysical(rezoza::ZumoAddress_t) override { return rezoza::ZumoAddress_t{}; }
    rezoza::ZumoAddress_t ZumoPhysicalToVirtual(rezoza::ZumoAddress_t) override { return rezoza::ZumoAddress_t{}; }

private:
    static rezoza::ZumoReturn_t no() { return rezoza::ZUMO_STATUS_CmdNotSupported; }
};
