/*
 * Loads the emulator library once per process and fills a table of its entry points. Both public
 * functions reach the same Loader, whose call_once runs the load on whichever thread comes first,
 * while others wait for it. preloadEmulatorLibrary starts that work early on its own thread;
 * emulatorLibrary returns the table when the load is done, successful or not. A failure is
 * reported through the table's error text.
 */
#include "outside/qelctmodel/emulator_library.h"

#include "framework/host/mutex.h"
#include "framework/host/shared_library.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace qelct {

namespace {

struct Loader
{
    std::once_flag once;
    EmulatorLibrary library;
    std::atomic<bool> preloading{false};
    std::thread thread;

    // A load still on its way when the process ends is waited for.
    ~Loader()
    {
        if (thread.joinable())
            thread.join();
    }

    template <typename Entry>
    void find(mn::LibraryHandle handle, Entry& entry, const char* name)
    {
        entry = reinterpret_cast<Entry>(mn::getLibrarySymbol(handle, name));
        // The first missing name is kept; later ones do not overwrite it. The cast checks nothing,
        // so each name must match the field it is stored in.
        if (!entry && library.error.empty())
            library.error = std::string("the emulator library ") + QELCT_EMULATOR_LIBRARY + " has no " + name;
    }

    void load()
    {
        // A failed load returns normally and so counts as done: later calls see the same error and
        // do not try again.
        std::call_once(once, [this] {
            // Nearly all of its tens of thousands of symbol relocations name its own definitions.
            mn::LibraryHandle h = mn::loadLibraryOwnNamesFirst(QELCT_EMULATOR_LIBRARY);
            if (!h) {
                library.error = std::string("cannot load the emulator library ") + QELCT_EMULATOR_LIBRARY + ": " +
                                mn::lastLoaderErrorText();
                return;
            }
            find(h, library.open, "uc_open");
            find(h, library.close, "uc_close");
            find(h, library.strerror, "uc_strerror");
            find(h, library.ctl, "uc_ctl");
            find(h, library.hookAdd, "uc_hook_add");
            find(h, library.hookDel, "uc_hook_del");
            find(h, library.emuStart, "uc_emu_start");
            find(h, library.emuStop, "uc_emu_stop");
            find(h, library.regRead, "uc_reg_read");
            find(h, library.regWrite, "uc_reg_write");
            find(h, library.regReadBatch, "uc_reg_read_batch");
            find(h, library.regWriteBatch, "uc_reg_write_batch");
            find(h, library.memRead, "uc_mem_read");
            find(h, library.memWrite, "uc_mem_write");
            find(h, library.memMapPtr, "uc_mem_map_ptr");
            find(h, library.mmioMap, "uc_mmio_map");
            find(h, library.memUnmap, "uc_mem_unmap");
            find(h, library.contextAlloc, "uc_context_alloc");
            find(h, library.contextSave, "uc_context_save");
            find(h, library.contextRestore, "uc_context_restore");
            find(h, library.contextFree, "uc_context_free");
            // Looked up without find(), so that its absence leaves error empty and the library
            // usable.
            library.contextSize =
                reinterpret_cast<decltype(library.contextSize)>(mn::getLibrarySymbol(h, "uc_context_size"));
        });
    }
};

Loader& loader()
{
    static Loader l;
    return l;
}

} // namespace

void preloadEmulatorLibrary()
{
    Loader& l = loader();
    // Lets one caller through. A second assignment to a thread that is still joinable would end
    // the process.
    if (l.preloading.exchange(true))
        return;
    l.thread = std::thread([&l] {
        mn::setThreadName(nullptr, "KY Emulator Load");
        l.load();
    });
}

const EmulatorLibrary& emulatorLibrary()
{
    Loader& l = loader();
    // Returning from call_once also makes the loading thread's writes visible here, so the table
    // can be read without a lock.
    l.load();
    return l.library;
}

} // namespace qelct
