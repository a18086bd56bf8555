// The expression language: what the scanner makes of each spelling and how the parser groups
// the tokens, including the failure texts of bad input.
#include "ZumoTools/Vistrel/evaluator/evaluator.h"
#include "tests/debugger/evaluator/tree_text.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace evaluator_test;
using ExpressionEvaluator::Evaluator;

std::string Parsed(const std::string& text)
{
    std::unique_ptr<Expression> tree(Evaluator::Parse(text));
    return TreeText(tree.get());
}

struct Case {
    const char* text;
    const char* tree;
};

TEST(ExpressionLanguageTest, TokensBySpelling)
{
    const Case cases[] = {
        {"floats", "floats"},
        {"Float", "Float"},
        {"QoU8x", "QoU8x"},
        {"(float)1", "(cast float 1:QoS32)"},
        {"float:5", "(mem float: 5:QoS32)"},
        {"QoU8:x", "(mem QoU8: x)"},
        {"mem : 5", "error: parse error on token: :"},
        {"a?b:c", "error: parse error on token: "},
        {"a ? b : c", "(? a b c)"},
        {"$pc", "$pc"},
        {"$\"Core regs\".r0", "$Core regs.r0"},
        {"$core.\"r 0\"", "$core.r 0"},
        {"$\"x\"", "$x"},
        {"$", "error: parse error on token: $"},
        {"@Fetch.pc", "@Fetch.pc"},
        {"@\"Decode stage\".\"op code\"", "@Decode stage.op code"},
        {"@x", "error: parse error on token: @"},
        {"\"m\":0x10", "(mem m: 16:QoS32)"},
        {"0x1F", "31:QoS32"},
        {"0x80000000", "error: Integer Overflow: 0x80000000"},
        {"0x80000000u", "2147483648:QoU32"},
        {"4294967295U", "4294967295:QoU32"},
        {"4294967296u", "error: Integer Overflow: 4294967296u"},
        {"2147483648", "error: Integer Overflow: 2147483648"},
        {"2147483647", "2147483647:QoS32"},
        {"017", "15:QoS32"},
        {"0b101", "5:QoS32"},
        {"0b1111111111111111111111111111111111", "error: Integer Overflow: 1111111111111111111111111111111111"},
        {"08", "error: parse error on token: 8"},
        {"0b2", "error: parse error on token: b2"},
        {"10ulL", "error: parse error on token: L"},
        {"10lu", "10:QoU32"},
        {"7L", "7:QoS32"},
        {"1e5", "1.000000E+05:double"},
        {"1.e3", "1.000000E+03:double"},
        {"1.5f", "1.500000E+00:float"},
        {".5e+3f", "5.000000E+02:float"},
        {"0e5", "error: parse error on token: e5"},
        {"x.1", "error: parse error on token: .1"},
        {"1e999", "error: Floating point Overflow: 1e999"},
        {"\"a\\\"b\"", "\"a\\\"b\""},
        {"\"", "error: parse error on token: \""},
        {"a\\ b", "a\\ b"},
        {"a = b", "error: parse error on token: ="},
        {"a # b", "error: parse error on token: #"},
        {"a \xC3\xA9", "error: parse error on token: \xC3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parsed(c.text), c.tree) << c.text;
}

TEST(ExpressionLanguageTest, GroupingAndForms)
{
    const Case cases[] = {
        {"a + b * c", "(add a (mult b c))"},
        {"a - b - c", "(sub (sub a b) c)"},
        {"a << 2 < 3", "(lt (shl a 2:QoS32) 3:QoS32)"},
        {"-~!a", "(neg (compl (not a)))"},
        {"a || b && c | d ^ e & f == g < h >> i + j % k",
         "(lor a (land b (or c (xor d (and e (eq f (lt g (shr h (add i (mod j k))))))))))"},
        {"a != b >= c <= d > e", "(ne a (gt (le (ge b c) d) e))"},
        {"a / b * c", "(mult (div a b) c)"},
        {"(a ? 1 : 2) + 3", "(add (? a 1:QoS32 2:QoS32) 3:QoS32)"},
        {"a ? b : c ? d : e", "error: parse error on token: ?"},
        {"x ? 1 : 2 + 3", "error: parse error on token: +"},
        {"x ? -1 : 2", "error: parse error on token: -"},
        {"x ? m:(y) : data:4", "(? x (mem m: y) (mem data: 4:QoS32))"},
        {"sizeof x", "(sizeof x)"},
        {"sizeof(QoU32 *)", "(sizeof QoU32*)"},
        {"sizeof(x)", "(sizeof x)"},
        {"sizeof (struct s)", "(sizeof s)"},
        {"sizeof(struct s **)", "(sizeof struct s**)"},
        {"sizeof x + 1", "(add (sizeof x) 1:QoS32)"},
        {"sizeof *p", "error: parse error on token: *"},
        {"sizeof a.b", "error: parse error on token: ."},
        {"(QoU32 **)p", "(cast QoU32** p)"},
        {"(struct s *)p", "(cast struct s* p)"},
        {"(struct s)x", "(cast struct s x)"},
        {"(union u)x.m", "(cast struct u (dot x m))"},
        {"(QoS8)(QoU16)-x", "(cast QoS8 (cast QoU16 (neg x)))"},
        {"(double)a * b", "(mult (cast double a) b)"},
        {"-a[1].b", "(neg (dot (index a 1:QoS32) b))"},
        {"&s->m", "(addr (arrow s m))"},
        {"*p + 1", "(add (deref p) 1:QoS32)"},
        {"f(1,2)", "(call f 1:QoS32 2:QoS32)"},
        {"f()", "(call f)"},
        {"f(a)(b)[2]", "(index (call (call f a) b) 2:QoS32)"},
        {"a.b->c[1]", "(index (arrow (dot a b) c) 1:QoS32)"},
        {"data:(a + 1)", "(mem data: (add a 1:QoS32))"},
        {"data:x + 1", "(add (mem data: x) 1:QoS32)"},
        {"data:x[1]", "(index (mem data: x) 1:QoS32)"},
        {"data:", "error: parse error on token: "},
        {"a;", "a"},
        {"a;;", "error: parse error on token: ;"},
        {"   ", "error: parse error on token: "},
        {"a +", "error: parse error on token: "},
        {"a b", "error: parse error on token: b"},
        {"(a", "error: parse error on token: "},
        {"a)", "error: parse error on token: )"},
        {"a[1", "error: parse error on token: "},
        {"f(1,", "error: parse error on token: "},
        {"(float", "error: parse error on token: "},
        {"(struct)x", "error: parse error on token: )"},
        {"s.1", "error: parse error on token: .1"},
        {"p->", "error: parse error on token: "},
        {"(QoU32 *)", "error: parse error on token: "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parsed(c.text), c.tree) << c.text;
}

TEST(ExpressionLanguageTest, EmptyTextHasNoTreeAndTextStopsAtNul)
{
    EXPECT_EQ(Evaluator::Parse(""), nullptr);
    EXPECT_EQ(Evaluator::Parse(std::string("\0a", 2)), nullptr);
    EXPECT_EQ(Parsed(std::string("a\0+", 3)), "a");
}

// Deep nesting fails with the parser's own error once its stack would pass 10000 entries,
// and never exhausts the machine stack on the way.
TEST(ExpressionLanguageTest, DeepNestingEndsInAParseError)
{
    const auto nested = [](size_t depth, const std::string& open, const std::string& close) {
        std::string text;
        for (size_t i = 0; i < depth; ++i)
            text += open;
        text += "a";
        for (size_t i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    EXPECT_EQ(Parsed(nested(5000, "(", ")")), "a");
    EXPECT_EQ(Parsed(nested(20000, "(", ")")), "error: parse error on token: (");
    EXPECT_EQ(Parsed(nested(200000, "-", "")).rfind("error: parse error on token: -", 0), 0u);
    EXPECT_EQ(Parsed(nested(200000, "a[", "]")).rfind("error: parse error on token: ", 0), 0u);
    EXPECT_EQ(Parsed("(QoU8" + std::string(20000, '*') + ")x"), "error: parse error on token: *");
    // Trees deeper than 1000 nodes are refused, as are pointer chains of more than 1000 levels.
    std::unique_ptr<Expression> tree(Evaluator::Parse(nested(450, "(QoS32)-", "")));
    EXPECT_EQ(dynamic_cast<ErrorExpression*>(tree.get()), nullptr);
    EXPECT_EQ(Parsed(nested(600, "(QoS32)-", "")), "error: parse error on token: ");
    EXPECT_EQ(Parsed(nested(1000, "-", "") + " + 1"), "error: parse error on token: +");
    EXPECT_EQ(Parsed(nested(999, "!", "")).substr(0, 4), "(not");
    EXPECT_EQ(Parsed(nested(1000, "a[", "]")), "error: parse error on token: ]");
    EXPECT_EQ(Parsed(nested(998, "a[", "]")).substr(0, 6), "(index");
    EXPECT_EQ(Parsed("(QoU8" + std::string(1001, '*') + ")x"), "error: parse error on token: *");
}

TEST(ExpressionLanguageTest, OverlongTokensAreRefused)
{
    EXPECT_EQ(Parsed(std::string(16384, 'x')), std::string(16384, 'x'));
    EXPECT_EQ(Parsed(std::string(16385, 'x')), "error: Token of more than 16384 characters");
    EXPECT_EQ(Parsed("\"" + std::string(20000, 'y') + "\""), "error: Token of more than 16384 characters");
    EXPECT_EQ(Parsed(std::string(20000, '1')), "error: Token of more than 16384 characters");
}

} // namespace
