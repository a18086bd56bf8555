// Whether the process-wide fast-RAM store is on and which configuration file it reads: decided
// once per process from KELTRA_FASTRAM and shared by every module through the process registry.
#pragma once

#include <cstddef>

namespace FastRAM {

struct FastRAMConfig
{
    static constexpr char kSingletonName[] = "FastRAMConfig";
    static constexpr size_t kFileNameChars = 261; // 260 characters and the terminator

    FastRAMConfig();

    char fileName[kFileNameChars] = {};
    bool enabled = false;
    // The variable named a file longer than fileName holds: the store refuses to start rather
    // than open a name cut short.
    bool nameTooLong = false;
};

// The process's configuration, created on first use.
FastRAMConfig& getConfig();
bool isEnabled();
// Decides fileName and enabled from KELTRA_FASTRAM: a boolean switches FastRAM on with
// "FastRAM.cfg" or off; any other non-empty text is the file name.
void configFileName(FastRAMConfig& config);

} // namespace FastRAM
