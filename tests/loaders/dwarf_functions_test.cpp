// Functions read from .debug_info, through the ELF loader into a debug-information root, against
// addr2line at every byte of every function: the innermost (inlined) scope, the enclosing
// function, and the function database filled from the tree. 32- and 64-bit images, DWARF 2 and 3
// with a DWARF 4 unit mixed in, optimised and not.

#include "loader_test_support.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/dwarf_info_db.h"
#include "loaders/debuginfo/function_info_db.h"
#include "loaders/object_loader.h"
#include "recording_receivers.h"

#include <algorithm>

namespace {

using namespace DebugInfoDB;
using namespace loaders_test;

const char kMain[] =
    "static inline __attribute__((always_inline)) int square(int x) { return x * x; }\n"
    "static int __attribute__((noinline)) clamp(int x) { return x > 100 ? 100 : square(x); }\n"
    "extern int helper(int);\n"
    "volatile int sink;\n"
    "int fold(const int* v, int n) {\n"
    "  int s = 0;\n"
    "  for (int i = 0; i < n; ++i) {\n"
    "    int t = clamp(v[i]);\n"
    "    s += square(t) + helper(t);\n"
    "  }\n"
    "  return s;\n"
    "}\n"
    "int values[4] = {1, 2, 3, 4};\n"
    "void _start(void) { for (;;) sink = fold(values, sink & 3); }\n";

const char kHelper[] =
    "static inline __attribute__((always_inline)) int twice(int x) { return x + x; }\n"
    "int __attribute__((noinline)) helper(int x) { return x < 0 ? -x : twice(x) - 1; }\n";

struct Case {
    const char* name;
    const char* mainFlags;
    const char* helperFlags;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DwarfFunctions : public ::testing::TestWithParam<Case> {};

TEST_P(DwarfFunctions, ScopesAndFunctionsMatchAddr2line) {
    const Case& c = GetParam();
    std::string dir = makeScratchDir();
    writeFile(dir + "/main.c", kMain);
    writeFile(dir + "/helper.c", kHelper);
    const std::string image = dir + "/image.elf";
    CommandResult built = run("cd '" + dir + "' && gcc -c " + c.mainFlags + " main.c && gcc -c " +
                              c.helperFlags + " helper.c && gcc " + c.mainFlags +
                              " -nostdlib -static -no-pie main.o helper.o -o image.elf 2>&1");
    ASSERT_EQ(built.status, 0) << built.output;

    std::vector<FunctionSymbol> functions = readelfFunctions(image);
    ASSERT_GE(functions.size(), 4u);

    DebugInfoRoot root;
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    loader.setDebugInfoRoot(&root);
    loader.load(image.c_str());
    const bool is64 = std::string(c.mainFlags).find("-m32") == std::string::npos;
    EXPECT_EQ(root.machine, is64 ? 62 : 3);
    EXPECT_EQ(root.dwarfInfo->addressSize, is64 ? 8u : 4u);
    EXPECT_EQ(root.dwarfInfo->unitsScanned, 2u);
    // The function database as the debugger fills it: from the tree, after loading every unit.
    DebugInfoRoot fromTree(nullptr, nullptr, new FunctionInfoDB, nullptr, root.dwarfInfo);
    std::unique_ptr<FunctionInfoDB> ownedFunctions(fromTree.functionInfo);
    root.dwarfInfo->LoadAllCompileUnits();
    fromTree.AddDWARFFunctionSymbols(nullptr);
    EXPECT_EQ(root.dwarfInfo->unitsLoaded, 2u);

    std::vector<uint64_t> order;
    for (const FunctionSymbol& f : functions) {
        for (uint64_t a = f.start; a < f.end; ++a) order.push_back(a);
    }
    // -a marks each answer's start; -i lists the inline chain innermost first, then the function.
    CommandResult answers = addr2line("-f -i -a", image, order, dir);
    ASSERT_EQ(answers.status, 0);
    std::map<uint64_t, std::vector<std::string>> chains;
    std::istringstream in(answers.output);
    uint64_t current = 0;
    bool nameLine = false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("0x", 0) == 0) {
            current = std::stoull(line, nullptr, 16);
            nameLine = true;
            continue;
        }
        if (nameLine) chains[current].push_back(line);
        nameLine = !nameLine;
    }
    ASSERT_EQ(chains.size(), order.size());

    size_t inlined = 0;
    for (uint64_t a : order) {
        const std::vector<std::string>& chain = chains[a];
        SCOPED_TRACE(::testing::Message() << std::hex << "0x" << a);
        ASSERT_FALSE(chain.empty());
        DWARFInfoTreeNode* scope = root.dwarfInfo->FindScopeAtAddress(a);
        DWARFInfoTreeNode* function = root.dwarfInfo->FindFunctionAtAddress(a);
        ASSERT_NE(scope, nullptr);
        ASSERT_NE(function, nullptr);
        EXPECT_EQ(root.GetFunctionNameForAddress(a), chain.front());
        EXPECT_EQ(std::string(function->GetName()), chain.back());
        const FunctionInfo* entry = fromTree.functionInfo->FindFunction(a);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->name, chain.back());
        inlined += chain.size() > 1;
    }
    // Every image keeps some inlined code (the always-inline helpers).
    EXPECT_GT(inlined, 0u);
    removeDir(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Images, DwarfFunctions,
    ::testing::Values(Case{"x86_64_O2_dwarf3", "-O2 -gdwarf-3", "-O2 -gdwarf-3"},
                      Case{"x86_64_O0_dwarf2_with_dwarf4", "-O0 -gdwarf-2", "-O2 -gdwarf-4"},
                      Case{"i386_O2_dwarf3_with_dwarf4", "-m32 -O2 -gdwarf-3", "-m32 -O0 -gdwarf-4"},
                      Case{"i386_O1_dwarf2", "-m32 -O1 -gdwarf-2", "-m32 -O1 -gdwarf-2"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
