// Watch expressions over the debug engine stopped in a host program, read from a core file of
// that moment, against gdb's print on the same core: members, ->, [i], *p, &v, casts, sizeof,
// ?:, arithmetic on variables, registers against gdb's $registers, and memory reads.
#include "ZumoTools/Vistrel/GUI/core/string_utils.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/evaluator/expressions.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/dwarf/core_file_target.h"
#include "tests/debugger/dwarf/dwarf_test_support.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// The initial values are picked so that a wrong width or a lost sign shows: 4000000000 does not
// fit a signed 32-bit int, g_u64 has its top bit set, and g_small, g_short and g_mode are
// negative. g_ptr points into the middle of g_matrix, at the 5, so that steps both forward and
// back stay inside the array. The text "stop here" is searched for by the test and has to stay on
// exactly one line.
const char kProgram[] = R"(#include <stdio.h>
struct inner { int b; short c[3]; };
struct outer { char tag; struct inner *a; struct inner in; unsigned char u; float f; double d; long long big; };
struct inner g_inner = {42, {1, -2, 3}};
struct outer g_outer = {'Q', &g_inner, {7, {8, 9, -10}}, 250, 1.5f, -2.25, -1234567890123LL};
int g_matrix[2][3] = {{1, 2, 3}, {4, 5, -6}};
int g_int = -77;
unsigned int g_uint = 4000000000u;
short g_short = -300;
unsigned long long g_u64 = 0x8000000000000001ull;
int *g_ptr = &g_matrix[1][1];
struct outer *g_op = &g_outer;
double g_double = 6.5;
signed char g_small = -19;
enum mode { M_LOW = -2, M_HIGH = 3 } g_mode = M_LOW;
struct anon { int k; union { int u; struct { short lo, hi; }; }; } g_anons[2] = {{1, {5}}, {2, {-7}}};
struct anon *g_ap = &g_anons[1];
volatile int sink;
int main(void)
{
  sink = g_int + g_inner.b; /* stop here */
  printf("%d\n", sink);
  return 0;
}
)";

// One expression in the two spellings: ours goes to the engine, gdb to gdb's print. An empty gdb
// text marks the one row that the comparison loop handles on its own path.
struct Pair {
    const char* ours;
    const char* gdb; // printed with print/d unless floating
    bool floating = false;
};

class CoreEvaluator : public testing::Test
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

// All of gdb's answers are collected in one batch before the engine is started, and are then
// matched with the pairs purely by position. The order in which the script is written and the
// order of the comparison loop therefore have to stay the same.
TEST_F(CoreEvaluator, EqualGdbPrintOnTheSameCore)
{
    const std::string source = dir.File("prog.c", kProgram);
    int status = 0;
    // Without -no-pie the program could be loaded at an address that differs from the one in its
    // debug info, and reads of globals from the core would miss. Compiler messages go into built,
    // so that a failed build shows them.
    const std::string built = debugger_test::Run("cd '" + dir.Path() +
                                                     "' && gcc -O0 -g -gdwarf-3 -gstrict-dwarf "
                                                     "-fno-asynchronous-unwind-tables -no-pie prog.c -o prog 2>&1",
                                                 &status);
    ASSERT_EQ(status, 0) << built;
    // The line number is looked up, so the program text can grow without a change here. With the
    // present text grep and cut give "21" and a newline, which StringTrim removes before the
    // number goes into the break command.
    const std::string stopLine = debugger_test::Run("grep -n 'stop here' '" + source + "' | cut -d: -f1");
    // The breakpoint stops before its line runs, so sink is still 0 in the core. The result of
    // this gdb run is not examined; the check for prog.core below stands in for it.
    debugger_test::Run("cd '" + dir.Path() + "' && gdb -nx -batch -ex 'break prog.c:" + StringTrim(stopLine) +
                       "' -ex run -ex 'gcore prog.core' -ex kill ./prog 2>&1");
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(dir.Path() + "/prog.core")));

    // Where the engine's rules differ from C, the gdb side is rewritten to give the engine's
    // answer. A difference of pointers counts bytes in the engine, so (g_ptr + 1) - g_ptr is 4 and
    // gdb needs the char * casts to agree. Flat indexing makes g_matrix[1] - g_matrix[5] equal to
    // 2 - (-6) = 8. Addresses are cast to unsigned long so that gdb prints a plain number.
    const std::vector<Pair> pairs = {
        {"g_int", "g_int"},
        {"g_uint", "g_uint"},
        {"g_short * 3", "(short)(g_short * 3)"},
        {"g_u64", "g_u64"},
        {"g_outer.in.b", "g_outer.in.b"},
        {"g_outer.in.c[2]", "g_outer.in.c[2]"},
        {"g_outer.a->b", "g_outer.a->b"},
        {"g_op->a->c[1]", "g_op->a->c[1]"},
        {"g_op->u + 10", "g_op->u + 10"},
        {"(g_ptr + 2) - (g_ptr + 1)", "(char *)(g_ptr + 2) - (char *)(g_ptr + 1)"},
        {"(g_ptr + 1) > g_ptr", "(g_ptr + 1) > g_ptr"},
        {"g_outer.tag", "g_outer.tag"},
        {"g_outer.big", "g_outer.big"},
        {"g_outer.big >> 3", "g_outer.big >> 3"},
        // Arrays of arrays are indexed as the flat row of all their elements.
        {"g_matrix[5]", "g_matrix[1][2]"},
        {"g_matrix[1] - g_matrix[5]", "g_matrix[0][1] - g_matrix[1][2]"},
        {"*g_ptr", "*g_ptr"},
        {"*(g_ptr + 1)", "*(g_ptr + 1)"},
        {"*(g_ptr - 2)", "*(g_ptr - 2)"},
        {"(g_ptr + 1) - g_ptr", "(char *)(g_ptr + 1) - (char *)g_ptr"},
        {"(QoU64)g_ptr", "(unsigned long)g_ptr"},
        {"(QoU64)g_op", "(unsigned long)g_op"},
        {"&g_int", "(unsigned long)&g_int"},
        {"&g_inner", "(unsigned long)&g_inner"},
        {"&g_outer.in", "(unsigned long)&g_outer.in"},
        {"&g_matrix[3]", "(unsigned long)&g_matrix[1][0]"},
        {"&g_ptr", "(unsigned long)&g_ptr"},
        {"(*g_op).u", "(int)(*g_op).u"},
        {"sizeof g_outer", "sizeof(g_outer)"},
        {"sizeof(g_inner)", "sizeof(g_inner)"},
        {"sizeof g_matrix", "sizeof(g_matrix)"},
        {"sizeof(struct inner)", "sizeof(struct inner)"},
        {"sizeof(QoU16)", "sizeof(unsigned short)"},
        {"(QoS8)g_int", "(signed char)g_int"},
        {"(QoU16)g_int", "(int)(unsigned short)g_int"},
        {"(QoS64)g_uint", "(long long)g_uint"},
        {"g_int < 0 ? 1 : 2", "g_int < 0 ? 1 : 2"},
        {"g_uint > 5 && g_int", "g_uint > 5 && g_int"},
        {"!g_int || g_short == -300", "!g_int || g_short == -300"},
        {"-g_int", "-g_int"},
        {"~g_int", "~g_int"},
        {"g_int % 10", "g_int % 10"},
        {"g_int / 4", "g_int / 4"},
        {"g_op == 0", "g_op == 0"},
        {"g_op != 0", "g_op != 0"},
        {"(QoS32)g_double", "(int)g_double"},
        // A signed character and an enumeration holding a negative value keep their sign.
        {"g_small", "g_small"},
        {"g_small - 1", "g_small - 1"},
        {"g_small / 4", "g_small / 4"},
        {"g_small >> 2", "g_small >> 2"},
        {"g_mode", "g_mode"},
        {"g_mode + 1", "g_mode + 1"},
        // Members of unnamed unions and structures, reached through an element or a pointer.
        {"g_anons[1].u", "g_anons[1].u"},
        {"g_anons[0].lo + 1", "g_anons[0].lo + 1"},
        {"(*g_ap).hi", "(*g_ap).hi"},
        {"g_ap->u * 2", "g_ap->u * 2"},
        {"$rip", "$rip"},
        {"$rsp + 8", "$rsp + 8"},
        {"*(QoU8 *)memory:0x0", ""}, // placeholder, filled below with g_inner's first byte
        {"g_outer.f", "g_outer.f", true},
        {"g_outer.d * 2", "g_outer.d * 2", true},
        {"g_double / 4", "g_double / 4", true},
        {"g_int * 0.5", "g_int * 0.5", true},
    };

    std::ostringstream script;
    for (const Pair& p : pairs)
        if (*p.gdb)
            script << "print" << (p.floating ? " " : "/d ") << p.gdb << "\n";
    // This answer is printed last and makes up for the row without gdb text, so the number of
    // values still equals the number of pairs. The loop reads it with values.back().
    script << "print/d (unsigned long)&g_inner\n";
    // Member c starts four bytes into struct inner, after the int b, so this shows the low byte of
    // c[0], 0x01.
    script << "x/1xb &g_inner.c\n";
    dir.File("prints.gdb", script.str());
    const std::string answer =
        debugger_test::Run("cd '" + dir.Path() + "' && gdb -nx -batch -x prints.gdb ./prog prog.core 2>&1");
    std::vector<std::string> values;
    std::istringstream lines(answer);
    std::string xLine;
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 is a prefix test. A line such as "$3 = -900" yields "-900", a line
        // such as "0x404034 <g_inner+4>: 0x01" is kept whole for the memory row, and gdb's other
        // output is dropped.
        if (line.rfind("$", 0) == 0 && line.find(" = ") != std::string::npos)
            values.push_back(line.substr(line.find(" = ") + 3));
        else if (line.rfind("0x", 0) == 0 && line.find(':') != std::string::npos)
            xLine = line;
    }
    // An expression that gdb rejects leaves no "$n = " line. Stopping here keeps later answers
    // from being compared with the wrong pairs.
    ASSERT_EQ(values.size(), pairs.size()) << answer;

    // Declared before engine, so it is destroyed after it: the engine is bound to the adapter that
    // this object owns.
    kt_test::CoreFileTarget target;
    std::string error;
    ASSERT_TRUE(target.Load(dir.Path() + "/prog.core", &error)) << error;
    auto engine = dwarf_test::BindEngine(&target.adapter());
    dwarf_test::LoadDebugInfo(*engine, dir.Path() + "/prog");
    DebugEngineInterface* view = engine->CreateInterface();

    // Moves on only for rows that have gdb text, which keeps it in step with values although the
    // memory row is skipped.
    size_t gdbIndex = 0;
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.ours);
        std::unique_ptr<ExpressionEvaluator::Expression> tree(engine->ParseExpression(p.ours));
        ASSERT_NE(tree, nullptr);
        if (!*p.gdb) {
            // The byte x/1xb shows at the address of g_inner.c, read through the memory space.
            const std::string address = values.back();
            // The 4 is the offset of c in struct inner, so both sides read the same byte. The
            // address is written in decimal, as print/d gave it.
            const std::string text = "*(QoU8 *)memory:" + std::to_string(std::stoull(address) + 4);
            std::unique_ptr<ExpressionEvaluator::Expression> read(engine->ParseExpression(text));
            const std::string ours = engine->EvaluateExpressionText(read.get(), view, 10);
            ASSERT_NE(xLine, "");
            // The last "0x" on the line begins the byte, while the first begins the address. gdb's
            // text is read as hexadecimal and the engine's as decimal.
            EXPECT_EQ(std::stoul(xLine.substr(xLine.rfind("0x")), nullptr, 16), std::stoul(ours)) << xLine;
            continue;
        }
        const std::string theirs = values[gdbIndex++];
        if (p.floating) {
            const std::string ours = engine->EvaluateExpressionText(tree.get(), view, 0);
            // The numbers are compared rather than their texts, since the two sides may format the
            // same value differently, for example -4.5 for g_outer.d * 2.
            EXPECT_DOUBLE_EQ(std::strtod(ours.c_str(), nullptr), std::strtod(theirs.c_str(), nullptr)) << ours;
        } else {
            // An unsigned value under print/d may appear as signed or unsigned: 4000000000 and
            // -294967296 are the same 32 bits. Either of the engine's two decimal texts may
            // therefore match.
            const std::string ours = engine->EvaluateExpressionText(tree.get(), view, -10);
            const std::string unsignedOurs = engine->EvaluateExpressionText(tree.get(), view, 10);
            EXPECT_TRUE(ours == theirs || unsignedOurs == theirs) << ours << " / " << unsignedOurs << " vs " << theirs;
        }
        // A second evaluation of the prepared tree gives the same text.
        EXPECT_EQ(engine->EvaluateExpressionText(tree.get(), view, 16), engine->EvaluateExpressionText(tree.get(), view, 16));
    }
    // A null tree is valid input and yields a message. The table of failing expressions below
    // relies on this, as it passes on whatever ParseExpression returned.
    EXPECT_EQ(engine->EvaluateExpressionText(nullptr, view, 0), "Expression could not be evaluated");
    // An unknown name still parses; it is the evaluation that fails, and its message names the
    // variable.
    std::unique_ptr<ExpressionEvaluator::Expression> unknown(engine->ParseExpression("g_nothing + 1"));
    EXPECT_EQ(engine->EvaluateExpressionText(unknown.get(), view, 0), "variable g_nothing is not valid");
    std::unique_ptr<ExpressionEvaluator::Expression> member(engine->ParseExpression("g_outer.nothing"));
    EXPECT_EQ(engine->EvaluateExpressionText(member.get(), view, 0), "Variable nothing could not be evaluated");
    EXPECT_EQ(engine->ParseExpression(""), nullptr);

    // Expressions that reach past what the target holds end in a text, never a crash.
    const std::pair<const char*, const char*> hostile[] = {
        {"*(QoU64 *)memory:0xFFFFFFF8u", nullptr},
        {"*(QoU64 *)memory:0xFFFFFFFFFFFFFFF8", "error"}, // a literal wider than 32 bits does not parse
        {"g_op->a->c[100]", "array index out of bounds"},
        {"g_inner.c[-1]", "array index out of bounds"},
        {"&$rip", "Address operation for compund structures is not defined"},
        {"*(struct inner *)g_op", nullptr},
        {"((struct inner *)g_op)->b", nullptr},
        {"g_op->nothing", "Variable nothing could not be evaluated"},
        {"g_op[1]", "Operation array for pointer operand and QoS32 operand is not defined"},
        {"*g_outer.a", nullptr},
        {"(struct nothing *)g_op", nullptr},
        {"sizeof(struct nothing)", nullptr},
        {"$nothing", "register nothing could not be found"},
    };
    // A null second entry asks only for some text, without fixing its wording. The other rows pin
    // the exact message, such as the one for index 100 into the three elements of c.
    for (const auto& h : hostile) {
        std::unique_ptr<ExpressionEvaluator::Expression> tree(engine->ParseExpression(h.first));
        const std::string text = engine->EvaluateExpressionText(tree.get(), view, 0);
        EXPECT_FALSE(text.empty()) << h.first;
        if (h.second) {
            EXPECT_EQ(text, h.second) << h.first;
        }
    }
}

} // namespace
