// The memory side of the debug adapter: memory spaces and blocks, their listings, and
// memory reads and writes through the blocks' access functions.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "debug/zumo/zumo_base.h"

namespace mn {

using namespace rezoza;

namespace {
ZumoReturn_t mapMaus(AccessFuncResult r) { return r <= 11 ? static_cast<ZumoReturn_t>(r) : ZUMO_STATUS_GeneralError; }

uint64_t lastAddress(const MemoryBlockEntry& b) { return b.startAddr + b.size - 1; }

bool acceptsMultiple(const MemoryBlockEntry& b, uint32_t m)
{
    if (m == 1)
        return true;
    for (uint32_t v : b.supportedMultiplesOfMAU)
        if (v == m)
            return true;
    return false;
}
// A transfer on a sub-target's space; the data pointer's constness picks the direction.
ZumoReturn_t forwardMemory(Zumo* target, ZumoAddress_t a, uint32_t units, uint32_t unitSize, uint8_t* data,
                           uint32_t* actual, int8_t doSideEffects)
{
    return target->ZumoMemRead(a, units, unitSize, data, actual, doSideEffects);
}
ZumoReturn_t forwardMemory(Zumo* target, ZumoAddress_t a, uint32_t units, uint32_t unitSize, const uint8_t* data,
                           uint32_t* actual, int8_t doSideEffects)
{
    return target->ZumoMemWrite(a, units, unitSize, data, actual, doSideEffects);
}
} // namespace

void ZumoBase::AddMemorySpace(const char* name, const char* description, uint32_t id, uint32_t bitsPerMau,
                              uint64_t maxAddress, uint8_t isProgramMemory, uint8_t endianness, uint8_t invariance,
                              uint32_t isVirtualMemory, uint32_t isCache)
{
    if (memorySpaceIdMap_.count(id)) {
        std::fprintf(stderr, "ZumoBase::AddMemorySpace(): a memory space with id %d already exists\n",
                     static_cast<int>(id));
        return;
    }
    memorySpaceIdMap_[id] = static_cast<uint32_t>(memorySpaces_.size());
    MemorySpaceEntry s;
    s.name = name ? name : "";
    s.description = description ? description : "";
    s.id = id;
    s.bitsPerMau = bitsPerMau;
    s.maxAddress = maxAddress;
    s.isProgramMemory = isProgramMemory;
    s.endianness = endianness;
    s.invariance = invariance;
    s.isVirtualMemory = isVirtualMemory;
    s.isCache = isCache;
    memorySpaces_.push_back(std::move(s));
}

MemoryBlockEntry* ZumoBase::AddMemoryBlock(uint32_t spaceId, const char* name, const char* description,
                                           uint16_t parentID, uint64_t startAddr, uint64_t size,
                                           uint32_t cyclesToAccess, uint32_t readWrite,
                                           const uint32_t* supportedMultiplesOfMAU, void* blockUser,
                                           uint8_t endianness, uint8_t invariance)
{
    auto it = memorySpaceIdMap_.find(spaceId);
    if (it == memorySpaceIdMap_.end())
        return nullptr;
    MemoryBlockEntry b;
    b.name = name ? name : "";
    b.description = description ? description : "";
    b.parentID = parentID;
    b.startAddr = startAddr;
    b.size = size;
    b.cyclesToAccess = cyclesToAccess;
    b.readWrite = readWrite;
    if (supportedMultiplesOfMAU)
        std::memcpy(b.supportedMultiplesOfMAU, supportedMultiplesOfMAU, sizeof b.supportedMultiplesOfMAU);
    b.blockUser = blockUser;
    b.endianness = endianness;
    b.invariance = invariance;
    b.bulkAccess = 1;
    std::vector<MemoryBlockEntry>& blocks = memorySpaces_[it->second].blocks;
    blocks.push_back(std::move(b));
    return &blocks.back();
}

ZumoReturn_t ZumoBase::ZumoMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual, ZumoMemSpaceInfo_t* out)
{
    if (!actual || !out)
        return ZUMO_STATUS_IllegalArgument;
    *actual = 0;
    finalizeFeatures();
    uint32_t d = 0;
    for (; d < desired && uint64_t(start) + d < memorySpaces_.size(); ++d) {
        const uint32_t c = start + d;
        const MemorySpaceEntry& s = memorySpaces_[c];
        ZumoMemSpaceInfo_t& o = out[d];
        copyZumoText(o.name, sizeof o.name, s.name.c_str());
        copyZumoText(o.description, sizeof o.description, s.description.c_str());
        o.memSpaceId = c;
        o.bitsPerMau = s.bitsPerMau;
        o.maxAddress = s.maxAddress;
        o.nrMemBlocks = static_cast<uint32_t>(s.blocks.size());
        o.isProgramMemory = s.isProgramMemory;
        o.minAddress = 0;
        o.isVirtualMemory = s.isVirtualMemory;
        o.isCache = s.isCache;
        o.endianness = s.endianness;
        o.invariance = s.invariance;
    }
    while (d < desired) {
        const SubTargetSpace* sub = subTargetSpace(start + d);
        if (!sub)
            break;
        uint32_t got = 0;
        const uint32_t want = std::min(sub->remaining, desired - d);
        // A failing or empty answer ends the listing rather than asking the same sub-target again.
        if (sub->target->ZumoMemGetSpaces(sub->number, want, &got, &out[d]) != ZUMO_STATUS_OK || got == 0)
            break;
        got = std::min(got, want);
        for (uint32_t p = 0; p < got; ++p) {
            ZumoMemSpaceInfo_t& o = out[d + p];
            o.memSpaceId = start + d + p;
            const std::string name = sub->prefix + o.name;
            copyZumoText(o.name, sizeof o.name, name.c_str());
        }
        d += got;
    }
    *actual = d;
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ZumoBase::ZumoMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desired,
                                        uint32_t* actual, ZumoMemBlockInfo_t* out)
{
    if (!actual || !out)
        return ZUMO_STATUS_IllegalArgument;
    *actual = 0;
    finalizeFeatures();
    if (memorySpace >= memorySpaces_.size()) {
        if (const SubTargetSpace* sub = subTargetSpace(memorySpace))
            return sub->target->ZumoMemGetBlocks(sub->number, memBlockIndex, desired, actual, out);
        return ZUMO_STATUS_OK;
    }
    const std::vector<MemoryBlockEntry>& blocks = memorySpaces_[memorySpace].blocks;
    uint32_t i = 0;
    for (; i < desired && uint64_t(memBlockIndex) + i < blocks.size(); ++i) {
        const MemoryBlockEntry& b = blocks[memBlockIndex + i];
        ZumoMemBlockInfo_t& o = out[i];
        copyZumoText(o.name, sizeof o.name, b.name.c_str());
        copyZumoText(o.description, sizeof o.description, b.description.c_str());
        o.id = static_cast<uint16_t>(memBlockIndex + i);
        o.parentID = b.parentID;
        o.startAddr = b.startAddr;
        o.endAddr = lastAddress(b);
        o.cyclesToAccess = b.cyclesToAccess;
        o.readWrite = b.readWrite;
        std::memcpy(o.supportedMultiplesOfMAU, b.supportedMultiplesOfMAU, sizeof o.supportedMultiplesOfMAU);
        o.endianness = b.endianness;
        o.invariance = b.invariance;
    }
    *actual = i;
    return ZUMO_STATUS_OK;
}

const MemoryBlockEntry* ZumoBase::findBlock(const MemorySpaceEntry& space, uint64_t address, uint32_t* index) const
{
    for (size_t i = 0; i < space.blocks.size(); ++i) {
        const MemoryBlockEntry& b = space.blocks[i];
        if (b.size != 0 && address >= b.startAddr && address <= lastAddress(b)) {
            *index = static_cast<uint32_t>(i);
            return &b;
        }
    }
    return nullptr;
}

ZumoReturn_t ZumoBase::ZumoMemRead(ZumoAddress_t startAddress, uint32_t units, uint32_t unitSize, uint8_t* data,
                                   uint32_t* actual, int8_t doSideEffects)
{
    if (!proxying())
        return ZumoMemReadImpl(startAddress, units, unitSize, data, actual, doSideEffects);
    ZumoMemReadRunnable work(this, startAddress, units, unitSize, data, actual, doSideEffects);
    ZumoReturn_t s = handOver(work);
    return s != ZUMO_STATUS_OK ? s : work.result;
}

ZumoReturn_t ZumoBase::ZumoMemWrite(ZumoAddress_t startAddress, uint32_t units, uint32_t unitSize,
                                    const uint8_t* data, uint32_t* actual, int8_t doSideEffects)
{
    if (!proxying())
        return ZumoMemWriteImpl(startAddress, units, unitSize, data, actual, doSideEffects);
    ZumoMemWriteRunnable work(this, startAddress, units, unitSize, data, actual, doSideEffects);
    ZumoReturn_t s = handOver(work);
    return s != ZUMO_STATUS_OK ? s : work.result;
}

#define KT_MEM_CHECKS(READING)                                                                                    \
    if (!data || !actual)                                                                                         \
        return ZUMO_STATUS_IllegalArgument;                                                                       \
    *actual = 0;                                                                                                  \
    if (doSideEffects > 1)                                                                                        \
        return ZUMO_STATUS_IllegalArgument;                                                                       \
    if (units == 0)                                                                                               \
        return ZUMO_STATUS_OK;                                                                                    \
    if (unitSize == 0)                                                                                            \
        return ZUMO_STATUS_IllegalArgument;                                                                       \
    const uint32_t s = startAddress.location.spaceId;                                                             \
    const uint64_t a = startAddress.location.addr;                                                                \
    if (s >= memorySpaces_.size()) {                                                                              \
        const SubTargetSpace* sub = subTargetSpace(s);                                                            \
        if (!sub)                                                                                                 \
            return ZUMO_STATUS_ArgNotSupported;                                                                   \
        ZumoAddress_t forwarded = startAddress;                                                                   \
        forwarded.location.spaceId = sub->number;                                                                 \
        return forwardMemory(sub->target, forwarded, units, unitSize, data, actual, doSideEffects);             \
    }                                                                                                             \
    MemorySpaceEntry& space = memorySpaces_[s];                                                                   \
    const uint32_t B = (space.bitsPerMau + 7) / 8;                                                                \
    if (B == 0 || unitSize < B || unitSize % B != 0)                                                              \
        return ZUMO_STATUS_ArgNotSupported;                                                                       \
    const uint32_t M = unitSize / B;                                                                              \
    uint32_t blockIndex = 0;                                                                                      \
    const MemoryBlockEntry* found = findBlock(space, a, &blockIndex);                                             \
    if (!found)                                                                                                   \
        return ZUMO_STATUS_ArgNotSupported;                                                                       \
    MemoryBlockEntry& block = space.blocks[blockIndex];                                                           \
    if (!acceptsMultiple(block, M))                                                                               \
        return ZUMO_STATUS_ArgNotSupported;                                                                       \
    if (READING ? (block.readWrite != ZUMO_MEM_ReadOnly && block.readWrite != ZUMO_MEM_ReadWrite)                \
                : (block.readWrite != ZUMO_MEM_WriteOnly && block.readWrite != ZUMO_MEM_ReadWrite))              \
        return ZUMO_STATUS_PermissionDenied;                                                                      \
    const uint64_t offset = a - block.startAddr;                                                                  \
    const uint64_t mausLeft = block.size - offset; /* MAUs from a to the block's end */                          \
    (void)0

ZumoReturn_t ZumoBase::ZumoMemReadImpl(ZumoAddress_t startAddress, uint32_t units, uint32_t unitSize, uint8_t* data,
                                       uint32_t* actual, int8_t doSideEffects)
{
    KT_MEM_CHECKS(true);
    if (!block.readMaus.function && !block.readUnit.function)
        return ZUMO_STATUS_GeneralError;
    // Units that fit entirely inside the block: nothing is ever read past its end.
    const uint64_t fitting = std::min<uint64_t>(units, mausLeft / M);
    if (block.readMaus.function) {
        MemoryAccessRequest req{M, B, block.blockUser, 1, 0};
        if (B == 1 && units > 1 && block.bulkAccess && uint64_t(M) * fitting > 1) {
            req.mauCount = uint64_t(M) * fitting;
            AccessFuncResult r =
                block.readMaus.function(block.readMaus.context, space.id, blockIndex, offset, 1, data, doSideEffects, &req);
            if (req.mausDone != 0) {
                *actual = static_cast<uint32_t>(std::min<uint64_t>(req.mausDone, req.mauCount) / M);
                return mapMaus(r);
            }
            block.bulkAccess = 0;
            req.mauCount = 1;
        }
        std::vector<uint64_t> values(M);
        ZumoReturn_t status = ZUMO_STATUS_OK;
        for (uint64_t j = 0; j < fitting; ++j) {
            std::fill(values.begin(), values.end(), 0);
            status = mapMaus(block.readMaus.function(block.readMaus.context, space.id, blockIndex, offset + j * M, M,
                                                     values.data(), doSideEffects, &req));
            if (status != ZUMO_STATUS_OK)
                return status;
            uint8_t* unit = data + j * unitSize;
            for (uint32_t m = 0; m < M; ++m)
                std::memcpy(unit + size_t(m) * B, &values[m], std::min<uint32_t>(B, 8));
            ++*actual;
        }
        return status;
    }
    for (uint64_t j = 0; j < fitting; ++j) {
        uint32_t r = block.readUnit.function(block.readUnit.context, block.blockUser,
                                             static_cast<uint32_t>(offset + j * M), block.startAddr,
                                             data + j * unitSize, unitSize, doSideEffects);
        if (r != 0)
            return static_cast<ZumoReturn_t>(r);
        ++*actual;
    }
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ZumoBase::ZumoMemWriteImpl(ZumoAddress_t startAddress, uint32_t units, uint32_t unitSize,
                                        const uint8_t* data, uint32_t* actual, int8_t doSideEffects)
{
    KT_MEM_CHECKS(false);
    if (!block.writeMaus.function && !block.writeUnit.function)
        return ZUMO_STATUS_GeneralError;
    const uint64_t fitting = std::min<uint64_t>(units, mausLeft / M);
    if (block.writeMaus.function) {
        MemoryAccessRequest req{M, B, block.blockUser, 1, 0};
        if (B == 1 && units > 1 && block.bulkAccess && uint64_t(M) * fitting > 1) {
            req.mauCount = uint64_t(M) * fitting;
            AccessFuncResult r = block.writeMaus.function(block.writeMaus.context, space.id, blockIndex, offset, 1,
                                                          const_cast<uint8_t*>(data), doSideEffects, &req);
            if (req.mausDone != 0) {
                *actual = static_cast<uint32_t>(std::min<uint64_t>(req.mausDone, req.mauCount) / M);
                ZumoReturn_t status = mapMaus(r);
                // A transfer cut short by the block's end is not a complete write.
                if (status == ZUMO_STATUS_OK && *actual != units)
                    return ZUMO_STATUS_GeneralError;
                return status;
            }
            block.bulkAccess = 0;
            req.mauCount = 1;
        }
        std::vector<uint64_t> values(M);
        for (uint64_t j = 0; j < fitting; ++j) {
            const uint8_t* unit = data + j * unitSize;
            for (uint32_t m = 0; m < M; ++m) {
                values[m] = 0;
                std::memcpy(&values[m], unit + size_t(m) * B, std::min<uint32_t>(B, 8));
            }
            ZumoReturn_t status = mapMaus(block.writeMaus.function(block.writeMaus.context, space.id, blockIndex,
                                                                   offset + j * M, M, values.data(), doSideEffects, &req));
            if (status != ZUMO_STATUS_OK)
                return status;
            ++*actual;
        }
    } else {
        for (uint64_t j = 0; j < fitting; ++j) {
            uint32_t r = block.writeUnit.function(block.writeUnit.context, block.blockUser,
                                                  static_cast<uint32_t>(offset + j * M), block.startAddr,
                                                  data + j * unitSize, unitSize, doSideEffects);
            if (r != 0)
                return static_cast<ZumoReturn_t>(r);
            ++*actual;
        }
    }
    if (*actual != units)
        return ZUMO_STATUS_GeneralError;
    callbackObj_.refresh(1);
    return ZUMO_STATUS_OK;
}

#undef KT_MEM_CHECKS

ZumoAddress_t ZumoBase::ZumoVirtualToPhysical(ZumoAddress_t vaddr)
{
    ZumoAddress_t answer{};
    answer.overlay = 0;
    answer.location.spaceId = 0xFFFFFFFFu;
    answer.location.addr = 0xFFFFFFFFFFFFFFFFull;
    const uint32_t s = vaddr.location.spaceId;
    if (s >= memorySpaces_.size()) {
        if (const SubTargetSpace* sub = subTargetSpace(s)) {
            ZumoAddress_t forwarded = vaddr;
            forwarded.location.spaceId = sub->number;
            return sub->target->ZumoVirtualToPhysical(forwarded);
        }
        return answer;
    }
    uint32_t index = 0;
    const MemoryBlockEntry* b = findBlock(memorySpaces_[s], vaddr.location.addr, &index);
    if (b && b->translate.function) {
        MemoryAccessRequest req{0, 0, b->blockUser, 1, 0};
        if (b->translate.function(b->translate.context, vaddr.location.addr, s, &answer.location.addr, false, &req) == 0)
            answer.location.spaceId = s;
    }
    return answer;
}

ZumoAddress_t ZumoBase::ZumoPhysicalToVirtual(ZumoAddress_t)
{
    ZumoAddress_t answer{};
    answer.location.spaceId = 0xFFFFFFFFu;
    answer.location.addr = 0;
    return answer;
}

} // namespace mn
