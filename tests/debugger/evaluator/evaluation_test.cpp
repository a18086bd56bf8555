// Evaluation over a target laid out by each test: the entry's texts, registers, pipeline
// fields, memory spaces, variables, members, pointers, casts, sizeof and the conditional.
#include "ZumoTools/Vistrel/evaluator/evaluator.h"
#include "ZumoTools/Vistrel/evaluator/exceptions.h"
#include "ZumoTools/Vistrel/evaluator/registry.h"
#include "tests/debugger/evaluator/test_target.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using namespace evaluator_test;
using ExpressionEvaluator::Evaluator;

// Runs expression texts through the evaluator against a fake target and compares the returned
// text, and often the kind of the result, with exact strings. Errors come back as text too, so one
// kind of comparison covers both success and failure. A test fills the fixture's target with
// registers, memory and variable descriptions, then hands texts to Eval or Typed; tests about
// re-evaluation keep one parsed tree and evaluate it several times. Target memory has to be
// written before descriptions are built over it, because a description takes its value when it is
// created. Googletest builds a new fixture for each test, so nothing defined in one test reaches
// the next.
class EvaluationTest : public ::testing::Test
{
protected:
    // Construction and destruction pair Acquire with Release, so the evaluator is held for the
    // whole body of a test, including trees the test parses itself.
    EvaluationTest() { Evaluator::Acquire(nullptr); }
    ~EvaluationTest() override { Evaluator::Release(nullptr); }

    // The "parse: " prefix keeps a syntax error apart from an evaluation error, so a text that
    // fails to parse cannot satisfy a check written for the evaluator's message. Radix 0 leaves
    // the format to the evaluator, 16 asks for hex, 10 for unsigned and -10 for signed decimal.
    std::string Eval(const std::string& text, int32_t radix = 0)
    {
        std::unique_ptr<Expression> tree(Evaluator::Parse(text));
        if (auto* error = dynamic_cast<ErrorExpression*>(tree.get()))
            return "parse: " + error->GetMessage();
        return Evaluator::Evaluate(tree.get(), &target, radix);
    }
    // The kind and signed text of an expression's value.
    std::string Typed(const std::string& text)
    {
        std::unique_ptr<Expression> tree(Evaluator::Parse(text));
        // Evaluation has to come first, since it leaves the value in the tree that HeldValue then
        // reads. Radix -10 shows the wide unsigned kinds as signed as well: (QoU32)(QoS8)-1 gives
        // "-1:QoU32", while the narrower (QoU8)-1 still gives "255:QoU8".
        std::string shown = Evaluator::Evaluate(tree.get(), &target, -10);
        const Value* v = tree->HeldValue();
        // Without a held value the text is returned with no ":kind" suffix.
        return v ? shown + ":" + v->GetTypeName() : shown;
    }

    // int g_int at 0x100, unsigned char g_byte at 0x104, struct pair { int x; short y; } g_pair
    // at 0x200, struct pair* g_pp -> g_pair (pointer at 0x300), int* g_ip -> 0x100 (at 0x308),
    // int g_arr[4] at 0x400, float g_f at 0x500, double g_d at 0x508, int** g_ipp -> g_ip.
    void LayOutProgram()
    {
        Space& m = target.Data();
        // Stored as 0xFFFFFFF9. g_int and g_s both describe these four bytes, so one reads
        // 4294967289 and the other -7.
        m.Write(0x100, static_cast<uint32_t>(-7), 4);
        m.Write(0x104, 200, 1);
        m.Write(0x200, 11, 4);
        // As a signed 16-bit number 0xFFFE is -2, which shows that member y is sign-extended when
        // it is read.
        m.Write(0x204, 0xFFFE, 2);
        // The next three writes form a chain: 0x30C holds 0x308, 0x308 holds 0x100, and 0x100
        // holds -7, so **g_ipp ends at -7. They must precede the Pointer calls below, which take
        // the pointer values from memory.
        m.Write(0x300, 0x200, 4);
        m.Write(0x308, 0x100, 4);
        m.Write(0x30C, 0x308, 4);
        for (int i = 0; i < 4; ++i)
            m.Write(0x400 + 4 * i, 10 * (i + 1), 4);
        float f = 1.5f;
        double d = -2.25;
        uint32_t fb;
        uint64_t db;
        // Write takes an integer and a byte count, so the floating values are passed as their bit
        // patterns.
        std::memcpy(&fb, &f, 4);
        std::memcpy(&db, &d, 8);
        m.Write(0x500, fb, 4);
        m.Write(0x508, db, 8);
        m.Write(0x600, 0x7FC00000, 4); // a NaN

        target.Define("g_int", target.Scalar("g_int", "int", 4, CategoryInteger, 0x100));
        target.Define("g_byte", target.Scalar("g_byte", "QoU8", 1, CategoryInteger, 0x104));
        target.Define("g_f", target.Scalar("g_f", "float", 4, CategoryFloat, 0x500));
        target.Define("g_d", target.Scalar("g_d", "double", 8, CategoryFloat, 0x508));
        // Same address and size as g_int; the differing type name is what selects signed 32-bit
        // reading.
        auto s32 = target.Scalar("g_s", "QoS32", 4, CategoryInteger, 0x100);
        target.Define("g_s", s32);

        auto pair = MakePair("g_pair", 0x200);
        target.Define("g_pair", pair);
        // Members are also registered under their full path and share the description objects held
        // by the structure, so both routes lead to the same data.
        target.Define("g_pair.x", pair->children[0]);
        target.Define("g_pair.y", pair->children[1]);

        auto pp = Pointer("g_pp", "struct pair *", 0x300, MakePair("*g_pp", 0x200));
        target.Define("g_pp", pp);
        // The children are held through a base type. The downcast does no check and is valid
        // because MakePair creates a Desc.
        auto pointee = std::static_pointer_cast<Desc>(pp->children[0]);
        target.Define("g_pp->x", pointee->children[0]);
        target.Define("g_pp->y", pointee->children[1]);

        auto ip = Pointer("g_ip", "QoS32 *", 0x308, target.Scalar("*g_ip", "QoS32", 4, CategoryInteger, 0x100));
        target.Define("g_ip", ip);
        auto ipp = Pointer("g_ipp", "QoS32 **", 0x30C,
                           Pointer("*g_ipp", "QoS32 *", 0x308,
                                   target.Scalar("**g_ipp", "QoS32", 4, CategoryInteger, 0x100)));
        target.Define("g_ipp", ipp);

        auto arr = std::make_shared<Desc>();
        arr->name = "g_arr";
        arr->typeName = "int[4]";
        arr->category = CategoryArray;
        // For arrays and structures raw holds the address of the object, not its contents;
        // &g_pair, for instance, yields 0x200.
        arr->raw = 0x400;
        arr->elementCount = 4;
        // For an array this is the size of one element, and sizeof multiplies it by elementCount:
        // 4 * 4 = 16. For a structure the same field is the size of the whole object.
        arr->aggregateSize = 4;
        arr->valueText = "{10, 20, 30, 40}";
        for (int i = 0; i < 4; ++i) {
            auto e = target.Scalar("g_arr[" + std::to_string(i) + "]", "QoS32", 4, CategoryInteger, 0x400 + 4 * i);
            // Elements carry their complete path as their name, unlike structure members, which
            // have a short name such as "x" and rely on parentPath for the rest.
            e->parentPath = "g_arr";
            arr->children.push_back(e);
        }
        target.Define("g_arr", arr);
        // Lets casts and sizeof resolve the type by name: the callback lays a pair over whatever
        // address it is given. It captures the fixture, which owns the target that stores it.
        target.DefineType("pair", [this](uint64_t address, uint32_t) { return MakePair("pair", address); });
    }

    // Describes a pair at the given address, with x at offset 0 and y at offset 4. The size is 8
    // rather than 6 because two padding bytes follow y, and pointer arithmetic depends on it: g_pp
    // + 1 is 512 + 8 = 520. Both member values are taken from memory here, so a later write does
    // not change them.
    std::shared_ptr<Desc> MakePair(const std::string& name, uint64_t address)
    {
        auto s = std::make_shared<Desc>();
        s->name = name;
        s->typeName = "struct pair";
        s->bareTypeName = "pair";
        s->category = CategoryStruct;
        s->raw = address;
        s->aggregateSize = 8;
        s->valueText = "{...}";
        auto x = target.Scalar("x", "QoS32", 4, CategoryInteger, address);
        auto y = target.Scalar("y", "QoS16", 2, CategoryInteger, address + 4);
        x->parentPath = y->parentPath = name;
        s->children = {x, y};
        return s;
    }
    // Builds a four-byte pointer whose value is read from address at, with the pointee as child 0.
    // The digits of valueText are decimal behind the "0x", so a pointer to 0x100 reads "0x256",
    // and the check on g_ip expects exactly that.
    std::shared_ptr<Desc> Pointer(const std::string& name, const std::string& type, uint64_t at,
                                  std::shared_ptr<Desc> pointee)
    {
        auto p = target.Scalar(name, type, 4, CategoryPointer, at);
        p->valueText = "0x" + std::to_string(p->raw);
        p->children.push_back(std::move(pointee));
        return p;
    }

    Target target;
};

TEST_F(EvaluationTest, EntryTexts)
{
    EXPECT_EQ(Evaluator::Evaluate(nullptr, &target, 0), "Evaluator found no Expression to evaluate");
    // Parse returns a tree even for bad input. Passing that tree straight to Evaluate gives the
    // plain text "error"; the parser's own message is available from the ErrorExpression, as Eval
    // shows.
    std::unique_ptr<Expression> error(Evaluator::Parse("a +"));
    EXPECT_EQ(Evaluator::Evaluate(error.get(), &target, 0), "error");
    EXPECT_EQ(Eval("1 / 0"), "ArithmeticException: Division by 0");
    EXPECT_EQ(Eval("1 % (3 - 3)"), "ArithmeticException: Division by 0");
    // Negative zero counts as zero, so floating division reports the exception too instead of
    // giving an infinity.
    EXPECT_EQ(Eval("1.0 / -0.0"), "ArithmeticException: Division by 0");
    EXPECT_EQ(Eval("who"), ExpressionEvaluator::kCreditLine);
    // The expression is wh\o: the backslash is dropped before the name is looked up. In a\.b below
    // it also keeps the dot inside the name, so one variable "a.b" is sought and no member access
    // takes place.
    EXPECT_EQ(Eval("wh\\o"), ExpressionEvaluator::kCreditLine);
    EXPECT_EQ(Eval("nobody"), "variable nobody is not valid");
    EXPECT_EQ(Eval("a\\.b"), "variable a.b is not valid");
    EXPECT_EQ(Eval("f(1)"), "FunctionCalls are not supported\n");
    // Some messages end in a newline and others do not; the comparison is exact, so the difference
    // matters.
    EXPECT_EQ(Eval("~1.5"), "Operation bitnot for double operand is not defined\n");
    EXPECT_EQ(Eval("1.5 % 2"), "Operation modulo for double operand and QoS32 operand is not defined");
    EXPECT_EQ(Eval("\"s\" + 1"), "Operation add for string operand and QoS32 operand is not defined");
    EXPECT_EQ(Eval("\"text\""), "text");
    EXPECT_EQ(Eval("\"text\"", 16), "...");
    EXPECT_EQ(Eval("-\"s\""), "Error in function check for unary minus");
    EXPECT_EQ(Eval("+\"s\""), "Error in function check for unary plus");
    EXPECT_EQ(Eval("\"s\" ? 1 : 2"), ":-?-operation for expression stringoperand is not defined\n");
    EXPECT_EQ(Eval("1 ? \"a\" : 2"), "Error in function for ternary operation");
}

TEST_F(EvaluationTest, RegistersAndPipelineFields)
{
    // The kind follows the register width, but not one to one: 8 bits give QoU16 and therefore
    // four hex digits, and a width of 0 gives QoU8.
    target.AddRegister("core", "r8", 8, 0xAB);
    target.AddRegister("core", "flag", 0, 0x3);
    target.AddRegister("vector", "v0", 128, 5);
    target.AddRegister("core", "pc", 32, 0x80000010);
    target.AddRegister("Core regs", "r0", 64, 0xFFFFFFFFFFFFFFFF);
    // This is a second register named pc. A bare $pc finds the one in core, while @Fetch.pc finds
    // this one through its "LATCH_" group name. @Decode.op shows that a stage may also match a
    // group without the prefix.
    target.AddRegister("LATCH_Fetch", "pc", 32, 0x1234);
    target.AddRegister("Decode", "op", 16, 0x7777);
    // A 64-bit register is normally accepted, as r0 shows; the compound count of 2 is what gets
    // this one rejected as too wide.
    target.AddRegister("core", "pair", 64, 1).compound = 2;
    EXPECT_EQ(Eval("$r8"), "0x00AB");
    EXPECT_EQ(Typed("$r8"), "171:QoU16");
    EXPECT_EQ(Typed("$flag"), "3:QoU8");
    EXPECT_EQ(Eval("$pc", 16), "0x80000010");
    // 0x80000010 is 2147483664, so the sum stays unsigned and does not turn negative as a signed
    // 32-bit result would.
    EXPECT_EQ(Eval("$pc + 1", 10), "2147483665");
    EXPECT_EQ(Eval("$\"Core regs\".r0", -10), "-1");
    EXPECT_EQ(Eval("$\"Core regs\".r0", 10), "18446744073709551615");
    EXPECT_EQ(Eval("$v0"), "Register v0 is too wide for evaluation");
    EXPECT_EQ(Eval("$pair"), "Register pair is too wide for evaluation");
    // An r0 does exist in "Core regs", so this failure shows that register names are
    // case-sensitive.
    EXPECT_EQ(Eval("$R0"), "register R0 could not be found");
    EXPECT_EQ(Eval("$core.R0"), "register core.R0 could not be found");
    EXPECT_EQ(Eval("$\"core\".pc", 16), "0x80000010");
    EXPECT_EQ(Eval("@Fetch.pc", 16), "0x00001234");
    EXPECT_EQ(Eval("@Decode.op", 16), "0x7777");
    // Naming a stage limits the search to it: the pc registers of other groups are not used as a
    // fallback.
    EXPECT_EQ(Eval("@Decode.pc"), "Pipeline stage field Decode.pc could not be found");

    // A register that goes away after preparation is reported at evaluation.
    std::unique_ptr<Expression> tree(Evaluator::Parse("$r8"));
    EXPECT_EQ(Evaluator::Evaluate(tree.get(), &target, 16), "0x00AB");
    Target other;
    EXPECT_EQ(Evaluator::Evaluate(tree.get(), &other, 16), "register r8 could not be found");
}

TEST_F(EvaluationTest, MemorySpaces)
{
    Space& data = target.Data();
    data.Write(0x10, 0x5A, 1);
    data.Write(0x100, 0x3FC00000, 4); // 1.5f
    double d = 6.25;
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    data.Write(0x108, bits, 8);
    // A unit of this space is four bytes. Write takes a byte offset, so the value at byte 12 is
    // the one that *words:3 reads.
    Space& words = target.AddSpace("words", 4);
    words.max = 0xFF;
    words.Write(4 * 3, 0xCAFEF00D, 4);
    // The limit is inclusive and is checked when a pointer is made: 0xFFF is accepted and 0x2000
    // refused. A plain data:0x1000, or its cast to an integer, is not checked.
    target.Data().max = 0xFFF;

    EXPECT_EQ(Eval("data:0x1000"), "data:0x1000");
    EXPECT_EQ(Eval("data:0"), "data:0");
    EXPECT_EQ(Eval("(QoU32)data:0x1000", 10), "4096");
    // The cast keeps the low byte of the address, 0x34, which is 52.
    EXPECT_EQ(Eval("(QoU8)data:0x1234", 10), "52");
    EXPECT_EQ(Eval("(double)data:3", 0), "3.000000E+00");
    // Without a pointer type the dereference reads one unit of the space, here one byte, shown
    // with its character. A bare number, as in *0x10, is looked up in the data space.
    EXPECT_EQ(Eval("*data:0x10"), "0x5A (Z)");
    EXPECT_EQ(Eval("*words:3", 16), "0xCAFEF00D");
    EXPECT_EQ(Eval("*Words:3"), "memory space Words could not be found");
    EXPECT_EQ(Eval("*0x10"), "0x5A (Z)");
    EXPECT_EQ(Eval("*(float *)data:0x100"), "1.500000E+00");
    EXPECT_EQ(Eval("*(double *)data:0x108"), "6.250000E+00");
    EXPECT_EQ(Eval("(QoU32)(QoU32 *)data:0x200", 10), "512");
    EXPECT_EQ(Eval("(QoU32 *)data:0x2000"), "new memory address is out of range");
    EXPECT_EQ(Eval("(QoU32 *)data:0xFFF"), "0x00000FFF");
    EXPECT_EQ(Eval("(QoU32 *)code:0x10"), "memory space code could not be found");
    EXPECT_EQ(Eval("data:1 + 1"), "Operation add for memory operand and QoS32 operand is not defined");
}

TEST_F(EvaluationTest, VariablesMembersAndPointers)
{
    LayOutProgram();
    // A C int is read as an unsigned 64-bit value of its 32 bits; a QoS32 as signed.
    EXPECT_EQ(Typed("g_int"), "4294967289:QoU64");
    EXPECT_EQ(Typed("g_s"), "-7:QoS32");
    EXPECT_EQ(Typed("g_byte"), "200:QoU8");
    EXPECT_EQ(Eval("g_f"), "1.500000E+00");
    EXPECT_EQ(Eval("g_d + 1"), "-1.250000E+00");
    EXPECT_EQ(Typed("g_pair.x"), "11:QoS32");
    EXPECT_EQ(Typed("g_pair.y"), "-2:QoS16");
    EXPECT_EQ(Eval("g_pair"), "struct pair: {...}");
    EXPECT_EQ(Eval("g_pair.z"), "Variable z could not be evaluated");
    EXPECT_EQ(Typed("g_pp->x"), "11:QoS32");
    // Arithmetic widens the QoS16 member, so the product has kind QoS32.
    EXPECT_EQ(Typed("g_pp->y * 2"), "-4:QoS32");
    EXPECT_EQ(Typed("(*g_pp).x"), "11:QoS32");
    EXPECT_EQ(Eval("g_pp->w"), "Variable g_pp->w could not be evaluated");
    EXPECT_EQ(Eval("g_int->x"), "Error in function arrow operation: left operand is no pointer to struct");
    EXPECT_EQ(Eval("g_int.x"), "Error in function dot operation: left operand is no structure");
    EXPECT_EQ(Typed("*g_ip"), "-7:QoS32");
    EXPECT_EQ(Typed("**g_ipp"), "-7:QoS32");
    EXPECT_EQ(Typed("g_arr[2]"), "30:QoS32");
    EXPECT_EQ(Eval("g_arr[4]"), "array index out of bounds");
    EXPECT_EQ(Eval("g_arr[-1]"), "array index out of bounds");
    EXPECT_EQ(Eval("g_arr[1.0]"), "Operation array member access for array operand and double operand is not defined");
    // Indexing works on arrays but not on pointers; *(g_ip + 1) is the form that pointer
    // arithmetic supports.
    EXPECT_EQ(Eval("g_ip[1]"), "Operation array for pointer operand and QoS32 operand is not defined");
    EXPECT_EQ(Eval("&g_arr[2]", 16), "0x00000408");
    EXPECT_EQ(Eval("&g_int", 16), "0x00000100");
    EXPECT_EQ(Eval("&g_pair", 16), "0x00000200");
    EXPECT_EQ(Eval("&g_pair.y", 16), "0x00000204");
    EXPECT_EQ(Eval("&g_ip", 16), "0x00000308");
    EXPECT_EQ(Eval("g_ip", 0), "QoS32 *: 0x256");
    EXPECT_EQ(Eval("(QoU32)g_ip", 10), "256");
    // Integers added to a pointer are scaled by the pointee size: 256 + 3 * 4 = 268. For g_ipp the
    // pointee is itself a four-byte pointer, so 776 + 4 = 780.
    EXPECT_EQ(Eval("(QoU32)(g_ip + 3)", 10), "268");
    EXPECT_EQ(Eval("(QoU32)(-1 + g_ip)", 10), "252");
    EXPECT_EQ(Eval("(QoU32)(g_ip - 1)", 10), "252");
    EXPECT_EQ(Eval("(QoU32)(g_pp + 1)", 10), "520");
    EXPECT_EQ(Eval("(QoU32)(g_ipp + 1)", 10), "780");
    EXPECT_EQ(Eval("*(g_ip + 0)"), "0xFFFFFFF9");
    EXPECT_EQ(Typed("g_ip - g_ip"), "0:QoS64");
    EXPECT_EQ(Eval("g_ip - g_pp"), "Pointers of different type can not be subtracted");
    EXPECT_EQ(Eval("g_ip < g_pp"), "Pointers of different type can not be compared");
    // A pointer may be compared with the constant 0 and no other integer. g_s is refused because
    // it is a variable, whatever its value.
    EXPECT_EQ(Typed("g_ip == 0"), "0:QoS32");
    EXPECT_EQ(Typed("g_ip != 0"), "1:QoS32");
    EXPECT_EQ(Eval("g_ip == 1"), "Comparison of pointer and integer != 0 is not allowed");
    EXPECT_EQ(Eval("g_ip == g_s"), "eqal operation for pointers is only allowed with constants");
    EXPECT_EQ(Eval("g_ip < 1"), "Operation less for pointer operand and QoS32 operand is not defined");
    EXPECT_EQ(Eval("g_ip * 2"), "Operation multiply for pointer operand and QoS32 operand is not defined");
    EXPECT_EQ(Typed("g_ip && 1"), "1:QoS32");
    EXPECT_EQ(Typed("!g_ip"), "0:QoS32");
    // The result keeps the kind of the chosen branch; it is not converted to double to match the
    // other one.
    EXPECT_EQ(Typed("g_ip ? 3 : 4.0"), "3:QoS32");
    EXPECT_EQ(Eval("(g_byte > 100) ? g_pair : g_pair"), "struct pair: {...}");
    EXPECT_EQ(Eval("g_ip ? g_pp : g_ip"), "Error in function for ternary operation");
}

TEST_F(EvaluationTest, CastsAndSizeof)
{
    LayOutProgram();
    // Each row pairs an expression with the "value:kind" text that Typed returns. Narrowing keeps
    // the low bits, so 300 becomes 300 - 256 = 44, and 16777217 is 2^24 + 1, which float cannot
    // represent and rounds to 16777216. The kind of a sizeof result varies with its operand:
    // arithmetic types give QoU32, while pointers, arrays and structure variables give QoS32.
    const std::pair<const char*, const char*> cases[] = {
        {"(QoS8)300", "44:QoS8"},
        {"(QoU8)-1", "255:QoU8"},
        {"(QoU32)(QoS8)-1", "-1:QoU32"},
        {"(QoS32)3.9", "3:QoS32"},
        {"(QoS32)-3.9", "-3:QoS32"},
        {"(float)16777217", "16777216:float"},
        {"(QoU64)g_s", "-7:QoU64"},
        {"sizeof(QoS8)", "1:QoU32"},
        {"sizeof(QoU16)", "2:QoU32"},
        {"sizeof(float)", "4:QoU32"},
        {"sizeof(QoS64)", "8:QoU32"},
        {"sizeof(double)", "8:QoU32"},
        {"sizeof(QoU32 *)", "4:QoS32"},
        {"sizeof g_pair", "8:QoS32"},
        {"sizeof(g_arr)", "16:QoS32"},
        {"sizeof g_ip", "4:QoS32"},
        {"sizeof g_s", "4:QoU32"},
        {"sizeof(struct pair)", "8:QoU32"},
        {"sizeof pair", "8:QoU32"},
        {"((struct pair)g_pair).y", "-2:QoS16"},
        // Out-of-range and NaN floating values saturate, NaN gives 0.
        {"(QoS32)1e10", "2147483647:QoS32"},
        {"(QoS32)-1e10", "-2147483648:QoS32"},
        {"(QoS64)1e300", "9223372036854775807:QoS64"},
        {"(QoS32)*(float *)data:0x600", "0:QoS32"},
        {"(QoU64)*(float *)data:0x600", "0:QoU64"},
        {"*(float *)data:0x600 != *(float *)data:0x600", "1:QoS32"},
    };
    // The expression is streamed into the failure message because the line number is the same for
    // all rows.
    for (const auto& c : cases)
        EXPECT_EQ(Typed(c.first), c.second) << c.first;
    EXPECT_EQ(Eval("(struct nothing)g_pair"), "nothing could not be evaluated");
    // Member access binds tighter than the cast, so this casts the integer g_pair.x. The table row
    // that reads y after a structure cast needs its outer parentheses for the same reason.
    EXPECT_EQ(Eval("(struct pair)g_pair.x"), "Operation cast from QoS32operand to struct is not defined\n");
    // An integer does not say which memory space it belongs to; a cast to pointer from data:0x200
    // is accepted.
    EXPECT_EQ(Eval("(QoU32 *)5"), "Operation cast from QoS32operand to pointer is not defined\n");
    EXPECT_EQ(Eval("sizeof(nothing)"), "variable nothing is not valid");
}

// A variable whose kind changes between evaluations is prepared again without the user seeing it.
TEST_F(EvaluationTest, TypeChangeIsResolvedOnce)
{
    // Nothing has been written at 0x10, so v starts as 0 and the first result is 1.
    auto first = target.Scalar("v", "QoS32", 4, CategoryInteger, 0x10);
    target.Define("v", first);
    std::unique_ptr<Expression> tree(Evaluator::Parse("v + 1"));
    EXPECT_EQ(Evaluator::Evaluate(tree.get(), &target, -10), "1");
    auto wider = target.Scalar("v", "QoS64", 8, CategoryInteger, 0x10);
    // Set on the description itself, with memory left alone, so 42 can come only from the new
    // definition.
    wider->raw = 41;
    target.Define("v", wider);
    EXPECT_EQ(Evaluator::Evaluate(tree.get(), &target, -10), "42");
    EXPECT_EQ(tree->HeldValue()->GetTypeName(), "QoS64");
    // A null definition takes the variable away, and the tree prepared earlier must then report it
    // as unknown.
    target.Define("v", nullptr);
    EXPECT_EQ(Evaluator::Evaluate(tree.get(), &target, -10), "variable v is not valid");
}

// A variable that changes its kind at every read changes it again during the retry.
TEST_F(EvaluationTest, TypeChangingDuringTheRetry)
{
    class Flipping : public Target
    {
    public:
        DescriptionRef ExpandVariable(uint64_t pc, const std::string& name) override
        {
            // Toggling before building makes the first read QoS32, the second QoS64 and so on, so
            // two successive reads never agree. The evaluator must give up with a message after
            // its retry instead of looping.
            flip = !flip;
            return Scalar(name, flip ? "QoS32" : "QoS64", flip ? 4 : 8, CategoryInteger, 0x10);
        }
        bool flip = false;
    } flipping;
    std::unique_ptr<Expression> tree(Evaluator::Parse("v"));
    EXPECT_EQ(Evaluator::Evaluate(tree.get(), &flipping, 0),
              "Scope changed, Expression could not be evaluated Type of Variable changed");
}

TEST_F(EvaluationTest, ContextChangePreparesAgain)
{
    Target other;
    // The two r1 registers differ in group, width and value, so a tree still tied to the first
    // target would show eight digits or the wrong number.
    target.AddRegister("a", "r1", 32, 1);
    other.AddRegister("b", "r1", 8, 2);
    std::unique_ptr<Expression> tree(Evaluator::Parse("$r1"));
    EXPECT_EQ(Evaluator::Evaluate(tree.get(), &target, 16), "0x00000001");
    EXPECT_EQ(Evaluator::Evaluate(tree.get(), &other, 16), "0x0002");
    EXPECT_EQ(tree->GetContext(), &other);
}

TEST_F(EvaluationTest, UnpreparedNodesRefuseToCompute)
{
    std::unique_ptr<Expression> tree(Evaluator::Parse("1 + 2"));
    try {
        // GetValue is called without Evaluate, so no preparation has taken place and the node must
        // throw instead of computing 3.
        tree->GetValue(nullptr);
        FAIL() << "an unprepared node computed";
    } catch (const ParseTreeNotCorrectException& e) {
        EXPECT_EQ(e.message, "evaluate binary operation");
    }
    std::unique_ptr<Expression> unary(Evaluator::Parse("-x"));
    EXPECT_THROW(unary->GetValue(nullptr), ParseTreeNotCorrectException);
}

// Faults of the plain reading of the rules, mended: each of these once trapped, read a missing
// record or cut a result.
TEST_F(EvaluationTest, MendedFaults)
{
    LayOutProgram();
    // The most negative value divided by -1: the quotient is the dividend, the remainder 0.
    EXPECT_EQ(Typed("(QoS32)0x80000000u / -1"), "-2147483648:QoS32");
    EXPECT_EQ(Typed("(QoS32)0x80000000u % -1"), "0:QoS32");
    // Shifting 1 into the top bit builds the smallest 64-bit value.
    EXPECT_EQ(Typed("((QoS64)1 << 63) / (QoS64)-1"), "-9223372036854775808:QoS64");
    EXPECT_EQ(Typed("((QoS64)1 << 63) % (QoS64)-1"), "0:QoS64");
    EXPECT_EQ(Typed("-((QoS64)1 << 63)"), "-9223372036854775808:QoS64");
    // The quotient 128 does not fit in QoS8 and wraps to -128; the division keeps the narrow kind.
    EXPECT_EQ(Typed("(QoS8)-128 / (QoS8)-1"), "-128:QoS8");

    // Pointers 2 GiB and more apart: the difference keeps all 64 bits.
    auto far = std::make_shared<Desc>(*std::static_pointer_cast<Desc>(target.ExpandVariable(0, "g_ip")));
    // A copy of g_ip keeps the same pointee type, which subtraction requires.
    far->name = "g_far";
    // The distance to g_ip is 0x180000000, which is 6442450944; cut to 32 bits it would be
    // -2147483648. The expected difference is counted in bytes, not in elements.
    far->raw = 0x180000100ull;
    far->byteSize = 8;
    far->addressSize = 8;
    target.Define("g_far", far);
    EXPECT_EQ(Typed("g_far - g_ip"), "6442450944:QoS64");
    EXPECT_EQ(Typed("g_ip - g_far"), "-6442450944:QoS64");

    // A pointer made by a cast has no description: logical operations and the conditional
    // report it instead of reading a missing record.
    EXPECT_EQ(Eval("(QoU32 *)data:0x10 && 1"), "exception in function logicaland for pointers");
    // The right operand is examined even though the left one is already true, so the error is not
    // hidden by short-circuiting.
    EXPECT_EQ(Eval("1 || (QoU32 *)data:0x10"), "exception in function logicalor for pointers");
    EXPECT_EQ(Eval("(QoU32 *)data:0x10 && (QoU32 *)data:0x10"), "exception in function logicaland for pointers");
    EXPECT_EQ(Eval("(QoU32 *)data:0x10 ? 1 : 2"), "exception in ternary operation for pointers");

    // A member through a pointer that has no name (reached through another pointer).
    auto ppp = Pointer("g_ppp", "struct pair **", 0x310,
                       Pointer("*g_ppp", "struct pair *", 0x300, MakePair("**g_ppp", 0x200)));
    target.Data().Write(0x310, 0x300, 4);
    // The pointer was described before 0x310 was written, so its value has to be set by hand.
    ppp->raw = 0x300;
    target.Define("g_ppp", ppp);
    EXPECT_EQ(Eval("(*g_ppp)->x"), "Variable x could not be evaluated");
    EXPECT_EQ(Eval("(**g_ppp).x", -10), "11");

    // A member structure that shares its name with a global is read as the member.
    target.Data().Write(0x700, 99, 4);
    auto box = std::make_shared<Desc>();
    box->name = "g_box";
    box->typeName = "struct box";
    box->category = CategoryStruct;
    box->raw = 0x700;
    box->aggregateSize = 8;
    // This inner g_pair lies at 0x700, where x is 99, while the global one has x = 11. The 99 is
    // written beforehand because MakePair takes member values at once.
    box->children = {MakePair("g_pair", 0x700)};
    target.Define("g_box", box);
    target.Define("g_box.g_pair", box->children[0]);
    EXPECT_EQ(Eval("g_box.g_pair.x", -10), "99");
    EXPECT_EQ(Eval("g_pair.x", -10), "11");
}

// A long chain of casts and negations is evaluated without exhausting the machine stack.
TEST_F(EvaluationTest, DeepTreesEvaluate)
{
    std::string text;
    // Each round adds a cast and a negation, which makes 996 nested operators. The 498 negations
    // cancel out, leaving 5, and the one prepended in the last check turns it into -5.
    for (int i = 0; i < 498; ++i)
        text += "(QoS32)-";
    text += "5";
    EXPECT_EQ(Eval(text, -10), "5");
    EXPECT_EQ(Eval("-" + text, -10), "-5");
}

} // namespace
