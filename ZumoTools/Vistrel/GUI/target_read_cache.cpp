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

// What a call may do to the memory of the targets of the process, for the lines kept.
enum class Effect { none, changes, changesWithSideEffects, resumes };

constexpr Effect effectOf(ZumoCall call)
{
    switch (call) {
    case ZumoCall::ZumoXfaceBypass:
    case ZumoCall::ZumoSetParameters:
    case ZumoCall::ZumoExecStop:
    case ZumoCall::ZumoExecAssertException:
    case ZumoCall::ZumoExecLoadApplication:
    case ZumoCall::ZumoExecUnloadApplication:
    case ZumoCall::ZumoRegWrite:
    case ZumoCall::ZumoMemWrite:
    case ZumoCall::ZumoBptSet:
    case ZumoCall::ZumoBptClear:
    case ZumoCall::ZumoBptConfigure:
    case ZumoCall::ZumoCacheWrite:
        return Effect::changes;
    // Reads that change the target when asked for their side effects (their last argument).
    case ZumoCall::ZumoRegRead:
    case ZumoCall::ZumoCacheRead:
        return Effect::changesWithSideEffects;
    case ZumoCall::ZumoExecSetMode:
    case ZumoCall::ZumoExecSingleStep:
    case ZumoCall::ZumoExecReset:
    case ZumoCall::ZumoExecContinue:
        return Effect::resumes;
    default:
        return Effect::none;
    }
}

} // namespace

template <ZumoCall C, class Forward, class Arguments>
auto TargetReadCache::pass(ZumoCallTag<C>, Forward&& forward, const Arguments& arguments)
{
    using Result = decltype(forward(*target_));
    auto call = [&] { return target_ ? forward(*target_) : zumoAnswerWithoutTarget<Result>(); };
    constexpr Effect effect = effectOf(C);
    if constexpr (effect == Effect::resumes) {
        // One the target refused leaves it stopped.
        Resuming();
        const Result status = call();
        if (status != ZUMO_STATUS_OK)
            TargetStopped();
        Changing();
        return status;
    } else if constexpr (effect == Effect::none) {
        return call();
    } else {
        if constexpr (effect == Effect::changesWithSideEffects) {
            if (!std::get<std::tuple_size_v<Arguments> - 1>(arguments))
                return call();
        }
        // Dropped before and after: a callback during the call may have read lines in between.
        Changing();
        const Result status = call();
        Changing();
        return status;
    }
}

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
    return zumoLayerInterface(this, target_, ifName, minRev, actualRev);
}

template class rezoza::ZumoLayer<TargetReadCache>;
