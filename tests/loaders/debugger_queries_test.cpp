// The lookups the debugger's call stack and views make on a loaded image, by the names they use:
// function and scope at a pc, the producer, the function name, range tests and the frame rules.
// Images built with DWARF 3 and .debug_frame; addr2line and readelf answer for every byte.

#include "loader_test_support.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/dwarf_call_frame_info_db.h"
#include "loaders/debuginfo/dwarf_info_db.h"
#include "loaders/object_loader.h"
#include "recording_receivers.h"
#include "two_file_program.h"

namespace {

using namespace DebugInfoDB;
using namespace loaders_test;

// One compiler and option set to run the test with. The register map is needed because readelf
// prints the CFA register by name while GetFrameRules returns its number.
struct Case {
    const char* name;
    const char* compiler;
    const char* flags;
    std::map<std::string, int> stackRegisters;  // readelf's names of CFA registers
};

// GoogleTest finds this overload through the argument's type and uses it to print the parameter;
// otherwise it would fall back to dumping the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The first DW_AT_producer readelf shows, as text.
std::string readelfProducer(const std::string& image) {
    std::istringstream in(run("readelf --debug-dump=info '" + image + "'").output);
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find("DW_AT_producer");
        if (at == std::string::npos) continue;
        // The value follows the first colon after the attribute's name. For a string kept in
        // another section readelf puts a note before it, as in "(indirect string, offset: 0x12):
        // GNU C17", and the next line moves past the closing "): " to the text.
        size_t value = line.find(": ", at) + 2;
        if (line.compare(value, 1, "(") == 0) value = line.find("): ", value) + 3;
        std::string text = line.substr(value);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
        return text;
    }
    return "";
}

// addr2line -f -i: the inline chain of each address, innermost first, the function last.
std::map<uint64_t, std::vector<std::string>> inlineChains(const std::string& image,
                                                          const std::vector<uint64_t>& addresses,
                                                          const std::string& dir) {
    std::map<uint64_t, std::vector<std::string>> chains;
    CommandResult answers = addr2line("-f -i -a", image, addresses, dir);
    std::istringstream in(answers.output);
    uint64_t current = 0;
    bool nameLine = false;
    std::string line;
    while (std::getline(in, line)) {
        // With -a every answer starts with its address, followed by pairs of lines: a function
        // name, then its file and line. An address line therefore opens a new chain and makes the
        // next line a name.
        if (line.rfind("0x", 0) == 0) {
            current = std::stoull(line, nullptr, 16);
            nameLine = true;
            continue;
        }
        // Keeps the names and drops the positions by switching on every line: twice, main.c:1,
        // sum, main.c:6 gives the chain twice, sum.
        if (nameLine) chains[current].push_back(line);
        nameLine = !nameLine;
    }
    return chains;
}

class DebuggerQueries : public ::testing::TestWithParam<Case> {};

TEST_P(DebuggerQueries, AnswersMatchAddr2lineAndReadelf) {
    const Case& c = GetParam();
    std::string dir = makeScratchDir();
    writeFile(dir + "/main.c", kMain);
    writeFile(dir + "/helper.c", kHelper);
    const std::string image = dir + "/image.elf";
    // Without the asynchronous unwind tables the compiler writes the frame rules to .debug_frame,
    // the section checked at the end of the test.
    const std::string cc = std::string(c.compiler) + " " + c.flags +
                           " -fno-asynchronous-unwind-tables -nostdlib -static ";
    CommandResult built = run("cd '" + dir + "' && " + cc + "-c main.c && " + cc + "-c helper.c && " +
                              cc + "-no-pie main.o helper.o -o image.elf 2>&1");
    ASSERT_EQ(built.status, 0) << built.output;

    DebugInfoRoot root;
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    loader.setDebugInfoRoot(&root);
    loader.load(image.c_str());
    DWARFInfoTreeNode* tree = &root.dwarfInfo->root;

    // The producer, before any unit is loaded in full.
    std::string producer = readelfProducer(image);
    // An empty text would also match a FindProducer that finds nothing, so the comparison below
    // needs a real one.
    ASSERT_FALSE(producer.empty());
    EXPECT_EQ(std::string(FindProducer(tree)), producer);
    EXPECT_EQ(std::string(FindProducer(nullptr)), "");

    std::vector<FunctionSymbol> functions = readelfFunctions(image);
    ASSERT_GE(functions.size(), 4u);
    std::vector<uint64_t> order;
    for (const FunctionSymbol& f : functions) {
        // Takes every byte and not just instruction starts; the end address is exclusive.
        for (uint64_t a = f.start; a < f.end; ++a) order.push_back(a);
    }
    std::map<uint64_t, std::vector<std::string>> chains = inlineChains(image, order, dir);
    // Equal sizes mean that addr2line answered for every address and that no two functions share a
    // byte, since the map would merge them.
    ASSERT_EQ(chains.size(), order.size());

    size_t inlined = 0;
    for (uint64_t pc : order) {
        const std::vector<std::string>& chain = chains[pc];
        SCOPED_TRACE(::testing::Message() << std::hex << "0x" << pc);
        DWARFInfoTreeNode* function = FindFunctionAtPc(tree, pc);
        ASSERT_NE(function, nullptr);
        // The last name in the chain is the function that holds the code and the first is the
        // innermost inlined call. Without inlining they are the same name, and both lookups must
        // agree on it.
        EXPECT_EQ(std::string(function->GetName()), chain.back());
        EXPECT_TRUE(function->ContainsPc(pc));
        EXPECT_TRUE(function->ContainsPcOrHasNoRanges(pc));
        DWARFInfoTreeNode* scope = FindScopeAtPc(tree, pc, function);
        ASSERT_NE(scope, nullptr);
        EXPECT_EQ(std::string(scope->FindName()), chain.front());
        // With no function given, the search covers the whole tree and must end at the same node.
        EXPECT_EQ(FindScopeAtPc(tree, pc, nullptr), scope);
        EXPECT_EQ(root.GetFunctionName(pc), chain.front());
        // Adds 1 for each address inside an inlined call. The check after the loop makes sure that
        // such addresses occurred, so scope and function were really told apart.
        inlined += chain.size() > 1;
    }
    EXPECT_GT(inlined, 0u);

    // Outside every function; a scope search below another function finds nothing.
    EXPECT_EQ(FindFunctionAtPc(tree, 0), nullptr);
    EXPECT_EQ(FindScopeAtPc(tree, 0, nullptr), nullptr);
    EXPECT_EQ(root.GetFunctionName(0), "");
    DWARFInfoTreeNode* start = FindFunctionAtPc(tree, functions[0].start);
    ASSERT_NE(start, nullptr);
    for (const FunctionSymbol& f : functions) {
        if (f.name == start->GetName()) continue;
        EXPECT_EQ(FindScopeAtPc(tree, f.start, start), nullptr) << f.name;
        EXPECT_FALSE(start->ContainsPc(f.start)) << f.name;
        EXPECT_FALSE(start->ContainsPcOrHasNoRanges(f.start)) << f.name;
    }
    // A node without ranges: never holds a pc, yet counts as unbounded.
    DWARFInfoTreeNode* unranged = nullptr;
    // Only the direct children of units are searched. The inner break leaves just one loop, so the
    // test after it is needed to keep the first node found.
    for (const NodePtr& unit : tree->GetChildren()) {
        for (const NodePtr& child : unit->GetChildren()) {
            if (!child->HasRanges()) {
                unranged = child.get();
                break;
            }
        }
        if (unranged) break;
    }
    ASSERT_NE(unranged, nullptr);
    EXPECT_FALSE(unranged->ContainsPc(functions[0].start));
    EXPECT_TRUE(unranged->ContainsPcOrHasNoRanges(functions[0].start));
    EXPECT_EQ(std::string(FindProducer(start)), "");  // no unit below a function

    // Frame rules from the .debug_frame the loader read, at every address readelf describes.
    ASSERT_NE(root.callFrames, nullptr);
    // The accessor returns a reference to the setting, so it is switched on here, before the first
    // query, and holds for all the comparisons with readelf below.
    root.callFrames->restoreCfaWithState() = true;
    std::vector<ReadelfFde> frames = readelfFrames(image);
    ASSERT_GE(frames.size(), 3u);
    size_t rows = 0;
    for (const ReadelfFde& fde : frames) {
        for (uint64_t pc = fde.low; pc < fde.high; ++pc) {
            const ReadelfRow* expected = nullptr;
            for (const ReadelfRow& r : fde.rows) {
                // The last row that starts at or before pc applies, so the loop runs on without a
                // break and relies on rows in ascending order. With rows at 0x10 and 0x14, pc 0x12
                // takes the first.
                if (r.location <= pc) expected = &r;
            }
            ASSERT_NE(expected, nullptr);
            int32_t reg = -1, offset = 0, ra = -1;
            DWARFCallFrameInfoDB::RuleTable rules;
            ASSERT_TRUE(root.callFrames->GetFrameRules(pc, reg, offset, ra, rules))
                << std::hex << pc;
            // Splits a rule such as "rsp+8" at the sign. The name "rsp" is looked up in the case's
            // map, and "+8" keeps its sign for stoi.
            size_t sign = expected->cfa.find_first_of("+-");
            auto named = c.stackRegisters.find(expected->cfa.substr(0, sign));
            ASSERT_NE(named, c.stackRegisters.end()) << expected->cfa;
            EXPECT_EQ(reg, named->second) << std::hex << pc;
            EXPECT_EQ(offset, std::stoi(expected->cfa.substr(sign))) << std::hex << pc;
            ++rows;
        }
        int32_t reg, offset, ra;
        DWARFCallFrameInfoDB::RuleTable rules;
        bool covered = false;
        // The end of a range is exclusive, but another range may start right there: with 0x10 to
        // 0x20 and 0x20 to 0x30, address 0x20 belongs to the second. Only an end that no range
        // covers must give no rules.
        for (const ReadelfFde& other : frames) covered |= other.low <= fde.high && fde.high < other.high;
        if (!covered) {
            EXPECT_FALSE(root.callFrames->GetFrameRules(fde.high, reg, offset, ra, rules))
                << std::hex << fde.high;
        }
    }
    EXPECT_GT(rows, 20u);
    removeDir(dir);
}

// DWARF numbers the registers separately for each architecture, so the stack pointer is 7 on
// x86-64 but 4 on i386, and each case has to carry the map that fits its flags.
const std::map<std::string, int> kX86_64{{"rsp", 7}, {"rbp", 6}};
const std::map<std::string, int> kI386{{"esp", 4}, {"ebp", 5}};

// The lambda turns the case name into the last part of the test's name. GoogleTest accepts only
// letters, digits and underscores there, and each name must be unique.
INSTANTIATE_TEST_SUITE_P(
    Images, DebuggerQueries,
    ::testing::Values(Case{"gcc_x86_64_O2", "gcc", "-O2 -gdwarf-3", kX86_64},
                      Case{"gcc_x86_64_O0_frame_pointer", "gcc", "-O0 -gdwarf-3", kX86_64},
                      Case{"gcc_i386_O2", "gcc", "-m32 -O2 -gdwarf-3", kI386},
                      Case{"clang_x86_64_O2", "clang-14", "-O2 -gdwarf-3", kX86_64}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
