// An ELF core file of a stopped 64-bit RISC-V core, as gdb reads one: an NT_PRSTATUS note with
// the pc and x1..x31 in the place of the Linux register set, and one PT_LOAD segment per range
// of memory. Tests write one from a live target and ask gdb about it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt_test {

struct CoreRange {
    uint64_t address = 0;
    std::vector<uint8_t> bytes;
};

// x[0] is not stored (the register set has the pc in its place); elfFlags are the image's (its
// ISA and float ABI). False with the reason when the file cannot be written.
bool WriteRiscv64Core(const std::string& path, uint64_t pc, const uint64_t (&x)[32], uint32_t elfFlags,
                      const std::vector<CoreRange>& ranges, std::string* error);

// The loadable segments of a 64-bit little-endian ELF image (address and size in memory) and
// its flags.
std::vector<std::pair<uint64_t, uint64_t>> LoadableRanges(const std::string& image, uint32_t* elfFlags,
                                                          std::string* error);

} // namespace kt_test
