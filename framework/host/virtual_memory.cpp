#include "framework/host/virtual_memory.h"

#include "framework/host/host_queries.h"

#include <cstdint>
#include <sys/mman.h>

namespace mn {

namespace {

// munmap needs the length, which callers do not pass back: it lives in a read-write page
// just before the region, so the region itself keeps exactly the protection asked for.
struct RegionHeader
{
    uint64_t magic;
    size_t mappedLength;
};
const uint64_t kRegionMagic = 0x6b7456726567696fULL;

int protectionOf(int kind)
{
    switch (kind) {
    case 1: return PROT_READ;
    case 2: return PROT_READ | PROT_WRITE;
    case 3: return PROT_EXEC;
    case 4: return PROT_EXEC | PROT_READ;
    case 5: return PROT_EXEC | PROT_READ | PROT_WRITE;
    default: return PROT_NONE;
    }
}

} // namespace

void* allocateVirtualMemory(size_t size, int protectionKind)
{
    size_t page = getPageSize();
    if (size == 0 || size > SIZE_MAX - 2 * page)
        return nullptr;
    size_t length = roundUpToPage(size) + page;
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return nullptr;
    RegionHeader* header = static_cast<RegionHeader*>(base);
    header->magic = kRegionMagic;
    header->mappedLength = length;
    char* start = static_cast<char*>(base) + page;
    int prot = protectionOf(protectionKind);
    if (prot != (PROT_READ | PROT_WRITE) && mprotect(start, length - page, prot) != 0) {
        munmap(base, length);
        return nullptr;
    }
    return start;
}

bool protectVirtualMemory(void* start, size_t size, int protectionKind)
{
    if (!start || size == 0)
        return false;
    return mprotect(start, roundUpToPage(size), protectionOf(protectionKind)) == 0;
}

bool freeVirtualMemory(void* start)
{
    size_t page = getPageSize();
    if (!start || reinterpret_cast<uintptr_t>(start) % page != 0)
        return false;
    RegionHeader* header = reinterpret_cast<RegionHeader*>(static_cast<char*>(start) - page);
    if (header->magic != kRegionMagic)
        return false;
    header->magic = 0;
    return munmap(header, header->mappedLength) == 0;
}

} // namespace mn
