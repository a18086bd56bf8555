// Function ranges: nesting, lookups with and without back search, holes, renaming and sizes;
// and the functions of a real image against addr2line.

#include "loader_test_support.h"
#include "loaders/debuginfo/function_info_db.h"

namespace {

using namespace DebugInfoDB;
using namespace loaders_test;

std::string nameAt(FunctionInfoDB& db, uint64_t address) {
    const FunctionInfo* f = db.FindFunction(address);
    return f ? f->name : "-";
}

TEST(FunctionInfoDB, NestedLookupsWithAndWithoutBackSearch) {
    FunctionInfoDB db;
    db.AddFunction({"f", 0x100, 0x200});
    db.AddFunction({"g", 0x140, 0x180});
    EXPECT_EQ(nameAt(db, 0x150), "g");
    EXPECT_EQ(nameAt(db, 0x190), "-");
    EXPECT_EQ(nameAt(db, 0x200), "-");  // the end is exclusive
    EXPECT_EQ(nameAt(db, 0x100), "f");
    ASSERT_NE(db.GetFunction(1), nullptr);
    EXPECT_EQ(db.GetFunction(1)->parent, db.GetFunction(0));
    db.SetBackSearch(true);
    EXPECT_EQ(nameAt(db, 0x190), "f");
    EXPECT_EQ(nameAt(db, 0x90), "-");
}

TEST(FunctionInfoDB, EqualStartsPutTheEnclosingRangeFirst) {
    FunctionInfoDB db;
    db.AddFunction({"short", 0x100, 0x180});
    db.AddFunction({"long", 0x100, 0x200});
    EXPECT_EQ(db.GetFunctionNames(), (std::vector<std::string>{"long", "short"}));
    EXPECT_EQ(nameAt(db, 0x100), "short");
    EXPECT_EQ(db.FindFunctionIndex("short"), 1);
    EXPECT_EQ(db.FindFunctionIndex("absent"), -1);
    EXPECT_EQ(db.GetFunction(2), nullptr);
}

TEST(FunctionInfoDB, HolesEndTheBackSearch) {
    FunctionInfoDB db;
    db.SetHoleCheckDepth(0);
    db.Prepare();
    ASSERT_EQ(db.GetHoles().size(), 1u);
    EXPECT_EQ(db.GetHoles()[0].name, "Hole");
    db.AddFunction({"a", 0x100, 0x200});
    db.AddFunction({"b", 0x300, 0x400});
    db.SetBackSearch(true);
    EXPECT_EQ(nameAt(db, 0x250), "-");
    const auto& holes = db.GetHoles();
    ASSERT_EQ(holes.size(), 3u);
    EXPECT_EQ(holes[0].start, 0u);
    EXPECT_EQ(holes[0].end, 0x100u);
    EXPECT_EQ(holes[1].start, 0x200u);
    EXPECT_EQ(holes[1].end, 0x300u);
    EXPECT_EQ(holes[2].start, 0x400u);
    EXPECT_EQ(holes[2].end, ~uint64_t(0));
    EXPECT_EQ(holes[1].name, "hole");
}

TEST(FunctionInfoDB, RenamingRemovingAndAdjusting) {
    FunctionInfoDB db;
    db.AddFunction({"f", 0x100, 0x400});
    db.AddFunction({"g", 0x140, 0x300});
    db.AddFunction({"h", 0x150, 0x200});
    EXPECT_EQ(db.QualifyNestedNames(), 3u);
    EXPECT_EQ(db.GetFunctionNames(), (std::vector<std::string>{"f", "f.g", "f.g.h"}));
    db.RemoveNestedFunctions();
    EXPECT_EQ(db.GetFunctionNames(), (std::vector<std::string>{"f"}));

    FunctionInfoDB odd;
    odd.AddFunction({"thumb", 0x8001, 0x8011});
    odd.AddFunction({"even", 0x9000, 0x9010});
    odd.AdjustTambleFunctions();
    EXPECT_EQ(odd.GetFunction(0)->start, 0x8000u);
    EXPECT_EQ(odd.GetFunction(0)->end, 0x8010u);
    EXPECT_EQ(odd.GetFunction(1)->start, 0x9000u);
    EXPECT_EQ(nameAt(odd, 0x800F), "thumb");
}

TEST(FunctionInfoDB, ZeroSizeFunctionsAndClear) {
    FunctionInfoDB db;
    db.AddFunction({"z", 0x100, 0x100});
    db.AddFunction({"next", 0x180, 0x190});
    db.FixZeroSizeFunctions();
    EXPECT_EQ(db.GetFunction(0)->end, 0x180u);

    FunctionInfoDB bounded;
    bounded.AddSection({".text", 0x000, 0x140});
    bounded.AddFunction({"z", 0x100, 0x100});
    bounded.AddFunction({"next", 0x180, 0x190});
    bounded.FixZeroSizeFunctions();
    EXPECT_EQ(bounded.GetFunction(0)->end, 0x140u);
    bounded.Clear();
    EXPECT_EQ(bounded.GetFunctionCount(), 0u);
    EXPECT_EQ(bounded.GetSections().size(), 1u);
    EXPECT_EQ(nameAt(bounded, 0x100), "-");
}

TEST(FunctionInfoDB, CachedLookupFollowsChanges) {
    FunctionInfoDB db;
    db.AddFunction({"a", 0x100, 0x200});
    EXPECT_EQ(db.FindFunctionCached(0x150)->name, "a");
    db.AddFunction({"b", 0x140, 0x160});
    EXPECT_EQ(db.FindFunctionCached(0x150)->name, "b");
    EXPECT_EQ(db.FindFunctionCached(0x300), nullptr);
}

// The function symbols of a compiled image answer like addr2line at every code address.
TEST(FunctionInfoDB, RealImageAgainstAddr2line) {
    std::string dir = makeScratchDir();
    std::string image = dir + "/f.elf";
    writeFile(dir + "/f.c",
              "static int a(int x) { return x * 3; }\n"
              "int b(int x) { return a(x) + 1; }\n"
              "int __attribute__((noinline)) c(int x) { return b(x) ^ 5; }\n"
              "void _start(void) { for (;;) c(2); }\n");
    CommandResult built = run("gcc -O0 -g -nostdlib -static -no-pie -fno-pic '" + dir +
                              "/f.c' -o '" + image + "' 2>&1");
    ASSERT_EQ(built.status, 0) << built.output;
    FunctionInfoDB db;
    uint64_t low = ~uint64_t(0), high = 0;
    for (const FunctionSymbol& f : readelfFunctions(image)) {
        db.AddFunction({f.name, f.start, f.end});
        low = std::min(low, f.start);
        high = std::max(high, f.end);
    }
    ASSERT_EQ(db.GetFunctionCount(), 4u);
    std::vector<uint64_t> addresses;
    for (uint64_t a = low; a < high; ++a) addresses.push_back(a);
    CommandResult names = addr2line("-f", image, addresses, dir);
    std::istringstream answers(names.output);
    for (uint64_t a = low; a < high; ++a) {
        std::string function, location;
        std::getline(answers, function);
        std::getline(answers, location);
        EXPECT_EQ(nameAt(db, a), function) << std::hex << a;
    }
    removeDir(dir);
}

}  // namespace
