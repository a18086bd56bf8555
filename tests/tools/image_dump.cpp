// Loads an application image through the object loader and prints what a client receives:
//   image_dump [-p LOADER:NAME=VALUE]... [-b OUT.bin] [-v MASK] [--unchunked] IMAGE
// Lines: "info KEY VALUE", "entry 0xA", "fill 0xA 0xSIZE" (zero-filled memory, taken as one
// request), "segment 0xA 0xSIZE" (loaded bytes and fills merged), "symbol 0xA 0xSIZE BIND TYPE ID
// NAME", "source 0xA LINE FILE". With -b the loaded bytes from the lowest to the highest loaded
// address are written to OUT.bin, gaps as zeroes (the layout of a flat binary image).

#include "loaders/file_interface.h"
#include "loaders/object_loader.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

class Recorder : public ObjectLoaderInterface {
public:
    void putPacket(uint32_t id, uint64_t address, const unsigned char* data, uint32_t mauBytes,
                   int32_t flags, int32_t type) override {
        for (uint32_t i = 0; i < mauBytes; ++i) {
            memory[address + i] = data[i];
        }
    }
    void putSymbol(uint32_t id, const char* name, uint64_t address, uint64_t size, int32_t binding,
                   int32_t type) override {
        printf("symbol 0x%" PRIx64 " 0x%" PRIx64 " %d %d %u %s\n", address, size, binding, type,
               id, name);
    }
    void putProgramExecutionStartAddress(uint64_t address) override {
        printf("entry 0x%" PRIx64 "\n", address);
    }
    void putSourceReference(uint32_t id, uint64_t address, const char* fileName,
                            int32_t lineNumber) override {
        printf("source 0x%" PRIx64 " %d %s\n", address, lineNumber, fileName);
    }
    void putSpecificObjectInfo(uint32_t id, const char* key, const char* strValue,
                               uint64_t numValue, void* anyValue) override {
        printf("info %s %s\n", key, strValue ? strValue : "");
    }

    bool putZeroFill(uint32_t id, uint64_t address, uint64_t size, int32_t flags,
                     int32_t type) override {
        printf("fill 0x%" PRIx64 " 0x%" PRIx64 "\n", address, size);
        fills.emplace_back(address, size);
        return true;
    }

    // Byte-wise on purpose: test images are small and overlapping deliveries must resolve to
    // the last write, as in simulated memory.
    std::map<uint64_t, unsigned char> memory;
    std::vector<std::pair<uint64_t, uint64_t>> fills;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> parameters;
    const char* binaryOut = nullptr;
    const char* image = nullptr;
    bool chunked = true;
    long verbose = -1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-p" && i + 1 < argc) {
            parameters.push_back(argv[++i]);
        } else if (arg == "-b" && i + 1 < argc) {
            binaryOut = argv[++i];
        } else if (arg == "-v" && i + 1 < argc) {
            verbose = strtol(argv[++i], nullptr, 0);
        } else if (arg == "--unchunked") {
            chunked = false;
        } else {
            image = argv[i];
        }
    }
    if (!image) {
        fprintf(stderr, "usage: image_dump [-p LOADER:NAME=VALUE] [-b OUT] [-v MASK] IMAGE\n");
        return 2;
    }
    Recorder recorder;
    try {
        ObjectLoader loader(nullptr, &recorder);
        if (verbose >= 0) {
            loader.setVerbose(static_cast<uint32_t>(verbose));
        }
        if (chunked) {
            loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
        }
        for (const std::string& p : parameters) {
            size_t colon = p.find(':');
            size_t equals = p.find('=', colon);
            if (colon == std::string::npos || equals == std::string::npos) {
                fprintf(stderr, "bad parameter '%s'\n", p.c_str());
                return 2;
            }
            loader.setLoaderParameter(p.substr(0, colon).c_str(),
                                      p.substr(colon + 1, equals - colon - 1).c_str(),
                                      p.substr(equals + 1).c_str());
        }
        std::unique_ptr<FileInterface> file = openImageFile(image);
        loader.load(file.get());
    } catch (const std::exception& error) {
        fprintf(stdout, "error %s\n", error.what());
        return 1;
    }
    // Merge the bytes and the fills into runs.
    std::vector<std::pair<uint64_t, uint64_t>> runs = recorder.fills;  // start, end (exclusive)
    for (auto& fill : runs) {
        fill.second += fill.first;
    }
    for (auto it = recorder.memory.begin(); it != recorder.memory.end();) {
        uint64_t start = it->first;
        uint64_t next = start;
        while (it != recorder.memory.end() && it->first == next) {
            ++it;
            ++next;
        }
        runs.emplace_back(start, next);
    }
    std::sort(runs.begin(), runs.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& run : runs) {
        if (!merged.empty() && run.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, run.second);
        } else {
            merged.push_back(run);
        }
    }
    for (const auto& [start, end] : merged) {
        printf("segment 0x%" PRIx64 " 0x%" PRIx64 "\n", start, end - start);
    }
    if (binaryOut) {
        FILE* out = fopen(binaryOut, "wb");
        if (!out) {
            perror(binaryOut);
            return 1;
        }
        // Each merged run is written at its offset; the gaps between runs are left as holes,
        // which read as zeroes, so a wide span costs no more than the bytes loaded.
        bool written = true;
        if (!merged.empty()) {
            uint64_t low = merged.front().first;
            auto byte = recorder.memory.begin();
            std::vector<unsigned char> run;
            for (const auto& [start, end] : merged) {
                run.assign(end - start, 0);
                for (; byte != recorder.memory.end() && byte->first < end; ++byte) {
                    run[byte->first - start] = byte->second;
                }
                written = written && fseeko(out, off_t(start - low), SEEK_SET) == 0
                          && fwrite(run.data(), 1, run.size(), out) == run.size();
            }
        }
        if (fclose(out) != 0 || !written) {
            perror(binaryOut);
            return 1;
        }
    }
    return 0;
}
