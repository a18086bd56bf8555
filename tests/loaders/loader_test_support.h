#pragma once
// Shared helpers of the loaders tests: scratch folders, host tool runs, and the image_dump
// driver's output parsed into a structure.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace loaders_test {

inline std::string dataPath(const std::string& name) {
    return std::string(KT_LOADERS_DATA) + "/" + name;
}

inline std::string makeScratchDir() {
    char pattern[] = "/tmp/kt_loaders_XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? made : "";
}

inline void removeDir(const std::string& dir) {
    if (dir.rfind("/tmp/kt_loaders_", 0) == 0) {
        std::string command = "rm -rf '" + dir + "'";
        (void)system(command.c_str());
    }
}

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a shell command and collects its standard output.
inline CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return result;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, n);
    }
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

inline void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

struct FunctionSymbol {
    std::string name;
    uint64_t start = 0, end = 0;
};

// The FUNC symbols of an image as readelf lists them, in table order.
inline std::vector<FunctionSymbol> readelfFunctions(const std::string& image) {
    std::vector<FunctionSymbol> out;
    std::istringstream table(run("readelf -sW '" + image + "'").output);
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream w(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        if (w >> num >> value >> size >> type >> bind >> vis >> ndx >> name && type == "FUNC") {
            uint64_t start = std::stoull(value, nullptr, 16);
            out.push_back({name, start, start + std::stoull(size, nullptr, 0)});
        }
    }
    return out;
}

// Asks addr2line (with the given options) about each address, one a line in hexadecimal.
inline CommandResult addr2line(const std::string& options, const std::string& image,
                               const std::vector<uint64_t>& addresses, const std::string& dir) {
    std::string text;
    char buffer[32];
    for (uint64_t a : addresses) {
        snprintf(buffer, sizeof buffer, "0x%llx\n", static_cast<unsigned long long>(a));
        text += buffer;
    }
    writeFile(dir + "/addresses", text);
    return run("addr2line " + options + " -e '" + image + "' < '" + dir + "/addresses'");
}

struct Symbol {
    std::string name;
    uint64_t address = 0;
    uint64_t size = 0;
    int binding = 0;
    int type = 0;
    bool operator<(const Symbol& o) const {
        return std::tie(name, address, size, binding, type) <
               std::tie(o.name, o.address, o.size, o.binding, o.type);
    }
    bool operator==(const Symbol& o) const {
        return !(*this < o) && !(o < *this);
    }
};

inline std::ostream& operator<<(std::ostream& os, const Symbol& s) {
    return os << s.name << "@0x" << std::hex << s.address << "/0x" << s.size << std::dec << " b"
              << s.binding << " t" << s.type;
}

struct Dump {
    int status = -1;
    std::string error;  // text after "error " when the load failed
    std::vector<uint64_t> entries;
    std::map<std::string, std::string> info;
    std::vector<std::pair<uint64_t, uint64_t>> segments;
    std::vector<Symbol> symbols;  // named symbols only
    std::vector<std::string> lines;
    uint64_t low = 0;   // lowest loaded address
    uint64_t span = 0;  // from low to the end of the highest segment
    // The flat file's bytes of each segment, by start address (the gaps between are zero).
    std::map<uint64_t, std::string> loaded;

    // The bytes at [address, address + size), gaps as zero; an empty text when the range
    // leaves the span.
    std::string bytes(uint64_t address, uint64_t size) const {
        if (address < low || address - low > span || size > span - (address - low)) {
            return std::string();
        }
        std::string out(size, '\0');
        for (const auto& [start, piece] : loaded) {
            uint64_t from = std::max(start, address);
            uint64_t to = std::min(start + piece.size(), address + size);
            if (from < to) {
                out.replace(from - address, to - from, piece, from - start, to - from);
            }
        }
        return out;
    }
    // Everything from the lowest to the highest loaded address, as a flat binary image.
    std::string flat() const { return bytes(low, span); }
};

inline std::string imageDumpPath() { return KT_IMAGE_DUMP; }

// Loads image through image_dump; extra holds further options (-p LOADER:NAME=VALUE ...).
// Without withFlat the loaded bytes are not written out and flat stays empty: a test that
// only looks at segments, entries or symbols saves writing (and reading back) the whole
// span between the lowest and highest loaded address.
inline Dump dumpImage(const std::string& image, const std::string& extra = "",
                      bool withFlat = true) {
    Dump dump;
    std::string flatPath = image + ".loaded.bin";
    std::string flatOption = withFlat ? " -b '" + flatPath + "'" : "";
    CommandResult r = run(imageDumpPath() + " " + extra + flatOption + " '" + image + "' 2>&1");
    dump.status = r.status;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        dump.lines.push_back(line);
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "error") {
            dump.error = line.substr(6);
        } else if (kind == "entry") {
            std::string a;
            words >> a;
            dump.entries.push_back(std::stoull(a, nullptr, 16));
        } else if (kind == "info") {
            std::string key, value;
            words >> key >> value;
            dump.info[key] = value;
        } else if (kind == "segment") {
            std::string a, s;
            words >> a >> s;
            dump.segments.emplace_back(std::stoull(a, nullptr, 16), std::stoull(s, nullptr, 16));
        } else if (kind == "symbol") {
            std::string a, s;
            Symbol sym;
            unsigned id;
            words >> a >> s >> sym.binding >> sym.type >> id;
            std::getline(words, sym.name);
            if (!sym.name.empty() && sym.name[0] == ' ') {
                sym.name.erase(0, 1);
            }
            sym.address = std::stoull(a, nullptr, 16);
            sym.size = std::stoull(s, nullptr, 16);
            if (!sym.name.empty()) {
                dump.symbols.push_back(sym);
            }
        }
    }
    if (!dump.segments.empty()) {
        dump.low = dump.segments.front().first;
        dump.span = dump.segments.back().first + dump.segments.back().second - dump.low;
    }
    if (withFlat) {
        // Only the segments are read back: a span with wide gaps (code and data far apart)
        // would otherwise mean reading hundreds of megabytes of zeroes.
        std::ifstream in(flatPath, std::ios::binary | std::ios::ate);
        if (!in || uint64_t(in.tellg()) != dump.span) {
            dump.status = -2;
            dump.error = "flat file " + flatPath + " is missing or not the span's size";
        }
        for (const auto& [start, size] : dump.segments) {
            std::string piece(size, '\0');
            in.seekg(std::streamoff(start - dump.low));
            if (!in.read(piece.data(), std::streamsize(size))) {
                dump.status = -2;
                dump.error = "flat file " + flatPath + " ends inside a segment";
                break;
            }
            dump.loaded.emplace(start, std::move(piece));
        }
        std::remove(flatPath.c_str());
    }
    return dump;
}

// readelf's interpretation of .debug_frame, one block per frame description.
struct ReadelfRow {
    uint64_t location;
    std::string cfa;
    std::map<std::string, std::string> cells;
};
struct ReadelfFde {
    uint64_t low, high;
    std::vector<ReadelfRow> rows;
};

// A description without instructions of its own shows no rows: its CIE's row applies.
inline std::vector<ReadelfFde> readelfFrames(const std::string& image) {
    std::vector<ReadelfFde> out;
    CommandResult r = run("readelf --debug-dump=frames-interp '" + image + "'");
    std::istringstream in(r.output);
    std::string line;
    std::vector<std::string> columns;
    std::map<std::string, std::vector<ReadelfRow>> cieRows;
    std::vector<std::string> fdeCie;
    std::vector<ReadelfRow>* target = nullptr;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        std::string word;
        while (words >> word) w.push_back(word);
        if (w.size() >= 4 && w[3] == "FDE") {
            size_t at = line.find("pc=");
            size_t dots = line.find("..", at);
            out.push_back({std::stoull(line.substr(at + 3, dots - at - 3), nullptr, 16),
                           std::stoull(line.substr(dots + 2), nullptr, 16), {}});
            fdeCie.push_back(w[4].substr(4));
            target = &out.back().rows;
            continue;
        }
        if (w.size() >= 4 && w[3] == "CIE") {
            target = &cieRows[w[0]];
            continue;
        }
        if (!target || w.empty()) {
            continue;
        }
        if (w[0] == "LOC") {
            columns.assign(w.begin() + 2, w.end());
            continue;
        }
        ReadelfRow row;
        row.location = std::stoull(w[0], nullptr, 16);
        row.cfa = w[1];
        for (size_t i = 2; i < w.size() && i - 2 < columns.size(); ++i) {
            row.cells[columns[i - 2]] = w[i];
        }
        target->push_back(row);
    }
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i].rows.empty() && !cieRows[fdeCie[i]].empty()) {
            ReadelfRow row = cieRows[fdeCie[i]].back();
            row.location = out[i].low;
            out[i].rows.push_back(row);
        }
    }
    return out;
}

}  // namespace loaders_test
