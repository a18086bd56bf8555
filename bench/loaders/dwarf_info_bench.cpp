// Reading the debug information of two images built with -O1 -gdwarf-3: a generated C program of
// 40 units (argument 0) and the C++ test framework's own sources from /usr/src (argument 1). The
// unit scan, loading every unit, and the line table through the units, beside "readelf
// --debug-dump=decodedline" of the same file in the same run. Memory held is reported from the
// allocator's in-use figure.

#include "loaders/debuginfo/dwarf_info_db.h"
#include "loaders/debuginfo/line_info_db.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <string>

namespace {

const char kFrameworkSources[] = "/usr/src/googletest/googletest";

struct Image {
    std::string dir;
    std::string info, abbrev, loc, str, ranges, line;
    bool built = false;
    explicit Image(int which) {
        char pattern[] = "/tmp/kt_dwarf_bench_XXXXXX";
        dir = mkdtemp(pattern);
        built = which == 0 ? buildGenerated() : buildFramework();
        if (built) {
            info = section(".debug_info");
            abbrev = section(".debug_abbrev");
            loc = section(".debug_loc");
            str = section(".debug_str");
            ranges = section(".debug_ranges");
            line = section(".debug_line");
        }
    }
    bool buildFramework() {
        const std::string src = kFrameworkSources;
        std::string command = "cd " + dir + " && g++ -O1 -gdwarf-3 -I" + src + " -I" + src +
                              "/include " + src + "/src/gtest-all.cc " + src +
                              "/src/gtest_main.cc -lpthread -o image.elf 2>/dev/null";
        return system(command.c_str()) == 0;
    }
    bool buildGenerated() {
        std::string objects;
        for (int unit = 0; unit < 40; ++unit) {
            std::ostringstream src;
            for (int i = 0; i < 100; ++i) {
                src << "struct s" << i << " { int a; long b; char c[" << (i % 7 + 1)
                    << "]; struct s" << i << "* next; };\n"
                    << "static inline int in" << i << "(int x) { return x * " << i << " + 1; }\n"
                    << "int f" << unit << "_" << i << "(struct s" << i
                    << "* p, int n) {\n  int t = 0;\n  while (p && n--) { t += in" << i
                    << "(p->a) + p->c[0]; p = p->next; }\n  return t;\n}\n";
            }
            std::string name = dir + "/u" + std::to_string(unit) + ".c";
            std::ofstream(name) << src.str();
            objects += " u" + std::to_string(unit) + ".c";
        }
        std::ofstream(dir + "/start.c") << "void _start(void) { for (;;); }\n";
        std::string command = "cd " + dir + " && gcc -O1 -gdwarf-3 -nostdlib -static -no-pie" +
                              objects + " start.c -o image.elf";
        return system(command.c_str()) == 0;
    }
    ~Image() { system(("rm -rf " + dir).c_str()); }
    std::string section(const char* name) {
        std::string path = dir + "/" + (name + 1);
        std::string command = std::string("objcopy --dump-section ") + name + "=" + path + " " +
                              dir + "/image.elf " + dir + "/scratch.o 2>/dev/null";
        if (system(command.c_str()) != 0) {
            return std::string();
        }
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static const unsigned char* p(const std::string& s) {
        return reinterpret_cast<const unsigned char*>(s.data());
    }
    static uint32_t n(const std::string& s) { return static_cast<uint32_t>(s.size()); }
};

Image* image(benchmark::State& state) {
    static Image generated(0);
    static Image framework(1);
    Image* chosen = state.range(0) == 0 ? &generated : &framework;
    if (!chosen->built) {
        state.SkipWithError("the image could not be built (for argument 1: are the C++ test "
                            "framework's sources installed?)");
        return nullptr;
    }
    return chosen;
}

void BM_DwarfTreeLoadAll(benchmark::State& state) {
    Image* found = image(state);
    if (!found) {
        return;
    }
    Image& im = *found;
    size_t held = 0;
    for (auto _ : state) {
        size_t before = mallinfo2().uordblks;
        DebugInfoDB::DWARFInfoDB db;
        db.LoadDWARF(Image::p(im.info), Image::n(im.info), Image::p(im.abbrev),
                     Image::n(im.abbrev), Image::p(im.loc), Image::n(im.loc), Image::p(im.str),
                     Image::n(im.str), Image::p(im.ranges), Image::n(im.ranges), false, 8);
        db.LoadAllCompileUnits();
        held = mallinfo2().uordblks - before;
        benchmark::DoNotOptimize(db.nodeCount);
        state.counters["nodes"] = db.nodeCount;
    }
    state.counters["held_MiB"] = double(held) / (1 << 20);
    state.counters["info_MiB"] = double(im.info.size()) / (1 << 20);
}
BENCHMARK(BM_DwarfTreeLoadAll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DwarfScanOnly(benchmark::State& state) {
    Image* found = image(state);
    if (!found) {
        return;
    }
    Image& im = *found;
    for (auto _ : state) {
        DebugInfoDB::DWARFInfoDB db;
        db.LoadDWARF(Image::p(im.info), Image::n(im.info), Image::p(im.abbrev),
                     Image::n(im.abbrev), Image::p(im.loc), Image::n(im.loc), Image::p(im.str),
                     Image::n(im.str), Image::p(im.ranges), Image::n(im.ranges), false, 8);
        benchmark::DoNotOptimize(db.unitsScanned);
    }
}
BENCHMARK(BM_DwarfScanOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LineTableThroughUnits(benchmark::State& state) {
    Image* found = image(state);
    if (!found) {
        return;
    }
    Image& im = *found;
    for (auto _ : state) {
        DebugInfoDB::LineInfoDB lines;
        lines.LoadDWARF(Image::p(im.line), Image::n(im.line), Image::p(im.info),
                        Image::n(im.info), Image::p(im.abbrev), Image::n(im.abbrev),
                        Image::p(im.loc), Image::n(im.loc), Image::p(im.str), Image::n(im.str),
                        Image::p(im.ranges), Image::n(im.ranges), false, 8);
        benchmark::DoNotOptimize(lines.GetLineInfoCount());
    }
}
BENCHMARK(BM_LineTableThroughUnits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReadelfDecodedLine(benchmark::State& state) {
    Image* found = image(state);
    if (!found) {
        return;
    }
    Image& im = *found;
    std::string command = "readelf --debug-dump=decodedline " + im.dir + "/image.elf >/dev/null";
    for (auto _ : state) {
        if (system(command.c_str()) != 0) {
            state.SkipWithError("readelf failed");
        }
    }
}
BENCHMARK(BM_ReadelfDecodedLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
