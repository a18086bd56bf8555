// The table in per-user named shared memory through which the modules of one process find
// that process's object registry, and the named host objects behind it.
#pragma once

#include "framework/registry/singleton_registry_interface.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace mn {

struct CrossProcessRegistryTable
{
    enum { MaxEntries = 679 };
    struct Entry
    {
        uint64_t processId;
        uint64_t creationTime;
        uint64_t registryAddress; // meaningful only inside that process
    };
    uint64_t magic;
    uint64_t magicComplement;
    uint64_t tableSize;
    uint64_t registrySize;
    uint64_t lockHandle;    // always 0 here: no handle values are kept in shared memory
    uint64_t count;
    Entry entries[MaxEntries];
    uint64_t reserved[2];
    uint64_t mappingHandle; // always 0 here
};
static_assert(sizeof(CrossProcessRegistryTable) == 16368, "table layout");

const uint64_t kRegistryTableMagic = 0xc0de4b1c0de4b1c0ULL;
// The base name of the table; the shared memory adds the user name, the lock "_lk".
extern const char* const kRegistryTableBaseName;

struct NamedLock;

// The table held under its named lock; table is null when the shared memory was refused
// (not this user's, or writable by others).
struct RegistryTableAccess
{
    CrossProcessRegistryTable* table = nullptr;
    NamedLock* lock = nullptr;
    int mappingHandle = -1;
};

RegistryTableAccess openRegistryTable(const char* baseName = kRegistryTableBaseName);
// The view is always unmapped; unmap is kept for callers written against handle-keeping hosts.
void releaseRegistryTable(RegistryTableAccess& access, bool unmap);
// Purges entries of ended processes (and of earlier processes with this id); the index of
// this process's entry or -1.
int findOwnProcessEntry(CrossProcessRegistryTable* table);
// This process's registry, created and entered when missing; null when the table was refused.
qel::ObjectRegistry* getProcessObjectRegistry(const char* baseName = kRegistryTableBaseName);
void removeOwnProcessEntry(const char* baseName = kRegistryTableBaseName);
// Zeroes a fresh registry, constructs its lock and marks it as a registry.
void initialiseObjectRegistry(qel::ObjectRegistry* registry);

std::string getUserName();
uint64_t getProcessCreationTime();
uint64_t getCreationTimeOf(uint64_t processId);
bool hasProcessExited(uint64_t processId);

// Null when the lock's shared memory was refused.
NamedLock* acquireNamedLock(const char* baseName);
void releaseNamedLock(NamedLock* lock);
// Null when the shared memory was refused.
void* mapSharedMemory(const char* baseName, size_t size, int* handle);
void unmapSharedMemory(void* view, size_t size, int handle);

// "FATAL ERROR: call to <name>() failed [code - text]", exit status 1.
[[noreturn]] void fatalCallError(const char* hostCall);

} // namespace mn
