// Writes an ELF core file of a 64-bit RISC-V core from its registers and memory, in the layout a
// Linux core of one thread has, so that gdb-multiarch can read a live target's state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt_test {

struct RiscvCoreState {
    uint64_t pc = 0;
    uint64_t x[32] = {}; // x[0] is ignored
    struct Region {
        uint64_t address = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<Region> regions;
    uint32_t elfFlags = 0; // the image's e_flags (compressed instructions, float ABI)
};

// False with the reason in *error when the file cannot be written.
bool WriteRiscvCoreFile(const std::string& path, const RiscvCoreState& state, std::string* error);

} // namespace kt_test
