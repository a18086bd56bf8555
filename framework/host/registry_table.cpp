#include "framework/host/registry_table.h"

#include "framework/host/host_queries.h"
#include "framework/host/virtual_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mn {

const char* const kRegistryTableBaseName = "KY_GLB_ObjectRegistry";

namespace {

const uint64_t kRegistryTableSize = sizeof(CrossProcessRegistryTable);
const uint64_t kRegistrySize = sizeof(qel::ObjectRegistry);
const uint64_t kLockMagic = 0x6b744c6f636b2121ULL;

[[noreturn]] void fatalTable(const char* reason)
{
    std::fprintf(stderr, "FATAL ERROR: KELTRA - GlobalPointer \"%s\"\n", reason);
    std::abort();
}

std::string shmName(const char* baseName, const char* suffix)
{
    return std::string("/") + baseName + getUserName() + suffix;
}

void warnRefused(const std::string& name, const char* why)
{
    std::fprintf(stderr,
                 "WARNING: KELTRA - ObjectRegistry: not using shared memory \"%s\": %s\n",
                 name.c_str(), why);
}

// Opens the named shared memory, creating it private to this user when absent. Memory that
// another user owns or that others can write is refused (-1), since its contents steer us.
int openOwnedSharedMemory(const std::string& name)
{
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST)
        fd = shm_open(name.c_str(), O_RDWR, 0);
    if (fd < 0) {
        if (errno == EACCES) {
            warnRefused(name, "no access");
            return -1;
        }
        fatalCallError("shm_open");
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
        fatalCallError("fstat");
    const char* why = nullptr;
    if (!S_ISREG(st.st_mode))
        why = "not a plain shared memory object";
    else if (st.st_uid != geteuid())
        why = "owned by another user";
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        why = "writable by other users";
    if (why) {
        warnRefused(name, why);
        close(fd);
        return -1;
    }
    return fd;
}

// Grows the object to size (the caller holds what serialises its users) and maps it.
void* mapWhole(int fd, size_t size, const char* what)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        fatalCallError("fstat");
    if (static_cast<uint64_t>(st.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0)
        fatalCallError("ftruncate");
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        int err = errno;
        close(fd);
        errno = err;
        fatalCallError(what);
    }
    return view;
}

struct LockPage
{
    uint64_t magic;
    pthread_mutex_t mutex;
};

void removeEntryAt(CrossProcessRegistryTable* table, uint64_t index)
{
    uint64_t last = table->count - 1;
    if (index != last)
        table->entries[index] = table->entries[last];
    std::memset(&table->entries[last], 0, sizeof table->entries[last]);
    table->count = last;
}

// A registry address taken from shared memory is used only when it is mapped here and
// carries the registry tag.
bool isUsableRegistry(uint64_t address)
{
    size_t page = getPageSize();
    if (address == 0 || address % page != 0)
        return false;
    unsigned char residency[(sizeof(qel::ObjectRegistry) + 4095) / 4096 + 1];
    if (mincore(reinterpret_cast<void*>(address), roundUpToPage(kRegistrySize), residency) != 0)
        return false;
    auto* registry = reinterpret_cast<qel::ObjectRegistry*>(address);
    return std::memcmp(registry->tag, qel::kObjectRegistryTag, sizeof registry->tag) == 0;
}

std::string registeredBaseName;

void removeOwnProcessEntryAtExit() { removeOwnProcessEntry(registeredBaseName.c_str()); }

bool readProcStat(uint64_t processId, char& state, uint64_t& startTime)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%llu/stat", static_cast<unsigned long long>(processId));
    FILE* f = std::fopen(path, "r");
    if (!f)
        return false;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The command name may hold blanks and parentheses: fields resume after the last ')'.
    const char* p = std::strrchr(buf, ')');
    if (!p)
        return false;
    unsigned long long start = 0;
    if (std::sscanf(p + 1,
                    " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                    &state, &start)
        != 2)
        return false;
    startTime = start;
    return true;
}

} // namespace

std::string getUserName()
{
    std::string name = hostUserName();
    // A user without a password entry still needs a name of its own.
    return name.empty() ? "uid" + std::to_string(geteuid()) : name;
}

uint64_t getCreationTimeOf(uint64_t processId)
{
    char state;
    uint64_t start = 0;
    return readProcStat(processId, state, start) ? start : 0;
}

uint64_t getProcessCreationTime()
{
    char state;
    uint64_t start = 0;
    if (!readProcStat(static_cast<uint64_t>(getpid()), state, start))
        fatalCallError("/proc/self/stat");
    return start;
}

bool hasProcessExited(uint64_t processId)
{
    char state;
    uint64_t start;
    if (!readProcStat(processId, state, start))
        return true;
    return state == 'Z' || state == 'X';
}

struct NamedLock
{
    int fd;
    LockPage* page;
    size_t length;
};

NamedLock* acquireNamedLock(const char* baseName)
{
    std::string name = shmName(baseName, "_lk");
    int fd = openOwnedSharedMemory(name);
    if (fd < 0)
        return nullptr;
    size_t length = roundUpToPage(sizeof(LockPage));
    // flock serialises the one-time set-up of the mutex; the kernel drops it if we die.
    if (flock(fd, LOCK_EX) != 0)
        fatalCallError("flock");
    auto* page = static_cast<LockPage*>(mapWhole(fd, length, "mmap"));
    if (page->magic != kLockMagic) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&page->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        page->magic = kLockMagic;
    }
    flock(fd, LOCK_UN);
    int rc = pthread_mutex_lock(&page->mutex);
    if (rc == EOWNERDEAD) {
        // The previous holder died holding it: the lock is ours and the table is checked
        // and repaired by whoever opens it.
        pthread_mutex_consistent(&page->mutex);
    } else if (rc != 0) {
        errno = rc;
        fatalCallError("pthread_mutex_lock");
    }
    return new NamedLock{fd, page, length};
}

void releaseNamedLock(NamedLock* lock)
{
    if (!lock)
        return;
    int rc = pthread_mutex_unlock(&lock->page->mutex);
    if (rc != 0) {
        errno = rc;
        fatalCallError("pthread_mutex_unlock");
    }
    if (munmap(lock->page, lock->length) != 0)
        fatalCallError("munmap");
    if (close(lock->fd) != 0)
        fatalCallError("close");
    delete lock;
}

void* mapSharedMemory(const char* baseName, size_t size, int* handle)
{
    std::string name = shmName(baseName, "");
    int fd = openOwnedSharedMemory(name);
    if (fd < 0)
        return nullptr;
    *handle = fd;
    return mapWhole(fd, roundUpToPage(size), "mmap");
}

void unmapSharedMemory(void* view, size_t size, int handle)
{
    if (munmap(view, roundUpToPage(size)) != 0)
        fatalCallError("munmap");
    if (close(handle) != 0)
        fatalCallError("close");
}

RegistryTableAccess openRegistryTable(const char* baseName)
{
    RegistryTableAccess access;
    access.lock = acquireNamedLock(baseName);
    if (!access.lock)
        return access;
    // Mapped afresh each time: a view kept across opens could outlive the named object.
    int fd = -1;
    auto* table = static_cast<CrossProcessRegistryTable*>(mapSharedMemory(baseName, kRegistryTableSize, &fd));
    if (!table) {
        releaseNamedLock(access.lock);
        access.lock = nullptr;
        return access;
    }
    // A table with no magic, or one a dead holder left with an impossible count, starts over.
    if (table->magic != kRegistryTableMagic || table->magicComplement != ~kRegistryTableMagic
        || table->count > CrossProcessRegistryTable::MaxEntries) {
        std::memset(static_cast<void*>(table), 0, sizeof *table);
        table->magic = kRegistryTableMagic;
        table->magicComplement = ~kRegistryTableMagic;
        table->tableSize = kRegistryTableSize;
        table->registrySize = kRegistrySize;
    }
    if (table->tableSize != kRegistryTableSize)
        fatalTable("table type mismatch");
    if (table->registrySize != kRegistrySize)
        fatalTable("pointer type mismatch");
    table->lockHandle = 0;
    table->mappingHandle = 0;
    access.table = table;
    access.mappingHandle = fd;
    return access;
}

void releaseRegistryTable(RegistryTableAccess& access, bool)
{
    if (access.table) {
        access.table->lockHandle = 0;
        access.table->mappingHandle = 0;
        unmapSharedMemory(access.table, kRegistryTableSize, access.mappingHandle);
    }
    releaseNamedLock(access.lock);
    access = RegistryTableAccess();
}

int findOwnProcessEntry(CrossProcessRegistryTable* table)
{
    uint64_t ownId = static_cast<uint64_t>(getpid());
    uint64_t ownTime = getProcessCreationTime();
    uint64_t i = 0;
    while (i < table->count) {
        const auto& e = table->entries[i];
        bool keep = e.processId == ownId ? e.creationTime == ownTime : !hasProcessExited(e.processId);
        if (keep)
            ++i;
        else
            removeEntryAt(table, i);
    }
    for (uint64_t j = 0; j < table->count; ++j)
        if (table->entries[j].processId == ownId)
            return static_cast<int>(j);
    return -1;
}

void initialiseObjectRegistry(qel::ObjectRegistry* registry)
{
    std::memset(static_cast<void*>(registry), 0, sizeof *registry);
    new (registry->lock) std::mutex();
    std::memcpy(registry->tag, qel::kObjectRegistryTag, sizeof registry->tag);
}

qel::ObjectRegistry* getProcessObjectRegistry(const char* baseName)
{
    RegistryTableAccess access = openRegistryTable(baseName);
    if (!access.table)
        return nullptr;
    CrossProcessRegistryTable* table = access.table;
    int index = findOwnProcessEntry(table);
    if (index >= 0 && !isUsableRegistry(table->entries[index].registryAddress)) {
        removeEntryAt(table, static_cast<uint64_t>(index));
        index = -1;
    }
    qel::ObjectRegistry* registry;
    if (index >= 0) {
        registry = reinterpret_cast<qel::ObjectRegistry*>(table->entries[index].registryAddress);
    } else {
        if (table->count >= CrossProcessRegistryTable::MaxEntries)
            fatalTable("registry table full");
        registry = static_cast<qel::ObjectRegistry*>(allocateVirtualMemory(kRegistrySize, 2));
        if (!registry)
            fatalCallError("mmap");
        initialiseObjectRegistry(registry);
        auto& e = table->entries[table->count++];
        e.processId = static_cast<uint64_t>(getpid());
        e.creationTime = getProcessCreationTime();
        e.registryAddress = reinterpret_cast<uint64_t>(registry);
        registeredBaseName = baseName;
        static bool exitHandlerRegistered = false;
        if (!exitHandlerRegistered) {
            exitHandlerRegistered = true;
            std::atexit(removeOwnProcessEntryAtExit);
        }
    }
    releaseRegistryTable(access, false);
    return registry;
}

void removeOwnProcessEntry(const char* baseName)
{
    // No table, no entry: do not create one just to find that out (this runs at exit too).
    int probe = shm_open(shmName(baseName, "").c_str(), O_RDONLY, 0);
    if (probe < 0)
        return;
    close(probe);
    RegistryTableAccess access = openRegistryTable(baseName);
    if (!access.table)
        return;
    int index = findOwnProcessEntry(access.table);
    if (index >= 0)
        removeEntryAt(access.table, static_cast<uint64_t>(index));
    releaseRegistryTable(access, true);
}

void fatalCallError(const char* hostCall)
{
    int code = errno;
    std::fprintf(stderr, "FATAL ERROR: call to %s() failed", hostCall);
    std::string text = errorText(static_cast<uint32_t>(code));
    if (!text.empty() && text != "Failed to translate error")
        std::fprintf(stderr, " [%u - %s]\n", static_cast<unsigned>(code), text.c_str());
    else
        std::fprintf(stderr, "[%u]\n", static_cast<unsigned>(code));
    std::exit(1);
}

} // namespace mn
