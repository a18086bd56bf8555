/*
 * Checks library loading, symbol and module path lookup, memory protection and some host queries
 * against what the running system itself reports. The library tests copy prebuilt probe libraries
 * under new names; their probe_id returns 1 for KT_PROBE_A, 2 for KT_PROBE_B and 3 for
 * KT_PROBE_INSIDE, so the number tells which file was really loaded. Addresses taken from a
 * library are used only while it is loaded. The memory test compares each region with its line in
 * /proc/self/maps.
 */
#include "framework/host/host_queries.h"
#include "framework/host/shared_library.h"
#include "framework/host/virtual_memory.h"

#include <gtest/gtest.h>

#include <climits>
#include <dlfcn.h>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

typedef int (*ProbeFn)();

// Declared first in a test, so its destructor removes the directory after the other locals are
// gone, even when an ASSERT leaves the test early.
struct TempDir
{
    std::string path;
    TempDir()
    {
        // mkdtemp writes the chosen name over the X characters, so it needs a writable array, not
        // a literal.
        char tmpl[] = "/tmp/kt_libXXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// Each copy is a file of its own, which the loader treats as a separate library; a link to the
// same file would give back the one already loaded. Both streams close on return, so the copy is
// complete before it is loaded.
void copyFile(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

// A failed load needs no check by the caller: a null handle yields no symbol, and the result is
// -1, which no probe returns.
int probeOf(mn::LibraryHandle h)
{
    auto fn = reinterpret_cast<ProbeFn>(mn::getLibrarySymbol(h, "probe_id"));
    return fn ? fn() : -1;
}

// Keeps empty lines, because a line's position in a load report tells which search step it belongs
// to. For example, "\nx\ny\n" gives three entries, the first one empty.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The calling module's directory comes first, then the executable's, then the host's search.
TEST(SharedLibrary, SearchOrder)
{
    TempDir dir;
    copyFile(KT_PROBE_A, dir.path + "/caller.so");
    mn::LibraryHandle caller = mn::loadLibraryByName(dir.path + "/caller.so");
    ASSERT_NE(caller, nullptr);
    void* callerAddress = mn::getLibrarySymbol(caller, "probe_id");
    ASSERT_NE(callerAddress, nullptr);

    std::string exeDir;
    ASSERT_EQ(mn::getExecutableDirectory(exeDir), 0u);
    std::string name = "kt_search_" + std::to_string(getpid()) + ".so";
    // The same name now exists twice, as probe 2 beside the caller and as probe 1 beside the
    // executable, so the result shows which directory was searched first.
    copyFile(KT_PROBE_B, dir.path + "/" + name);
    copyFile(KT_PROBE_A, exeDir + name);

    std::ostringstream errors;
    mn::LibraryHandle h = mn::loadSharedLibrary(callerAddress, name, errors, false);
    EXPECT_EQ(probeOf(h), 2);
    EXPECT_TRUE(mn::unloadSharedLibrary(h));
    // With true as the last argument the caller's directory is skipped, so the executable's copy
    // answers with 1. Below, a null caller address has the same effect even with false.
    h = mn::loadSharedLibrary(callerAddress, name, errors, true);
    EXPECT_EQ(probeOf(h), 1);
    EXPECT_TRUE(mn::unloadSharedLibrary(h));
    h = mn::loadSharedLibrary(nullptr, name, errors, false);
    EXPECT_EQ(probeOf(h), 1);
    EXPECT_TRUE(mn::unloadSharedLibrary(h));
    // A load that succeeds at a later step reports nothing about the steps before it.
    EXPECT_EQ(errors.str(), "");
    // The copy beside the caller remains, but the next call skips that directory, so the name
    // cannot be found.
    std::remove((exeDir + name).c_str());

    // Found nowhere: three lines, the skipped step's empty.
    h = mn::loadSharedLibrary(callerAddress, name, errors, true);
    EXPECT_EQ(h, nullptr);
    std::vector<std::string> report = lines(errors.str());
    ASSERT_EQ(report.size(), 3u) << errors.str();
    EXPECT_EQ(report[0], "");
    EXPECT_NE(report[1].find(exeDir + name), std::string::npos) << report[1];
    EXPECT_NE(report[2].find(name), std::string::npos) << report[2];

    // A path with a directory reaches the third step, the host's own load.
    errors.str("");
    h = mn::loadSharedLibrary(nullptr, dir.path + "/" + name, errors, true);
    EXPECT_EQ(probeOf(h), 2);
    EXPECT_TRUE(mn::unloadSharedLibrary(h));

    // An absolute path is that file alone, never one of the same path under the executable's or
    // the caller's folder: it loads itself, and where it is missing only it is reported.
    const std::string mirror = exeDir + dir.path.substr(1);
    // The mirror repeats the absolute path below the executable's directory: with /x/ and
    // /tmp/kt_libAb it is /x/tmp/kt_libAb. It holds probe 1, so a loader that joined the two paths
    // would answer 1 instead of 2.
    ASSERT_EQ(system(("mkdir -p '" + mirror + "'").c_str()), 0);
    copyFile(KT_PROBE_A, mirror + "/" + name);
    h = mn::loadSharedLibrary(callerAddress, dir.path + "/" + name, errors, false);
    EXPECT_EQ(probeOf(h), 2);
    EXPECT_TRUE(mn::unloadSharedLibrary(h));
    // Only the mirror's copy is left now, and it must not stand in for the missing file.
    std::remove((dir.path + "/" + name).c_str());
    errors.str("");
    h = mn::loadSharedLibrary(callerAddress, dir.path + "/" + name, errors, false);
    EXPECT_EQ(h, nullptr);
    report = lines(errors.str());
    ASSERT_EQ(report.size(), 3u) << errors.str();
    EXPECT_EQ(report[0], "");
    EXPECT_EQ(report[1], "");
    // rfind with position 0 tests for a prefix: the message must begin with the path exactly as it
    // was given.
    EXPECT_EQ(report[2].rfind(dir.path + "/" + name + ": ", 0), 0u) << report[2];
    std::remove((mirror + "/" + name).c_str());
    rmdir(mirror.c_str());
    rmdir((exeDir + "tmp").c_str()); // only when nothing else is in it
    // Unloaded last, because callerAddress points into this library and is used by the searches
    // above.
    EXPECT_TRUE(mn::unloadSharedLibrary(caller));
}

TEST(SharedLibrary, EmptyNameAndBadHandles)
{
    std::ostringstream errors;
    EXPECT_EQ(mn::loadSharedLibrary(nullptr, "", errors, true), nullptr);
    // Even an empty name gives the full report, one line for each step.
    EXPECT_EQ(lines(errors.str()).size(), 3u);
    EXPECT_EQ(mn::loadLibraryByName(""), nullptr);
    EXPECT_FALSE(mn::unloadSharedLibrary(nullptr));
    EXPECT_EQ(mn::getLibrarySymbol(nullptr, "x"), nullptr);
    std::string untouched = "keep";
    // Zero means success for these path queries; on failure the output string keeps its old value.
    EXPECT_EQ(mn::getModulePath(nullptr, untouched), 6u);
    EXPECT_EQ(untouched, "keep");
}

TEST(SharedLibrary, ModulePathsAndSymbols)
{
    TempDir dir;
    // A directory path far longer than the first 256-byte attempt.
    std::string deep = dir.path;
    // Six names of 60 characters, each with its slash, add 366 characters. Every single name stays
    // within the usual limit of 255, while the whole path exceeds the 300 checked below.
    for (int i = 0; i < 6; ++i) {
        deep += "/" + std::string(60, static_cast<char>('a' + i));
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    std::string lib = deep + "/probe.so";
    copyFile(KT_PROBE_B, lib);
    ASSERT_GT(lib.size(), 300u);
    mn::LibraryHandle h = mn::loadLibraryByName(lib);
    ASSERT_NE(h, nullptr);
    std::string path;
    EXPECT_EQ(mn::getModuleFileName(h, path), 0u);
    EXPECT_EQ(path, lib);
    void* fn = mn::getLibrarySymbol(h, "probe_id");
    EXPECT_EQ(mn::getModulePath(fn, path), 0u);
    EXPECT_EQ(path, lib);
    EXPECT_EQ(mn::getModuleDirectory(fn, path), 0u);
    EXPECT_EQ(path, deep + "/");
    EXPECT_EQ(mn::getLibrarySymbol(h, "no_such_symbol"), nullptr);
    // Read right after the failed lookup, since a later loader call may replace the text.
    EXPECT_NE(mn::lastLoaderErrorText().find("no_such_symbol"), std::string::npos);

    std::string name;
    uint64_t displacement = 99;
    // One byte past the function's start must still resolve to probe_id, with the distance in
    // displacement. The initial 99 would show up if the call did not write it.
    ASSERT_TRUE(mn::symbolFromAddress(static_cast<char*>(fn) + 1, name, displacement));
    EXPECT_EQ(name, "probe_id");
    EXPECT_EQ(displacement, 1u);
    EXPECT_TRUE(mn::unloadSharedLibrary(h));

    char exe[PATH_MAX];
    // readlink adds no terminating zero, so one byte is kept free for the one written below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    EXPECT_EQ(mn::getExecutablePath(path), 0u);
    EXPECT_EQ(path, exe);
    // A null handle stands for the executable here, whereas a null address given to getModulePath
    // is an error.
    EXPECT_EQ(mn::getModuleFileName(nullptr, path), 0u);
    EXPECT_EQ(path, exe);
    // An address in the executable names the executable.
    EXPECT_EQ(mn::getModulePath(reinterpret_cast<void*>(&probeOf), path), 0u);
    EXPECT_EQ(path, exe);
    EXPECT_EQ(mn::directoryOfPath("/a/b/c.so"), "/a/b/");
    // A path without a slash has no directory part, and the result is empty, not "./".
    EXPECT_EQ(mn::directoryOfPath("c.so"), "");
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KT_GLOBAL_ORDER_ONLY 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define KT_GLOBAL_ORDER_ONLY 1
#endif

// A library loaded own names first sees its own probe_id, though a global library defines one
// too; loaded the usual way it sees the global one. The sanitizer build keeps the usual order.
TEST(SharedLibrary, OwnNamesFirstResolveTheLibrarysCallsInItself)
{
    TempDir dir;
    copyFile(KT_PROBE_B, dir.path + "/global.so");
    copyFile(KT_PROBE_INSIDE, dir.path + "/usual.so");
    // Two copies are needed because loading the same file again would return the library already
    // loaded, with its names bound as they were the first time.
    copyFile(KT_PROBE_INSIDE, dir.path + "/own.so");
    // Must come before the other two loads: RTLD_GLOBAL offers this probe_id, which returns 2, to
    // libraries loaded after it.
    void* global = dlopen((dir.path + "/global.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(global, nullptr) << dlerror();
    typedef int (*SeenFn)();
    auto seenInside = [](mn::LibraryHandle h) {
        auto fn = reinterpret_cast<SeenFn>(mn::getLibrarySymbol(h, "probe_id_seen_inside"));
        return fn ? fn() : -1;
    };
    mn::LibraryHandle usual = mn::loadLibraryByName(dir.path + "/usual.so");
    mn::LibraryHandle own = mn::loadLibraryOwnNamesFirst(dir.path + "/own.so");
    ASSERT_NE(usual, nullptr);
    ASSERT_NE(own, nullptr) << mn::lastLoaderErrorText();
    EXPECT_EQ(seenInside(usual), 2);
#ifdef KT_GLOBAL_ORDER_ONLY
    EXPECT_EQ(seenInside(own), 2);
#else
    EXPECT_EQ(seenInside(own), 3);
#endif
    // A lookup through the handle starts in the library itself, so it finds 3 in either build,
    // whatever its inner calls are bound to.
    EXPECT_EQ(probeOf(own), 3);
    EXPECT_EQ(mn::loadLibraryOwnNamesFirst(""), nullptr);
    EXPECT_EQ(mn::loadLibraryOwnNamesFirst(dir.path + "/missing.so"), nullptr);
    EXPECT_NE(mn::lastLoaderErrorText().find("missing.so"), std::string::npos);
    EXPECT_TRUE(mn::unloadSharedLibrary(own));
    EXPECT_TRUE(mn::unloadSharedLibrary(usual));
    // Closed after both libraries, since calls inside them may be bound to its probe_id.
    EXPECT_EQ(dlclose(global), 0);
}

// The protections the kernel reports for a region, as in /proc/self/maps ("rw-p").
std::string mappedPermissions(const void* address)
{
    std::ifstream maps("/proc/self/maps");
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    // Each line covers the addresses from lo up to but not including hi, so a region's end address
    // belongs to the next mapping, if there is one. An address that no line covers gives an empty
    // string, which the test below uses to see that memory was freed.
    for (std::string line; std::getline(maps, line);) {
        uintptr_t lo = 0, hi = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3 && a >= lo && a < hi)
            return perms;
    }
    return "";
}

TEST(VirtualMemory, ProtectionKindsAsTheKernelSeesThem)
{
    // Kinds 0 to 5 each have their own protection; values outside that range, here 6 and -1, give
    // no access at all. The final p marks a private mapping.
    struct Case
    {
        int kind;
        const char* perms;
    } cases[] = {{0, "---p"}, {1, "r--p"}, {2, "rw-p"}, {3, "--xp"},
                 {4, "r-xp"}, {5, "rwxp"}, {6, "---p"}, {-1, "---p"}};
    for (const auto& c : cases) {
        // The extra byte forces a fourth page: with 4096-byte pages, 12289 bytes are requested and
        // the byte at offset 12288 must have the same protection as the first.
        void* p = mn::allocateVirtualMemory(3 * mn::getPageSize() + 1, c.kind);
        ASSERT_NE(p, nullptr) << c.kind;
        EXPECT_EQ(mappedPermissions(p), c.perms) << c.kind;
        EXPECT_EQ(mappedPermissions(static_cast<char*>(p) + 3 * mn::getPageSize()), c.perms);
        // Protection works on whole pages, so a length of 1 opens the entire first page for
        // reading and writing.
        EXPECT_TRUE(mn::protectVirtualMemory(p, 1, 2));
        EXPECT_EQ(mappedPermissions(p), "rw-p");
        // volatile keeps the compiler from dropping the write, which would fault if the page were
        // not really writable.
        static_cast<volatile char*>(p)[0] = 1;
        EXPECT_TRUE(mn::freeVirtualMemory(p));
        EXPECT_EQ(mappedPermissions(p), "") << "region still mapped after free";
    }
    EXPECT_EQ(mn::allocateVirtualMemory(0, 2), nullptr);
    EXPECT_FALSE(mn::freeVirtualMemory(nullptr));
}

TEST(HostQueries, PageRoundingAndCounts)
{
    size_t page = mn::getPageSize();
    EXPECT_EQ(page, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(mn::roundUpToPage(0), 0u);
    // With 4096-byte pages, 1 becomes 4096, 4096 stays as it is and 4097 becomes 8192.
    EXPECT_EQ(mn::roundUpToPage(1), page);
    EXPECT_EQ(mn::roundUpToPage(page), page);
    EXPECT_EQ(mn::roundUpToPage(page + 1), 2 * page);
    EXPECT_GE(mn::getNumberOfProcessors(), 1u);
    // A loose lower bound, yet it would catch a size counted in pages instead of bytes: 8 GiB is
    // only 2097152 pages of 4096 bytes, below the limit of 16777216.
    EXPECT_GT(mn::getPhysicalMemorySize(), 16u * 1024 * 1024);
    EXPECT_EQ(mn::errorText(ENOENT), "No such file or directory");
    // Set directly before the query, because library calls in between could change errno.
    errno = EACCES;
    EXPECT_EQ(mn::lastErrorText(), "Permission denied");
}

} // namespace
