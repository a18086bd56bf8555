// The engine's face of its target with a memory read cache in front: while the target stands
// still, memory reads are answered from 64-byte lines read once, so a refresh of many values
// (watch rows, variables, hovers, batch evaluation) costs one round trip per line instead of
// one per value. Every other call is forwarded unchanged.
//
// Lines are dropped whenever anything may change memory: any write, register write, run, step,
// reset, application load, breakpoint change, bypass command, parameter change or read with side
// effects through any cache of this process (sibling cores share memory), and whenever the
// owner says the target's state is no longer known (DropAll). Nothing is kept while the owner's
// `mayKeep` answers false (the target runs), nor, in any cache of the process, after a run or
// step through one of them until its `TargetStopped`.
// Spaces that are cache views or whose unit is not one byte, and write-only blocks, are never
// kept; reads that fail or come back short are passed on as they are and kept neither.
#pragma once

#include "debug/zumo/zumo_interface.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

class TargetReadCache : public rezoza::Zumo
{
public:
    static constexpr uint32_t kLineBytes = 64;
    // Lines read in one request when a small read misses the line after the last one missed.
    static constexpr uint32_t kReadAheadLines = 16;

    // target is not owned; mayKeep (may be empty) tells whether the target stands still now.
    TargetReadCache(rezoza::Zumo* target, std::function<bool()> mayKeep);
    ~TargetReadCache() override;
    TargetReadCache(const TargetReadCache&) = delete;
    TargetReadCache& operator=(const TargetReadCache&) = delete;

    rezoza::Zumo* Target() const { return target_; }
    // Drops the lines of every cache in the process.
    static void DropAll();
    // Raised by anything that drops the lines (DropAll): what was read from any target at one
    // epoch may be stale at a later one.
    static uint64_t Epoch();
    // No target of the process runs and the owner says this one stands still.
    bool MayKeep() const;
    // The target reported that it stopped: reads may be kept again once no other target of the
    // process runs either (cores of one platform share memory).
    void TargetStopped();
    // Reads passed on to the target since construction (for the tests and benchmarks).
    uint64_t ForwardedReads() const { return forwardedReads_; }

    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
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

private:
    // overlay, space, unit size, line address
    using LineKey = std::tuple<uint32_t, uint32_t, uint32_t, uint64_t>;

    bool Keeps(uint32_t space, uint64_t from, uint64_t to) const;
    // The line at key, read now if need be; null when it cannot be kept.
    const std::vector<uint8_t>* Line(const LineKey& key);
    void Changing() { DropAll(); }
    void Resuming();

    rezoza::Zumo* const target_;
    std::function<bool()> mayKeep_;
    std::atomic<bool> resumed_{false};
    std::atomic<uint64_t> forwardedReads_{0};

    std::mutex mutex_;
    uint64_t epoch_ = 0; // the process-wide epoch the lines were read in
    std::map<LineKey, std::vector<uint8_t>> lines_;
    bool lastMissValid_ = false;
    LineKey lastMiss_{}; // the last line read from the target
    std::set<uint32_t> keptSpaces_;                                     // byte-unit memory, not a cache view
    std::map<uint32_t, std::vector<std::pair<uint64_t, uint64_t>>> readable_; // per space: blocks one may read
};
