// The singleton-registry interface: the process's table of named, sized, reference-counted
// shared objects, and the entry of the library that hands it out. The layout is an interface
// record: the library and every module of the process read and write it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace qel {

struct ObjectRegistryEntry
{
    char name[24]; // up to 23 characters and a NUL
    uint64_t size;
    uint64_t refCount;
    void* object;
};

struct ObjectRegistry
{
    enum { MaxEntries = 680 };
    // A std::mutex constructed in place; every user locks it before touching the entries.
    alignas(8) unsigned char lock[80];
    uint8_t dead;
    // "KTOREG": lets a user check that an address really holds a registry.
    char tag[7];
    uint64_t count;
    ObjectRegistryEntry entries[MaxEntries];

    std::mutex& mutex() { return *reinterpret_cast<std::mutex*>(lock); }
};

static_assert(sizeof(std::mutex) <= 80, "the registry's lock field holds a std::mutex");
static_assert(sizeof(ObjectRegistryEntry) == 48, "entry layout");
static_assert(offsetof(ObjectRegistry, dead) == 80, "registry layout");
static_assert(offsetof(ObjectRegistry, count) == 88, "registry layout");
static_assert(offsetof(ObjectRegistry, entries) == 96, "registry layout");
static_assert(sizeof(ObjectRegistry) == 32736, "registry layout");

constexpr char kObjectRegistryTag[7] = {'K', 'T', 'O', 'R', 'E', 'G', '\0'};

typedef ObjectRegistry* (*GetSingletonRegistryFn)();

} // namespace qel

// Every call in a process returns the same initialised registry.
extern "C" qel::ObjectRegistry* qel_getSingletonRegistry();
