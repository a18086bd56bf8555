// Page-granular memory with chosen protections, shared safely between modules: any module
// may free a region another module allocated.
#pragma once

#include <cstddef>

namespace mn {

// Protection kinds: 1 read-only, 2 read-write, 3 execute only, 4 execute and read,
// 5 execute, read and write, anything else no access.
void* allocateVirtualMemory(size_t size, int protectionKind);
bool protectVirtualMemory(void* start, size_t size, int protectionKind);
// start must come from allocateVirtualMemory; releases the whole region.
bool freeVirtualMemory(void* start);

} // namespace mn
