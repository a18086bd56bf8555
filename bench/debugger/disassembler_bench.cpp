// The program cores' disassembler over a 1 MiB text section of compiled RISC-V code, in process,
// beside the bare-metal toolchain's objdump disassembling the same bytes in the same run (both
// without pseudo-instructions). The section is made at start-up by compiling generated C with
// riscv64-unknown-elf-gcc (compressed and 32-bit instructions mixed, as programs have them).
#include "outside/qelctmodel/program_disassembler.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// 1,048,576 bytes; both benchmarks report this as the bytes processed per iteration, so the
// section must have exactly this size.
constexpr size_t kSection = 1 << 20;

struct Section {
    // Each early return leaves bytes empty, which is how the benchmarks recognise that no section
    // could be made and skip themselves.
    Section()
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kt_disassembler_bench_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made)
            return;
        dir = made;
        std::ofstream c(dir + "/code.c");
        // The constants vary with f so that the functions differ: f = 100 gives an xor with 3, a
        // threshold of 1300, a shift by 3 and a multiplier of 3.
        for (int f = 0; f < 4000; ++f)
            c << "long f" << f << "(long *p, long n, long k) { long s = " << f << "; for (long i = 0; i < n; ++i) {"
              << " s += p[i] * k + (i ^ " << f % 97 << "); if (s > " << f * 13 << ") s -= p[i / 2] >> "
              << f % 7 + 1 << "; else s ^= k << 3; } switch (k & 7) { case 0: return s + 1; case 1: return s * "
              << f % 11 + 2 << "; case 2: return s / (k | 1); case 3: return s - n; default: return s; } }\n";
        // Closing flushes the stream; the compiler started below could otherwise read a file with
        // its end missing.
        c.close();
        const std::string cmd = "cd '" + dir + "' && riscv64-unknown-elf-gcc -O2 -march=rv64imac -mabi=lp64 -c code.c"
                                " -o code.o && riscv64-unknown-elf-objcopy -O binary -j .text code.o code.text";
        if (std::system(cmd.c_str()) != 0)
            return;
        std::ifstream in(dir + "/code.text", std::ios::binary);
        std::vector<uint8_t> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.empty())
            return;
        // Whole copies are appended until the size is reached, then the excess is cut: 400 KiB of
        // text would be copied three times and trimmed from 1200 to 1024 KiB. The empty check
        // above matters, since with no text this loop would never end.
        while (bytes.size() < kSection)
            bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.resize(kSection);
        std::ofstream out(dir + "/section.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~Section()
    {
        // dir is empty only if the temporary directory was never made, and then there is nothing
        // to remove.
        if (!dir.empty())
            std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string dir;
    std::vector<uint8_t> bytes;
};

Section& TheSection()
{
    static Section s;
    return s;
}

struct Count : rezoza::ZumoDisassemblerCB {
    rezoza::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void ReceiveModeName(uint32_t, const char*) override {}
    void ReceiveSourceReference(rezoza::ZumoLocation_t, const char*, uint32_t) override {}
    void ReceiveDisassembly(rezoza::ZumoLocation_t, const char*, const char* text) override
    {
        ++lines;
        chars += std::char_traits<char>::length(text);
    }
    uint64_t lines = 0, chars = 0;
};

// Batches of 1,000 lines, as a debugger listing a section asks for them.
void BM_DisassemblerInProcess(benchmark::State& state)
{
    Section& s = TheSection();
    if (s.bytes.empty()) {
        state.SkipWithError("no RISC-V toolchain to make the section");
        return;
    }
    const std::vector<uint8_t>& mem = s.bytes;
    // The reader refuses a range that passes the end: at address 1,048,574 a 2-byte read succeeds
    // and a 4-byte read returns false.
    qelct::ProgramDisassembler d([&mem](uint64_t a, uint8_t* out, uint32_t n) {
        if (a + n > mem.size())
            return false;
        std::copy(mem.begin() + long(a), mem.begin() + long(a + n), out);
        return true;
    });
    uint64_t lines = 0;
    for (auto _ : state) {
        Count c;
        rezoza::ZumoLocation_t at{0, 0}, next{0, 0};
        while (at.addr < mem.size()) {
            // next receives the address where the following batch starts, so the loop ends only if
            // each call moves it forward. If all instructions are 2 or 4 bytes long, a pass takes
            // between 263 and 525 calls.
            d.GetDisassembly(&c, at, &next, qelct::RiscvDecoder::kCanonical, 1000);
            at = next;
        }
        lines = c.lines;
        benchmark::DoNotOptimize(c.chars);
    }
    state.counters["instructions"] = double(lines);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSection));
}
BENCHMARK(BM_DisassemblerInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ObjdumpSameSection(benchmark::State& state)
{
    Section& s = TheSection();
    if (s.bytes.empty()) {
        state.SkipWithError("no RISC-V toolchain to make the section");
        return;
    }
    // A raw binary file names no architecture, so -m has to supply it. The time includes starting
    // the shell and objdump.
    const std::string cmd = "riscv64-unknown-elf-objdump -D -b binary -m riscv:rv64 -M no-aliases '" + s.dir +
                            "/section.bin' > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("objdump failed");
            return;
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSection));
}
// Wall time is used because the work happens in a child process, whose CPU time is not counted as
// the benchmark's own.
BENCHMARK(BM_ObjdumpSameSection)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
