// The ELF loader's hand-over of symbols and debug sections to a debug-information root, on a
// compiled image: functions, DWARF tree, line rows and the rows delivered to the simulator.

#include "loader_test_support.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/dwarf_info_db.h"
#include "loaders/debuginfo/function_info_db.h"
#include "loaders/debuginfo/line_info_db.h"
#include "loaders/object_loader.h"
#include "recording_receivers.h"

#include <set>

namespace {

using namespace DebugInfoDB;
using namespace loaders_test;

struct Image {
    std::string dir, path;
    std::map<std::string, uint64_t> symbols;
    Image() {
        dir = makeScratchDir();
        writeFile(dir + "/main.c",
                  "static inline __attribute__((always_inline)) int twice(int x) { return 2 * x; }\n"
                  "__attribute__((noipa)) static int helper(int x) { return x + 3; }\n"
                  "volatile int sink;\n"
                  "int sum(int n) {\n"
                  "  int s = 0;\n"
                  "  for (int i = 0; i < n; ++i) s += twice(helper(i));\n"
                  "  return s;\n"
                  "}\n"
                  "void _start(void) { for (;;) sink = sum(sink); }\n");
        path = dir + "/image.elf";
        CommandResult built = run("cd '" + dir + "' && gcc -O2 -gdwarf-3 -nostdlib -static -no-pie "
                                  "main.c -o image.elf 2>&1");
        EXPECT_EQ(built.status, 0) << built.output;
        for (const FunctionSymbol& f : readelfFunctions(path)) {
            symbols[f.name] = f.start;
        }
    }
    ~Image() { removeDir(dir); }
};

TEST(DebugHandOff, AttachedRootReceivesFunctionsTreeAndLines) {
    Image image;
    ASSERT_EQ(image.symbols.size(), 3u);
    DebugInfoRoot root;
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    loader.setDebugInfoRoot(&root);
    loader.setLoaderParameter("ELF", "loadLocalFunctionsForFunctionInfo", "1");
    loader.setLoaderParameter("ELF", "localFunctionPrefix", "L_");
    loader.load(image.path.c_str());

    EXPECT_EQ(root.machine, 62);
    EXPECT_FALSE(root.bigEndian);
    EXPECT_EQ(root.entryAddress, image.symbols["_start"]);
    const FunctionInfo* helper = root.functionInfo->FindFunction(image.symbols["helper"]);
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(helper->name, "L_helper");
    ASSERT_NE(root.functionInfo->FindFunction(image.symbols["sum"]), nullptr);
    EXPECT_EQ(root.functionInfo->FindFunction(image.symbols["sum"])->name, "sum");

    ASSERT_EQ(root.dwarfInfo->root.children.size(), 1u);
    DWARFInfoTreeNode* sum = root.dwarfInfo->FindFunctionAtAddress(image.symbols["sum"]);
    ASSERT_NE(sum, nullptr);
    EXPECT_STREQ(sum->GetName(), "sum");
    // Inside the inlined call the innermost scope names the inlined function.
    std::set<std::string> inlinedNames;
    std::vector<DWARFInfoTreeNode*> pending{&root.dwarfInfo->root};
    while (!pending.empty()) {
        DWARFInfoTreeNode* node = pending.back();
        pending.pop_back();
        for (const NodePtr& c : node->GetChildren()) pending.push_back(c.get());
        if (node->tag != 0x1d || node->ranges.empty() || node->ranges[0].end <= node->ranges[0].begin) continue;
        uint64_t address = node->ranges[0].begin;
        DWARFInfoTreeNode* scope = root.dwarfInfo->FindScopeAtAddress(address);
        ASSERT_NE(scope, nullptr);
        ASSERT_EQ(scope->tag, 0x1du);
        std::string name = root.GetFunctionNameForAddress(address);
        ASSERT_NE(scope->GetAbstractOrigin(), nullptr);
        EXPECT_EQ(name, scope->GetAbstractOrigin()->name);
        EXPECT_NE(name, root.dwarfInfo->FindFunctionAtAddress(address)->GetName());
        inlinedNames.insert(name);
    }
    EXPECT_FALSE(inlinedNames.empty());  // sum inlined into _start names sum, not _start

    const LineInfo* row = root.lineInfo->GetLineInfoForAddress(image.symbols["sum"]);
    ASSERT_NE(row, nullptr);
    EXPECT_NE(root.lineInfo->GetSourceFileName(row->file).find("main.c"), std::string::npos);
    EXPECT_EQ(row->line, 4u);
    EXPECT_TRUE(client.references.empty());  // rows go to the simulator only when asked
}

TEST(DebugHandOff, WithoutRootOnlyRequestedLinesReachTheClient) {
    Image image;
    RecordingClient quiet;
    ObjectLoader plain(nullptr, &quiet);
    plain.load(image.path.c_str());
    EXPECT_TRUE(quiet.references.empty());
    EXPECT_FALSE(quiet.symbols.empty());

    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    loader.setLoaderParameter("ELF", "putLineInfoIntoSimulator", "1");
    loader.load(image.path.c_str());
    ASSERT_FALSE(client.references.empty());
    bool found = false;
    for (const ClientReference& r : client.references) {
        if (r.address == image.symbols["sum"] && r.line == 4) {
            EXPECT_NE(r.file.find("main.c"), std::string::npos);
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace
