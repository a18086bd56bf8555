/*
 * Checks that separately loaded modules of one process share their singletons. A Module loads a
 * test library and calls its functions by name to attach, inspect and detach objects, while
 * counters show when an object is destroyed. The environment picks the way to the common registry:
 * through a shared registry library, or through a table that leads each process to its own
 * registry. Further tests make the library or the table fail and expect a warning and a working
 * fallback, or misuse the registry and expect the process to die.
 */
#include "framework/host/registry_table.h"
#include "framework/host/shared_library.h"
#include "framework/registry/process_singleton.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <string>
#include <atomic>
#include <thread>
#include <unistd.h>
#include <vector>

// KT_OWN_PROCESS: a loaded module keeps what it learnt of the shared registry library for the
// rest of the process (a failed attempt is remembered, the library stays loaded), and these
// tests set the environment that decides it.

namespace {

// One loaded copy of the singleton test module.
struct Module
{
    // Nothing closes the handle when a Module goes out of scope, so the library stays loaded; the
    // unload test releases it by hand.
    mn::LibraryHandle handle;
    explicit Module(const char* path) : handle(mn::loadLibraryByName(path))
    {
        // An ASSERT returns from its function and cannot be used in a constructor, so a failed
        // load is only recorded here.
        EXPECT_NE(handle, nullptr) << mn::lastLoaderErrorText();
    }
    template <typename F>
    F fn(const char* name)
    {
        // F has to be the exact pointer type of the exported function, since the cast checks
        // nothing.
        auto f = reinterpret_cast<F>(mn::getLibrarySymbol(handle, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    // Returns the module's own handle to the shared object. Tests compare what probeObject finds
    // behind the handles, and hand each handle back to the module that made it.
    void* attachProbe() { return fn<void* (*)()>("kt_attach_probe")(); }
    void* probeObject(void* p) { return fn<void* (*)(void*)>("kt_probe_object")(p); }
    void detachProbe(void* p) { fn<void (*)(void*)>("kt_detach_probe")(p); }
    void* attachGlobal() { return fn<void* (*)()>("kt_attach_global")(); }
    void* globalObject(void* p) { return fn<void* (*)(void*)>("kt_global_object")(p); }
    void detachGlobal(void* p) { fn<void (*)(void*)>("kt_detach_global")(p); }
    // Each module counts through its own pointer, and whichever one runs the last detach does the
    // counting, so tests add up both counters or give both modules the same one.
    void setCounter(int* c) { fn<void (*)(int*)>("kt_set_destroyed_counter")(c); }
};

// Captures what is written to file descriptor 2 while alive.
struct StderrCapture
{
    std::string path;
    // Duplicate of the original descriptor 2, kept so that finish can put it back.
    int saved;
    StderrCapture()
    {
        char tmpl[] = "/tmp/kt_stderrXXXXXX";
        int fd = mkstemp(tmpl);
        path = tmpl;
        // Text buffered so far belongs to the old target and has to leave before the descriptor is
        // switched.
        fflush(stderr);
        saved = dup(2);
        dup2(fd, 2);
        close(fd);
    }
    // Call this once per capture: it restores descriptor 2, closes the saved copy and removes the
    // file.
    std::string finish()
    {
        // Flushing comes before the switch back, or buffered text would miss the file and appear
        // on the real error output.
        fflush(stderr);
        std::cerr.flush();
        dup2(saved, 2);
        close(saved);
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        std::remove(path.c_str());
        return text.str();
    }
};

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count separately.
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

qel::ObjectRegistry* libraryRegistry()
{
    // RTLD_NOLOAD gives a handle only if the library is already loaded, so the lookup cannot
    // itself bring it in, and null means that no module uses it.
    void* lib = dlopen(KT_QEL_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!lib)
        return nullptr;
    auto entry = reinterpret_cast<qel::GetSingletonRegistryFn>(dlsym(lib, "qel_getSingletonRegistry"));
    // Drops just the reference taken above; the modules still hold the library, so the entry point
    // can be called afterwards.
    dlclose(lib);
    return entry ? entry() : nullptr;
}

uint64_t referencesOf(qel::ObjectRegistry* registry, const char* name)
{
    // Modules change the entries under the same mutex, so the scan must hold it too.
    std::lock_guard<std::mutex> guard(registry->mutex());
    for (uint64_t i = 0; i < registry->count; ++i)
        if (std::strcmp(registry->entries[i].name, name) == 0)
            return registry->entries[i].refCount;
    // A name that is absent gives 0, so callers cannot tell it from an entry without references.
    return 0;
}

// With true, the switch variable is removed rather than set, because the library is used by
// default. With false, the 0 keeps modules away from the library whatever path is set.
void useLibrary(bool use)
{
    if (use) {
        setenv("KELTRA_SINGLETON_REGISTRY", KT_QEL_LIBRARY, 1);
        unsetenv("KELTRA_USE_SINGLETON_REGISTRY");
    } else {
        setenv("KELTRA_USE_SINGLETON_REGISTRY", "0", 1);
    }
}

class SharedAcrossModules : public testing::TestWithParam<bool>
{
};

// Two modules, each with its own framework copy, see one object; the last release destroys it.
TEST_P(SharedAcrossModules, OneObjectOneDestruction)
{
    bool withLibrary = GetParam();
    useLibrary(withLibrary);
    Module a(KT_SINGLETON_MODULE_A), b(KT_SINGLETON_MODULE_B);
    // The loader returns the same handle for the same file, and then sharing between two framework
    // copies would not be tested at all.
    ASSERT_NE(a.handle, b.handle);
    int destroyedA = 0, destroyedB = 0;
    a.setCounter(&destroyedA);
    b.setCounter(&destroyedB);

    void* pa = a.attachProbe();
    void* pb = b.attachProbe();
    ASSERT_NE(a.probeObject(pa), nullptr);
    EXPECT_EQ(a.probeObject(pa), b.probeObject(pb));

    qel::ObjectRegistry* registry =
        withLibrary ? libraryRegistry() : mn::getProcessObjectRegistry();
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(withLibrary, dlopen(KT_QEL_LIBRARY, RTLD_NOW | RTLD_NOLOAD) != nullptr);
    // References count attaches, one from each module here.
    EXPECT_EQ(referencesOf(registry, "KtProbe"), 2u);

    a.detachProbe(pa);
    EXPECT_EQ(destroyedA + destroyedB, 0);
    EXPECT_EQ(referencesOf(registry, "KtProbe"), 1u);
    b.detachProbe(pb);
    EXPECT_EQ(destroyedA + destroyedB, 1);
    // The registry is read after its last entry has gone, so its memory must outlast the entries.
    EXPECT_EQ(referencesOf(registry, "KtProbe"), 0u);

    // The shared GlobalData carries the quiet switch from one module to the other.
    void* ga = a.attachGlobal();
    void* gb = b.attachGlobal();
    EXPECT_EQ(a.globalObject(ga), b.globalObject(gb));
    a.fn<void (*)(bool)>("kt_set_quiet")(true);
    // Module a set the switch and module b obeys it by printing nothing and returning 0. Once it
    // is off again, the 6 characters of "shown\n" are counted.
    EXPECT_EQ(b.fn<int (*)(const char*)>("kt_passer_printf")("hidden\n"), 0);
    a.fn<void (*)(bool)>("kt_set_quiet")(false);
    EXPECT_EQ(b.fn<int (*)(const char*)>("kt_passer_printf")("shown\n"), 6);
    a.detachGlobal(ga);
    b.detachGlobal(gb);
}

// First attaches racing in several threads of two modules still make one object.
TEST_P(SharedAcrossModules, ConcurrentFirstAttachesAgree)
{
    useLibrary(GetParam());
    Module a(KT_SINGLETON_MODULE_A), b(KT_SINGLETON_MODULE_B);
    const int kThreads = 8;
    std::vector<void*> pointers(kThreads), objects(kThreads);
    // Threads spin on this flag until all of them exist, which makes their first attaches overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            Module& m = i % 2 ? a : b;
            while (!go)
                std::this_thread::yield();
            // Each thread writes only its own slots and the vectors are not resized, so no lock is
            // needed; join makes the results visible.
            pointers[i] = m.attachProbe();
            objects[i] = m.probeObject(pointers[i]);
        });
    go = true;
    for (auto& t : threads)
        t.join();
    for (int i = 1; i < kThreads; ++i)
        EXPECT_EQ(objects[i], objects[0]) << i;
    int destroyedA = 0, destroyedB = 0;
    a.setCounter(&destroyedA);
    b.setCounter(&destroyedB);
    // Uses the same odd and even split as the threads, so each handle returns to its own module.
    // Only the last of the 8 detaches destroys the object.
    for (int i = 0; i < kThreads; ++i)
        (i % 2 ? a : b).detachProbe(pointers[i]);
    EXPECT_EQ(destroyedA + destroyedB, 1);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutLibrary, SharedAcrossModules, testing::Bool());

TEST(ProcessSingleton, MissingLibraryWarnsOncePerModuleAndFallsBack)
{
    setenv("KELTRA_SINGLETON_REGISTRY", "/nonexistent/qel_singleton_registry.so", 1);
    unsetenv("KELTRA_USE_SINGLETON_REGISTRY");
    StderrCapture capture;
    Module a(KT_SINGLETON_MODULE_A), b(KT_SINGLETON_MODULE_B);
    void* p1 = a.attachProbe();
    void* p2 = a.attachProbe();
    void* p3 = b.attachProbe();
    std::string err = capture.finish();
    EXPECT_EQ(a.probeObject(p1), b.probeObject(p3));
    EXPECT_EQ(a.probeObject(p1), a.probeObject(p2));
    // Three attaches give two warnings, as the second attach of module a does not try again.
    EXPECT_EQ(occurrences(err, "The qel_singleton_registry dynamic library was not found.\n"), 2u) << err;
    EXPECT_EQ(occurrences(err, "WARNING: Continuing without the shared object registry library.\n"), 2u);
    // The loader's report comes first: it names the path it tried.
    EXPECT_LT(err.find("/nonexistent/qel_singleton_registry.so"), err.find("was not found"));
    a.detachProbe(p1);
    a.detachProbe(p2);
    b.detachProbe(p3);
}

TEST(ProcessSingleton, UnusableLibrariesAreReportedAndBypassed)
{
    // One module per case: a failed attempt is remembered per module.
    struct Case
    {
        const char* module;
        const char* library;
        const char* message;
    } cases[] = {
        {KT_SINGLETON_MODULE_A, KT_PROBE_A, "Symbols are missing from the qel_singleton_registry library\n"},
        {KT_SINGLETON_MODULE_B, KT_NULL_REGISTRY, "The qel_singleton_registry library gave no registry.\n"},
    };
    // The first library loads but lacks the entry point, the second has it but answers null. In
    // both cases the module must still end up with one object for both attaches.
    for (const auto& c : cases) {
        setenv("KELTRA_SINGLETON_REGISTRY", c.library, 1);
        StderrCapture capture;
        Module m(c.module);
        void* p = m.attachProbe();
        void* again = m.attachProbe();
        std::string err = capture.finish();
        EXPECT_NE(m.probeObject(p), nullptr);
        EXPECT_EQ(m.probeObject(p), m.probeObject(again));
        EXPECT_EQ(occurrences(err, c.message), 1u) << err;
        m.detachProbe(again);
        m.detachProbe(p);
    }
}

TEST(ProcessSingleton, SwitchTextsThatDisableTheLibrary)
{
    setenv("KELTRA_SINGLETON_REGISTRY", KT_QEL_LIBRARY, 1);
    // One module serves all texts, because an attach with the library switched off is not
    // remembered as a failed attempt: yes still loads it at the end.
    Module a(KT_SINGLETON_MODULE_A);
    for (const char* text : {"0", "false", "no", "off", "OFF", "anything"}) {
        setenv("KELTRA_USE_SINGLETON_REGISTRY", text, 1);
        StderrCapture capture;
        void* p = a.attachProbe();
        EXPECT_EQ(capture.finish(), "") << text;
        // This can only be checked before the yes step, since the library stays loaded once a
        // module has used it.
        EXPECT_EQ(dlopen(KT_QEL_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr) << text;
        a.detachProbe(p);
    }
    setenv("KELTRA_USE_SINGLETON_REGISTRY", "yes", 1);
    void* p = a.attachProbe();
    void* lib = dlopen(KT_QEL_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(lib, nullptr);
    a.detachProbe(p);
}

TEST(ProcessSingletonDeathTest, SameNameWithAnotherSizeIsFatal)
{
    useLibrary(false);
    // The statement runs in a child process, so neither the loaded module nor the fatal error
    // affects this one.
    EXPECT_DEATH(
        {
            Module a(KT_SINGLETON_MODULE_A);
            a.attachProbe();
            a.fn<void* (*)()>("kt_attach_wide_probe")();
        },
        "FATAL ERROR: KELTRA - ObjectRegistry \"type mismatch\"");
}

// Attaches a run-time name, as the typed pointers do with their constant names.
class RawPointer : public ProcessSingleton::PointerBase
{
public:
    // The members are set before the body attaches, as constructObject reads size_.
    RawPointer(const char* name, uint64_t size) : name_(name), size_(size) { attach(name, size); }
    // Detaching has to happen here and not in the base destructor, where the overrides of this
    // class are no longer reached.
    ~RawPointer() override
    {
        if (object_)
            detach(name_.c_str(), size_);
        object_ = nullptr;
    }
    int constructed = 0;

protected:
    void constructObject() override { std::memset(object_, 0x5a, size_); }
    void destroyObject() override {}

private:
    std::string name_;
    uint64_t size_;
};

TEST(ProcessSingletonDeathTest, The681stNameFillsTheRegistry)
{
    useLibrary(false);
    // The names n0 to n680 all differ and nothing is detached, so each takes an entry of its own
    // until none is left.
    EXPECT_DEATH(
        {
            std::vector<RawPointer*> held;
            for (int i = 0; i < 681; ++i)
                held.push_back(new RawPointer(("n" + std::to_string(i)).c_str(), 8));
        },
        "FATAL ERROR: KELTRA - ObjectRegistry \"registry full\"");
}

TEST(ProcessSingleton, LongestNameIsFoundAgainAndEmptiedRegistryIsReplaced)
{
    useLibrary(false);
    const char* name = "abcdefghijklmnopqrstuvw";
    ASSERT_EQ(std::strlen(name), 23u);
    // Allocated on the heap so that the test decides when each reference is dropped.
    auto* first = new RawPointer(name, 16);
    auto* second = new RawPointer(name, 16);
    EXPECT_EQ(first->object(), second->object());

    // Each opened table is released before the next attach or detach, because those work on the
    // same table.
    mn::RegistryTableAccess access = mn::openRegistryTable();
    ASSERT_NE(access.table, nullptr);
    int own = mn::findOwnProcessEntry(access.table);
    ASSERT_GE(own, 0);
    // The table stores a plain address, which means something only in the process that wrote it;
    // hence the search for this process's own entry first.
    auto* registry = reinterpret_cast<qel::ObjectRegistry*>(access.table->entries[own].registryAddress);
    mn::releaseRegistryTable(access, false);
    EXPECT_EQ(referencesOf(registry, name), 2u);

    delete first;
    delete second;
    // The emptied registry is withdrawn: dead, and this process's entry is gone.
    EXPECT_TRUE(registry->dead);
    access = mn::openRegistryTable();
    EXPECT_EQ(mn::findOwnProcessEntry(access.table), -1);
    mn::releaseRegistryTable(access, false);

    RawPointer again(name, 16);
    access = mn::openRegistryTable();
    own = mn::findOwnProcessEntry(access.table);
    ASSERT_GE(own, 0);
    auto* fresh = reinterpret_cast<qel::ObjectRegistry*>(access.table->entries[own].registryAddress);
    mn::releaseRegistryTable(access, false);
    EXPECT_FALSE(fresh->dead);
    // A count of 1 shows that the new registry starts afresh and takes over nothing from the dead
    // one.
    EXPECT_EQ(referencesOf(fresh, name), 1u);
}

} // namespace

namespace {

bool isMapped(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    // Lines of mapped files end in the file's path, so finding the path in any line means the
    // module is still in memory.
    for (std::string line; std::getline(maps, line);)
        if (line.find(path) != std::string::npos)
            return true;
    return false;
}

// A module carrying the framework can be unloaded again once its singletons are released.
TEST(ProcessSingleton, ModuleUnloadsAfterUse)
{
    // A failed symbol lookup inside the module leaves loader state behind in it.
    setenv("KELTRA_SINGLETON_REGISTRY", KT_PROBE_A, 1);
    unsetenv("KELTRA_USE_SINGLETON_REGISTRY");
    StderrCapture capture;
    Module m(KT_SINGLETON_MODULE_A);
    void* p = m.attachProbe();
    EXPECT_NE(capture.finish().find("Symbols are missing"), std::string::npos);
    m.fn<bool (*)(const char*, const char*)>("kt_set_env")("KT_UNLOAD_TEST", "1");
    // The object must be released while the module's code is still there to destroy it.
    m.detachProbe(p);
    // Proves that the path is found while the module is loaded; otherwise the final check could
    // pass for the wrong reason.
    ASSERT_TRUE(isMapped(KT_SINGLETON_MODULE_A));
    EXPECT_TRUE(mn::unloadSharedLibrary(m.handle));
    // A successful close does not promise that the loader unmaps the file, so the mapping is
    // looked at as well.
    EXPECT_FALSE(isMapped(KT_SINGLETON_MODULE_A));
}

} // namespace

namespace {

// With the shared table refused (here: writable by others), modules still share one object
// through the process registry, after a warning.
TEST(ProcessSingleton, RefusedTableFallsBackToTheProcessRegistry)
{
    useLibrary(false);
    // The process id keeps parallel runs apart and the regular table out of the test.
    std::string base = "KY_GLB_KtFallback" + std::to_string(getpid()) + "_";
    std::string table = "/" + base + mn::getUserName();
    // O_EXCL makes the call fail if the name exists, so the permissions changed next are those of
    // an object made here.
    int fd = shm_open(table.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // The mode given to shm_open is reduced by the umask, whereas fchmod sets the write bits for
    // others exactly.
    ASSERT_EQ(fchmod(fd, 0666), 0);
    close(fd);

    Module a(KT_SINGLETON_MODULE_A), b(KT_SINGLETON_MODULE_B);
    // Each module has its own framework copy, so both must be pointed at the table before their
    // first attach.
    a.fn<void (*)(const char*)>("kt_use_table")(base.c_str());
    b.fn<void (*)(const char*)>("kt_use_table")(base.c_str());
    StderrCapture capture;
    void* pa = a.attachProbe();
    void* pb = b.attachProbe();
    std::string err = capture.finish();
    EXPECT_EQ(a.probeObject(pa), b.probeObject(pb));
    EXPECT_NE(err.find("writable by other users"), std::string::npos) << err;
    int destroyed = 0;
    a.setCounter(&destroyed);
    b.setCounter(&destroyed);
    a.detachProbe(pa);
    b.detachProbe(pb);
    EXPECT_EQ(destroyed, 1);
    // A fresh attach after the last release makes a new object, found by both again.
    pa = a.attachProbe();
    pb = b.attachProbe();
    EXPECT_EQ(a.probeObject(pa), b.probeObject(pb));
    a.detachProbe(pa);
    b.detachProbe(pb);
    // Shared memory names outlive the process, so the table and its _lk companion are removed by
    // hand.
    shm_unlink(table.c_str());
    shm_unlink((table + "_lk").c_str());
}

} // namespace

namespace {

// A library that stops answering after the load is survived: the table takes over.
TEST(ProcessSingleton, LibraryThatStopsAnsweringFallsBackToTheTable)
{
    setenv("KELTRA_SINGLETON_REGISTRY", KT_FICKLE_REGISTRY, 1);
    unsetenv("KELTRA_USE_SINGLETON_REGISTRY");
    StderrCapture capture;
    Module a(KT_SINGLETON_MODULE_A), b(KT_SINGLETON_MODULE_B);
    void* pa = a.attachProbe();
    void* pb = b.attachProbe();
    // The text is dropped; the capture just keeps warnings out of the test output.
    capture.finish();
    // Checked first, because two null objects would also compare equal.
    ASSERT_NE(a.probeObject(pa), nullptr);
    EXPECT_EQ(a.probeObject(pa), b.probeObject(pb));
    a.detachProbe(pa);
    b.detachProbe(pb);
}

} // namespace
