// The variables of a host program stopped at a breakpoint, read by the engine from a core file
// of that moment, against gdb on the same core: the locals and arguments of every frame (the
// recursion's frames each with their own values), access paths through structures and
// pointers, array elements, bit fields, enumerations, floats, unions, string summaries, type
// names, sizes, and the globals of the program.
#include "ZumoTools/Vistrel/GUI/core/string_utils.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/variables.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/dwarf/core_file_target.h"
#include "tests/debugger/dwarf/dwarf_test_support.h"
#include "tests/debugger/dwarf/gdb_variables.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/object_loader.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;
using namespace gdb_variables;

const char kProgram[] = R"(#include <stdio.h>
enum color { RED, GREEN = 2, BLUE = -3 };
struct inner { int b; short c[3]; };
struct outer {
  char tag;
  struct inner *a;
  struct inner in;
  unsigned flag : 3;
  int level : 5;
  enum color col;
  float f;
  double d;
};
union mix { int i; float f; unsigned char bytes[4]; };
typedef struct { int x, y; } point;

struct inner g_inner = {42, {1, -2, 3}};
struct outer g_outer = {'Q', &g_inner, {7, {8, 9, 10}}, 5, -6, BLUE, 1.5f, -2.25};
int g_matrix[2][3] = {{1, 2, 3}, {4, 5, 6}};
char g_chars[] = "hello\tworld, a text longer than twenty";
const char *g_text = g_chars;
char g_buf[8] = "hi\n";
union mix g_mix = {0x3FC00000};
point g_point = {-7, 9};
enum color g_color = GREEN;
double g_double = -2.25;
int *g_ptr = &g_matrix[1][2];
static int s_count = 3;
volatile int sink;

__attribute__((noinline)) int leaf(struct outer *o, point p, int k)
{
  unsigned char ch = 'A' + (k & 7);
  short neg = -5 - k;
  long big = -1234567890123L * k;
  float ratio = 0.75f * k;
  struct inner copy = *o->a;
  int arr[4] = {k, k + 1, k + 2, k + 3};
  int *q = &arr[2];
  enum color c = o->col;
  sink = ch + neg + (int)big + (int)ratio + copy.b + arr[1] + *q + c + p.x; /* stop here */
  return sink + k + q[1];
}

__attribute__((noinline)) int recurse(int depth, struct outer *o)
{
  int mine = depth * 10 + 1;
  if (depth > 0) {
    int inner_val = recurse(depth - 1, o);
    sink += inner_val;
    return inner_val + mine;
  }
  point p = {depth + 3, mine};
  return leaf(o, p, mine + 2);
}

int main(void)
{
  int total = recurse(2, &g_outer);
  printf("%d %d\n", total, s_count);
  return 0;
}
)";

struct Build {
    const char* name;
    const char* flags;
};

// An engine over a core file with its image's debug information, and a view of it.
struct CoreSession {
    kt_test::CoreFileTarget target;
    std::unique_ptr<DebugEngine> engine;
    DebugEngineInterface* view = nullptr;
    // False with the reason when the core cannot be read.
    bool Open(const std::string& core, const std::string& image, std::string* error)
    {
        if (!target.Load(core, error))
            return false;
        engine = dwarf_test::BindEngine(&target.adapter());
        dwarf_test::LoadDebugInfo(*engine, image);
        view = engine->CreateInterface();
        return true;
    }
};

class CoreVariables : public testing::TestWithParam<Build>
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
    }
    TestApplication app{false};
    ScratchDir dir;
};

TEST_P(CoreVariables, EqualGdbOnTheSameCore)
{
    const std::string source = dir.File("vars.c", kProgram);
    int status = 0;
    const std::string built = debugger_test::Run("cd '" + dir.Path() + "' && gcc " + std::string(GetParam().flags) +
                                                     " -gdwarf-3 -gstrict-dwarf -fno-asynchronous-unwind-tables "
                                                     "-no-pie vars.c -o vars 2>&1",
                                                 &status);
    ASSERT_EQ(status, 0) << built;
    const std::string stopLine = debugger_test::Run("grep -n 'stop here' '" + source + "' | cut -d: -f1");
    debugger_test::Run("cd '" + dir.Path() + "' && gdb -nx -batch -ex 'break vars.c:" + StringTrim(stopLine) +
                       "' -ex run -ex 'gcore vars.core' -ex kill ./vars 2>&1");
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(dir.Path() + "/vars.core")));
    dir.File("scope.py",
             ScopeScript({"o->a->b", "o->in.b", "o->flag", "o->level", "o->col", "o->f", "o->d", "o->tag", "p.y",
                          "copy.b", "g_outer.a->b", "g_outer.in", "g_point.x", "g_mix.f", "g_mix.i", "g_matrix[1][2]",
                          "arr[3]", "*q", "g_inner.c[2]", "*g_ptr", "*o->a", "o->a->c[1]"},
                         {"g_inner", "g_outer", "g_matrix", "g_text", "g_buf", "g_mix", "g_point", "g_color",
                          "g_double", "g_ptr", "s_count", "sink"},
                         "g_text"));
    const std::string answer =
        debugger_test::Run("cd '" + dir.Path() + "' && gdb -nx -batch -x scope.py ./vars vars.core 2>&1");
    const GdbView gdb = Parse(answer);
    // leaf, the recursion's frames (two of them share a pc; at -O2 one call is folded), main
    ASSERT_GE(gdb.pcs.size(), 4u) << answer;

    kt_test::CoreFileTarget target;
    std::string error;
    ASSERT_TRUE(target.Load(dir.Path() + "/vars.core", &error)) << error;
    auto engine = dwarf_test::BindEngine(&target.adapter());
    dwarf_test::LoadDebugInfo(*engine, dir.Path() + "/vars");
    DebugEngineInterface* view = engine->CreateInterface();
    Variables& vars = view->GetVariables();
    ASSERT_EQ(view->GetPC(), gdb.pcs[0]);

    // Every frame: the same names, arguments in gdb's order, the same values.
    ExpectFramesEqualGdb(engine.get(), view, gdb, answer, gdb.pcs.size());

    // Access paths and children, at the stop.
    view->SetCallStackLevel(gdb.pcs[0], 0);
    const std::string pathsOurs[] = {"o->a->b", "o->in.b", "o->flag", "o->level", "o->col", "o->f", "o->d",
                                     "o->tag", "p.y", "copy.b", "g_outer.a->b", "g_outer.in", "g_point.x",
                                     "g_mix.f", "g_mix.i"};
    for (const std::string& path : pathsOurs) {
        VariableRef node;
        engine->ExpandVariable(view, node, false, view->GetPC(), path);
        ASSERT_TRUE(node) << path;
        const auto theirs = gdb.paths.find(path);
        ASSERT_NE(theirs, gdb.paths.end()) << path;
        if (theirs->second.kind != "OPT") {
            EXPECT_EQ(node->name, path);
        }
        ExpectSame(path, theirs->second, node->valueText == "???" ? Seen{"OPT", "???"} : Ours(*node));
    }
    VariableRef none;
    for (const char* bad : {"o.a", "o->", "p->x", "nosuch", "o->nosuch", "1x", "o-a"}) {
        engine->ExpandVariable(view, none, false, view->GetPC(), bad);
        ASSERT_TRUE(none);
        EXPECT_EQ(none->valueText, "???") << bad;
        EXPECT_EQ(none->name, "") << bad;
    }
    engine->ExpandVariable(view, none, false, view->GetPC(), "BLUE");
    EXPECT_EQ(none->name, "enum symbol BLUE");
    EXPECT_EQ(none->valueText, "0xFFFFFFFD (-3)");

    // The globals, with their types, sizes and children.
    VariableList globals;
    engine->GetGlobalVariables(view, globals, false, view->GetPC());
    std::map<std::string, VariableInfo*> global;
    for (const VariableRef& v : globals)
        if (!v->isNote)
            global[v->name] = v.get();
    for (const auto& theirs : gdb.globals) {
        SCOPED_TRACE(theirs.first);
        auto found = global.find(theirs.first);
        ASSERT_NE(found, global.end());
        ExpectSame(theirs.first, theirs.second, Ours(*found->second));
        const std::string& type = gdb.types.at(theirs.first);
        const std::string typeName = type.substr(0, type.find('|'));
        const uint64_t size = std::stoull(type.substr(type.find('|') + 1));
        VariableInfo& node = *found->second;
        if (theirs.first != "g_point") {
            // gdb names the typedef, the engine the structure behind it
            EXPECT_EQ(node.typeName, typeName);
        }
        if (node.valueClass == VariableValueClass_Struct)
            EXPECT_EQ(node.extent, size);
        else if (node.valueClass == VariableValueClass_Array)
            EXPECT_EQ(node.elementCount * node.extent, size);
        else
            EXPECT_EQ(node.byteSize, size);
    }
    ASSERT_TRUE(global.count("g_matrix") && global.count("g_text") && global.count("g_ptr") && global.count("g_buf"));
    const VariableInfo* element = Child(vars, *global["g_matrix"], "g_matrix[1][2]");
    ASSERT_TRUE(element);
    ExpectSame("g_matrix[1][2]", gdb.paths.at("g_matrix[1][2]"), Ours(*element));
    EXPECT_EQ(global["g_matrix"]->children.size(), 6u);
    EXPECT_EQ(global["g_matrix"]->children[3]->name, "g_matrix[1][0]");
    VariableInfo* cArray = Child(vars, *global["g_inner"], "c");
    ASSERT_TRUE(cArray);
    const VariableInfo* c2 = Child(vars, *cArray, "c[2]");
    ASSERT_TRUE(c2);
    ExpectSame("g_inner.c[2]", gdb.paths.at("g_inner.c[2]"), Ours(*c2));
    // A pointer to a scalar shows its target at once.
    ASSERT_EQ(global["g_ptr"]->children.size(), 1u);
    ExpectSame("*g_ptr", gdb.paths.at("*g_ptr"), Ours(*global["g_ptr"]->children[0]));
    EXPECT_NE(global["g_ptr"]->valueText.find("-> 0x00000006 (6)"), std::string::npos) << global["g_ptr"]->valueText;
    // Strings: 20 characters and an ellipsis, escaped; a char array its text.
    const std::string text = StringUnescape(gdb.text);
    ASSERT_GT(text.size(), 20u);
    EXPECT_NE(global["g_text"]->valueText.find("-> \"" + EscapeCString(text.substr(0, 20)) + "\"..."), std::string::npos)
        << global["g_text"]->valueText;
    EXPECT_NE(global["g_buf"]->valueText.find(" \"hi\\n\""), std::string::npos) << global["g_buf"]->valueText;

    // Typed views of memory: a structure type found by its name (without keyword), a built-in.
    VariableRef typed;
    vars.CreateTypedView(typed, global["g_inner"]->value, view->GetDebugInterface().GetStackMemSpaceId(), "inner");
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->typeName, "struct inner");
    const VariableInfo* b = Child(vars, *typed, "b");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->value, 42u);
    vars.CreateTypedView(typed, global["g_inner"]->value, 0, "struct inner");
    EXPECT_FALSE(typed);
    vars.CreateTypedView(typed, global["g_inner"]->value, view->GetDebugInterface().GetStackMemSpaceId(), "QoS32");
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->value, 42u);
}

// At -O2 a pc inside inlined code lists the inlined call's own parameters and locals, as gdb's
// innermost (inline) frame shows them, with the same values.
const char kInlined[] = R"(volatile int sink;
static inline __attribute__((always_inline)) int scale(int v, int by)
{
  int twice = v * by + sink;
  sink = twice; /* stop here */
  return twice + 1;
}
__attribute__((noinline)) int outer(int n)
{
  int before = n + 7;
  sink = before;
  return scale(n, 3) + before;
}
int main(void) { return outer(sink + 5) & 1; }
)";

TEST_F(CoreVariables, InlinedCodeListsItsOwnScope)
{
    const std::string source = dir.File("inl.c", kInlined);
    int status = 0;
    const std::string built = debugger_test::Run("cd '" + dir.Path() + "' && gcc -O2 -gdwarf-3 -gstrict-dwarf "
                                                 "-fno-asynchronous-unwind-tables -no-pie inl.c -o inl 2>&1",
                                                 &status);
    ASSERT_EQ(status, 0) << built;
    const std::string stopLine = debugger_test::Run("grep -n 'stop here' '" + source + "' | cut -d: -f1");
    debugger_test::Run("cd '" + dir.Path() + "' && gdb -nx -batch -ex 'break inl.c:" + StringTrim(stopLine) +
                       "' -ex run -ex 'gcore inl.core' -ex kill ./inl 2>&1");
    dir.File("scope.py", ScopeScript({}, {}, ""));
    const std::string answer =
        debugger_test::Run("cd '" + dir.Path() + "' && gdb -nx -batch -x scope.py ./inl inl.core 2>&1");
    const GdbView gdb = Parse(answer);
    ASSERT_GE(gdb.pcs.size(), 2u) << answer;
    ASSERT_EQ(gdb.frames[0].count("twice"), 1u) << answer; // the inline frame
    ASSERT_EQ(gdb.frames[0].count("before"), 0u) << answer;

    kt_test::CoreFileTarget target;
    std::string error;
    ASSERT_TRUE(target.Load(dir.Path() + "/inl.core", &error)) << error;
    auto engine = dwarf_test::BindEngine(&target.adapter());
    dwarf_test::LoadDebugInfo(*engine, dir.Path() + "/inl");
    DebugEngineInterface* view = engine->CreateInterface();
    ASSERT_EQ(view->GetPC(), gdb.pcs[0]);
    VariableList locals;
    engine->GetLocalVariables(view, locals, false, view->GetPC());
    std::map<std::string, const VariableInfo*> byName;
    for (const VariableRef& v : locals)
        byName[v->name] = v.get();
    EXPECT_EQ(byName.size(), gdb.frames[0].size()) << answer;
    for (const auto& theirs : gdb.frames[0]) {
        auto found = byName.find(theirs.first);
        ASSERT_NE(found, byName.end()) << theirs.first << "\n" << answer;
        ExpectSame(theirs.first, theirs.second, Ours(*found->second));
    }
}

// A name looked up alone (a watch, an access path) is the variable the full lists name first:
// locals before globals, a local that hides a global, a parameter named as a global, a name
// declared twice in the function, in every frame of the stack.
const char kShadows[] = R"(volatile int sink;
int g_hidden = 11;
int g_param = 12;
int g_plain = 13;
struct pair { int a; long b; } g_pair = {5, -6};
__attribute__((noinline)) int inner(int g_param, struct pair *pp)
{
  int g_hidden = g_param * 3;
  long twice = 0;
  {
    long twice = g_hidden + pp->b;
    int only_here = (int)twice - 1;
    sink = only_here + g_plain; /* stop here */
  }
  twice = sink;
  return (int)twice;
}
__attribute__((noinline)) int outer(int depth)
{
  struct pair g_pair = {depth, depth * 100L};
  int twice = depth * 2;
  return inner(twice + 1, &g_pair) + twice;
}
int main(void) { return outer(sink + 4) & 1; }
)";

TEST_F(CoreVariables, NameLookupIsTheFirstOfTheFullLists)
{
    const std::string source = dir.File("shadow.c", kShadows);
    int status = 0;
    const std::string built = debugger_test::Run("cd '" + dir.Path() + "' && gcc -O0 -g -gdwarf-3 -gstrict-dwarf "
                                                 "-fno-asynchronous-unwind-tables -no-pie shadow.c -o shadow 2>&1",
                                                 &status);
    ASSERT_EQ(status, 0) << built;
    const std::string stopLine = debugger_test::Run("grep -n 'stop here' '" + source + "' | cut -d: -f1");
    debugger_test::Run("cd '" + dir.Path() + "' && gdb -nx -batch -ex 'break shadow.c:" + StringTrim(stopLine) +
                       "' -ex run -ex 'gcore shadow.core' -ex kill ./shadow 2>&1");
    dir.File("scope.py", ScopeScript({}, {}, ""));
    const std::string answer =
        debugger_test::Run("cd '" + dir.Path() + "' && gdb -nx -batch -x scope.py ./shadow shadow.core 2>&1");
    const GdbView gdb = Parse(answer);
    ASSERT_GE(gdb.pcs.size(), 3u) << answer;

    kt_test::CoreFileTarget target;
    std::string error;
    ASSERT_TRUE(target.Load(dir.Path() + "/shadow.core", &error)) << error;
    auto engine = dwarf_test::BindEngine(&target.adapter());
    dwarf_test::LoadDebugInfo(*engine, dir.Path() + "/shadow");
    DebugEngineInterface* view = engine->CreateInterface();
    ASSERT_EQ(view->GetPC(), gdb.pcs[0]);

    auto firstNamed = [](const VariableList& list, const std::string& name) -> VariableRef {
        for (const VariableRef& v : list)
            if (v && !v->isMessage && !v->isNote && v->name == name)
                return v;
        return nullptr;
    };
    size_t hidingLocals = 0;
    for (size_t level = 0; level < 3; ++level) {
        SCOPED_TRACE("frame " + std::to_string(level));
        view->SetCallStackLevel(gdb.pcs[level], static_cast<uint32_t>(level));
        VariableList locals, globals;
        engine->GetLocalVariables(view, locals, false, view->GetPC());
        engine->GetGlobalVariables(view, globals, false, view->GetPC());
        std::vector<std::string> names;
        for (const VariableList* list : {&locals, &globals})
            for (const VariableRef& v : *list)
                if (v && !v->isMessage && !v->isNote)
                    names.push_back(v->name);
        ASSERT_GE(names.size(), 5u); // the globals at least
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            VariableRef expected = firstNamed(locals, name);
            if (expected && firstNamed(globals, name))
                ++hidingLocals;
            if (!expected)
                expected = firstNamed(globals, name);
            ASSERT_TRUE(expected);
            VariableRef found;
            engine->ExpandVariable(view, found, false, view->GetPC(), name);
            ASSERT_TRUE(found);
            EXPECT_EQ(found->name, expected->name);
            EXPECT_EQ(found->valueText, expected->valueText);
            EXPECT_EQ(found->typeName, expected->typeName);
            EXPECT_EQ(found->isParameter, expected->isParameter);
            EXPECT_EQ(found->noValue, expected->noValue);
            if (expected->IsInMemory()) {
                ASSERT_TRUE(found->IsInMemory());
                EXPECT_EQ(found->GetAddress(), expected->GetAddress());
            }
        }
        // A member path starts from the same variable.
        VariableRef member, whole;
        engine->ExpandVariable(view, whole, false, view->GetPC(), "g_pair");
        engine->ExpandVariable(view, member, false, view->GetPC(), "g_pair.b");
        ASSERT_TRUE(whole && member);
        if (whole->IsInMemory() && member->IsInMemory()) {
            EXPECT_EQ(member->GetAddress(), whole->GetAddress() + 8);
        }
    }
    // The program's locals do hide globals of their names (outer's g_pair, inner's g_param).
    EXPECT_GE(hidingLocals, 2u);
}

// Every location list of a real -O2 image, decoded by llvm-dwarfdump: the same ranges, and the
// pieces our machine yields are those its decoded operations describe (registers, piece sizes
// and offsets, a memory location where an address is left on the stack).
struct DumpEntry {
    uint64_t begin = 0, end = 0;
    bool single = false;
    std::string ops;
};

std::map<uint32_t, std::vector<DumpEntry>> ParseDump(const std::string& text)
{
    std::map<uint32_t, std::vector<DumpEntry>> lists;
    std::istringstream in(text);
    std::string line;
    uint32_t die = 0;
    bool inList = false;
    while (std::getline(in, line)) {
        const std::string t = StringTrim(line);
        if (t.rfind("0x", 0) == 0 && t.find(':') != std::string::npos && t.find("DW_TAG_") != std::string::npos) {
            die = static_cast<uint32_t>(std::stoul(t.substr(0, t.find(':')), nullptr, 16));
            inList = false;
            continue;
        }
        if (t.rfind("DW_AT_location", 0) == 0) {
            const std::string value = StringTrim(t.substr(std::string("DW_AT_location").size()));
            if (value.rfind("(0x", 0) == 0) {
                inList = true;
                lists[die];
            } else {
                DumpEntry e;
                e.single = true;
                e.ops = value.substr(1, value.size() - 2);
                lists[die].push_back(e);
            }
            continue;
        }
        if (inList && t.rfind("[0x", 0) == 0) {
            DumpEntry e;
            e.begin = std::stoull(t.substr(1), nullptr, 16);
            e.end = std::stoull(t.substr(t.find(", ") + 2), nullptr, 16);
            e.ops = t.substr(t.find("): ") + 3);
            if (!e.ops.empty() && e.ops.back() == ')')
                e.ops.pop_back();
            lists[die].push_back(e);
            inList = t.back() != ')';
        }
    }
    return lists;
}

struct Expected {
    bool known = true;
    std::vector<LocationPiece> pieces;
};

// The pieces that dwarfdump's decoded operations describe, for the operations of DWARF 3 that
// locate: unknown ones leave the entry out.
Expected PiecesOf(const std::string& ops)
{
    Expected x;
    int depth = 0;
    bool reg = false;
    uint64_t regNumber = 0;
    uint32_t offset = 0;
    for (const std::string& raw : StringSplit(ops, ',', true, false)) {
        std::istringstream w(raw);
        std::string op, operand;
        w >> op >> operand;
        if (op.rfind("DW_OP_reg", 0) == 0 && op != "DW_OP_regx") {
            reg = true;
            regNumber = std::stoull(op.substr(9));
        } else if (op == "DW_OP_regx") {
            reg = true;
            regNumber = std::stoull(operand, nullptr, 0);
        } else if (op == "DW_OP_piece") {
            const uint32_t bits = static_cast<uint32_t>(std::stoul(operand, nullptr, 0) * 8);
            LocationPiece p;
            p.bitOffset = offset;
            p.bitSize = bits;
            if (reg) {
                p.isRegister = true;
                p.location = regNumber;
                x.pieces.push_back(p);
                reg = false;
            } else if (depth > 0) {
                x.pieces.push_back(p);
                --depth;
            }
            offset += bits;
        } else if (op.rfind("DW_OP_breg", 0) == 0 || op == "DW_OP_fbreg" || op == "DW_OP_addr" ||
                   op.rfind("DW_OP_lit", 0) == 0 || op.rfind("DW_OP_const", 0) == 0) {
            ++depth;
        } else if (op == "DW_OP_deref" || op == "DW_OP_plus_uconst" || op == "DW_OP_deref_size") {
        } else if (op == "DW_OP_plus" || op == "DW_OP_minus" || op == "DW_OP_and") {
            --depth;
        } else {
            x.known = false;
        }
    }
    LocationPiece whole;
    if (reg) {
        whole.isRegister = true;
        whole.location = regNumber;
        x.pieces.push_back(whole);
    } else if (depth > 0) {
        x.pieces.push_back(whole);
    }
    return x;
}

TEST_F(CoreVariables, LocationListsAgreeWithLlvmDwarfdump)
{
    dir.File("vars.c", kProgram);
    int status = 0;
    const std::string built = debugger_test::Run("cd '" + dir.Path() + "' && gcc -O2 -gdwarf-3 -gstrict-dwarf "
                                                 "-fno-asynchronous-unwind-tables -no-pie vars.c -o vars 2>&1",
                                                 &status);
    ASSERT_EQ(status, 0) << built;
    const auto dump = ParseDump(debugger_test::Run("llvm-dwarfdump-14 --debug-info '" + dir.Path() + "/vars'"));
    ASSERT_GT(dump.size(), 20u);

    DebugInfoDB::DebugInfoRoot root;
    {
        ObjectLoader loader(nullptr, nullptr);
        loader.setDebugInfoRoot(&root);
        loader.load((dir.Path() + "/vars").c_str());
    }
    ASSERT_TRUE(root.dwarfInfo);
    root.dwarfInfo->LoadAllCompileUnits();
    Variables machine(nullptr, nullptr);
    size_t lists = 0, entries = 0;
    std::vector<DebugInfoDB::DWARFInfoTreeNode*> todo{&root.dwarfInfo->root};
    while (!todo.empty()) {
        DebugInfoDB::DWARFInfoTreeNode* node = todo.back();
        todo.pop_back();
        for (const auto& child : node->GetChildren())
            todo.push_back(child.get());
        if ((node->tag != 0x34 && node->tag != 0x05) || !DebugInfoDB::DWARFInfoTreeNode::HasOwnAttribute(node, 0x02))
            continue;
        const auto theirs = dump.find(node->dieOffset);
        ASSERT_NE(theirs, dump.end()) << std::hex << node->dieOffset;
        const DebugInfoDB::LocationList& ours = node->GetLocation();
        ASSERT_EQ(ours.size(), theirs->second.size()) << std::hex << node->dieOffset;
        ++lists;
        for (size_t i = 0; i < ours.size(); ++i) {
            const DumpEntry& e = theirs->second[i];
            SCOPED_TRACE(std::string(node->FindName()) + ": " + e.ops);
            if (!e.single) {
                const uint64_t base = ours[i].baseSelected ? ours[i].base : 0;
                EXPECT_EQ(base + ours[i].begin, e.begin);
                EXPECT_EQ(base + ours[i].end, e.end);
            }
            const Expected expected = PiecesOf(e.ops);
            if (!expected.known)
                continue;
            std::vector<LocationPiece> pieces;
            std::string error;
            machine.EvalDWARFExpression(pieces, ours[i].expression, 0, false, node->addressSize, 0, false, error);
            ASSERT_EQ(pieces.size(), expected.pieces.size());
            for (size_t k = 0; k < pieces.size(); ++k) {
                EXPECT_EQ(pieces[k].isRegister, expected.pieces[k].isRegister);
                if (pieces[k].isRegister) {
                    EXPECT_EQ(pieces[k].location, expected.pieces[k].location);
                }
                EXPECT_EQ(pieces[k].bitOffset, expected.pieces[k].bitOffset);
                EXPECT_EQ(pieces[k].bitSize, expected.pieces[k].bitSize);
            }
            ++entries;
        }
    }
    EXPECT_GT(lists, 15u);
    EXPECT_GE(entries, 25u); // single locations and list entries of this program
}

// A host program's values wider than 64 bits, from its core, against gdb's print on the same core:
// long doubles in the x87 format this machine keeps in 16 bytes (a denormal, one past a double's
// range, an infinity), 128-bit integers whole, an unsigned enumeration's decimal.
TEST_F(CoreVariables, WideValuesEqualGdbPrint)
{
    dir.File("wide.c", R"(enum flags { F_ONE = 1, F_TOP = 0x80000000u };
long double g_third = -1.0L / 3;
long double g_huge = 1.0e4000L;
long double g_tiny = 1.0e-4940L;
long double g_inf = -__builtin_infl();
__int128 g_s128 = -(((__int128)0x0123456789ABCDEFll << 64) | 0xFEDCBA9876543210ull);
unsigned __int128 g_u128 = ((unsigned __int128)0xFEDCBA9876543210ull << 64) | 0x0123456789ABCDEFull;
enum flags g_top = F_TOP;
volatile int sink;
int main(void)
{
  sink = (int)g_third + (int)g_s128 + g_top; /* stop here */
  return sink;
}
)");
    const std::string stopped = dwarf_test::BuildAndStop(
        dir, "wide", "-O0 -g -gdwarf-3 -gstrict-dwarf -fno-asynchronous-unwind-tables -no-pie");
    ASSERT_EQ(stopped, "");
    // gdb prints each as a number: the enumeration through its unsigned type.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"g_third", "g_third"}, {"g_huge", "g_huge"}, {"g_tiny", "g_tiny"}, {"g_inf", "g_inf"},
        {"g_s128", "g_s128"},   {"g_u128", "g_u128"}, {"g_top", "(unsigned int)g_top"}};
    std::string command = "cd '" + dir.Path() + "' && gdb -nx -batch";
    for (const auto& name : names)
        command += " -ex 'print " + name.second + "'";
    std::istringstream answer(debugger_test::Run(command + " ./wide wide.core 2>&1"));
    std::vector<std::string> printed;
    for (std::string line; std::getline(answer, line);)
        if (line.rfind("$", 0) == 0 && line.find(" = ") != std::string::npos)
            printed.push_back(line.substr(line.find(" = ") + 3));
    ASSERT_EQ(printed.size(), names.size());
    CoreSession session;
    std::string error;
    ASSERT_TRUE(session.Open(dir.Path() + "/wide.core", dir.Path() + "/wide", &error)) << error;
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].first);
        VariableRef node;
        session.engine->ExpandVariable(session.view, node, false, session.view->GetPC(), names[i].first);
        ASSERT_TRUE(node);
        ASSERT_FALSE(node->noValue) << node->valueText;
        const std::string& text = node->valueText;
        const std::string& theirs = printed[i];
        if (node->valueClass == VariableValueClass_Float) {
            if (theirs == "-inf") {
                EXPECT_EQ(text.rfind("-inf ", 0), 0u) << text;
                continue;
            }
            const long double ours = std::strtold(text.c_str(), nullptr);
            const long double expected = std::strtold(theirs.c_str(), nullptr);
            EXPECT_NE(expected, 0.0L) << theirs;
            EXPECT_LE(std::fabs(ours - expected), std::fabs(expected) * 1e-17L) << text << " against " << theirs;
            continue;
        }
        const size_t open = text.find('('), close = text.find(')', open);
        ASSERT_NE(close, std::string::npos) << text;
        EXPECT_EQ(text.substr(open + 1, close - open - 1), theirs) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, CoreVariables, testing::Values(Build{"O0", "-O0"}, Build{"O2", "-O2"}),
                         [](const testing::TestParamInfo<Build>& info) { return std::string(info.param.name); });

} // namespace
