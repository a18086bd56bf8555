#include "tests/tools/riscv_core_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kt_test {

namespace {

void put(std::vector<uint8_t>& out, size_t at, uint64_t value, unsigned size)
{
    for (unsigned i = 0; i < size; ++i)
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Layout of the process status note of a 64-bit RISC-V Linux core: the general registers
// (pc, then x1 to x31) start at byte 112 of a 376-byte record.
constexpr size_t kStatusSize = 376;
constexpr size_t kRegistersAt = 112;
constexpr size_t kHeaderSize = 64;
constexpr size_t kProgramHeaderSize = 56;

} // namespace

bool WriteRiscvCoreFile(const std::string& path, const RiscvCoreState& state, std::string* error)
{
    const size_t segments = 1 + state.regions.size();
    const size_t noteAt = kHeaderSize + segments * kProgramHeaderSize;
    const size_t noteSize = 12 + 8 + kStatusSize; // header, "CORE" padded to 8, record
    std::vector<uint8_t> out(noteAt + noteSize, 0);

    // File header.
    const uint8_t ident[16] = {0x7f, 'E', 'L', 'F', 2 /* 64-bit */, 1 /* little-endian */, 1 /* version */};
    std::memcpy(out.data(), ident, sizeof ident);
    put(out, 16, 4, 2);   // core file
    put(out, 18, 243, 2); // RISC-V
    put(out, 20, 1, 4);
    put(out, 32, kHeaderSize, 8);
    put(out, 48, state.elfFlags, 4);
    put(out, 52, kHeaderSize, 2);
    put(out, 54, kProgramHeaderSize, 2);
    put(out, 56, segments, 2);

    // The note with the registers.
    size_t ph = kHeaderSize;
    put(out, ph, 4, 4); // note segment
    put(out, ph + 8, noteAt, 8);
    put(out, ph + 32, noteSize, 8);
    put(out, ph + 48, 4, 8);
    put(out, noteAt, 5, 4);
    put(out, noteAt + 4, kStatusSize, 4);
    put(out, noteAt + 8, 1, 4); // process status
    std::memcpy(&out[noteAt + 12], "CORE", 5);
    const size_t status = noteAt + 20;
    put(out, status + 32, 1, 4); // process id
    put(out, status + kRegistersAt, state.pc, 8);
    for (int r = 1; r < 32; ++r)
        put(out, status + kRegistersAt + 8 * r, state.x[r], 8);

    // One loadable segment per region of memory.
    for (const RiscvCoreState::Region& region : state.regions) {
        ph += kProgramHeaderSize;
        const size_t at = out.size();
        put(out, ph, 1, 4);     // loadable
        put(out, ph + 4, 6, 4); // read, write
        put(out, ph + 8, at, 8);
        put(out, ph + 16, region.address, 8);
        put(out, ph + 24, region.address, 8);
        put(out, ph + 32, region.bytes.size(), 8);
        put(out, ph + 40, region.bytes.size(), 8);
        put(out, ph + 48, 1, 8);
        out.insert(out.end(), region.bytes.begin(), region.bytes.end());
    }

    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        *error = path + ": write failed";
        return false;
    }
    return true;
}

} // namespace kt_test
