#include "framework/host/shared_library.h"

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KT_LOADER_KEEPS_GLOBAL_ORDER 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define KT_LOADER_KEEPS_GLOBAL_ORDER 1
#endif

namespace mn {

namespace {

// Windows-compatible codes kept by the path functions' return contract.
const uint32_t kInvalidHandle = 6;
const uint32_t kNotEnoughMemory = 8;

// Plain storage: a thread-local with a destructor would pin every module that carries this
// code in memory (the host cannot unload a module with pending thread-local destructors).
thread_local char loaderError[1024];

void noteLoaderError()
{
    const char* text = dlerror();
    std::snprintf(loaderError, sizeof loaderError, "%s", text ? text : "unknown loader error");
}

LibraryHandle tryLoad(const std::string& path, int extraFlags = 0)
{
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | extraFlags);
    if (!handle)
        noteLoaderError();
    return handle;
}

// The file of the object containing address; the main program's link-map name is empty.
bool objectPathOf(const void* address, std::string& path)
{
    Dl_info info;
    struct link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map)
        return false;
    if (!map->l_name || !*map->l_name)
        return getExecutablePath(path) == 0;
    char resolved[PATH_MAX];
    path = realpath(map->l_name, resolved) ? resolved : map->l_name;
    return true;
}

} // namespace

std::string lastLoaderErrorText() { return loaderError; }

LibraryHandle loadSharedLibrary(const void* callerAddress, const std::string& name,
                                std::ostream& errors, bool skipModuleDirectory)
{
    std::string e1, e2;
    // A name that is an absolute path names one file: put behind a folder it would name another
    // ("gen//tmp/x.so"), which may even exist there.
    const bool absolute = !name.empty() && name[0] == '/';
    if (!skipModuleDirectory && callerAddress && !absolute) {
        std::string module;
        if (getModulePath(callerAddress, module) == 0) {
            if (LibraryHandle h = tryLoad(directoryOfPath(module) + name))
                return h;
            e1 = loaderError;
        }
    }
    std::string exeDir;
    if (!absolute && getExecutableDirectory(exeDir) == 0) {
        if (LibraryHandle h = tryLoad(exeDir + name))
            return h;
        e2 = loaderError;
    }
    if (!name.empty()) {
        if (LibraryHandle h = tryLoad(name))
            return h;
    }
    errors << e1 << std::endl << e2 << std::endl << loaderError << std::endl;
    return nullptr;
}

LibraryHandle loadLibraryByName(const std::string& name)
{
    if (name.empty())
        return nullptr;
    return tryLoad(name);
}

LibraryHandle loadLibraryOwnNamesFirst(const std::string& name)
{
    if (name.empty())
        return nullptr;
#ifdef KT_LOADER_KEEPS_GLOBAL_ORDER
    return tryLoad(name);
#else
    return tryLoad(name, RTLD_DEEPBIND);
#endif
}

void* getLibrarySymbol(LibraryHandle handle, const char* symbol)
{
    if (!handle || !symbol)
        return nullptr;
    dlerror();
    void* address = dlsym(handle, symbol);
    if (!address)
        noteLoaderError();
    return address;
}

bool unloadSharedLibrary(LibraryHandle handle)
{
    if (!handle)
        return false;
    return dlclose(handle) == 0;
}

uint32_t getModuleFileName(LibraryHandle module, std::string& path)
{
    if (!module) {
        // readlink does not say when it cut the name: grow until it fits.
        std::vector<char> buf(256);
        for (;;) {
            ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
            if (n < 0)
                return static_cast<uint32_t>(errno);
            if (static_cast<size_t>(n) < buf.size()) {
                path.assign(buf.data(), static_cast<size_t>(n));
                return 0;
            }
            try {
                buf.resize(buf.size() + 256);
            } catch (const std::bad_alloc&) {
                return kNotEnoughMemory;
            }
        }
    }
    struct link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return kInvalidHandle;
    if (!map->l_name || !*map->l_name)
        return getModuleFileName(nullptr, path);
    char resolved[PATH_MAX];
    path = realpath(map->l_name, resolved) ? resolved : map->l_name;
    return 0;
}

uint32_t getModulePath(const void* address, std::string& path)
{
    if (!address)
        return kInvalidHandle;
    std::string found;
    if (!objectPathOf(address, found))
        return kInvalidHandle;
    path = found;
    return 0;
}

uint32_t getModuleDirectory(const void* address, std::string& directory)
{
    std::string path;
    uint32_t rc = getModulePath(address, path);
    if (rc == 0)
        directory = directoryOfPath(path);
    return rc;
}

uint32_t getExecutablePath(std::string& path) { return getModuleFileName(nullptr, path); }

uint32_t getExecutableDirectory(std::string& directory)
{
    std::string path;
    uint32_t rc = getExecutablePath(path);
    if (rc == 0)
        directory = directoryOfPath(path);
    return rc;
}

std::string directoryOfPath(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool symbolFromAddress(const void* address, std::string& name, uint64_t& displacement)
{
    Dl_info info;
    if (!address || !dladdr(address, &info) || !info.dli_sname || !info.dli_saddr)
        return false;
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    name = (status == 0 && demangled) ? demangled : info.dli_sname;
    std::free(demangled);
    displacement = static_cast<uint64_t>(static_cast<const char*>(address)
                                         - static_cast<const char*>(info.dli_saddr));
    return true;
}

} // namespace mn
