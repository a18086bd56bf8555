// The ELF loader on a real linked image and on copies of it with one field broken: what is
// delivered, in which order, and which errors end a load without passing on stale bytes.

#include "loader_test_support.h"
#include "loaders/elf_loader.h"
#include "loaders/object_loader.h"
#include "recording_receivers.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

namespace {

using namespace loaders_test;

uint64_t get(const std::string& image, size_t offset, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        value |= uint64_t(static_cast<unsigned char>(image[offset + i])) << (8 * i);
    }
    return value;
}

std::string hexText(uint64_t value) {
    char text[24];
    snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string paddedHex(uint64_t value) {
    char text[24];
    snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

void put(std::string& image, size_t offset, size_t size, uint64_t value) {
    for (size_t i = 0; i < size; ++i) {
        image[offset + i] = static_cast<char>(value >> (8 * i));
    }
}

// An x86-64 image linked from the portable source; fields are patched little-endian.
class ElfImage : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = makeScratchDir();
        std::string path = dir_ + "/base.elf";
        CommandResult r = run("as --64 '" + dataPath("portable.s") + "' -o '" + path +
                              ".o' && ld -m elf_x86_64 -e _start -Ttext 0x401000 '" + path +
                              ".o' -o '" + path + "' 2>&1");
        ASSERT_EQ(r.status, 0) << r.output;
        image_ = readFile(path);
        ASSERT_GT(image_.size(), 64u);
    }
    void TearDown() override { removeDir(dir_); }

    size_t phdr(int i) const { return get(image_, 0x20, 8) + size_t(i) * 56; }
    size_t shdr(int i) const { return get(image_, 0x28, 8) + size_t(i) * 64; }
    int phnum() const { return int(get(image_, 0x38, 2)); }
    int shnum() const { return int(get(image_, 0x3C, 2)); }
    std::string sectionName(int i) const {
        size_t names = get(image_, shdr(int(get(image_, 0x3E, 2))) + 0x18, 8);
        return std::string(image_.c_str() + names + get(image_, shdr(i), 4));
    }
    int sectionIndex(const std::string& name) const {
        for (int i = 0; i < shnum(); ++i) {
            if (sectionName(i) == name) {
                return i;
            }
        }
        return -1;
    }
    int dataSegment() const {
        for (int i = 0; i < phnum(); ++i) {
            if (get(image_, phdr(i), 4) == 1 && (get(image_, phdr(i) + 4, 4) & 2)) {
                return i;
            }
        }
        return -1;
    }

    // Loads `contents` with the ELF loader; returns the error text, or "" on success.
    std::string load(const std::string& contents, RecordingRaw& raw,
                     std::vector<std::pair<const char*, const char*>> parameters = {}) {
        std::string path = dir_ + "/image.elf";
        writeFile(path, contents);
        ObjectLoaderFormatSpecificLoaderELFType elf;
        for (const auto& [name, value] : parameters) {
            elf.setLoaderParameter(name, value);
        }
        RawFileInterface file(path.c_str());
        try {
            elf.load(&file, &raw, false);
        } catch (const ObjectLoaderErrorFormatNotRecognized& e) {
            return std::string("not recognised: ") + e.what();
        } catch (const ObjectLoaderError& e) {
            return e.what();
        }
        return "";
    }

    std::string dir_;
    std::string image_;
};

TEST_F(ElfImage, CallOrderAndDeclarations) {
    RecordingRaw raw;
    ASSERT_EQ(load(image_, raw), "");
    EXPECT_EQ(raw.info, (std::vector<std::string>{"ELF:class=64", "ELF:endianness=little",
                                                  "ELF:type=0x00000002", "ELF:machine=0x0000003E",
                                                  "ELF:flags=0x00000000", "ELF:phnum=" + paddedHex(phnum())}));
    // No program header table, by either field: the count says so.
    for (size_t field : {size_t(0x38), size_t(0x20)}) {
        std::string none = image_;
        put(none, field, field == 0x38 ? 2 : 8, 0);
        RecordingRaw without;
        load(none, without);
        ASSERT_GE(without.info.size(), 6u);
        EXPECT_EQ(without.info[5], "ELF:phnum=0x00000000") << std::hex << field;
    }
    EXPECT_EQ(raw.entries, std::vector<uint64_t>{0x401000});
    // Segments first, then one declaration (no data) per loadable section in section order.
    size_t firstDeclaration = 0;
    while (firstDeclaration < raw.data_.size() && raw.data_[firstDeclaration].section == "PT_LOAD") {
        EXPECT_FALSE(raw.data_[firstDeclaration].bytes.empty());
        ++firstDeclaration;
    }
    EXPECT_GE(firstDeclaration, 3u);
    std::vector<std::string> declared;
    for (size_t i = firstDeclaration; i < raw.data_.size(); ++i) {
        EXPECT_EQ(raw.data_[i].size, 0u);
        EXPECT_TRUE(raw.data_[i].bytes.empty());
        declared.push_back(raw.data_[i].section);
    }
    EXPECT_EQ(declared, (std::vector<std::string>{".text", ".rodata", ".data", ".bss"}));
    // The .bss tail of the data segment arrives as zeroes of type NOBITS.
    bool zeroTail = false;
    for (const RawData& d : raw.data_) {
        zeroTail = zeroTail || (d.type == 8 && d.bytes == std::string(d.size, '\0') && d.size >= 64);
    }
    EXPECT_TRUE(zeroTail);
    ASSERT_FALSE(raw.symbols.empty());
}

TEST_F(ElfImage, NoProgramHeadersLoadsSections) {
    std::string patched = image_;
    put(patched, 0x38, 2, 0);  // e_phnum
    RecordingRaw raw;
    ASSERT_EQ(load(patched, raw), "");
    std::vector<std::string> sections;
    for (const RawData& d : raw.delivered()) {
        sections.push_back(d.section);
    }
    EXPECT_EQ(sections, (std::vector<std::string>{".text", ".rodata", ".data", ".bss"}));
    EXPECT_EQ(raw.delivered()[0].address, 0x401000u);
    EXPECT_EQ(raw.delivered()[0].bytes.substr(0, 4), std::string("\x04\x03\x02\x01", 4));
}

TEST_F(ElfImage, ZeroFillPolicies) {
    int seg = dataSegment();
    ASSERT_GE(seg, 0);
    std::string noFile = image_;
    put(noFile, phdr(seg) + 32, 8, 0);  // p_filesz 0: the whole segment is zero-filled
    uint64_t memsz = get(noFile, phdr(seg) + 40, 8);
    uint64_t vaddr = get(noFile, phdr(seg) + 16, 8);
    {
        RecordingRaw raw;
        ASSERT_EQ(load(noFile, raw), "");
        std::vector<RawData> zeroes;
        for (const RawData& d : raw.delivered()) {
            if (d.address == vaddr) zeroes.push_back(d);
        }
        ASSERT_EQ(zeroes.size(), 1u);
        EXPECT_EQ(zeroes[0].size, memsz);
        EXPECT_EQ(zeroes[0].type, 8);
        EXPECT_EQ(zeroes[0].bytes, std::string(memsz, '\0'));
    }
    {
        // Suppressed, but the segment still counts: the section path delivers nothing.
        RecordingRaw raw;
        ASSERT_EQ(load(noFile, raw, {{"loadNOBITSRegions", "0"}}), "");
        for (const RawData& d : raw.delivered()) {
            EXPECT_EQ(d.section, "PT_LOAD");
            EXPECT_NE(d.address, vaddr);
        }
    }
    struct Case {
        uint16_t machine;
        const char* policy;
        bool bssDelivered;
    } cases[] = {{62, "2", true}, {40, "2", false}, {40, "1", true}, {62, "0", false}};
    for (const Case& c : cases) {
        std::string patched = image_;
        put(patched, 0x12, 2, c.machine);
        RecordingRaw raw;
        ASSERT_EQ(load(patched, raw, {{"ignoreProgramHeader", "1"}, {"loadNOBITSRegions", c.policy}}), "");
        bool bss = false;
        for (const RawData& d : raw.delivered()) {
            bss = bss || d.section == ".bss";
        }
        EXPECT_EQ(bss, c.bssDelivered) << "machine " << c.machine << " policy " << c.policy;
    }
}

TEST_F(ElfImage, EntryZeroIsReportedOnlyForMachine40WithFlag) {
    struct Case {
        uint16_t machine;
        uint32_t flags;
        bool reported;
    } cases[] = {{40, 2, true}, {40, 0, false}, {62, 2, false}};
    for (const Case& c : cases) {
        std::string patched = image_;
        put(patched, 0x18, 8, 0);
        put(patched, 0x12, 2, c.machine);
        put(patched, 0x30, 4, c.flags);
        RecordingRaw raw;
        ASSERT_EQ(load(patched, raw), "");
        EXPECT_EQ(raw.entries.size(), c.reported ? 1u : 0u);
    }
}

TEST_F(ElfImage, OutOfFileSizesAndOffsetsAreErrors) {
    int seg = dataSegment();
    int data = sectionIndex(".data");
    int symtab = sectionIndex(".symtab");
    int strtab = sectionIndex(".strtab");
    int bss = sectionIndex(".bss");
    ASSERT_GE(bss, 0);
    ASSERT_GE(seg, 0);
    ASSERT_GE(data, 0);
    ASSERT_GE(symtab, 0);
    ASSERT_GE(strtab, 0);
    struct Case {
        const char* what;
        std::function<void(std::string&)> patch;
        std::string error;
        std::vector<std::pair<const char*, const char*>> parameters;
    };
    std::vector<Case> cases = {
        {"segment size", [&](std::string& s) { put(s, phdr(seg) + 32, 8, 0x100000); },
         "extends beyond end of file", {}},
        {"segment offset", [&](std::string& s) { put(s, phdr(seg) + 8, 8, ~uint64_t(0) - 2); },
         "extends beyond end of file", {}},
        // readelf: "the segment's file size is larger than its memory size".
        {"file size above memory size", [&](std::string& s) { put(s, phdr(seg) + 40, 8, 1); },
         "segment " + std::to_string(seg) + ": its file size " + hexText(get(image_, phdr(seg) + 32, 8)) +
             " is larger than its memory size 0x1",
         {}},
        {"zero tail past the address space",
         [&](std::string& s) { put(s, phdr(seg) + 40, 8, 0xFFFFFFFFFFFF0000ull); },
         "runs past the end of the 64-bit address space", {}},
        {"zero tail of 35 TiB", [&](std::string& s) { put(s, phdr(seg) + 40, 8, 35ull << 40); },
         "is larger than the limit of 0x1000000000 bytes (64 GiB)", {}},
        {"zero-filled section of 1 TiB", [&](std::string& s) { put(s, shdr(bss) + 0x20, 8, 1ull << 40); },
         "section " + std::to_string(bss) + " (.bss): zero fill of 0x10000000000 bytes", {{"ignoreProgramHeader", "1"}}},
        {"section size", [&](std::string& s) { put(s, shdr(data) + 0x20, 8, 0x7FFFFFFFFFFFull); },
         "extends beyond end of file", {{"ignoreProgramHeader", "1"}}},
        {"section header table",
         [&](std::string& s) { put(s, 0x28, 8, s.size() - 100); }, "section header table extends beyond end of file", {}},
        {"section name", [&](std::string& s) {
             size_t names = shdr(int(get(s, 0x3E, 2)));
             put(s, shdr(data), 4, get(s, names + 0x20, 8));
         }, "invalid section name string table index", {}},
        {"symbol entry size", [&](std::string& s) { put(s, shdr(symtab) + 0x38, 8, 16); },
         "symbol table entries too small", {}},
        {"symbol name", [&](std::string& s) {
             size_t entry = get(s, shdr(symtab) + 0x18, 8) + 24;
             put(s, entry, 4, 0x100000);
         }, "invalid symbol name string table index", {}},
        {"string table link", [&](std::string& s) { put(s, shdr(symtab) + 0x28, 4, 999); },
         "invalid section header table index", {}},
        {"string table size", [&](std::string& s) { put(s, shdr(strtab) + 0x20, 8, 1u << 30); },
         "extends beyond end of file", {}},
        {"class", [&](std::string& s) { s[4] = 3; }, "ELF file class must be ELFCLASS32 or ELFCLASS64", {}},
        {"encoding", [&](std::string& s) { s[5] = 0; }, "ELF data encoding must be either ELFDATA2LSB or ELFDATA2MSB", {}},
        {"version", [&](std::string& s) { put(s, 0x14, 4, 2); }, "ELF file version must be EV_CURRENT", {}},
        {"section entry size", [&](std::string& s) { put(s, 0x3A, 2, 39); }, "section header entry size too small", {}},
        {"32-bit section entry size", [&](std::string& s) { put(s, 0x3A, 2, 40); },
         "section header entry size too small (40 bytes; a 64-bit ELF section header takes 64)", {}},
        {"32-bit program entry size", [&](std::string& s) { put(s, 0x36, 2, 32); },
         "program header entry size too small (32 bytes; a 64-bit ELF program header takes 56)", {}},
        {"extended section numbering", [&](std::string& s) {
             put(s, 0x3C, 2, 0);
             put(s, shdr(0) + 0x20, 8, 70000);
         }, "extended section numbering (70000 sections, counted in section 0)", {}},
        {"extended string table index", [&](std::string& s) { put(s, 0x3E, 2, 0xFFFF); },
         "extended section numbering", {}},
        {"no sections", [&](std::string& s) { put(s, 0x3C, 2, 0); }, "empty or no section header table found", {}},
        {"no names", [&](std::string& s) { put(s, 0x3E, 2, 0); }, "no section name string table found", {}},
        {"program entry size", [&](std::string& s) { put(s, 0x36, 2, 31); }, "program header entry size too small", {}},
        {"truncated", [&](std::string& s) { s.resize(s.size() / 2); }, "extends beyond end of file", {}},
        {"cut header", [&](std::string& s) { s.resize(40); }, "truncated file", {}},
    };
    for (const Case& c : cases) {
        std::string patched = image_;
        c.patch(patched);
        RecordingRaw raw;
        std::string error = load(patched, raw, c.parameters);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        // Whatever went out before the error carried real file bytes, never stale memory.
        for (const RawData& d : raw.delivered()) {
            std::string expected;
            if (d.section == ".text" || (d.section == "PT_LOAD" && d.type == 1 && d.address == 0x401000)) {
                expected = image_.substr(0x1000, d.size);
                EXPECT_EQ(d.bytes, expected) << c.what;
            }
        }
    }
}

// A fault in a later loadable segment refuses the image before any segment reaches the client:
// an image is never left loaded in part.
TEST_F(ElfImage, LaterSegmentFaultsLoadNothing) {
    const int seg = dataSegment();
    ASSERT_GE(seg, 0);
    bool earlierLoad = false;
    for (int i = 0; i < seg; ++i) {
        earlierLoad = earlierLoad || (get(image_, phdr(i), 4) == 1 && get(image_, phdr(i) + 32, 8) != 0);
    }
    ASSERT_TRUE(earlierLoad) << "the image has no loadable segment with data before its data segment";
    const uint64_t fileBytes = get(image_, phdr(seg) + 32, 8);
    ASSERT_GE(fileBytes, 2u);
    const std::string name = "segment " + std::to_string(seg);
    const struct {
        const char* what;
        std::function<void(std::string&)> patch;
        std::string error;
    } cases[] = {
        {"offset past the file's end", [&](std::string& s) { put(s, phdr(seg) + 8, 8, s.size() + 0x1000); },
         name + " extends beyond end of file"},
        {"offset that wraps", [&](std::string& s) { put(s, phdr(seg) + 8, 8, 0xFFFFFFFFFFFFF000ull); },
         name + " extends beyond end of file"},
        {"file size above memory size", [&](std::string& s) { put(s, phdr(seg) + 40, 8, 1); },
         name + ": its file size"},
        {"zero tail past the address space",
         [&](std::string& s) { put(s, phdr(seg) + 40, 8, 0xFFFFFFFFFFFF0000ull); },
         name + ": zero fill of"},
        {"data past the top of the address space", [&](std::string& s) {
             const uint64_t address = 0 - fileBytes / 2;
             put(s, phdr(seg) + 16, 8, address);
             put(s, phdr(seg) + 24, 8, address);
         }, name + ": its " + hexText(fileBytes) + " bytes of data at " + hexText(0 - fileBytes / 2) +
                " run past the end of the 64-bit address space"},
    };
    for (const auto& c : cases) {
        std::string patched = image_;
        c.patch(patched);
        RecordingRaw raw;
        const std::string error = load(patched, raw);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        EXPECT_TRUE(raw.delivered().empty()) << c.what << ": " << raw.delivered().size() << " pieces delivered";
    }
}

// Zero fill reaches a client that fills memory itself as one request; any other client gets
// packets that all point at one unwritten zero block, never gigabytes of written zeroes.
TEST_F(ElfImage, ZeroFillIsOneRequestOrPacketsOfOneBlock) {
    const int seg = dataSegment();
    ASSERT_GE(seg, 0);
    std::string patched = image_;
    const uint64_t fileBytes = get(patched, phdr(seg) + 32, 8);
    const uint64_t address = get(patched, phdr(seg) + 16, 8);
    const uint64_t fill = 3ull << 30;
    put(patched, phdr(seg) + 40, 8, fileBytes + fill);
    const std::string path = dir_ + "/fill.elf";
    writeFile(path, patched);
    for (bool accepts : {true, false}) {
        SCOPED_TRACE(accepts ? "client fills" : "client takes packets");
        RecordingClient client;
        client.acceptFills = accepts;
        ObjectLoader loader(nullptr, &client);
        loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
        loader.load(path.c_str());
        std::vector<uint64_t> large;
        std::set<const unsigned char*> blocks;
        for (size_t i = 0; i < client.packets.size(); ++i) {
            if (client.packets[i].type == 8) {
                large.push_back(client.packetSizes[i]);
                blocks.insert(client.packetData[i]);
                EXPECT_EQ(client.packets[i].address, address + fileBytes + (large.size() - 1) * (1ull << 30));
            }
        }
        if (accepts) {
            ASSERT_EQ(client.fillSizes, std::vector<uint64_t>{fill});
            EXPECT_EQ(client.fills[0].address, address + fileBytes);
            EXPECT_TRUE(large.empty());
        } else {
            EXPECT_TRUE(client.fills.empty());
            EXPECT_EQ(large, (std::vector<uint64_t>(3, 1ull << 30)));
            EXPECT_EQ(blocks.size(), 1u);
        }
    }
}

// A 32-bit image addresses 4 GiB: zero fill that runs past it is refused, naming the segment.
TEST(ElfZeroFill, ThirtyTwoBitImageCannotFillPastFourGiB) {
    std::string dir = makeScratchDir();
    std::string path = dir + "/image32.elf";
    CommandResult r = run("as --32 '" + dataPath("portable.s") + "' -o '" + path +
                          ".o' && ld -m elf_i386 -e _start -Ttext 0x8049000 '" + path + ".o' -o '" +
                          path + "' 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string image = readFile(path);
    const uint64_t phoff = get(image, 0x1C, 4);
    int seg = -1;
    for (int i = 0; i < int(get(image, 0x2C, 2)); ++i) {
        if (get(image, phoff + 32 * i, 4) == 1 && (get(image, phoff + 32 * i + 24, 4) & 2)) {
            seg = i;
        }
    }
    ASSERT_GE(seg, 0);
    const size_t entry = phoff + 32 * seg;
    const uint64_t vaddr = get(image, entry + 8, 4);
    put(image, entry + 20, 4, 0x100000000ull - vaddr + 1);  // memsz: one byte past 4 GiB
    writeFile(path, image);
    RecordingClient client;
    client.acceptFills = true;
    ObjectLoader loader(nullptr, &client);
    try {
        loader.load(path.c_str());
        ADD_FAILURE() << "loaded";
    } catch (const ObjectLoaderError& e) {
        EXPECT_NE(std::string(e.what()).find("segment " + std::to_string(seg) + ": zero fill of"),
                  std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("runs past the 4 GiB address space of a 32-bit image"),
                  std::string::npos) << e.what();
    }
    EXPECT_TRUE(client.fills.empty());
    removeDir(dir);
}

TEST_F(ElfImage, ShortFilesAreNotElf) {
    RecordingRaw raw;
    EXPECT_EQ(load(image_.substr(0, 15), raw), "not recognised: not an ELF file (size too small)");
    std::string wrong = image_.substr(0, 16);
    wrong[1] = 'X';
    EXPECT_EQ(load(wrong, raw), "not recognised: not an ELF file (no elf header found)");
}

TEST_F(ElfImage, SymbolsCarryTheirSectionNames) {
    RecordingRaw raw;
    ASSERT_EQ(load(image_, raw), "");
    std::map<std::string, RawSymbol> byName;
    for (const RawSymbol& s : raw.symbols) {
        byName[s.name] = s;
    }
    ASSERT_TRUE(byName.count("table"));
    EXPECT_EQ(byName["table"].section, ".data");
    EXPECT_EQ(byName["table"].type, 1);
    EXPECT_EQ(byName["weakfn"].binding, 2);
    EXPECT_EQ(byName["localfn"].binding, 0);
    EXPECT_EQ(byName["_start"].section, ".text");
    // Absolute symbols carry an empty section name.
    ASSERT_TRUE(byName.count("abs_marker"));
    EXPECT_EQ(byName["abs_marker"].address, 0x1234u);
    EXPECT_EQ(byName["abs_marker"].section, "");
}

}  // namespace
