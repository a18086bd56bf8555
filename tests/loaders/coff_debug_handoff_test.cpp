// COFF debug information inside an ELF image ("dbg_syms", "dbg_strs", "dbg_line"), made from the
// symbol and line tables a real COFF assembler writes and checked against objdump's reading of
// the same tables: the nodes built, the line rows, and what it does to DWARF loading.

#include "loader_test_support.h"
#include "loaders/debuginfo/coff_debug_symbols_db.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/dwarf_info_db.h"
#include "loaders/debuginfo/line_info_db.h"
#include "loaders/object_loader.h"
#include "recording_receivers.h"

#include <tuple>

namespace {

using namespace DebugInfoDB;
using namespace loaders_test;

uint32_t le(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
    return v;
}

std::string grouped(const std::string& text, size_t span) {
    std::string out(span, '\0');
    for (size_t i = 0; i < text.size() && i < span; ++i) out[(i & ~size_t(3)) + (3 - (i & 3))] = text[i];
    return out;
}

// A COFF object's symbol table rewritten in the 20-byte little-endian layout (type widened to 32
// bits, names in reversed 4-byte groups), its string table as is, and its .text line numbers as
// "dbg_line" entries whose function entries point at the function's base line.
struct Converted {
    std::string syms, strs, lines;
    std::map<std::string, uint32_t> values;  // objdump's values of the named entries, in order
};

Converted convert(const std::string& obj) {
    Converted c;
    const uint32_t symptr = le(obj, 8, 4), nsyms = le(obj, 12, 4);
    const uint32_t stringsAt = symptr + nsyms * 18;
    c.strs = obj.substr(stringsAt, le(obj, stringsAt, 4));
    std::vector<uint32_t> offsetOf(nsyms);
    std::vector<uint32_t> fileAuxOf(nsyms);  // position of the file record a symbol lies in
    std::vector<std::string> nameOf(nsyms);
    uint32_t filePosition = 0;
    for (uint32_t i = 0; i < nsyms; ++i) {
        const std::string e = obj.substr(symptr + i * 18, 18);
        offsetOf[i] = static_cast<uint32_t>(c.syms.size());
        fileAuxOf[i] = filePosition;
        if (le(e, 0, 4) == 0) {
            c.syms += e.substr(0, 8);
        } else {
            nameOf[i] = e.substr(0, e.find('\0') < 8 ? e.find('\0') : 8);
            c.syms += grouped(nameOf[i], 8);
        }
        const uint8_t sclass = e[16], numaux = e[17];
        c.syms += e.substr(8, 4) + e.substr(14, 2) + std::string(2, '\0');
        c.syms += static_cast<char>(numaux);
        c.syms += static_cast<char>(sclass);
        c.syms += e.substr(12, 2);
        for (uint32_t a = 0; a < numaux; ++a) {
            const std::string aux = obj.substr(symptr + (i + 1 + a) * 18, 18);
            if (sclass == 103) {
                filePosition = static_cast<uint32_t>(c.syms.size());
                c.syms += grouped(aux.substr(0, aux.find('\0')), 16) + std::string(4, '\0');
            } else {
                c.syms += aux + std::string(2, '\0');
            }
        }
        i += numaux;
    }
    // The first section is .text: its line numbers, 6 bytes each.
    const uint32_t sectionAt = 20 + le(obj, 16, 2);
    const uint32_t lnnoptr = le(obj, sectionAt + 28, 4), nlnno = le(obj, sectionAt + 34, 2);
    for (uint32_t n = 0; n < nlnno; ++n) {
        uint32_t value = le(obj, lnnoptr + n * 6, 4);
        const uint32_t line = le(obj, lnnoptr + n * 6 + 4, 2);
        if (line == 0) {
            // Function entry: the base line is the line field (4 bytes in) of the auxiliary entry
            // of the function's .bf entry.
            uint32_t bf = value;
            while (bf < nsyms && nameOf[bf] != ".bf") ++bf;
            value = offsetOf.at(bf) + 20 + 4 - fileAuxOf.at(value) - 47;
        }
        for (int s : {24, 16, 8, 0}) c.lines += static_cast<char>(value >> s);
        c.lines += std::string(2, '\0');
        c.lines += static_cast<char>(line >> 8);
        c.lines += static_cast<char>(line);
    }
    return c;
}

struct ObjdumpSymbol {
    uint32_t value;
    int sclass;
    std::string name;
};

std::vector<ObjdumpSymbol> objdumpSymbols(const std::string& obj) {
    std::vector<ObjdumpSymbol> out;
    std::istringstream in(run("i686-w64-mingw32-objdump -t '" + obj + "'").output);
    std::string line;
    while (std::getline(in, line)) {
        size_t scl = line.find("(scl");
        size_t hex = line.find(") 0x");
        if (line.rfind("[", 0) != 0 || scl == std::string::npos || hex == std::string::npos) continue;
        ObjdumpSymbol s;
        s.sclass = std::stoi(line.substr(scl + 4));
        s.value = static_cast<uint32_t>(std::stoul(line.substr(hex + 2, 10), nullptr, 16));
        s.name = line.substr(hex + 13);
        out.push_back(s);
    }
    return out;
}

// objdump's "file F line L addr A" lines for the COFF line numbers.
std::vector<std::tuple<uint64_t, uint32_t, std::string>> objdumpLines(const std::string& obj) {
    std::vector<std::tuple<uint64_t, uint32_t, std::string>> out;
    std::istringstream in(run("i686-w64-mingw32-objdump -g '" + obj + "'").output);
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find("/* file ");
        if (at == std::string::npos) continue;
        std::istringstream w(line.substr(at + 8));
        std::string file, lineWord, addrWord, address;
        uint32_t number;
        w >> file >> lineWord >> number >> addrWord >> address;
        out.emplace_back(std::stoull(address, nullptr, 16), number, file);
    }
    return out;
}

struct CoffImage {
    std::string dir, coffObject, withCoff, plain;
    Converted converted;
    bool ready = false;

    CoffImage() {
        dir = makeScratchDir();
        if (run("command -v i686-w64-mingw32-as").status != 0) return;
        coffObject = dir + "/ab.o";
        CommandResult r = run("cd '" + dir + "' && i686-w64-mingw32-as '" + dataPath("coff_prog.s") +
                              "' -o a.o && i686-w64-mingw32-as '" + dataPath("coff_other.s") +
                              "' -o b.o && i686-w64-mingw32-ld -r a.o b.o -o ab.o 2>&1");
        EXPECT_EQ(r.status, 0) << r.output;
        converted = convert(readFile(coffObject));
        writeFile(dir + "/syms.bin", converted.syms);
        writeFile(dir + "/strs.bin", converted.strs);
        writeFile(dir + "/line.bin", converted.lines);
        // A host image with DWARF of its own, once plain and once carrying the COFF sections.
        writeFile(dir + "/main.c", "int counter;\nvoid _start(void) { for (;;) ++counter; }\n");
        plain = dir + "/plain.elf";
        withCoff = dir + "/coff.elf";
        r = run("cd '" + dir + "' && gcc -O0 -gdwarf-3 -nostdlib -static -no-pie main.c -o plain.elf"
                " && objcopy --add-section dbg_syms=syms.bin --add-section dbg_strs=strs.bin"
                " --add-section dbg_line=line.bin plain.elf coff.elf 2>&1");
        EXPECT_EQ(r.status, 0) << r.output;
        ready = r.status == 0;
    }
    ~CoffImage() { removeDir(dir); }
};

DWARFInfoTreeNode* child(DWARFInfoTreeNode* parent, const std::string& name, uint32_t tag) {
    for (const NodePtr& c : parent->GetChildren()) {
        if (c->tag == tag && name == c->GetName()) return c.get();
    }
    return nullptr;
}

std::vector<unsigned char> expressionOf(const LocationList& list) {
    if (list.size() != 1) return {};
    const DataBlock& e = list[0].expression;
    return std::vector<unsigned char>(e.data, e.data + e.length);
}

TEST(CoffDebugHandOff, AssemblerTablesBecomeNodesAndLinesInsteadOfDwarf) {
    CoffImage image;
    if (image.coffObject.empty()) GTEST_SKIP() << "no COFF assembler (i686-w64-mingw32-as)";
    ASSERT_TRUE(image.ready);
    std::map<std::string, std::vector<uint32_t>> values;
    for (const ObjdumpSymbol& s : objdumpSymbols(image.coffObject)) values[s.name].push_back(s.value);
    ASSERT_EQ(values[".bf"].size(), 3u);

    DebugInfoRoot root;
    root.framePointerRegister = 5;
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    loader.setDebugInfoRoot(&root);
    loader.load(image.withCoff.c_str());

    ASSERT_NE(root.coffSymbols, nullptr);
    EXPECT_EQ(root.coffSymbols->holdsCOFFInfo, 1);
    // The COFF unit is the only one: the image's own .debug_info is left alone.
    ASSERT_EQ(root.dwarfInfo->root.children.size(), 1u);
    DWARFInfoTreeNode* unit = root.dwarfInfo->root.children[0].get();
    EXPECT_EQ(unit->searchWithoutRanges, 1);
    ASSERT_EQ(root.coffSymbols->sourceFiles.size(), 2u);
    EXPECT_EQ(root.coffSymbols->sourceFiles[0].name, "prog.c");
    EXPECT_EQ(root.coffSymbols->sourceFiles[1].name, "other.c");

    DWARFInfoTreeNode* sum = child(unit, "_sum", 0x2e);
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->GetRanges().at(0).begin, values[".bf"][0]);
    EXPECT_EQ(sum->GetRanges().at(0).end, values[".ef"][0]);
    EXPECT_EQ(expressionOf(sum->GetFrameBase()), (std::vector<unsigned char>{0x75}));
    EXPECT_EQ(root.dwarfInfo->FindFunctionAtAddress(values[".bf"][0]), sum);
    struct Local {
        const char* name;
        std::vector<unsigned char> expression;
        uint64_t low, high;
    } locals[] = {{"_t", {0x91, 0xF8}, values[".bb"][0], values[".eb"][0]},
                  {"_acc", {0x91, 0xFC}, values[".bf"][0], values[".ef"][0]},
                  {"_i", {0x90, 0x03}, values[".bf"][0], values[".ef"][0]}};
    ASSERT_EQ(sum->GetChildren().size(), 3u);  // the stack argument _n is not kept
    for (size_t i = 0; i < 3; ++i) {
        DWARFInfoTreeNode* v = sum->GetChildren()[i].get();
        EXPECT_STREQ(v->GetName(), locals[i].name);
        EXPECT_EQ(expressionOf(v->GetLocation()), locals[i].expression) << locals[i].name;
        EXPECT_EQ(v->GetRanges().at(0).begin, locals[i].low);
        EXPECT_EQ(v->GetRanges().at(0).end, locals[i].high);
    }
    DWARFInfoTreeNode* twice = child(unit, "_twice", 0x2e);
    ASSERT_NE(twice, nullptr);
    ASSERT_EQ(twice->GetChildren().size(), 1u);
    EXPECT_EQ(expressionOf(twice->GetChildren()[0]->GetLocation()),
              (std::vector<unsigned char>{0x90, 0x01}));
    for (const char* global : {"_counter", "_a_long_global_name"}) {
        DWARFInfoTreeNode* g = child(unit, global, 0x34);
        ASSERT_NE(g, nullptr) << global;
        uint32_t address = values[global].at(0);
        EXPECT_EQ(expressionOf(g->GetLocation()),
                  (std::vector<unsigned char>{0x03, static_cast<unsigned char>(address), 0, 0, 0}));
    }
    EXPECT_STREQ(child(unit, "_a_long_global_name", 0x34)->GetType()->GetName(), "long");

    // Line rows equal objdump's reading of the assembler's line numbers.
    auto expected = objdumpLines(image.coffObject);
    ASSERT_EQ(expected.size(), 8u);
    ASSERT_EQ(root.lineInfo->GetLineInfoCount(), expected.size());
    for (uint32_t i = 0; i < expected.size(); ++i) {
        const LineInfo* row = root.lineInfo->GetLineInfo(i);
        EXPECT_EQ(row->address, std::get<0>(expected[i]));
        EXPECT_EQ(row->line, std::get<1>(expected[i]));
        EXPECT_EQ(root.lineInfo->GetSourceFileName(row->file), std::get<2>(expected[i]));
    }

    // A cleared root loads the next, DWARF-only image's .debug_info again.
    root.Clear();
    loader.load(image.plain.c_str());
    EXPECT_EQ(root.coffSymbols->holdsCOFFInfo, 0);
    ASSERT_EQ(root.dwarfInfo->root.children.size(), 1u);
    EXPECT_EQ(root.dwarfInfo->root.children[0]->searchWithoutRanges, 0);
    EXPECT_NE(std::string(root.dwarfInfo->GetProducerOf()).find("GNU C"), std::string::npos);
}

TEST(CoffDebugHandOff, SimulatorRowsFromCoffLinesWithoutARoot) {
    CoffImage image;
    if (image.coffObject.empty()) GTEST_SKIP() << "no COFF assembler (i686-w64-mingw32-as)";
    ASSERT_TRUE(image.ready);
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    loader.setVerbose(0x80);
    loader.setLoaderParameter("ELF", "putLineInfoIntoSimulator", "1");
    testing::internal::CaptureStdout();
    loader.load(image.withCoff.c_str());
    std::string output = testing::internal::GetCapturedStdout();
    for (const char* message :
         {"creating dummy debug info\ncreating temp Coff Symbols -- success\n",
          "ELF loader: \tloading COFF Debug Symbols\n",
          "ELF loader: \tloading COFF Debug Info: Strings\n",
          "ELF loader: \tloading COFF Debug Line Info\n",
          "ELF loader: pushing COFF line info into DebugInfoDB\n",
          "ELF loader: pushing LineInfo into simulator\n"}) {
        EXPECT_NE(output.find(message), std::string::npos) << message;
    }
    EXPECT_EQ(output.find("pushing DWARF"), std::string::npos);
    auto expected = objdumpLines(image.coffObject);
    ASSERT_EQ(client.references.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(client.references[i].address, std::get<0>(expected[i]));
        EXPECT_EQ(static_cast<uint32_t>(client.references[i].line), std::get<1>(expected[i]));
        EXPECT_EQ(client.references[i].file, std::get<2>(expected[i]));
    }

    // Without the simulator rows nothing is made for COFF lines, and the load still succeeds.
    RecordingClient quiet;
    ObjectLoader plain(nullptr, &quiet);
    plain.setVerbose(0x80);
    testing::internal::CaptureStdout();
    plain.load(image.withCoff.c_str());
    output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output.find("creating temp Coff Symbols"), std::string::npos);
    EXPECT_TRUE(quiet.references.empty());
    EXPECT_FALSE(quiet.symbols.empty());
}

}  // namespace
