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
#include "two_file_program.h"

#include <algorithm>

namespace {

using namespace DebugInfoDB;
using namespace loaders_test;

// One way to build the two-file image. mainFlags compiles main.c and also links, so it settles the
// image's word size; helperFlags compiles only helper.c and has to contain -m32 exactly when
// mainFlags does, or the linker is given objects of two architectures.
struct Case {
    const char* name;
    const char* mainFlags;
    const char* helperFlags;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case name in failure
// messages; without it a struct of pointers is printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DwarfFunctions : public ::testing::TestWithParam<Case> {};

TEST_P(DwarfFunctions, ScopesAndFunctionsMatchAddr2line) {
    const Case& c = GetParam();
    std::string dir = makeScratchDir();
    writeFile(dir + "/main.c", kMain);
    writeFile(dir + "/helper.c", kHelper);
    const std::string image = dir + "/image.elf";
    // -nostdlib, -static and -no-pie link the two objects at fixed addresses, so the addresses
    // readelf and addr2line print can be compared directly with those the loader works with. The
    // unit counts of 2 below are main.c and helper.c.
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
    // The word size comes from the flags and not from the image, which gives the next checks an
    // independent source: 62 is the ELF machine number of x86-64, 3 that of 32-bit x86.
    const bool is64 = std::string(c.mainFlags).find("-m32") == std::string::npos;
    EXPECT_EQ(root.machine, is64 ? 62 : 3);
    EXPECT_EQ(root.dwarfInfo->addressSize, is64 ? 8u : 4u);
    EXPECT_EQ(root.dwarfInfo->unitsScanned, 2u);
    // The function database as the debugger fills it: from the tree, after loading every unit.
    DebugInfoRoot fromTree(nullptr, nullptr, new FunctionInfoDB, nullptr, root.dwarfInfo);
    // The test keeps ownership of the function database it passed to fromTree. The DWARF database
    // belongs to root and is shared, so units loaded through root's pointer are the ones fromTree
    // reads.
    std::unique_ptr<FunctionInfoDB> ownedFunctions(fromTree.functionInfo);
    root.dwarfInfo->LoadAllCompileUnits();
    fromTree.AddDWARFFunctionSymbols(nullptr);
    EXPECT_EQ(root.dwarfInfo->unitsLoaded, 2u);

    // Holds each code address once per function that covers it; f.end is exclusive. The same list
    // is the question put to addr2line and the loop over the loaded tree.
    std::vector<uint64_t> order;
    for (const FunctionSymbol& f : functions) {
        for (uint64_t a = f.start; a < f.end; ++a) order.push_back(a);
    }
    // -a marks each answer's start; -i lists the inline chain innermost first, then the function.
    CommandResult answers = addr2line("-f -i -a", image, order, dir);
    ASSERT_EQ(answers.status, 0);
    std::map<uint64_t, std::vector<std::string>> chains;
    std::istringstream in(answers.output);
    // After an address line the answer alternates between a function name and a source position.
    // For "0x401000", "inner", "a.c:3", "outer", "a.c:9" the flag goes true, false, true, false,
    // so the chain stored for 0x401000 is inner, outer.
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
    // The map merges repeated addresses while order does not, so this fails both when an address
    // got no answer and when two functions claim the same byte.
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
        // The two ends of the chain test two lookups: the front is the innermost scope, possibly
        // inlined, and the back is the function whose code holds the byte. For code without
        // inlining both are the same name.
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

// GoogleTest accepts only letters, digits and underscores in these names, so the case names keep
// to them and the flags, with their spaces and dashes, stay out.
INSTANTIATE_TEST_SUITE_P(
    Images, DwarfFunctions,
    ::testing::Values(Case{"x86_64_O2_dwarf3", "-O2 -gdwarf-3", "-O2 -gdwarf-3"},
                      Case{"x86_64_O0_dwarf2_with_dwarf4", "-O0 -gdwarf-2", "-O2 -gdwarf-4"},
                      Case{"i386_O2_dwarf3_with_dwarf4", "-m32 -O2 -gdwarf-3", "-m32 -O0 -gdwarf-4"},
                      Case{"i386_O1_dwarf2", "-m32 -O1 -gdwarf-2", "-m32 -O1 -gdwarf-2"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// C++ names a function through links: an out-of-line member definition names itself only
// through DW_AT_specification, an inlined call through its abstract origin, and a lambda's body is
// defined inside its enclosing function's entry. The names must be the ones llvm-symbolizer
// gives at every byte; code without DWARF (an assembler function) is named by its symbol.
const char kCxx[] =
    "namespace geo {\n"
    "struct Shape { virtual int area() const = 0; int scaled(int k) const; };\n"
    "struct Square : Shape {\n"
    "  int side;\n"
    "  explicit Square(int s) : side(s) {}\n"
    "  int area() const override { return side * side; }\n"
    "};\n"
    "int Shape::scaled(int k) const { return area() * k; }\n"
    "template <typename T> __attribute__((noinline)) T twice(T v) { return v + v; }\n"
    "inline __attribute__((always_inline)) int clampi(int v) { return v > 100 ? 100 : v; }\n"
    "}  // namespace geo\n"
    "namespace {\n"
    "__attribute__((noinline)) int apply(int (*f)(int), int v) { return f(v); }\n"
    "}  // namespace\n"
    "volatile int sink;\n"
    "extern \"C\" int plain_asm(int);\n"
    "extern \"C\" void __cxa_pure_virtual() { for (;;) {} }\n"
    "int run(int n) {\n"
    "  geo::Square sq(n);\n"
    "  auto addk = [n](int x) __attribute__((noinline)) { return x + n * geo::twice(x); };\n"
    "  int total = 0;\n"
    "  for (int i = 0; i < n; ++i)\n"
    "    total += geo::clampi(addk(i) + sq.scaled(i)) + apply([](int y) { return y * 3; }, i);\n"
    "  return total + static_cast<int>(geo::twice<long>(n)) + plain_asm(n);\n"
    "}\n"
    "extern \"C\" void _start() { for (;;) sink = run(sink & 7); }\n";

// The .type and .size lines give the symbol a function type and a length; with no size its address
// range would be empty and no byte of it would be tested. The body is four bytes long: three for
// leal and one for ret.
const char kAsm[] =
    "    .text\n"
    "    .globl plain_asm\n"
    "    .type plain_asm, @function\n"
    "plain_asm:\n"
    "    leal (%rdi,%rdi), %eax\n"
    "    ret\n"
    "    .size plain_asm, .-plain_asm\n"
    "    .section .note.GNU-stack,\"\",@progbits\n";

// The same compiler builds prog.cpp and links, while asm.s goes through as without debug options,
// so plain_asm has a symbol but no DWARF.
struct CxxCase {
    const char* name;
    const char* compiler;
    const char* flags;
};

void PrintTo(const CxxCase& c, std::ostream* os) { *os << c.name; }

class CxxFunctionNames : public ::testing::TestWithParam<CxxCase> {};

TEST_P(CxxFunctionNames, NamesMatchLlvmSymbolizerAndTheSymbolTable) {
    const CxxCase& c = GetParam();
    std::string dir = makeScratchDir();
    writeFile(dir + "/prog.cpp", kCxx);
    writeFile(dir + "/asm.s", kAsm);
    const std::string image = dir + "/image.elf";
    // The link has no C++ runtime, so exceptions and type information are switched off, and the
    // program defines its own __cxa_pure_virtual for the abstract class's vtable.
    CommandResult built = run("cd '" + dir + "' && " + c.compiler + " -c " + c.flags +
                              " -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables prog.cpp"
                              " && as --64 asm.s -o asm.o && " + c.compiler +
                              " -nostdlib -static prog.o asm.o -o image.elf 2>&1");
    ASSERT_EQ(built.status, 0) << built.output;

    DebugInfoRoot root;
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    loader.setDebugInfoRoot(&root);
    loader.setLoaderParameter("ELF", "loadLocalFunctionsForFunctionInfo", "1");
    loader.load(image.c_str());

    std::vector<uint64_t> order;
    std::map<uint64_t, std::string> symbolAt;
    for (const FunctionSymbol& f : readelfFunctions(image)) {
        for (uint64_t a = f.start; a < f.end; ++a) {
            // Aliases (the constructor variants at -O0) share their addresses.
            if (symbolAt.emplace(a, f.name).second) order.push_back(a);
        }
    }
    // One block per address: the address, then a name and a position per inline level,
    // innermost first.
    std::ostringstream text;
    for (uint64_t a : order) text << "0x" << std::hex << a << "\n";
    writeFile(dir + "/addresses", text.str());
    CommandResult answers = run("llvm-symbolizer-14 --functions=short --print-address -e '" +
                                image + "' < '" + dir + "/addresses'");
    ASSERT_EQ(answers.status, 0);
    std::map<uint64_t, std::vector<std::string>> chains;
    std::istringstream in(answers.output);
    std::string line;
    uint64_t current = 0;
    // Counts lines within one answer block: 0 is the address, odd lines are names, even ones
    // positions. "0x401000", "clampi", "prog.cpp:10:5", "run", "prog.cpp:23:5" stores clampi, run;
    // the blank line sets the count back to 0 for the next block.
    int position = 0;
    while (std::getline(in, line)) {
        if (line.empty()) {
            position = 0;
            continue;
        }
        if (position == 0) {
            current = std::stoull(line, nullptr, 16);
        } else if (position % 2 == 1) {
            chains[current].push_back(line);
        }
        ++position;
    }
    ASSERT_EQ(chains.size(), order.size());

    size_t members = 0, lambdas = 0, bySymbol = 0;
    for (uint64_t a : order) {
        SCOPED_TRACE(::testing::Message() << std::hex << "0x" << a << " in " << symbolAt[a]);
        const std::vector<std::string>& chain = chains[a];
        if (chain.front() == "??") {
            // No DWARF here: the function symbol names the code.
            EXPECT_EQ(root.GetFunctionNameForAddress(a), symbolAt[a]);
            ++bySymbol;
            continue;
        }
        EXPECT_EQ(root.GetFunctionNameForAddress(a), chain.front());
        DWARFInfoTreeNode* function = root.dwarfInfo->FindFunctionAtAddress(a);
        ASSERT_NE(function, nullptr);
        EXPECT_EQ(std::string(function->FindName()), chain.back());
        // These counters guard the test itself: if the compiler left no member function or lambda
        // body of its own in the image, the name checks would pass without having tried those
        // cases.
        members += chain.back() == "scaled" || chain.back() == "area";
        lambdas += chain.back() == "operator()";
    }
    EXPECT_GT(members, 0u);
    EXPECT_GT(lambdas, 0u);
    EXPECT_GT(bySymbol, 0u);
    removeDir(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Images, CxxFunctionNames,
    ::testing::Values(CxxCase{"gcc_O0_dwarf3", "g++", "-O0 -gdwarf-3"},
                      CxxCase{"gcc_O2_dwarf3", "g++", "-O2 -gdwarf-3"},
                      CxxCase{"gcc_O1_dwarf4", "g++", "-O1 -gdwarf-4"},
                      CxxCase{"clang_O0_dwarf3", "clang++-14", "-O0 -gdwarf-3"},
                      CxxCase{"clang_O2_dwarf4", "clang++-14", "-O2 -gdwarf-4"}),
    [](const ::testing::TestParamInfo<CxxCase>& info) { return std::string(info.param.name); });

}  // namespace
