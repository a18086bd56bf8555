// The CPU emulator library the program cores run on (Debian's Unicorn), loaded at run time by
// name and its entry points looked up one by one. Its load maps and relocates some twenty
// megabytes: a platform whose cores run scripts never loads it, and one whose cores run programs
// starts loading it on a thread of its own while the rest of the platform is built.
#pragma once

#include <unicorn/unicorn.h>

#include <string>

namespace qelct {

struct EmulatorLibrary
{
    decltype(&::uc_open) open = nullptr;
    decltype(&::uc_close) close = nullptr;
    decltype(&::uc_strerror) strerror = nullptr;
    decltype(&::uc_ctl) ctl = nullptr;
    decltype(&::uc_hook_add) hookAdd = nullptr;
    decltype(&::uc_hook_del) hookDel = nullptr;
    decltype(&::uc_emu_start) emuStart = nullptr;
    decltype(&::uc_emu_stop) emuStop = nullptr;
    decltype(&::uc_reg_read) regRead = nullptr;
    decltype(&::uc_reg_write) regWrite = nullptr;
    decltype(&::uc_reg_read_batch) regReadBatch = nullptr;
    decltype(&::uc_reg_write_batch) regWriteBatch = nullptr;
    decltype(&::uc_mem_read) memRead = nullptr;
    decltype(&::uc_mem_write) memWrite = nullptr;
    decltype(&::uc_mem_map_ptr) memMapPtr = nullptr;
    decltype(&::uc_mmio_map) mmioMap = nullptr;
    decltype(&::uc_mem_unmap) memUnmap = nullptr;
    decltype(&::uc_context_alloc) contextAlloc = nullptr;
    decltype(&::uc_context_save) contextSave = nullptr;
    decltype(&::uc_context_restore) contextRestore = nullptr;
    decltype(&::uc_context_free) contextFree = nullptr;
    decltype(&::uc_context_size) contextSize = nullptr; // may be missing: nothing needs it

    // Empty when every entry point is there; else why the library cannot be used.
    std::string error;

    // Runs stop only where the program ends them, never at an exit address: each run's end
    // then spares the look-up of the code at the address it would have stopped at.
    void useExits(uc_engine* uc) const { ctl(uc, UC_CTL_WRITE(UC_CTL_UC_USE_EXITS, 1), 1); }
    // Translations of [low, end) dropped (the emulator's cache control).
    uc_err removeCache(uc_engine* uc, uint64_t low, uint64_t end) const
    {
        return ctl(uc, UC_CTL_WRITE(UC_CTL_TB_REMOVE_CACHE, 2), low, end);
    }
};

// Starts loading the library on a thread of its own, unless it is loaded or on its way.
void preloadEmulatorLibrary();
// The library, loaded on the first call (waiting for a load on its way): its error tells whether
// it can be used. Loaded once per process and never unloaded.
const EmulatorLibrary& emulatorLibrary();

} // namespace qelct
