// The per-user table in shared memory through which the modules of a process find its object
// registry, as any other process of the same user may have left it: the input is the table's
// bytes (its two size fields kept, which name the table's type). Finding this process's
// registry purges the entries of ended processes, never takes an address that does not hold a
// registry mapped here, and leaves one entry for this process; removing it leaves none. The table
// has a name of its own per fuzzing process, removed at exit.
#include "framework/host/registry_table.h"
#include "framework/host/virtual_memory.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using Table = mn::CrossProcessRegistryTable;

const std::string& baseName()
{
    // Never destroyed: the exit handler still needs it.
    static const std::string* name = new std::string("kt_fuzz_table_" + std::to_string(getpid()) + "_");
    return *name;
}

void removeNames()
{
    shm_unlink(("/" + baseName() + mn::getUserName()).c_str());
    shm_unlink(("/" + baseName() + mn::getUserName() + "_lk").c_str());
}

int ownEntries(const Table& t)
{
    int n = 0;
    for (uint64_t i = 0; i < t.count && i < Table::MaxEntries; ++i)
        n += t.entries[i].processId == uint64_t(getpid());
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool cleanup = (std::atexit(removeNames), true);
    (void)cleanup;
    const char* base = baseName().c_str();
    {
        mn::RegistryTableAccess access = mn::openRegistryTable(base);
        if (!access.table)
            std::abort();
        Table& t = *access.table;
        const uint64_t tableSize = t.tableSize, registrySize = t.registrySize;
        std::memset(static_cast<void*>(&t), 0, sizeof t);
        std::memcpy(static_cast<void*>(&t), data, std::min(size, sizeof t));
        t.tableSize = tableSize;
        t.registrySize = registrySize;
        // A table full of live processes is refused by design; keep room for this one.
        if (t.count == Table::MaxEntries)
            t.count = Table::MaxEntries - 1;
        mn::releaseRegistryTable(access, true);
    }
    qel::ObjectRegistry* registry = mn::getProcessObjectRegistry(base);
    if (registry == nullptr || std::memcmp(registry->tag, "KTOREG", 6) != 0)
        std::abort();
    {
        mn::RegistryTableAccess access = mn::openRegistryTable(base);
        const Table& t = *access.table;
        if (t.count > Table::MaxEntries || ownEntries(t) != 1)
            std::abort();
        mn::releaseRegistryTable(access, true);
    }
    // Found again: the same registry.
    if (mn::getProcessObjectRegistry(base) != registry)
        std::abort();
    mn::removeOwnProcessEntry(base);
    // A process keeps its registry's memory once its entry is gone (other modules may still hold
    // the address); nothing here does, and a fresh one is made for every input, so give it back.
    mn::freeVirtualMemory(registry);
    {
        mn::RegistryTableAccess access = mn::openRegistryTable(base);
        if (ownEntries(*access.table) != 0)
            std::abort();
        mn::releaseRegistryTable(access, true);
    }
    return 0;
}
