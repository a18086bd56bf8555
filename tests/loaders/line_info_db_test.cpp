// Line-number rows: path folding, compaction, the dump format, header checks, and every row of
// compiled images against readelf's decoded line table.

#include "loader_test_support.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/line_info_db.h"
#include "loaders/object_loader.h"
#include "recording_receivers.h"

namespace {

using namespace DebugInfoDB;
using namespace loaders_test;

TEST(LineInfoDB, FullPaths) {
    struct Case {
        const char* name;
        uint64_t directory;
        const char* expected;
    } cases[] = {
        {"a.c", 1, "src/a.c"},          {"/abs/b.c", 1, "/abs/b.c"},
        {"..\\x\\..\\y.c", 0, "../y.c"}, {"a/../../b", 0, "../b"},
        {"C:\\src\\..\\m.c", 1, "C:/m.c"}, {"//net//p.c", 0, "/net/p.c"},
        {"./q.c", 2, "q.c"},            {"../../r.c", 0, "../../r.c"},
        {"s.c", 9, "s.c"},
    };
    std::vector<std::string> directories{"", "src", ""};
    for (const Case& c : cases) {
        LineProgramFileEntry entry;
        entry.name = c.name;
        entry.directoryIndex = c.directory;
        EXPECT_EQ(GetFullPath(entry, directories), c.expected) << c.name;
    }
}

LineInfo row(uint64_t address, uint32_t line, bool endSequence = false) {
    LineInfo r;
    r.address = address;
    r.line = line;
    r.file = 1;
    r.is_stmt = 1;
    r.end_sequence = endSequence;
    return r;
}

TEST(LineInfoDB, SortingCompactsRuns) {
    LineInfoDB db;
    db.AddLineInfo(row(0x108, 6));
    db.AddLineInfo(row(0x100, 5));
    db.AddLineInfo(row(0x104, 5));
    db.SortLineInfos();
    ASSERT_EQ(db.GetLineInfoCount(), 2u);
    EXPECT_EQ(db.GetLineInfo(0)->address, 0x100u);
    EXPECT_EQ(db.GetLineInfo(1)->line, 6u);

    LineInfoDB ends;
    ends.AddLineInfo(row(0x200, 0, true));
    ends.AddLineInfo(row(0x200, 9));
    ends.SortLineInfos();
    ASSERT_EQ(ends.GetLineInfoCount(), 1u);
    EXPECT_EQ(ends.GetLineInfo(0)->line, 9u);

    LineInfoDB other;
    other.AddLineInfo(row(0x200, 9));
    other.AddLineInfo(row(0x200, 0, true));
    other.SortLineInfos();
    EXPECT_EQ(other.GetLineInfoCount(), 2u);
}

TEST(LineInfoDB, DumpFormatAndAddressChanges) {
    LineInfoDB db;
    db.AddLineInfo(row(0x100000010ull, 3));
    db.AddLineInfo(row(0x10, 2));
    std::ostringstream out;
    db.Dump(out);
    EXPECT_EQ(out.str(),
              "addr: 0x00000010 file #1 line #2 colm #0 is_stmt:1 basic_block:0 end_sequence:0\n"
              "addr: 0x100000010 file #1 line #3 colm #0 is_stmt:1 basic_block:0 end_sequence:0\n");
    db.extendedAddressShift = 4;
    db.ApplyAddressShift();
    db.SortLineInfos();
    EXPECT_EQ(db.GetLineInfo(0)->address, 0x1u);
    EXPECT_EQ(db.GetLineInfo(1)->address, 0x10000001u);
    EXPECT_EQ(db.extendedAddressShift, 0u);

    LineInfoDB merged;
    merged.FindOrAddSourceFile("other.c");
    db.FindOrAddSourceFile("zero.c");
    db.FindOrAddSourceFile("one.c");
    merged.AppendFrom(db);
    merged.SortLineInfos();
    EXPECT_EQ(merged.GetSourceFileName(merged.GetLineInfo(0)->file), "one.c");
    EXPECT_EQ(merged.GetSourceFileName(99), "");
}

// One line program in a little-endian section, from a header and a body.
std::string unit(uint16_t version, uint8_t defaultIsStmt, uint8_t lineRange,
                 const std::string& files, const std::string& program) {
    std::string header;
    header += std::string("\x01", 1);                       // minimum instruction length
    header += static_cast<char>(defaultIsStmt);
    header += static_cast<char>(-5);                        // line base
    header += static_cast<char>(lineRange);
    header += static_cast<char>(13);                        // opcode base
    header += std::string("\x00\x01\x01\x01\x01\x00\x00\x00\x01\x00\x00\x01", 12);
    header += std::string("src\0\0", 5);
    header += files + std::string("\0", 1);
    std::string afterLength;
    afterLength += static_cast<char>(version & 0xFF);
    afterLength += static_cast<char>(version >> 8);
    uint32_t headerLength = static_cast<uint32_t>(header.size());
    for (int i = 0; i < 4; ++i) afterLength += static_cast<char>(headerLength >> (8 * i));
    afterLength += header + program;
    std::string out;
    uint32_t length = static_cast<uint32_t>(afterLength.size());
    for (int i = 0; i < 4; ++i) out += static_cast<char>(length >> (8 * i));
    return out + afterLength;
}

TEST(LineInfoDB, HeaderChecksAndProgramEdgeCases) {
    const std::string files = std::string("a.c\0\x01\0\0/abs/b.c\0\0\0\0", 18);
    // set_address 0x1000 (8-byte operand in a version-3 unit), copy, end_sequence.
    const std::string program = std::string("\x00\x09\x02", 3) +
                                std::string("\x00\x10\x00\x00\x00\x00\x00\x00", 8) + "\x01" +
                                std::string("\x00\x01\x01", 3);
    struct Case {
        uint16_t version;
        uint8_t defaultIsStmt, lineRange;
        size_t rows, files;
    } cases[] = {{3, 1, 14, 2, 2}, {2, 1, 14, 2, 2}, {4, 1, 14, 0, 0}, {3, 2, 14, 0, 0},
                 {3, 1, 0, 0, 0}};
    for (const Case& c : cases) {
        LineInfoDB db;
        std::string section = unit(c.version, c.defaultIsStmt, c.lineRange, files, program);
        db.LoadDWARF(reinterpret_cast<const unsigned char*>(section.data()),
                     static_cast<uint32_t>(section.size()), false, 8);
        EXPECT_EQ(db.GetLineInfoCount(), c.rows) << c.version << " " << int(c.defaultIsStmt);
        EXPECT_EQ(db.GetSourceFileCount(), c.files);
        if (c.rows) {
            EXPECT_EQ(db.GetLineInfo(0)->address, 0x1000u);
            EXPECT_EQ(db.GetSourceFileName(db.GetLineInfo(0)->file), "src/a.c");
            EXPECT_EQ(db.GetSourceFileNumber(1), 2u);
            EXPECT_TRUE(db.GetLineInfo(1)->end_sequence);
        }
    }
    // A second unit naming src/./a.c shares the source file and renumbers it.
    LineInfoDB two;
    std::string section = unit(3, 1, 14, files, program) +
                          unit(3, 1, 14, std::string("x.c\0\0\0\0src/./a.c\0\0\0\0", 20), program);
    two.LoadDWARF(reinterpret_cast<const unsigned char*>(section.data()),
                  static_cast<uint32_t>(section.size()), false, 8);
    EXPECT_EQ(two.GetSourceFileCount(), 3u);
    EXPECT_EQ(two.GetSourceFileNumber(0), 2u);
}

struct DecodedRow {
    uint64_t address;
    std::string line;  // "-" for the end of a sequence
    std::string file;
    bool stmt;
    bool operator==(const DecodedRow& o) const {
        return address == o.address && line == o.line && file == o.file && stmt == o.stmt;
    }
};

std::ostream& operator<<(std::ostream& os, const DecodedRow& r) {
    return os << std::hex << "0x" << r.address << std::dec << " " << r.file << ":" << r.line
              << (r.stmt ? " stmt" : "");
}

std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// readelf's decoded rows, leaving out those of the units whose name ends in skipUnit.
std::vector<DecodedRow> readelfDecodedRows(const std::string& image, const std::string& skipUnit) {
    std::vector<DecodedRow> expected;
    CommandResult decoded = run("readelf --debug-dump=decodedline -W '" + image + "'");
    std::istringstream in(decoded.output);
    std::string line;
    bool skipping = false;
    while (std::getline(in, line)) {
        if (line.rfind("CU: ", 0) == 0) {
            std::string unit = line.substr(4, line.find_last_not_of(':') - 3);
            skipping = !skipUnit.empty() && unit.size() >= skipUnit.size() &&
                       unit.compare(unit.size() - skipUnit.size(), skipUnit.size(), skipUnit) == 0;
            continue;
        }
        std::istringstream w(line);
        std::vector<std::string> words;
        std::string word;
        while (w >> word) words.push_back(word);
        if (skipping || words.size() < 3 || words[2].rfind("0x", 0) != 0) {
            continue;
        }
        bool stmt = false;
        for (size_t i = 3; i < words.size(); ++i) stmt = stmt || words[i] == "x";
        expected.push_back({std::stoull(words[2], nullptr, 16), words[1], baseName(words[0]),
                            stmt && words[1] != "-"});
    }
    return expected;
}

std::vector<DecodedRow> rowsOf(const LineInfoDB& db) {
    std::vector<DecodedRow> mine;
    for (const LineInfo& r : db.lineInfos) {  // program order, before sorting
        mine.push_back({r.address, r.end_sequence ? "-" : std::to_string(r.line),
                        baseName(db.GetSourceFileName(r.file)), r.is_stmt && !r.end_sequence});
    }
    return mine;
}

class LineImages : public ::testing::TestWithParam<const char*> {};

TEST_P(LineImages, RowsMatchReadelfDecodedLines) {
    std::string dir = makeScratchDir();
    writeFile(dir + "/main.c",
              "#include \"helper.h\"\n"
              "int table[8];\n"
              "int sum(int n) {\n"
              "  int s = 0;\n"
              "  for (int i = 0; i < n; ++i)\n"
              "    s += twice(table[i & 7]);\n"
              "  return s;\n"
              "}\n"
              "void _start(void) { for (;;) table[1] = sum(5); }\n");
    writeFile(dir + "/helper.h", "static inline int twice(int x) {\n  return x * 2;\n}\n");
    writeFile(dir + "/other.c", "int other(int x) {\n  return x - 1;\n}\n");
    std::string image = dir + "/image.elf";
    std::string command = std::string("cd '") + dir + "' && gcc " + GetParam() +
                          " -nostdlib -static -no-pie -fno-pic main.c other.c -o image.elf 2>&1";
    CommandResult built = run(command);
    ASSERT_EQ(built.status, 0) << command << "\n" << built.output;
    std::string section = dir + "/line.bin";
    ASSERT_EQ(run("objcopy --dump-section .debug_line='" + section + "' '" + image + "' '" + dir +
                  "/scratch.o'").status, 0);
    std::string bytes = readFile(section);
    bool is64 = run("readelf -h '" + image + "'").output.find("ELF64") != std::string::npos;

    LineInfoDB db;
    db.LoadDWARF(reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<uint32_t>(bytes.size()), false, is64 ? 8 : 4);
    std::vector<DecodedRow> mine = rowsOf(db);
    std::vector<DecodedRow> expected = readelfDecodedRows(image, "");
    ASSERT_GT(expected.size(), 10u);
    EXPECT_EQ(mine, expected);
    removeDir(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Compilers, LineImages,
    ::testing::Values("-O0 -gdwarf-3", "-O2 -gdwarf-3", "-O2 -gdwarf-2", "-m32 -O1 -gdwarf-3",
                      // Code above 4 GiB: set_address operands of a version-3 table are 8 bytes.
                      "-O1 -gdwarf-3 -mcmodel=large -Wl,-Ttext-segment=0x100000000"));

// A DWARF 4 unit first in the image: its line table is passed over, and the units after it are
// read as readelf reads them, whether the tables are found through the units or in turn.
TEST(LineInfoDB, Dwarf4UnitsDoNotDerailTheOthers) {
    std::string dir = makeScratchDir();
    writeFile(dir + "/newer.c", "int newer(int x) {\n  return x * 3;\n}\n");
    writeFile(dir + "/main.c", "int newer(int);\nint sink;\nvoid _start(void) {\n  for (;;)\n"
                               "    sink = newer(sink);\n}\n");
    CommandResult built = run("cd '" + dir + "' && gcc -c -O1 -gdwarf-4 newer.c && gcc -c -O0 "
                              "-gdwarf-3 main.c && gcc -nostdlib -static -no-pie newer.o main.o "
                              "-o image.elf 2>&1");
    ASSERT_EQ(built.status, 0) << built.output;
    const std::string image = dir + "/image.elf";
    std::vector<DecodedRow> expected = readelfDecodedRows(image, "newer.c");
    ASSERT_GT(expected.size(), 3u);
    ASSERT_LT(expected.size(), readelfDecodedRows(image, "").size());

    DebugInfoRoot root;
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    loader.setDebugInfoRoot(&root);
    loader.load(image.c_str());
    EXPECT_EQ(rowsOf(*root.lineInfo), expected);

    std::string bytes;
    ASSERT_EQ(run("objcopy --dump-section .debug_line='" + dir + "/line.bin' '" + image + "' '" +
                  dir + "/s.o'").status, 0);
    bytes = readFile(dir + "/line.bin");
    LineInfoDB plain;
    plain.LoadDWARF(reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<uint32_t>(bytes.size()), false, 8);
    EXPECT_EQ(rowsOf(plain), expected);
    removeDir(dir);
}

}  // namespace
