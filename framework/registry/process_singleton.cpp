#include "framework/registry/process_singleton.h"

#include "framework/host/environment.h"
#include "framework/host/registry_table.h"
#include "framework/host/virtual_memory.h"
#include "framework/registry/process_registry.h"
#include "framework/params/string_to_bool.h"

#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>

namespace mn {

namespace {

bool libraryAttemptFailed = false;

const char* const kLibraryNotFound =
    "The qel_singleton_registry dynamic library was not found.\n"
    "For improved robustness, either copy the library in the executable folder\n"
    "or set the env. variable KELTRA_SINGLETON_REGISTRY to the full library path.\n"
    "WARNING: Continuing without the shared object registry library.\n";
const char* const kLibrarySymbolsMissing =
    "Symbols are missing from the qel_singleton_registry library\n"
    "Are you using the most updated library? Did you set the correct library path?\n"
    "If yes, please contact Keltra support.\n"
    "WARNING: Continuing without the shared object registry library.\n";
const char* const kLibraryGaveNoRegistry =
    "The qel_singleton_registry library gave no registry.\n"
    "WARNING: Continuing without the shared object registry library.\n";

} // namespace

void loadSingletonRegistryLibrary(SingletonRegistryLibrary& record)
{
    record = SingletonRegistryLibrary();
    if (libraryAttemptFailed)
        return;
    std::string path;
    if (!readEnvironmentVariable("KELTRA_SINGLETON_REGISTRY", path, false))
        path = "qel_singleton_registry.so";
    std::ostringstream report;
    LibraryHandle handle = loadSharedLibrary(nullptr, path, report, true);
    if (!handle) {
        std::cerr << report.str() << "\n" << kLibraryNotFound << std::flush;
        libraryAttemptFailed = true;
        return;
    }
    auto entry = reinterpret_cast<qel::GetSingletonRegistryFn>(
        getLibrarySymbol(handle, "qel_getSingletonRegistry"));
    if (!entry) {
        std::cerr << lastLoaderErrorText() << "\n" << kLibrarySymbolsMissing << std::flush;
        libraryAttemptFailed = true;
        return;
    }
    // A library that answers no registry is as good as none.
    if (!entry()) {
        std::cerr << kLibraryGaveNoRegistry << std::flush;
        libraryAttemptFailed = true;
        return;
    }
    record.entry = entry;
    record.handle = handle;
    record.usable = true;
}

std::string singletonRegistryLibraryProblem(const std::string& path)
{
    std::ostringstream report;
    LibraryHandle handle = loadSharedLibrary(nullptr, path, report, true);
    if (!handle) {
        // One line of the places tried, each with the host's reason; skipped steps say nothing.
        std::string tried;
        std::istringstream lines(report.str());
        for (std::string line; std::getline(lines, line);)
            if (!line.empty())
                tried += (tried.empty() ? "" : "; ") + line;
        return "the singleton-registry library cannot be loaded: " + tried;
    }
    auto entry = reinterpret_cast<qel::GetSingletonRegistryFn>(getLibrarySymbol(handle, "qel_getSingletonRegistry"));
    if (!entry)
        return "the library has no qel_getSingletonRegistry";
    if (!entry())
        return "the library gives no registry";
    return "";
}

} // namespace mn

namespace ProcessSingleton {

namespace {

// This module's cache of the process's registry.
std::mutex moduleCacheLock;
qel::ObjectRegistry* moduleRegistry = nullptr;

[[noreturn]] void fatalRegistry(const char* reason)
{
    std::fprintf(stderr, "FATAL ERROR: KELTRA - ObjectRegistry \"%s\"\n", reason);
    std::abort();
}

void* findInRegistry(qel::ObjectRegistry* registry, const char* name, uint64_t size)
{
    for (uint64_t i = 0; i < registry->count; ++i) {
        qel::ObjectRegistryEntry& e = registry->entries[i];
        if (std::strncmp(e.name, name, sizeof e.name) == 0) {
            if (e.size != size)
                fatalRegistry("type mismatch");
            ++e.refCount;
            return e.object;
        }
    }
    return nullptr;
}

void addToRegistry(qel::ObjectRegistry* registry, const char* name, uint64_t size, void* object)
{
    if (registry->count >= qel::ObjectRegistry::MaxEntries)
        fatalRegistry("registry full");
    qel::ObjectRegistryEntry& e = registry->entries[registry->count];
    std::memset(e.name, 0, sizeof e.name);
    std::strncpy(e.name, name, sizeof e.name - 1);
    e.size = size;
    e.refCount = 1;
    e.object = object;
    ++registry->count;
}

// True when the last reference to object went away.
bool releaseFromRegistry(qel::ObjectRegistry* registry, void* object)
{
    for (uint64_t i = 0; i < registry->count; ++i) {
        qel::ObjectRegistryEntry& e = registry->entries[i];
        if (e.object != object)
            continue;
        if (--e.refCount != 0)
            return false;
        uint64_t last = registry->count - 1;
        if (i != last)
            e = registry->entries[last];
        std::memset(&registry->entries[last], 0, sizeof registry->entries[last]);
        registry->count = last;
        return true;
    }
    return false;
}

// Used only when the shared table was refused: the process registry is process-wide too,
// so every module still finds the same object registry.
qel::ObjectRegistry* processRegistryFallback()
{
    static const char* const key = "ProcessSingleton::ObjectRegistry";
    mn::ProcessRegistry* processRegistry = mn::ProcessRegistry::instance();
    std::lock_guard<std::recursive_mutex> guard(processRegistry->lock);
    auto* registry = static_cast<qel::ObjectRegistry*>(mn::ProcessRegistry::lookup(key, false));
    if (!registry || registry->dead) {
        registry = static_cast<qel::ObjectRegistry*>(mn::allocateVirtualMemory(sizeof(qel::ObjectRegistry), 2));
        if (!registry)
            mn::fatalCallError("mmap");
        mn::initialiseObjectRegistry(registry);
        mn::ProcessRegistry::add(key, registry);
    }
    return registry;
}

bool usesFallback = false;
std::string tableBaseName = mn::kRegistryTableBaseName;

} // namespace

void useRegistryTable(const char* baseName)
{
    std::lock_guard<std::mutex> cacheGuard(moduleCacheLock);
    tableBaseName = baseName;
    moduleRegistry = nullptr;
}

PointerBase::PointerBase()
{
    std::string value;
    bool wanted = true;
    if (mn::readEnvironmentVariable("KELTRA_USE_SINGLETON_REGISTRY", value, false))
        wanted = mn::stringToBool(value);
    if (wanted) {
        auto* record = new mn::SingletonRegistryLibrary;
        mn::loadSingletonRegistryLibrary(*record);
        if (record->usable)
            library_ = record;
        else
            delete record;
    }
}

PointerBase::~PointerBase() { releaseLibraryRecord(); }

void PointerBase::releaseLibraryRecord()
{
    delete library_;
    library_ = nullptr;
}

void PointerBase::attach(const char* name, uint64_t size)
{
    auto obtain = [&](qel::ObjectRegistry* registry) {
        object_ = findInRegistry(registry, name, size);
        if (!object_) {
            void* memory = mn::allocateVirtualMemory(size, 2);
            if (!memory)
                mn::fatalCallError("mmap");
            object_ = memory;
            constructObject();
            addToRegistry(registry, name, size, memory);
        }
    };
    if (library_) {
        if (qel::ObjectRegistry* registry = library_->entry()) {
            std::lock_guard<std::mutex> guard(registry->mutex());
            obtain(registry);
            return;
        }
        // The library stopped answering: this pointer uses the cross-process table instead.
        releaseLibraryRecord();
    }
    std::lock_guard<std::mutex> cacheGuard(moduleCacheLock);
    for (;;) {
        if (!moduleRegistry) {
            moduleRegistry = mn::getProcessObjectRegistry(tableBaseName.c_str());
            usesFallback = moduleRegistry == nullptr;
            if (usesFallback)
                moduleRegistry = processRegistryFallback();
        }
        std::unique_lock<std::mutex> guard(moduleRegistry->mutex());
        if (moduleRegistry->dead) {
            guard.unlock();
            moduleRegistry = nullptr;
            continue;
        }
        obtain(moduleRegistry);
        return;
    }
}

void PointerBase::detach(const char*, uint64_t)
{
    if (library_) {
        qel::ObjectRegistry* registry = library_->entry();
        std::lock_guard<std::mutex> guard(registry->mutex());
        if (releaseFromRegistry(registry, object_)) {
            destroyObject();
            mn::freeVirtualMemory(object_);
        }
        return;
    }
    std::lock_guard<std::mutex> cacheGuard(moduleCacheLock);
    if (!moduleRegistry)
        return;
    std::lock_guard<std::mutex> guard(moduleRegistry->mutex());
    if (releaseFromRegistry(moduleRegistry, object_)) {
        destroyObject();
        mn::freeVirtualMemory(object_);
        if (moduleRegistry->count == 0) {
            if (!usesFallback)
                mn::removeOwnProcessEntry(tableBaseName.c_str());
            // The registry's memory stays: other modules may hold its address and learn from
            // this flag that they must look again.
            moduleRegistry->dead = 1;
        }
    }
}

} // namespace ProcessSingleton

namespace mn {

int quietPrintf(FILE* file, const char* format, va_list args)
{
    static ProcessSingleton::Pointer<GlobalData> data;
    if (data->quiet)
        return 0;
    return std::vfprintf(file, format, args);
}

bool isQuiet()
{
    static ProcessSingleton::Pointer<GlobalData> data;
    return data->quiet;
}

void setQuiet(bool quiet)
{
    static ProcessSingleton::Pointer<GlobalData> data;
    data->quiet = quiet;
}

namespace {

int passerVPrintf(int stream, const char* format, va_list args)
{
    static ProcessSingleton::Pointer<MessagePasser> passer;
    if (!passer->hasReceiver)
        return quietPrintf(stdout, format, args);
    return passer->receiver(stream, format, args);
}

} // namespace

int messagePasserPrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int rc = passerVPrintf(1, format, args);
    va_end(args);
    return rc;
}

int messagePasserPrintfTo(int stream, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int rc = passerVPrintf(stream, format, args);
    va_end(args);
    return rc;
}

} // namespace mn
