#include "ZumoTools/Vistrel/GUI/target_read_cache.h"

#include <algorithm>
#include <atomic>
#include <cstring>

using namespace rezoza;

namespace {

// Raised by anything that may change any target's memory; a cache whose lines were read in an
// older epoch drops them before it answers.
std::atomic<uint64_t> g_epoch{1};
// Caches whose target was resumed and has not reported its stop yet.
std::atomic<int> g_running{0};

} // namespace

#define KT_CACHE_FORWARD(name, ...) return target_ ? target_->name(__VA_ARGS__) : ZUMO_STATUS_TargetNotResponding
// Forwards a call that may change the target, dropping every cache before and after it (a
// callback during the call may have read lines in between).
#define KT_CACHE_CHANGE(name, ...)                                                                   \
    Changing();                                                                                      \
    const ZumoReturn_t status = target_ ? target_->name(__VA_ARGS__) : ZUMO_STATUS_TargetNotResponding; \
    Changing();                                                                                      \
    return status
// Forwards a call that lets the target run; one the target refused leaves it stopped.
#define KT_CACHE_RESUME(name, ...)                                                                   \
    Resuming();                                                                                      \
    const ZumoReturn_t status = target_ ? target_->name(__VA_ARGS__) : ZUMO_STATUS_TargetNotResponding; \
    if (status != ZUMO_STATUS_OK)                                                                    \
        TargetStopped();                                                                             \
    Changing();                                                                                      \
    return status

TargetReadCache::TargetReadCache(Zumo* target, std::function<bool()> mayKeep)
    : target_(target), mayKeep_(std::move(mayKeep))
{
}

TargetReadCache::~TargetReadCache()
{
    if (resumed_.exchange(false))
        g_running.fetch_sub(1);
}

void TargetReadCache::DropAll() { g_epoch.fetch_add(1); }

uint64_t TargetReadCache::Epoch() { return g_epoch.load(); }

void TargetReadCache::Resuming()
{
    if (!resumed_.exchange(true))
        g_running.fetch_add(1);
    DropAll();
}

void TargetReadCache::TargetStopped()
{
    if (resumed_.exchange(false))
        g_running.fetch_sub(1);
    DropAll();
}

bool TargetReadCache::MayKeep() const { return g_running.load() == 0 && (!mayKeep_ || mayKeep_()); }

bool TargetReadCache::Keeps(uint32_t space, uint64_t from, uint64_t to) const
{
    if (!keptSpaces_.count(space))
        return false;
    auto blocks = readable_.find(space);
    if (blocks == readable_.end())
        return false;
    for (const auto& b : blocks->second)
        if (from >= b.first && to <= b.second)
            return true;
    return false;
}

ZumoReturn_t TargetReadCache::ZumoMemRead(ZumoAddress_t at, uint32_t units, uint32_t size, uint8_t* data,
                                          uint32_t* done, int8_t sideEffects)
{
    auto forward = [&] {
        ++forwardedReads_;
        return target_ ? target_->ZumoMemRead(at, units, size, data, done, sideEffects)
                       : ZUMO_STATUS_TargetNotResponding;
    };
    if (sideEffects) {
        Changing();
        const ZumoReturn_t status = forward();
        Changing();
        return status;
    }
    const uint64_t bytes = static_cast<uint64_t>(units) * size;
    const uint64_t from = at.location.addr;
    if (!MayKeep()) {
        // The target runs: nothing read before stays true, nothing read now may be kept.
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }
    if (!target_ || !data || units == 0 || size == 0 || kLineBytes % size != 0 || bytes > 4 * kLineBytes ||
        from + bytes - 1 < from || !MayKeep())
        return forward();
    const uint64_t to = from + bytes - 1;
    const uint64_t first = from & ~uint64_t(kLineBytes - 1), last = to & ~uint64_t(kLineBytes - 1);

    std::vector<uint8_t> out(bytes);
    for (uint64_t line = first;; line += kLineBytes) {
        const LineKey key{at.overlay, at.location.spaceId, size, line};
        const uint64_t lo = std::max(line, from), hi = std::min(line + kLineBytes - 1, to);
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t epoch = g_epoch.load();
        if (epoch_ != epoch) {
            lines_.clear();
            epoch_ = epoch;
        }
        auto found = lines_.find(key);
        if (found == lines_.end()) {
            if (!Keeps(at.location.spaceId, line, line + kLineBytes - 1)) {
                lock.unlock();
                return forward();
            }
            // A walk upwards one small value at a time (the saved registers of a call stack)
            // misses line after line: the line after the last one read comes with the lines
            // after it, as far as they may be kept, in one request.
            uint64_t run = 1;
            if (bytes <= 8 && lastMissValid_ && line >= kLineBytes &&
                lastMiss_ == LineKey{at.overlay, at.location.spaceId, size, line - kLineBytes})
                while (run < kReadAheadLines && line + (run + 1) * kLineBytes - 1 > line &&
                       Keeps(at.location.spaceId, line, line + (run + 1) * kLineBytes - 1))
                    ++run;
            lock.unlock();
            std::vector<uint8_t> fresh;
            ZumoAddress_t where = at;
            where.location.addr = line;
            for (;;) {
                fresh.assign(run * kLineBytes, 0);
                uint32_t got = 0;
                ++forwardedReads_;
                const uint32_t units = static_cast<uint32_t>(run * kLineBytes / size);
                const ZumoReturn_t status = target_->ZumoMemRead(where, units, size, fresh.data(), &got, 0);
                if (status == ZUMO_STATUS_OK && got == units)
                    break;
                if (run == 1)
                    return forward();
                run = 1; // the lines after may not answer: this one alone, as without the walk
            }
            lock.lock();
            if (g_epoch.load() != epoch || epoch_ != epoch || !MayKeep()) {
                // Something changed the target meanwhile: this line may already be stale.
                lock.unlock();
                return forward();
            }
            for (uint64_t k = 0; k < run; ++k) {
                const LineKey each{at.overlay, at.location.spaceId, size, line + k * kLineBytes};
                lines_.emplace(each, std::vector<uint8_t>(fresh.begin() + static_cast<ptrdiff_t>(k * kLineBytes),
                                                          fresh.begin() + static_cast<ptrdiff_t>((k + 1) * kLineBytes)));
                lastMiss_ = each;
            }
            lastMissValid_ = true;
            found = lines_.find(key);
        }
        std::memcpy(out.data() + (lo - from), found->second.data() + (lo - line), hi - lo + 1);
        if (line == last)
            break;
    }
    std::memcpy(data, out.data(), bytes);
    if (done)
        *done = units;
    return ZUMO_STATUS_OK;
}

ZumoReturn_t TargetReadCache::ZumoMemGetSpaces(uint32_t s, uint32_t d, uint32_t* a, ZumoMemSpaceInfo_t* m)
{
    const ZumoReturn_t status = target_ ? target_->ZumoMemGetSpaces(s, d, a, m) : ZUMO_STATUS_TargetNotResponding;
    if (status == ZUMO_STATUS_OK && a && m) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (uint32_t i = 0; i < *a && i < d; ++i)
            if (m[i].bitsPerMau == 8 && !m[i].isCache)
                keptSpaces_.insert(m[i].memSpaceId);
            else
                keptSpaces_.erase(m[i].memSpaceId);
    }
    return status;
}

ZumoReturn_t TargetReadCache::ZumoMemGetBlocks(uint32_t m, uint32_t i, uint32_t d, uint32_t* a,
                                               ZumoMemBlockInfo_t* b)
{
    const ZumoReturn_t status = target_ ? target_->ZumoMemGetBlocks(m, i, d, a, b) : ZUMO_STATUS_TargetNotResponding;
    if (status == ZUMO_STATUS_OK && a && b) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& ranges = readable_[m];
        for (uint32_t k = 0; k < *a && k < d; ++k)
            if (b[k].readWrite != ZUMO_MEM_WriteOnly && b[k].startAddr <= b[k].endAddr)
                ranges.emplace_back(b[k].startAddr, b[k].endAddr);
    }
    return status;
}

CAInterface* TargetReadCache::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (ifName && std::strcmp(ifName, Zumo::IFNAME()) == 0 && minRev == 0) {
        if (actualRev)
            *actualRev = 0;
        return this;
    }
    return target_ ? target_->ObtainInterface(ifName, minRev, actualRev) : nullptr;
}

ZumoReturn_t TargetReadCache::ZumoXfaceGetFeatures(ZumoTargetFeatures_t* f) { KT_CACHE_FORWARD(ZumoXfaceGetFeatures, f); }
ZumoReturn_t TargetReadCache::ZumoXfaceGetError(uint32_t m, uint32_t* a, char* t) { KT_CACHE_FORWARD(ZumoXfaceGetError, m, a, t); }
ZumoReturn_t TargetReadCache::ZumoXfaceAddCallback(ZumoCallbackObj* cb, const char* e) { KT_CACHE_FORWARD(ZumoXfaceAddCallback, cb, e); }
ZumoReturn_t TargetReadCache::ZumoXfaceRemoveCallback(ZumoCallbackObj* cb) { KT_CACHE_FORWARD(ZumoXfaceRemoveCallback, cb); }
ZumoReturn_t TargetReadCache::ZumoXfaceBypass(uint32_t l, const char* c, uint32_t m, char* r) { KT_CACHE_CHANGE(ZumoXfaceBypass, l, c, m, r); }
ZumoReturn_t TargetReadCache::ZumoGetTargetInfo(ZumoTargetInfo_t* i) { KT_CACHE_FORWARD(ZumoGetTargetInfo, i); }
ZumoReturn_t TargetReadCache::ZumoGetParameters(uint32_t s, uint32_t d, uint32_t* a, ZumoParameterInfo_t* p) { KT_CACHE_FORWARD(ZumoGetParameters, s, d, a, p); }
ZumoReturn_t TargetReadCache::ZumoGetParameterInfo(const char* n, ZumoParameterInfo_t* p) { KT_CACHE_FORWARD(ZumoGetParameterInfo, n, p); }
ZumoReturn_t TargetReadCache::ZumoGetParameterValues(uint32_t c, uint32_t* a, ZumoParameterValue_t* v) { KT_CACHE_FORWARD(ZumoGetParameterValues, c, a, v); }
ZumoReturn_t TargetReadCache::ZumoSetParameters(uint32_t c, ZumoParameterValue_t* v, ZumoFactoryErrorMessage_t* e) { KT_CACHE_CHANGE(ZumoSetParameters, c, v, e); }
ZumoReturn_t TargetReadCache::ZumoExecGetModes(uint32_t s, uint32_t d, uint32_t* a, ZumoExecMode_t* m) { KT_CACHE_FORWARD(ZumoExecGetModes, s, d, a, m); }
ZumoReturn_t TargetReadCache::ZumoExecGetResetLevels(uint32_t s, uint32_t d, uint32_t* a, ZumoResetLevel_t* r) { KT_CACHE_FORWARD(ZumoExecGetResetLevels, s, d, a, r); }
ZumoReturn_t TargetReadCache::ZumoExecSetMode(uint32_t m) { KT_CACHE_RESUME(ZumoExecSetMode, m); }
ZumoReturn_t TargetReadCache::ZumoExecGetMode(uint32_t* m) { KT_CACHE_FORWARD(ZumoExecGetMode, m); }
ZumoReturn_t TargetReadCache::ZumoExecSingleStep(uint32_t c, int8_t y, int8_t o) { KT_CACHE_RESUME(ZumoExecSingleStep, c, y, o); }
ZumoReturn_t TargetReadCache::ZumoExecReset(uint32_t l) { KT_CACHE_RESUME(ZumoExecReset, l); }
ZumoReturn_t TargetReadCache::ZumoExecContinue() { KT_CACHE_RESUME(ZumoExecContinue); }
ZumoReturn_t TargetReadCache::ZumoExecStop() { KT_CACHE_CHANGE(ZumoExecStop); }
ZumoReturn_t TargetReadCache::ZumoExecGetExceptions(uint32_t s, uint32_t d, uint32_t* a, ZumoException_t* e) { KT_CACHE_FORWARD(ZumoExecGetExceptions, s, d, a, e); }
ZumoReturn_t TargetReadCache::ZumoExecAssertException(uint32_t e, uint32_t a) { KT_CACHE_CHANGE(ZumoExecAssertException, e, a); }
ZumoReturn_t TargetReadCache::ZumoExecGetPipeStages(uint32_t s, uint32_t d, uint32_t* a, ZumoPipeStage_t* p) { KT_CACHE_FORWARD(ZumoExecGetPipeStages, s, d, a, p); }
ZumoReturn_t TargetReadCache::ZumoExecGetPipeStageFields(uint32_t s, uint32_t d, uint32_t* a, ZumoPipeStageField_t* f) { KT_CACHE_FORWARD(ZumoExecGetPipeStageFields, s, d, a, f); }
ZumoReturn_t TargetReadCache::ZumoExecLoadApplication(const char* f, bool l, bool v, const char* p) { KT_CACHE_CHANGE(ZumoExecLoadApplication, f, l, v, p); }
ZumoReturn_t TargetReadCache::ZumoExecUnloadApplication(const char* f) { KT_CACHE_CHANGE(ZumoExecUnloadApplication, f); }
ZumoReturn_t TargetReadCache::ZumoExecGetLoadedApplications(uint32_t s, uint32_t d, uint32_t* a, char* f, uint32_t fl, char* p, uint32_t pl) { KT_CACHE_FORWARD(ZumoExecGetLoadedApplications, s, d, a, f, fl, p, pl); }
ZumoReturn_t TargetReadCache::ZumoGetInstructionCount(uint64_t& c) { KT_CACHE_FORWARD(ZumoGetInstructionCount, c); }
ZumoReturn_t TargetReadCache::ZumoGetCycleCount(uint64_t& c, bool s) { KT_CACHE_FORWARD(ZumoGetCycleCount, c, s); }
ZumoReturn_t TargetReadCache::ZumoRegGetGroups(uint32_t i, uint32_t d, uint32_t* a, ZumoRegGroup_t* g) { KT_CACHE_FORWARD(ZumoRegGetGroups, i, d, a, g); }
ZumoReturn_t TargetReadCache::ZumoRegGetMap(uint32_t g, uint32_t s, uint32_t d, uint32_t* a, ZumoRegInfo_t* r) { KT_CACHE_FORWARD(ZumoRegGetMap, g, s, d, a, r); }
ZumoReturn_t TargetReadCache::ZumoRegGetCompound(uint32_t r, uint32_t i, uint32_t d, uint32_t* a, uint32_t* c) { KT_CACHE_FORWARD(ZumoRegGetCompound, r, i, d, a, c); }
ZumoReturn_t TargetReadCache::ZumoRegWrite(uint32_t c, ZumoReg_t* r, uint32_t* n, int8_t s) { KT_CACHE_CHANGE(ZumoRegWrite, c, r, n, s); }
ZumoReturn_t TargetReadCache::ZumoRegRead(uint32_t c, ZumoReg_t* r, uint32_t* n, int8_t s)
{
    if (s) {
        KT_CACHE_CHANGE(ZumoRegRead, c, r, n, s);
    }
    KT_CACHE_FORWARD(ZumoRegRead, c, r, n, s);
}
uint64_t TargetReadCache::ZumoGetPC(bool* v) { return target_ ? target_->ZumoGetPC(v) : 0; }
uint64_t TargetReadCache::ZumoGetPC() { return target_ ? target_->ZumoGetPC() : 0; }
ZumoReturn_t TargetReadCache::ZumoGetCommitedPCs(uint32_t s, uint32_t d, uint32_t* a, uint64_t* p) { KT_CACHE_FORWARD(ZumoGetCommitedPCs, s, d, a, p); }
ZumoReturn_t TargetReadCache::ZumoMemWrite(ZumoAddress_t at, uint32_t u, uint32_t s, const uint8_t* d, uint32_t* n, int8_t e) { KT_CACHE_CHANGE(ZumoMemWrite, at, u, s, d, n, e); }
ZumoReturn_t TargetReadCache::ZumoMemGetOverlays(uint32_t i, uint32_t d, uint32_t* a, uint32_t* o) { KT_CACHE_FORWARD(ZumoMemGetOverlays, i, d, a, o); }
ZumoReturn_t TargetReadCache::ZumoBptGetList(uint32_t s, uint32_t d, uint32_t* a, ZumoBptDescription_t* b) { KT_CACHE_FORWARD(ZumoBptGetList, s, d, a, b); }
ZumoReturn_t TargetReadCache::ZumoBptRead(uint32_t id, ZumoBptRequest_t* r) { KT_CACHE_FORWARD(ZumoBptRead, id, r); }
ZumoReturn_t TargetReadCache::ZumoBptSet(ZumoBptRequest_t* r, uint32_t* id) { KT_CACHE_CHANGE(ZumoBptSet, r, id); }
ZumoReturn_t TargetReadCache::ZumoBptClear(uint32_t id) { KT_CACHE_CHANGE(ZumoBptClear, id); }
ZumoReturn_t TargetReadCache::ZumoBptConfigure(uint32_t id, ZumoBptConfigure_t c) { KT_CACHE_CHANGE(ZumoBptConfigure, id, c); }
ZumoReturn_t TargetReadCache::ZumoGetCacheInfo(uint32_t s, ZumoCacheInfo_t* i) { KT_CACHE_FORWARD(ZumoGetCacheInfo, s, i); }
ZumoReturn_t TargetReadCache::ZumoCacheRead(ZumoLocation_t at, uint32_t l, uint8_t* d, uint8_t* t, bool* di, bool* v, uint32_t* n, int8_t s)
{
    if (s) {
        KT_CACHE_CHANGE(ZumoCacheRead, at, l, d, t, di, v, n, s);
    }
    KT_CACHE_FORWARD(ZumoCacheRead, at, l, d, t, di, v, n, s);
}
ZumoReturn_t TargetReadCache::ZumoCacheWrite(ZumoLocation_t at, uint32_t l, const uint8_t* d, const uint8_t* t, const bool* di, const bool* v, uint32_t* n, int8_t s) { KT_CACHE_CHANGE(ZumoCacheWrite, at, l, d, t, di, v, n, s); }
ZumoDisassembler* TargetReadCache::ZumoGetDisassembler() { return target_ ? target_->ZumoGetDisassembler() : nullptr; }
ZumoAddress_t TargetReadCache::ZumoVirtualToPhysical(ZumoAddress_t at)
{
    if (target_)
        return target_->ZumoVirtualToPhysical(at);
    ZumoAddress_t zero;
    std::memset(&zero, 0, sizeof zero);
    return zero;
}
ZumoAddress_t TargetReadCache::ZumoPhysicalToVirtual(ZumoAddress_t at)
{
    if (target_)
        return target_->ZumoPhysicalToVirtual(at);
    ZumoAddress_t zero;
    std::memset(&zero, 0, sizeof zero);
    return zero;
}
