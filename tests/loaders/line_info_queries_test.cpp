// Line queries: address to row, statement ranges, gaps between sequences, span inversion and
// per-line tables; and every code address of a compiled image against addr2line.

#include "loader_test_support.h"
#include "loaders/debuginfo/line_info_db.h"

#include <algorithm>

namespace {

using namespace DebugInfoDB;
using namespace loaders_test;

constexpr uint64_t kTop = ~uint64_t(0);

LineInfo row(uint64_t address, uint32_t line, bool stmt, uint16_t column = 0, bool end = false) {
    LineInfo r;
    r.address = address;
    r.line = line;
    r.file = 0;
    r.column = column;
    r.is_stmt = stmt;
    r.end_sequence = end;
    return r;
}

TEST(LineQueries, AddressesStatementsAndGaps) {
    LineInfoDB db;
    db.FindOrAddSourceFile("m.c");
    db.AddLineInfo(row(0x1008, 11, true));
    db.AddLineInfo(row(0x1000, 10, true));
    db.AddLineInfo(row(0x1010, 0, false, 0, true));
    for (uint64_t a = 0x1000; a < 0x1008; ++a) {
        ASSERT_NE(db.GetLineInfoForAddress(a), nullptr);
        EXPECT_EQ(db.GetLineInfoForAddress(a)->line, 10u);
    }
    EXPECT_EQ(db.GetLineInfoForAddress(0x100F)->line, 11u);
    EXPECT_EQ(db.GetLineInfoForAddress(0xFFF), nullptr);
    EXPECT_EQ(db.GetLineInfoForAddress(0x1010), nullptr);
    EXPECT_EQ(db.GetLineInfoForAddress(0x5000), nullptr);
    EXPECT_EQ(db.GetRangesOfLineAt(0x1004), (std::vector<AddressSpan>{{0x1000, 8}}));
    EXPECT_EQ(db.GetRangesNotCoveredByLineInfo(),
              (std::vector<AddressSpan>{{0, 0x1000}, {0x1010, 0 - uint64_t(0x1010)}}));
    EXPECT_EQ(db.GetLastLine(0), 11u);
    EXPECT_TRUE(db.HasLine(0, 10));
    EXPECT_FALSE(db.HasLine(0, 9));
    EXPECT_FALSE(db.HasLine(3, 10));
}

TEST(LineQueries, RangesWalkBackToTheStatement) {
    LineInfoDB db;
    db.FindOrAddSourceFile("m.c");
    db.AddLineInfo(row(0x1000, 10, true));
    db.AddLineInfo(row(0x1004, 10, false, 3));
    db.AddLineInfo(row(0x1008, 12, true));
    db.AddLineInfo(row(0x100C, 0, false, 0, true));
    EXPECT_EQ(db.GetRangesOfLineAt(0x1006), (std::vector<AddressSpan>{{0x1000, 8}}));
    // Runs: the line-10 statement row continues through the column-3 row.
    EXPECT_EQ(db.GetLineInfoRunsForLine(0, 10).size(), 3u);
}

// The span a source step runs through before it looks again: from the row describing the code
// at an address to the next row at a higher address, whatever that row's line or kind; none
// before the first row or past a sequence's end.
TEST(LineQueries, RowSpansEndAtTheNextRowAddress) {
    LineInfoDB db;
    db.FindOrAddSourceFile("m.c");
    db.AddLineInfo(row(0x1000, 22, true));
    db.AddLineInfo(row(0x1000, 23, true));
    db.AddLineInfo(row(0x1002, 23, false));
    db.AddLineInfo(row(0x1004, 22, false));
    db.AddLineInfo(row(0x100a, 24, true));
    db.AddLineInfo(row(0x1010, 0, false, 0, true));
    db.AddLineInfo(row(0x2000, 30, true));
    db.AddLineInfo(row(0x2008, 0, false, 0, true));
    const struct {
        uint64_t address;
        AddressSpan span;
    } cases[] = {
        {0x0fff, {}},           {0x1000, {0x1000, 2}}, {0x1001, {0x1000, 2}}, {0x1002, {0x1002, 2}},
        {0x1004, {0x1004, 6}},  {0x1009, {0x1004, 6}}, {0x100a, {0x100a, 6}}, {0x100f, {0x100a, 6}},
        {0x1010, {}},           {0x1fff, {}},          {0x2004, {0x2000, 8}}, {0x2008, {}},
    };
    for (const auto& c : cases) {
        const AddressSpan s = db.GetRowSpanAt(c.address);
        EXPECT_EQ(s.start, c.span.start) << std::hex << c.address;
        EXPECT_EQ(s.size, c.span.size) << std::hex << c.address;
    }
}

TEST(LineQueries, EmptyDatabaseAndUnterminatedSequences) {
    LineInfoDB empty;
    std::vector<AddressSpan> everything{{0, kTop}, {kTop, 1}};
    EXPECT_EQ(empty.GetRangesNotCoveredByLineInfo(), everything);
    std::vector<AddressSpan> spans = everything;
    InvertAddressSpans(spans);
    EXPECT_EQ(spans, everything);
    EXPECT_EQ(empty.GetLineInfoForAddress(0x10), nullptr);
    EXPECT_EQ(empty.GetLastLine(0), 0u);

    LineInfoDB ends;
    ends.FindOrAddSourceFile("e.c");
    ends.AddLineInfo(row(0x10, 4, true, 0, true));
    EXPECT_EQ(ends.GetLastLine(0), 0xFFFFFFFFu);
    EXPECT_FALSE(ends.HasLine(0, 4));

    LineInfoDB open;
    open.FindOrAddSourceFile("o.c");
    open.AddLineInfo(row(0x10, 1, true));
    open.AddLineInfo(row(0x20, 2, true));
    testing::internal::CaptureStdout();
    std::vector<AddressSpan> gaps = open.GetRangesNotCoveredByLineInfo();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "LineInfoDB::GetRangesNotCoveredByLineInfo(): end_sequence not set in last line info "
              "(index 1, address 00000020)\n");
    EXPECT_EQ(gaps, (std::vector<AddressSpan>{{0, 0x10}, {0x20, 0 - uint64_t(0x20)}}));
}

TEST(LineQueries, InvertingSpans) {
    struct Case {
        std::vector<AddressSpan> in, out;
    } cases[] = {
        {{{0x100, 0x10}, {0x200, 0x10}}, {{0, 0x100}, {0x110, 0xF0}, {0x210, 0 - uint64_t(0x210)}}},
        {{{0x100, 0x10}, {0xFFFFFFFFFFFFFF00ull, 0x100}}, {{0, 0x100}, {0x110, 0xFFFFFFFFFFFFFF00ull - 0x110}}},
        {{{0, 0}}, {{0, kTop}, {kTop, 1}}},
        {{{0x100, 0}}, {{0, 0x100}, {0x100, 0 - uint64_t(0x100)}}},
    };
    for (Case& c : cases) {
        SortAddressSpans(c.in);
        InvertAddressSpans(c.in);
        EXPECT_EQ(c.in, c.out);
    }
}

TEST(LineQueries, SourceFilesByNameAndHugeLines) {
    LineInfoDB db;
    db.FindOrAddSourceFile("src/m.c");
    db.FindOrAddSourceFile("C:\\x\\m.c");
    db.FindOrAddSourceFile("prom.c");
    EXPECT_EQ(db.FindSourceFile("m.c", true), 0u);
    EXPECT_EQ(db.FindSourceFile("m.c", false), 0xFFFFFFFFu);
    EXPECT_EQ(db.FindSourceFile("x\\m.c", true), 1u);
    EXPECT_EQ(db.FindSourceFile("prom.c", false), 2u);
    EXPECT_EQ(db.FindSourceFile("rom.c", true), 0xFFFFFFFFu);
    // A corrupt line number stays out of the per-line table instead of sizing it.
    db.AddLineInfo(row(0x10, 0xFFFFFFF0u, true));
    db.AddLineInfo(row(0x20, 7, true));
    EXPECT_EQ(db.GetLastLine(0), 7u);
    EXPECT_EQ(db.GetLineInfoForAddress(0x10)->line, 0xFFFFFFF0u);
}

// Rows sharing an address: the earlier ones cover no code, the last describes it (the inlined
// callee's line after its caller's); a sequence ending where another begins does not hide it.
TEST(LineQueries, LastRowAtAnAddressDescribesTheCode) {
    LineInfoDB db;
    db.FindOrAddSourceFile("m.c");
    db.AddLineInfo(row(0x100, 10, true));   // caller
    db.AddLineInfo(row(0x100, 3, true, 5)); // inlined callee, same address
    db.AddLineInfo(row(0x108, 11, true));
    db.AddLineInfo(row(0x110, 0, false, 0, true));
    db.AddLineInfo(row(0x110, 20, true));   // the next sequence starts where this one ends
    db.AddLineInfo(row(0x118, 0, false, 0, true));
    db.AddLineInfo(row(0x0F0, 7, true));    // a sequence whose end row is added last
    db.AddLineInfo(row(0x100, 0, false, 0, true));
    for (uint64_t a : {0x100, 0x104, 0x107}) {
        ASSERT_NE(db.GetLineInfoForAddress(a), nullptr);
        EXPECT_EQ(db.GetLineInfoForAddress(a)->line, 3u) << a;
    }
    EXPECT_EQ(db.GetLineInfoForAddress(0xF8)->line, 7u);
    EXPECT_EQ(db.GetLineInfoForAddress(0x114)->line, 20u);
    EXPECT_EQ(db.GetLineInfoForAddress(0x118), nullptr);
    EXPECT_EQ(db.GetRangesOfLineAt(0x104), (std::vector<AddressSpan>{{0x100, 8}}));
}

// Every code address of a compiled image maps to the file and line addr2line gives for it, also
// where optimised code puts several rows at one address.
class LinesAgainstAddr2line : public ::testing::TestWithParam<const char*> {};

TEST_P(LinesAgainstAddr2line, EveryCodeAddress) {
    std::string dir = makeScratchDir();
    writeFile(dir + "/q.c",
              "int data[4];\n"
              "static inline int clamp(int v) {\n"
              "  if (v > 100)\n"
              "    return 100;\n"
              "  return v < 0 ? 0 : v;\n"
              "}\n"
              "int step(int x) {\n"
              "  if (x > 3)\n"
              "    return clamp(x - 1);\n"
              "  for (int i = 0; i < x; ++i)\n"
              "    data[i & 3] += clamp(data[(i + 1) & 3] * x);\n"
              "  return clamp(x * 2);\n"
              "}\n"
              "void _start(void) {\n"
              "  for (;;)\n"
              "    data[1] = step(data[0]);\n"
              "}\n");
    std::string image = dir + "/q.elf";
    CommandResult built = run("cd '" + dir + "' && " + GetParam() +
                              " -nostdlib -static -fno-pic q.c -o q.elf 2>&1");
    ASSERT_EQ(built.status, 0) << built.output;
    ASSERT_EQ(run("objcopy --dump-section .debug_line='" + dir + "/line.bin' '" + image + "' '" +
                  dir + "/s.o'").status, 0);
    std::string bytes = readFile(dir + "/line.bin");
    LineInfoDB db;
    db.LoadDWARF(reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<uint32_t>(bytes.size()), false, 8);
    std::vector<AddressSpan> gaps = db.GetRangesNotCoveredByLineInfo();
    SortAddressSpans(gaps);
    InvertAddressSpans(gaps);  // now: the covered code ranges
    ASSERT_FALSE(gaps.empty());
    std::vector<uint64_t> all;
    for (const AddressSpan& s : gaps) {
        for (uint64_t a = s.start; a < s.start + s.size; ++a) all.push_back(a);
    }
    CommandResult answers = addr2line("", image, all, dir);
    std::istringstream in(answers.output);
    size_t shared = 0;
    for (uint64_t a : all) {
        std::string location;
        std::getline(in, location);
        // The line table keeps no discriminators; addr2line appends " (discriminator N)".
        location = location.substr(0, location.find(' '));
        location = location.substr(location.rfind('/') + 1);
        if (location.substr(location.find(':')) == ":?") {
            // Line 0 (code of no source line): such rows of the first source file are not kept,
            // so the line before answers there.
            continue;
        }
        const LineInfo* r = db.GetLineInfoForAddress(a);
        ASSERT_NE(r, nullptr) << std::hex << a;
        std::string file = db.GetSourceFileName(r->file);
        EXPECT_EQ(file.substr(file.rfind('/') + 1) + ":" + std::to_string(r->line), location)
            << std::hex << "0x" << a;
        shared += r != &*std::find_if(
                           &*db.lineInfos.begin(), &*db.lineInfos.end(),
                           [&](const LineInfo& c) { return c.address == r->address; });
    }
    // The optimised images hold addresses with several rows; the answer there is not the first.
    if (std::string(GetParam()).find("-O2") != std::string::npos) {
        EXPECT_GT(shared, 0u);
    }
    removeDir(dir);
}

INSTANTIATE_TEST_SUITE_P(Compilers, LinesAgainstAddr2line,
                         ::testing::Values("gcc -O0 -gdwarf-3", "gcc -O1 -gdwarf-3",
                                           "gcc -O2 -gdwarf-3", "gcc -m32 -O2 -gdwarf-2",
                                           "clang-14 -O2 -gdwarf-3"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
