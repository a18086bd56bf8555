// Loading a 64 MiB ELF image into memory, beside the host's "objcopy -O binary" of the same file
// and a plain read + copy of its bytes, all in one run. A variant adds a 256 MiB .bss, which must
// cost time and resident memory only where the receiver writes it, and a gzip-compressed copy
// is measured beside "gzip -dc".

#include "loaders/file_interface.h"
#include "loaders/object_loader.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>
#include <algorithm>

namespace {

constexpr uint64_t kImageBytes = 64ull << 20;
// Passed to ld as the address of .data, so the payload starts on a 1 MiB boundary and fills
// receiver blocks 0x100 to 0x13F exactly.
constexpr uint64_t kBase = 0x10000000;

// Builds the test files once and removes them with their directory on destruction. The steps
// depend on each other: the payload must be closed before the assembler includes it, each source
// must exist before link, and plain must be linked before gzip packs it.
struct Images {
    std::string dir;
    std::string plain;    // 64 MiB of data in one loadable segment
    std::string withBss;  // the same plus a 256 MiB .bss
    std::string packed;   // gzip of plain

    Images() {
        char pattern[] = "/tmp/kt_loaders_bench_XXXXXX";
        dir = mkdtemp(pattern);
        std::vector<unsigned char> data(kImageBytes);
        // The fixed seed gives the same bytes in each run. Random data hardly compresses, so the
        // gzip file stays close to 64 MiB and unpacking it reads about as much as it produces.
        std::mt19937_64 random(42);
        for (size_t i = 0; i < data.size(); i += 8) {
            uint64_t v = random();
            memcpy(&data[i], &v, 8);
        }
        FILE* out = fopen((dir + "/payload.bin").c_str(), "wb");
        fwrite(data.data(), 1, data.size(), out);
        fclose(out);
        write("plain.s", ".data\n.incbin \"" + dir + "/payload.bin\"\n");
        write("bss.s", ".data\n.incbin \"" + dir + "/payload.bin\"\n.bss\n.space 0x10000000\n");
        plain = link("plain");
        withBss = link("bss");
        packed = plain + ".gz";
        shell("gzip -1 -c '" + plain + "' > '" + packed + "'");
    }
    ~Images() { shell("rm -rf '" + dir + "'"); }

    void write(const std::string& name, const std::string& text) {
        FILE* out = fopen((dir + "/" + name).c_str(), "w");
        fputs(text.c_str(), out);
        fclose(out);
    }
    // Assembles NAME.s and links it to NAME.elf. The && keeps ld from running after a failed
    // assembly, -e 0 gives an entry address because the sources define no start symbol, and -Tdata
    // puts .data at kBase.
    std::string link(const std::string& name) {
        std::string image = dir + "/" + name + ".elf";
        char base[32];
        snprintf(base, sizeof base, "0x%llx", static_cast<unsigned long long>(kBase));
        shell("as --64 '" + dir + "/" + name + ".s' -o '" + dir + "/" + name + ".o' && ld -m elf_x86_64 "
              "-e 0 -Tdata " + base + " '" + dir + "/" + name + ".o' -o '" + image + "'");
        return image;
    }
    static void shell(const std::string& command) {
        if (system(command.c_str()) != 0) {
            fprintf(stderr, "failed: %s\n", command.c_str());
            abort();
        }
    }
};

// The first caller pays for building all the files, even when a filter selects one benchmark. The
// callers ask for a path before their timing loop, so this work stays out of the measured time.
// The static's destructor deletes the files at exit.
Images& images() {
    static Images instance;
    return instance;
}

// Simulated memory: 1 MiB blocks made on first write, as a simulator's RAM model would.
class MemoryReceiver : public ObjectLoaderInterface {
public:
    explicit MemoryReceiver(uint64_t) {}
    // Splits a packet at 1 MiB block borders. For 8 bytes at 0x100FFFFC the first pass has block
    // 0x100, offset 0xFFFFC and count 4, the second has block 0x101, offset 0 and count 4. A
    // length of zero writes nothing and makes no block.
    void putPacket(uint32_t, uint64_t address, const unsigned char* data, uint32_t mauBytes,
                   int32_t, int32_t) override {
        while (mauBytes) {
            uint64_t block = address >> 20;
            uint64_t offset = address & 0xFFFFF;
            uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(mauBytes, 0x100000 - offset));
            std::unique_ptr<unsigned char[]>& slot = blocks_[block];
            if (!slot) {
                // new without parentheses leaves the block unset, so its pages are first touched
                // by the memcpy below and not by a clearing pass.
                slot.reset(new unsigned char[0x100000]);
            }
            memcpy(slot.get() + offset, data, count);
            address += count;
            data += count;
            mauBytes -= count;
            bytes += count;
        }
    }
    void putSymbol(uint32_t, const char*, uint64_t, uint64_t, int32_t, int32_t) override {}
    void putProgramExecutionStartAddress(uint64_t) override {}
    void putSourceReference(uint32_t, uint64_t, const char*, int32_t) override {}
    uint64_t bytes = 0;

private:
    std::unordered_map<uint64_t, std::unique_ptr<unsigned char[]>> blocks_;
};

// Makes a new loader and opens the file again on each call, so both are part of the measured time.
// The receiver belongs to the caller and keeps its blocks, so a repeated load overwrites them. The
// file object stays owned here and lives until load has returned.
void loadInto(const std::string& path, MemoryReceiver& memory, bool gz) {
    ObjectLoader loader(nullptr, &memory);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    std::unique_ptr<FileInterface> file;
    if (gz) {
        file = std::make_unique<GzFileInterface>(path.c_str());
    } else {
        file = std::make_unique<RawFileInterface>(path.c_str());
    }
    loader.load(file.get());
}

void BM_LoadElf64MiB(benchmark::State& state) {
    const std::string& path = images().plain;
    MemoryReceiver memory(kImageBytes);
    for (auto _ : state) {
        memory.bytes = 0;
        loadInto(path, memory, false);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
}
BENCHMARK(BM_LoadElf64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ObjcopyBinary64MiB(benchmark::State& state) {
    const std::string command =
        "objcopy -O binary '" + images().plain + "' '" + images().dir + "/out.bin'";
    for (auto _ : state) {
        Images::shell(command);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
}
// Real time is needed because the work runs in a child process, whose CPU time is not charged to
// the benchmark thread.
BENCHMARK(BM_ObjcopyBinary64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The physical floor: read the file and copy its bytes once into memory.
void BM_ReadAndCopy64MiB(benchmark::State& state) {
    const std::string& path = images().plain;
    // The spare 1 MiB leaves room for the ELF headers and symbols around the payload. A full
    // buffer would make the requested size zero and end the read loop before the end of the file.
    std::vector<unsigned char> buffer(kImageBytes + (1 << 20));
    std::vector<unsigned char> memory(kImageBytes + (1 << 20));
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY);
        ssize_t total = 0, n;
        while ((n = read(fd, buffer.data() + total, buffer.size() - total)) > 0) {
            total += n;
        }
        close(fd);
        memcpy(memory.data(), buffer.data(), size_t(total));
        benchmark::DoNotOptimize(memory.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
}
BENCHMARK(BM_ReadAndCopy64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 256 MiB .bss is delivered as mapped zero pages: the receiver's writes are the only cost.
void BM_LoadElf64MiBWith256MiBBss(benchmark::State& state) {
    const std::string& path = images().withBss;
    MemoryReceiver memory(kImageBytes + (256ull << 20) + (1 << 20));
    for (auto _ : state) {
        loadInto(path, memory, false);
    }
    // The rate counts 320 MiB although the file holds 64, because the receiver writes the zeros
    // too and ends up with 320 blocks.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes + (256ull << 20)));
}
BENCHMARK(BM_LoadElf64MiBWith256MiBBss)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadGzipElf64MiB(benchmark::State& state) {
    const std::string& path = images().packed;
    MemoryReceiver memory(kImageBytes);
    for (auto _ : state) {
        loadInto(path, memory, true);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
}
BENCHMARK(BM_LoadGzipElf64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GzipDecompress64MiB(benchmark::State& state) {
    const std::string command = "gzip -dc '" + images().packed + "' > /dev/null";
    for (auto _ : state) {
        Images::shell(command);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
}
BENCHMARK(BM_GzipDecompress64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
