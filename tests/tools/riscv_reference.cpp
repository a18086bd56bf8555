// Runs a RISC-V program on the program core alone: flat RAM from 0, a UART whose data register
// prints to standard output and a 64-bit scratch register at 0x100, one run with no slices and no
// platform. Writes the program's exit report (registers and a memory checksum) for the
// differential tests, and exits with the program's code.
//
//   riscv_reference IMAGE REPORT LOW HIGH
#include "loaders/object_loader.h"
#include "outside/qelctmodel/program_core.h"
#include "tests/tools/flat_board.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: riscv_reference IMAGE REPORT LOW HIGH\n");
        return 2;
    }
    kt_test::FlatBoard board([](char c) {
        std::putchar(static_cast<unsigned char>(c));
        std::fflush(stdout);
    });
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
                                                         std::strtoull(argv[4], nullptr, 0), &kt_test::FlatBoard::byte, &board);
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
