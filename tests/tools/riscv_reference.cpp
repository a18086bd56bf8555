// Runs a RISC-V program on the program core alone: flat RAM from 0, a UART whose data register
// prints to standard output and a 64-bit scratch register at 0x100, one run with no slices and no
// platform. Writes the program's exit report (registers and a memory checksum) for the
// differential tests, and exits with the program's code.
//
//   riscv_reference IMAGE REPORT LOW HIGH
#include "loaders/file_interface.h"
#include "loaders/object_loader.h"
#include "outside/qelctmodel/program_core.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kRamSize = 0x1000000;
constexpr uint64_t kUart = 0x9c090000;

class Board : public qelct::CoreMemory, public ObjectLoaderInterface
{
public:
    Board() : ram_(new uint8_t[kRamSize + 0x1000]) {}
    ~Board() override { delete[] ram_; }
    uint8_t* ram() { return ram_ + (0x1000 - reinterpret_cast<uintptr_t>(ram_) % 0x1000) % 0x1000; }

    bool directMemory(uint64_t address, qelct::DirectMemory& out) override
    {
        if (address >= kRamSize)
            return false;
        out.pointer = ram();
        out.low = 0;
        out.high = kRamSize - 1;
        out.readable = out.writable = true;
        return true;
    }
    bool deviceRead(uint64_t address, uint32_t, uint64_t& value) override
    {
        if (address - kUart >= 0x1000)
            return false;
        value = address - kUart == 0x100 ? scratch_ : 0;
        return true;
    }
    bool deviceWrite(uint64_t address, uint32_t, uint64_t value) override
    {
        if (address - kUart >= 0x1000)
            return false;
        if (address == kUart) {
            std::putchar(static_cast<int>(value & 0xFF));
            std::fflush(stdout);
        } else if (address - kUart == 0x100) {
            scratch_ = value;
        }
        return true;
    }

    void putPacket(uint32_t, uint64_t address, const unsigned char* data, uint32_t bytes, int32_t, int32_t) override
    {
        if (address < kRamSize && bytes <= kRamSize - address)
            std::memcpy(ram() + address, data, bytes);
        else
            fits = false;
    }
    bool putZeroFill(uint32_t, uint64_t address, uint64_t size, int32_t, int32_t) override
    {
        if (address < kRamSize && size <= kRamSize - address)
            std::memset(ram() + address, 0, size);
        else
            fits = false;
        return true;
    }
    void putSymbol(uint32_t, const char*, uint64_t, uint64_t, int32_t, int32_t) override {}
    void putProgramExecutionStartAddress(uint64_t address) override { entry = address; }
    void putSourceReference(uint32_t, uint64_t, const char*, int32_t) override {}

    static uint8_t byte(void* self, uint64_t a)
    {
        Board& b = *static_cast<Board*>(self);
        return a < kRamSize ? b.ram()[a] : 0;
    }

    uint64_t entry = 0;
    bool fits = true;

private:
    uint8_t* ram_;
    uint64_t scratch_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: riscv_reference IMAGE REPORT LOW HIGH\n");
        return 2;
    }
    Board board;
    try {
        ObjectLoader loader(nullptr, &board);
        loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
        loader.load(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "riscv_reference: %s\n", e.what());
        return 2;
    }
    if (!board.fits) {
        std::fprintf(stderr, "riscv_reference: the image does not fit the memory\n");
        return 2;
    }
    qelct::ProgramCore core(board, 0, true);
    if (!core.reset(board.entry)) {
        std::fprintf(stderr, "riscv_reference: %s\n", core.error().c_str());
        return 2;
    }
    for (;;) {
        const qelct::SliceResult r = core.run(~uint64_t(0) >> 1);
        if (r.end == qelct::SliceEnd::Exit) {
            const std::string report = qelct::exitReport(core, r.exitCode, std::strtoull(argv[3], nullptr, 0),
                                                         std::strtoull(argv[4], nullptr, 0), &Board::byte, &board);
            FILE* out = std::fopen(argv[2], "w");
            if (!out) {
                std::fprintf(stderr, "riscv_reference: cannot write '%s'\n", argv[2]);
                return 2;
            }
            std::fputs(report.c_str(), out);
            std::fclose(out);
            return r.exitCode;
        }
        if (r.end == qelct::SliceEnd::Failed) {
            std::fprintf(stderr, "riscv_reference: %s\n", core.error().c_str());
            return 2;
        }
        if (r.end == qelct::SliceEnd::Wfi && !core.wakeable()) {
            std::fprintf(stderr, "riscv_reference: the program waits for an interrupt that never comes\n");
            return 2;
        }
    }
}
