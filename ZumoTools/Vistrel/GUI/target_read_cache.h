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

#include "debug/zumo/zumo_layer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

class TargetReadCache : public rezoza::ZumoLayer<TargetReadCache>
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
    // Answered from the lines where it may be.
    rezoza::ZumoReturn_t ZumoMemRead(rezoza::ZumoAddress_t at, uint32_t units, uint32_t size, uint8_t* data,
                                     uint32_t* done, int8_t sideEffects) override;
    // What the target says of its spaces and blocks decides what may be kept.
    rezoza::ZumoReturn_t ZumoMemGetSpaces(uint32_t s, uint32_t d, uint32_t* a, rezoza::ZumoMemSpaceInfo_t* m) override;
    rezoza::ZumoReturn_t ZumoMemGetBlocks(uint32_t m, uint32_t i, uint32_t d, uint32_t* a,
                                          rezoza::ZumoMemBlockInfo_t* b) override;

private:
    friend class rezoza::ZumoLayer<TargetReadCache>;
    // Every other call: forwarded, the lines dropped around those that may change memory.
    template <rezoza::ZumoCall C, class Forward, class Arguments>
    auto pass(rezoza::ZumoCallTag<C>, Forward&& forward, const Arguments& arguments);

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

extern template class rezoza::ZumoLayer<TargetReadCache>;
