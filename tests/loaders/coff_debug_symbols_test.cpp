// COFF debug symbols: 20-byte symbol tables turned into units, functions, locals and globals of
// the DWARF tree; "dbg_line" rows counted from each function's base line.

#include "loaders/debuginfo/coff_debug_symbols_db.h"
#include "loaders/debuginfo/line_info_db.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace DebugInfoDB;

// Writes symbol tables in the 20-byte layout: name (8, characters reversed within each 4-byte
// group, or zero + string-table offset), value, type, auxiliary count, storage class, section.
struct TableWriter {
    bool big = false;
    std::string symbols;
    std::string strings = std::string(4, '\0');

    void put(std::string& out, uint64_t value, int bytes) const {
        for (int i = 0; i < bytes; ++i) {
            int shift = big ? 8 * (bytes - 1 - i) : 8 * i;
            out += static_cast<char>(value >> shift);
        }
    }
    static std::string grouped(const std::string& text, size_t span) {
        std::string out(span, '\0');
        for (size_t i = 0; i < text.size() && i < span; ++i) {
            out[(i & ~size_t(3)) + (3 - (i & 3))] = text[i];
        }
        return out;
    }
    void entry(const std::string& name, uint32_t value, uint32_t type, uint8_t cls,
               uint8_t aux = 0, int16_t section = 1) {
        if (name.size() <= 8) {
            symbols += grouped(name, 8);
        } else {
            put(symbols, 0, 4);
            put(symbols, strings.size(), 4);
            strings += name + '\0';
        }
        put(symbols, value, 4);
        put(symbols, type, 4);
        symbols += static_cast<char>(aux);
        symbols += static_cast<char>(cls);
        put(symbols, static_cast<uint16_t>(section), 2);
    }
    void file(const std::string& name) {
        entry(".file", 0, 0, 103, 1, -2);
        symbols += grouped(name, 16) + std::string(4, '\0');
    }
    void auxEntry() { symbols += std::string(20, '\0'); }
};

struct Built {
    DWARFInfoDB dwarf;
    COFFDebugSymbolsDB coff;
    std::string module;
    std::string output;
    DWARFInfoTreeNode* unit = nullptr;

    void build(const TableWriter& w, bool verbose = false, int32_t framePointer = 13) {
        coff.StoreSymbols(reinterpret_cast<const unsigned char*>(w.symbols.data()),
                          static_cast<uint32_t>(w.symbols.size()), "");
        coff.StoreStrings(reinterpret_cast<const unsigned char*>(w.strings.data()),
                          static_cast<uint32_t>(w.strings.size()));
        coff.verbose = verbose;
        coff.framePointerRegister = framePointer;
        testing::internal::CaptureStdout();
        coff.LoadDebugSymbols(w.big, module, &dwarf);
        output = testing::internal::GetCapturedStdout();
        unit = dwarf.root.children.empty() ? nullptr : dwarf.root.children.back().get();
    }
    DWARFInfoTreeNode* child(DWARFInfoTreeNode* parent, const std::string& name, uint32_t tag) {
        for (const NodePtr& c : parent->GetChildren()) {
            if (c->tag == tag && name == c->GetName()) return c.get();
        }
        return nullptr;
    }
};

std::vector<unsigned char> expressionOf(const LocationEntry& e) {
    return std::vector<unsigned char>(e.expression.data, e.expression.data + e.expression.length);
}

TEST(CoffDebugSymbols, FunctionsLocalsGlobalsAndTypes) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        TableWriter w;
        w.big = big;
        w.file("prog.c");
        w.entry("counter", 0x1000, 4, 2);
        w.entry("huge", 0x2000, 18, 2);                 // unsigned long long: not recorded
        w.entry("a_long_global_name", 0x3000, 15, 2);   // name from the string table
        w.entry("sum", 0x100, 0x24, 2, 1);               // function symbol: names what follows
        w.auxEntry();
        w.entry(".bf", 0x100, 0, 101, 1);
        w.auxEntry();
        w.entry("acc", 0xFC, 4, 1);
        w.entry("r", 0x00050000, 14, 4);
        w.entry("p", 0x00020000, 3, 17);
        w.entry(".bb", 0x110, 0, 100, 1);
        w.auxEntry();
        w.entry("t", 0xF8, 12, 1);
        w.entry(".eb", 0x120, 0, 100, 1);
        w.auxEntry();
        w.entry(".ef", 0x180, 0, 101, 1);
        w.auxEntry();
        w.entry(".text", 0, 0, 3, 1);
        w.auxEntry();

        Built b;
        b.build(w);
        ASSERT_NE(b.unit, nullptr);
        EXPECT_EQ(b.module, "prog.c");
        ASSERT_EQ(b.coff.sourceFiles.size(), 1u);
        EXPECT_EQ(b.coff.sourceFiles[0].name, "prog.c");
        EXPECT_EQ(b.coff.sourceFiles[0].position, 20u);
        EXPECT_EQ(b.unit->tag, 0x11u);
        EXPECT_TRUE(b.unit->ranges.empty());
        EXPECT_EQ(b.unit->searchWithoutRanges, 1);
        // 19 base types, one function, two globals.
        EXPECT_EQ(b.unit->GetChildren().size(), 22u);

        struct BaseType {
            const char* name;
            uint32_t encoding, size;
        } types[] = {{"char", 5, 1}, {"short", 5, 2},   {"int", 5, 4},
                     {"long", 5, 8}, {"float", 4, 4},   {"double", 4, 4},
                     {"unsigned char", 7, 1}, {"unsigned int", 7, 4}, {"unsigned long", 7, 8},
                     {"struct", 0, 0}, {"unsigned long long", 0, 0}};
        for (const BaseType& t : types) {
            DWARFInfoTreeNode* node = b.child(b.unit, t.name, 0x24);
            ASSERT_NE(node, nullptr) << t.name;
            EXPECT_EQ(node->GetEncoding(), t.encoding) << t.name;
            EXPECT_EQ(node->GetByteSize(), t.size) << t.name;
        }

        DWARFInfoTreeNode* counter = b.child(b.unit, "counter", 0x34);
        ASSERT_NE(counter, nullptr);
        EXPECT_EQ(counter->GetType(), b.child(b.unit, "int", 0x24));
        ASSERT_EQ(counter->GetLocation().size(), 1u);
        EXPECT_EQ(counter->GetLocation()[0].begin, 0u);
        EXPECT_EQ(counter->GetLocation()[0].end, 0xFFFFFFFFu);
        EXPECT_EQ(expressionOf(counter->GetLocation()[0]),
                  (std::vector<unsigned char>{0x03, 0x00, 0x10, 0x00, 0x00}));
        EXPECT_TRUE(counter->HasAttribute(0x02));
        EXPECT_EQ(b.child(b.unit, "huge", 0x34), nullptr);
        DWARFInfoTreeNode* longName = b.child(b.unit, "a_long_global_name", 0x34);
        ASSERT_NE(longName, nullptr);
        EXPECT_EQ(expressionOf(longName->GetLocation()[0]),
                  (std::vector<unsigned char>{0x03, 0x00, 0x30, 0x00, 0x00}));

        DWARFInfoTreeNode* sum = b.child(b.unit, "sum", 0x2e);
        ASSERT_NE(sum, nullptr);
        ASSERT_EQ(sum->GetRanges().size(), 1u);
        EXPECT_EQ(sum->GetRanges()[0].begin, 0x100u);
        EXPECT_EQ(sum->GetRanges()[0].end, 0x180u);
        EXPECT_TRUE(sum->HasAttribute(0x12));
        ASSERT_EQ(sum->GetFrameBase().size(), 1u);
        EXPECT_EQ(expressionOf(sum->GetFrameBase()[0]), (std::vector<unsigned char>{0x7D}));

        // Block symbols come first and carry the block's range; then the function's own.
        struct Local {
            const char* name;
            uint64_t low, high;
            std::vector<unsigned char> expression;
            const char* type;
        } locals[] = {{"t", 0x110, 0x120, {0x91, 0xF8}, "unsigned char"},
                      {"acc", 0x100, 0x180, {0x91, 0xFC}, "int"},
                      {"r", 0x100, 0x180, {0x90, 0x05}, "unsigned int"},
                      {"p", 0x100, 0x180, {0x90, 0x02}, "short"}};
        const NodeList& children = sum->GetChildren();
        ASSERT_EQ(children.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            const Local& l = locals[i];
            DWARFInfoTreeNode* v = children[i].get();
            SCOPED_TRACE(l.name);
            EXPECT_STREQ(v->GetName(), l.name);
            EXPECT_EQ(v->tag, 0x34u);
            ASSERT_EQ(v->GetRanges().size(), 1u);
            EXPECT_EQ(v->GetRanges()[0].begin, l.low);
            EXPECT_EQ(v->GetRanges()[0].end, l.high);
            ASSERT_EQ(v->GetLocation().size(), 1u);
            EXPECT_EQ(v->GetLocation()[0].begin, l.low);
            EXPECT_EQ(expressionOf(v->GetLocation()[0]), l.expression);
            EXPECT_EQ(v->GetType(), b.child(b.unit, l.type, 0x24));
        }

        // The unit has no ranges: the function search walks it, the scope search does not.
        EXPECT_EQ(b.dwarf.FindFunctionAtAddress(0x150), sum);
        EXPECT_EQ(b.dwarf.FindFunctionAtAddress(0x180), nullptr);
        EXPECT_EQ(b.dwarf.FindScopeAtAddress(0x150), nullptr);
        EXPECT_TRUE(b.output.empty());

        // The built nodes dump like loaded ones.
        testing::internal::CaptureStdout();
        b.unit->DumpTree(0);
        std::string dump = testing::internal::GetCapturedStdout();
        EXPECT_NE(dump.find("DW_TAG_subprogram:\n DW_AT_name        : sum\n"
                            " DW_AT_low_pc      : 0x100 256\n DW_AT_high_pc     : 0x180x 384\n"),
                  std::string::npos)
            << dump;
        EXPECT_NE(dump.find(" DW_AT_name        : unsigned long\n DW_AT_byte_size   : 8\n"),
                  std::string::npos);
    }
}

TEST(CoffDebugSymbols, TablesThatBuildNothing) {
    TableWriter tooSmall;
    tooSmall.symbols = std::string(16, '\0');
    Built small;
    small.build(tooSmall, true);
    EXPECT_EQ(small.unit, nullptr);

    TableWriter noFile;
    noFile.entry("counter", 0x1000, 4, 2);
    noFile.file("late.c");
    Built refused;
    refused.build(noFile, true);
    EXPECT_EQ(refused.unit, nullptr);
    EXPECT_NE(refused.output.find(
                  "Reading COFF file returned an error, 'file' entry not where it was expected\n"),
              std::string::npos);
    EXPECT_TRUE(refused.coff.sourceFiles.empty());

    // Without a DWARF database or without the strings nothing is built.
    COFFDebugSymbolsDB coff;
    coff.verbose = 1;
    std::string module;
    testing::internal::CaptureStdout();
    coff.LoadDebugSymbols(false, module, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "no dwarf info pointer available, exiting\n");
    DWARFInfoDB dwarf;
    coff.StoreSymbols(reinterpret_cast<const unsigned char*>(refused.coff.symbols.get()), 40, "");
    testing::internal::CaptureStdout();
    coff.LoadDebugSymbols(false, module, &dwarf);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DWARF info created, going ahead\n");
    EXPECT_TRUE(dwarf.root.children.empty());
}

TEST(CoffDebugSymbols, AuxiliaryEntriesUnknownClassesAndDamagedTables) {
    TableWriter w;
    w.file("a.c");
    w.entry("twice", 0x10, 4, 2, 2);   // two auxiliary entries: dispatched twice
    w.auxEntry();
    w.auxEntry();
    w.entry("", 0, 0, 2);              // string offset 0 names the size field: empty name
    w.symbols.replace(w.symbols.size() - 20, 8, std::string("\0\0\0\0\xff\xff\0\0", 8));
    w.entry("neg", 0, 0, 2);
    w.entry(".bf", 0x80000000, 0, 101);
    w.entry(".ef", 0x80000010, 0, 101);
    w.entry("stop", 0, 0, 0);          // storage class 0 ends the table
    w.entry("after", 0x20, 4, 2);
    Built b;
    b.build(w, true);
    ASSERT_NE(b.unit, nullptr);
    int twice = 0;
    for (const NodePtr& c : b.unit->GetChildren()) {
        twice += c->tag == 0x34 && std::string(c->GetName()) == "twice";
    }
    EXPECT_EQ(twice, 2);
    EXPECT_EQ(b.child(b.unit, "after", 0x34), nullptr);
    DWARFInfoTreeNode* neg = b.child(b.unit, "neg", 0x2e);
    ASSERT_NE(neg, nullptr);
    EXPECT_EQ(neg->GetRanges()[0].begin, 0xFFFFFFFF80000000ull);
    EXPECT_EQ(neg->GetRanges()[0].end, 0xFFFFFFFF80000010ull);
    EXPECT_NE(b.output.find("*** detected global variable twice scnum:1 value: 0x10 type: int\n"
                            "%%%%%%%%%%%%% numaux=2\n"
                            "*** detected global variable twice scnum:1 value: 0x10 type: int\n"
                            "%%%%%%%%%%%%% numaux=1\nOffset larger"),
              std::string::npos);
    EXPECT_NE(b.output.find("Offset larger than number of elements in Stringsegment\n"),
              std::string::npos);
    EXPECT_NE(b.output.find("^^^ unhandled aux entry\n"), std::string::npos);
    EXPECT_NE(b.output.find("@@@ detected start of file: 'a.c currentPos20\n"), std::string::npos);
    EXPECT_NE(b.output.find("####### filename module detected:a.c\n"), std::string::npos);

    // Every cut of the table builds what its whole entries hold, reading nothing beyond.
    for (size_t cut = 17; cut < w.symbols.size(); cut += 7) {
        TableWriter part = w;
        part.symbols.resize(cut);
        Built p;
        p.build(part);
    }
    // A second build replaces the file list instead of mixing two tables' positions.
    b.build(w);
    EXPECT_EQ(b.coff.sourceFiles.size(), 1u);
    EXPECT_EQ(b.dwarf.root.children.size(), 2u);
}

TEST(CoffDebugLines, RowsCountFromTheFunctionBaseLine) {
    // Base lines sit 47 bytes past (file record position + function offset).
    std::string symbols(0x200, '\0');
    const std::vector<COFFSourceFileRecord> files = {{"one.c", 0x20}, {"two.c", 0x100}};
    symbols[0x20 + 0x40 + 47] = 10;
    symbols[0x20 + 0x80 + 47] = 20;
    symbols[0x100 + 0x10 + 47] = 30;
    auto entry = [](uint32_t value, uint16_t line) {
        std::string e;
        for (int s : {24, 16, 8, 0}) e += static_cast<char>(value >> s);
        e += std::string(2, '\x55');
        e += static_cast<char>(line >> 8);
        e += static_cast<char>(line);
        return e;
    };
    std::string table = entry(0x40, 0) + entry(0x1000, 1) + entry(0x1004, 3) + entry(0x80, 0) +
                        entry(0x80000000, 2) + entry(0x10, 0) + entry(0x2000, 5);
    LineInfoDB db;
    db.LoadCOFFDebugLines(reinterpret_cast<const unsigned char*>(table.data()),
                          static_cast<uint32_t>(table.size()),
                          reinterpret_cast<const unsigned char*>(symbols.data()),
                          static_cast<uint32_t>(symbols.size()), false, "", files);
    struct Row {
        uint64_t address;
        uint32_t line;
        const char* file;
    } expected[] = {{0x1000, 10, "one.c"}, {0x1004, 12, "one.c"},
                    {0x2000, 34, "two.c"}, {0xFFFFFFFF80000000ull, 21, "one.c"}};
    ASSERT_EQ(db.GetLineInfoCount(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        const LineInfo* row = db.GetLineInfo(i);
        EXPECT_EQ(row->address, expected[i].address);
        EXPECT_EQ(row->line, expected[i].line);
        EXPECT_EQ(db.GetSourceFileName(row->file), expected[i].file);
        EXPECT_EQ(row->is_stmt, 1u);
        EXPECT_EQ(row->end_sequence, 0u);
    }

    // Damaged input: a base line beyond the symbols, a cut last entry, no file list.
    std::string damaged = entry(0x400, 0) + entry(0x10, 4) + entry(0x20, 1).substr(0, 5);
    LineInfoDB bad;
    testing::internal::CaptureStdout();
    bad.LoadCOFFDebugLines(reinterpret_cast<const unsigned char*>(damaged.data()),
                           static_cast<uint32_t>(damaged.size()),
                           reinterpret_cast<const unsigned char*>(symbols.data()),
                           static_cast<uint32_t>(symbols.size()), false, "", files);
    bad.LoadCOFFDebugLines(reinterpret_cast<const unsigned char*>(table.data()),
                           static_cast<uint32_t>(table.size()), nullptr, 0, false, "", {});
    std::string output = testing::internal::GetCapturedStdout();
    ASSERT_EQ(bad.GetLineInfoCount(), 1u);
    EXPECT_EQ(bad.GetLineInfo(0)->line, 3u);
    EXPECT_NE(output.find("base line of the function lies outside the symbol table"),
              std::string::npos);
    EXPECT_NE(output.find("last entry cut short at offset 0x0000000000000010"), std::string::npos);
    EXPECT_NE(output.find("no source files known, 56 bytes"), std::string::npos);
}

}  // namespace
