/*
 * Backs a debug adapter with plain vectors, so that a test can set registers and memory exactly
 * and see what the debugger reads or writes. The constructor describes each register and each
 * space to the adapter and hands it pointers into names, values and spaces. Memory requests come
 * back through readRam and writeRam, which both end in access(). The tests reach the same bytes
 * directly through memory() and Put(), so those vectors must not be resized while the adapter is
 * in use.
 */
#include "tests/debugger/dwarf/ram_target.h"

#include <cstring>
#include <stdexcept>

namespace kt_test {

using namespace rezoza;

namespace {

// The buffer has two layouts. With mauCount above 1 it holds packed bytes; otherwise it holds one
// 64-bit word per byte of memory, so count 4 spans 32 bytes of buffer and a write keeps only the
// low 8 bits of each word.
AccessFuncResult access(bool write, uint64_t offset, uint32_t count, void* buffer, mn::MemoryAccessRequest* request)
{
    auto* bytes = static_cast<std::vector<uint8_t>*>(request->blockUser);
    const uint64_t n = request->mauCount > 1 ? request->mauCount : count;
    // A range that runs past the end is refused whole, before a byte is copied: offset 0xFFFE with
    // 4 bytes in a space of 0x10000 returns 1.
    if (offset + n > bytes->size())
        return 1;
    if (request->mauCount > 1) {
        if (write)
            std::memcpy(bytes->data() + offset, buffer, n);
        else
            std::memcpy(buffer, bytes->data() + offset, n);
        request->mausDone = n;
        return 0;
    }
    uint64_t* values = static_cast<uint64_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        if (write)
            (*bytes)[offset + i] = static_cast<uint8_t>(values[i]);
        else
            values[i] = (*bytes)[offset + i];
    }
    return 0;
}

AccessFuncResult readRam(void*, uint32_t, uint32_t, uint64_t offset, uint32_t count, void* buffer, bool,
                         mn::MemoryAccessRequest* request)
{
    return access(false, offset, count, buffer, request);
}

AccessFuncResult writeRam(void*, uint32_t, uint32_t, uint64_t offset, uint32_t count, void* buffer, bool,
                          mn::MemoryAccessRequest* request)
{
    return access(true, offset, count, buffer, request);
}

} // namespace

RamTarget::RamTarget(const std::vector<Register>& registers, std::vector<Space> s, int32_t pcRegister,
                     uint8_t endianness)
    : values(registers.size(), {0, 0}), spaces(std::move(s))
{
    adapter_.reset(new mn::ZumoBase("ram", nullptr));
    mn::ZumoBase& a = *adapter_;
    // Without the reservation a growing vector would move its strings, and the c_str() pointers
    // already placed in earlier register entries could dangle.
    names.reserve(registers.size());
    for (size_t i = 0; i < registers.size(); ++i) {
        names.push_back(registers[i].name);
        mn::RegisterTableEntry e;
        e.name = names.back().c_str();
        e.groups = "Core";
        e.registerId = static_cast<uint32_t>(i);
        e.bitsWide = registers[i].bits;
        e.description = "register";
        e.dwarfIndex = registers[i].dwarfIndex;
        mn::RegisterAccessFunctions f;
        f.storage = values[i].data();
        a.AddRegister(e, f);
    }
    if (pcRegister >= 0)
        a.features().nPCRegNum = static_cast<uint32_t>(pcRegister);
    a.features().targetName = "RamTarget";
    const uint32_t sizes[32] = {1, 2, 4, 8};
    for (Space& space : spaces) {
        space.bytes.assign(space.size, 0);
        a.AddMemorySpace(space.name.c_str(), "RAM", space.id, 8, space.size - 1, space.program ? 1 : 0, endianness, 0,
                         0, 0);
        mn::MemoryBlockEntry* block = a.AddMemoryBlock(space.id, "ram", "RAM", 0xFFFF, 0, space.size, 1,
                                                       ZUMO_MEM_ReadWrite, sizes, &space.bytes, endianness, 0);
        if (block) {
            block->readMaus = {this, readRam};
            block->writeMaus = {this, writeRam};
        }
    }
}

RamTarget::~RamTarget() = default;

std::vector<uint8_t>& RamTarget::memory(uint32_t spaceId)
{
    for (Space& s : spaces)
        if (s.id == spaceId)
            return s.bytes;
    throw std::out_of_range("no memory space " + std::to_string(spaceId));
}

void RamTarget::Put(uint32_t spaceId, uint64_t address, uint64_t value, uint32_t size, bool bigEndian)
{
    std::vector<uint8_t>& m = memory(spaceId);
    // Put(id, 0, 0x1234, 2) stores 34 12, and 12 34 when bigEndian is set. at() throws at the
    // first byte outside the space, after the bytes before it were stored.
    for (uint32_t i = 0; i < size; ++i)
        m.at(address + i) = static_cast<uint8_t>(value >> (8 * (bigEndian ? size - 1 - i : i)));
}

} // namespace kt_test
