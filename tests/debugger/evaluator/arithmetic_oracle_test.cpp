// The evaluator's arithmetic against g++: every row is compiled as static_cast<R>(A op B) with
// R the kind the evaluator's promotion rules select, the program prints the texts the value
// shows in radix -10, 10 and 16 (and 0 for floating results), and the evaluator must show the
// same. The evaluator's own departures from C are rows of their own: narrow same-kind
// arithmetic, shift counts modulo the width, division by zero, no short-circuit.
#include "ZumoTools/Vistrel/evaluator/evaluator.h"
#include "ZumoTools/Vistrel/evaluator/values.h"
#include "tests/debugger/evaluator/test_target.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace ExpressionEvaluator;

// Both texts must denote the same value. The evaluator text is pasted beside operators without
// parentheses, so an entry built from a shift brings its own, as "((QoS64)1 << 63)" does.
struct Operand {
    const char* text; // as the evaluator reads it
    const char* cxx;  // the same value in C++
};

struct Kind {
    int kind;
    const char* cxx;
    std::vector<Operand> values;
};

// Built once and kept for the whole run, so references into it stay valid. Infinity and NaN are
// reached by overflowing 1e308 * 10 on the evaluator's side, and KT_NAN is a macro that exists
// just in the generated program.
const std::vector<Kind>& Kinds()
{
    static const std::vector<Kind> kinds = {
        {KindQoS8, "int8_t", {{"(QoS8)-128", "-128"}, {"(QoS8)-1", "-1"}, {"(QoS8)0", "0"}, {"(QoS8)3", "3"}, {"(QoS8)127", "127"}}},
        {KindQoU8, "uint8_t", {{"(QoU8)0", "0"}, {"(QoU8)1", "1"}, {"(QoU8)200", "200"}, {"(QoU8)255", "255"}}},
        {KindQoS16, "int16_t", {{"(QoS16)-32768", "-32768"}, {"(QoS16)-1", "-1"}, {"(QoS16)7", "7"}, {"(QoS16)32767", "32767"}}},
        {KindQoU16, "uint16_t", {{"(QoU16)0", "0"}, {"(QoU16)1", "1"}, {"(QoU16)300", "300"}, {"(QoU16)65535", "65535"}}},
        {KindQoS32, "int32_t", {{"(QoS32)0x80000000u", "INT32_MIN"}, {"-1", "-1"}, {"0", "0"}, {"33", "33"}, {"2147483647", "2147483647"}}},
        {KindQoU32, "uint32_t", {{"0u", "0u"}, {"1u", "1u"}, {"0x80000000u", "0x80000000u"}, {"4294967295u", "4294967295u"}}},
        {KindQoS64, "int64_t", {{"((QoS64)1 << 63)", "INT64_MIN"}, {"(QoS64)-1", "INT64_C(-1)"}, {"(QoS64)0", "INT64_C(0)"},
                                {"((QoS64)1 << 31)", "INT64_C(2147483648)"}, {"(((QoS64)1 << 63) - 1)", "INT64_MAX"}}},
        {KindQoU64, "uint64_t", {{"(QoU64)0", "UINT64_C(0)"}, {"(QoU64)1", "UINT64_C(1)"}, {"((QoU64)1 << 32)", "UINT64_C(4294967296)"},
                                 {"((QoU64)1 << 63)", "(UINT64_C(1) << 63)"}, {"(QoU64)-1", "UINT64_MAX"}}},
        {KindFloat, "float", {{"(float)0", "0.0f"}, {"-(float)0", "-0.0f"}, {"1.5f", "1.5f"}, {"-2.5f", "-2.5f"},
                              {"(float)(1e308 * 10)", "INFINITY"}, {"(float)(1e308 * 10 - 1e308 * 10)", "(float)KT_NAN"}}},
        {KindDouble, "double", {{"0.0", "0.0"}, {"-0.0", "-0.0"}, {"1.5", "1.5"}, {"-1e300", "-1e300"},
                                {"9223372036854775808.0", "9223372036854775808.0"}, {"(1e308 * 10 - 1e308 * 10)", "KT_NAN"}}},
    };
    return kinds;
}

const Kind& KindOf(int kind)
{
    // A kind missing from the table throws instead of yielding a wrong C++ type name.
    for (const Kind& k : Kinds())
        if (k.kind == kind)
            return k;
    throw std::runtime_error("kind");
}

// Relies on the integer enumerators forming one unbroken range with both floating kinds outside
// it.
bool IsInt(int k) { return k >= KindQoS8 && k <= KindQoU64; }

// The evaluator's choice of result kind, restated from its rules.
int Arithmetic(int a, int b)
{
    // Equal kinds are not promoted, which departs from C: (QoS8)127 + (QoS8)3 stays QoS8 and wraps
    // to -126.
    if (a == b)
        return a;
    // The tests run from the strongest kind down, so their order decides mixed pairs: QoS64 with
    // QoU64 gives QoU64, and two different narrow kinds fall through to QoS32.
    if (a == KindDouble || b == KindDouble)
        return KindDouble;
    if (a == KindFloat || b == KindFloat)
        return KindFloat;
    if (a == KindQoU64 || b == KindQoU64)
        return KindQoU64;
    if (a == KindQoS64 || b == KindQoS64)
        return KindQoS64;
    if (a == KindQoU32 || b == KindQoU32)
        return KindQoU32;
    return KindQoS32;
}
int Integer(int a, int b)
{
    if (a == KindQoU64 || b == KindQoU64)
        return KindQoU64;
    if (a == KindQoS64 || b == KindQoS64)
        return KindQoS64;
    if (a == KindQoU32 || b == KindQoU32)
        return KindQoU32;
    // Two QoU8 operands keep QoU8, while QoU8 with QoS16 becomes QoS32. Equal wide kinds have
    // already returned above with the same answer.
    return a == b ? a : KindQoS32;
}
// Depends on the narrow kinds having enumerators below KindQoS32; anything above it keeps its own
// kind.
int Unary(int a) { return a <= KindQoS32 ? KindQoS32 : a; }
// The larger enumerator wins, so enumerator order acts as conversion rank. For -1 < 1u both sides
// become QoU32, 4294967295 < 1 is false, and the expected result is 0.
int Comparison(int a, int b) { return a > KindQoS32 || b > KindQoS32 ? std::max(a, b) : KindQoS32; }

// Rows carry no index: the generated program prints one line per row, and the test pairs lines
// with rows purely by position.
struct Row {
    std::string text;     // for the evaluator
    std::string cxx;      // a C++ expression of the expected value
    int kind;             // its kind
    // Either empty or the marker "zero?", which makes OracleProgram emit a Divide call instead of
    // Show.
    std::string special;  // an expected text instead of the C++ value
};

// The parentheses let a negative literal or a whole expression be inserted without changing how it
// binds.
std::string Cast(int kind, const std::string& v)
{
    return std::string("static_cast<") + KindOf(kind).cxx + ">(" + v + ")";
}

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    const char* const ops[] = {"+", "-", "*", "/", "%", "<<", ">>", "&", "|", "^", "<", ">", "<=", ">=", "==", "!=", "&&", "||"};
    for (const Kind& ka : Kinds())
        for (const Kind& kb : Kinds()) {
            const bool same = ka.kind == kb.kind;
            // Across kinds the filter keeps pairs whose indexes agree modulo 3: i = 1 meets j = 1
            // and j = 4, since 1 + 2 and 1 + 8 are both divisible by 3.
            for (size_t i = 0; i < ka.values.size(); ++i)
                for (size_t j = 0; j < kb.values.size(); ++j) {
                    // Every pair of values for one kind; a diagonal sample across kinds.
                    if (!same && (i + 2 * j) % 3 != 0)
                        continue;
                    const Operand& x = ka.values[i];
                    const Operand& y = kb.values[j];
                    // Copying each operator into a std::string makes the == tests below compare
                    // characters rather than pointers.
                    for (const std::string op : ops) {
                        Row r;
                        // The spaces matter: they keep "1 - -1" from reading as a decrement, and
                        // OracleProgram later looks for " % " in this text.
                        r.text = std::string(x.text) + " " + op + " " + y.text;
                        const bool integerOp = op == "%" || op == "<<" || op == ">>" || op == "&" || op == "|" || op == "^";
                        if (integerOp && (!IsInt(ka.kind) || !IsInt(kb.kind)))
                            continue; // not defined: a table of its own below
                        if (op == "+" || op == "-" || op == "*" || op == "/") {
                            r.kind = Arithmetic(ka.kind, kb.kind);
                            // Converting both operands to the result kind first keeps C++'s own
                            // promotions from choosing the type of the operation.
                            const std::string a = Cast(r.kind, x.cxx), b = Cast(r.kind, y.cxx);
                            if (op == "/") {
                                // The quotient gets no outer cast, because OracleProgram splits
                                // this text at " / " and Divide casts the result itself.
                                r.special = "zero?";
                                r.cxx = a + " / " + b;
                            } else {
                                r.cxx = Cast(r.kind, a + " " + op + " " + b);
                            }
                        } else if (op == "%" || op == "&" || op == "|" || op == "^") {
                            r.kind = Integer(ka.kind, kb.kind);
                            const std::string a = Cast(r.kind, x.cxx), b = Cast(r.kind, y.cxx);
                            if (op == "%")
                                r.special = "zero?";
                            r.cxx = Cast(r.kind, a + " " + op + " " + b);
                        } else if (op == "<<" || op == ">>") {
                            // The left operand alone decides the kind of a shift; the count's kind
                            // has no influence.
                            r.kind = Unary(ka.kind);
                            const bool wide = r.kind == KindQoS64 || r.kind == KindQoU64;
                            const std::string u = wide ? "uint64_t" : "uint32_t";
                            const std::string a = Cast(r.kind, x.cxx);
                            // The count is converted to the result kind and then masked, so a
                            // 32-bit shift by 33 moves 33 & 31 = 1 place and a count of -1 becomes
                            // 31.
                            const std::string count = "(static_cast<" + u + ">(" + Cast(r.kind, y.cxx) + ") & " +
                                                      (wide ? "63u" : "31u") + ")";
                            // Left shifts go through the unsigned type to avoid shifting a
                            // negative value. Right shifts keep the result kind, so a signed value
                            // fills with its sign.
                            if (op == "<<")
                                r.cxx = Cast(r.kind, "static_cast<" + u + ">(" + a + ") << " + count);
                            else
                                r.cxx = Cast(r.kind, a + " >> " + count);
                        } else if (op == "&&" || op == "||") {
                            r.kind = KindQoS32;
                            // Each operand is tested in its own type, with no common kind, so a
                            // fraction is not cut to zero before the test.
                            r.cxx = "static_cast<int32_t>((" + std::string(x.cxx) + ") " + op + " (" + y.cxx + "))";
                        } else {
                            r.kind = KindQoS32;
                            // The comparison happens in kind c although the result is a QoS32 of 0
                            // or 1.
                            const int c = Comparison(ka.kind, kb.kind);
                            r.cxx = "static_cast<int32_t>(" + Cast(c, x.cxx) + " " + op + " " + Cast(c, y.cxx) + ")";
                        }
                        rows.push_back(r);
                    }
                }
            }
    // Unary operators and casts between every pair of kinds.
    for (const Kind& ka : Kinds())
        for (const Operand& x : ka.values) {
            const bool fp = !IsInt(ka.kind);
            const int promoted = fp ? ka.kind : Unary(ka.kind);
            // Floating values are multiplied by -1.0 because 0 - 0.0 would give +0.0 and lose the
            // sign of zero. Integers use subtraction, where the most negative QoS32 wraps back to
            // itself.
            rows.push_back({std::string("-") + x.text, Cast(promoted, (fp ? "-1.0 * " : "0 - ") + Cast(promoted, x.cxx)), promoted, ""});
            rows.push_back({std::string("+") + x.text, Cast(promoted, x.cxx), promoted, ""});
            // The kind of ! follows its operand: floating values give QoU32, narrow ones QoS32,
            // and wider integers keep their own, which changes the width shown in radix 16.
            rows.push_back({std::string("!") + x.text, "(" + std::string(x.cxx) + ") == 0",
                            fp ? KindQoU32 : (ka.kind <= KindQoS32 ? KindQoS32 : ka.kind), ""});
            if (!fp)
                rows.push_back({std::string("~") + x.text, Cast(promoted, "~" + Cast(promoted, x.cxx)), promoted, ""});
            for (const Kind& kt : Kinds()) {
                // Floating values outside an integer target's range have no C answer.
                if (fp && IsInt(kt.kind) && std::string(x.cxx).find_first_of("IN9e") != std::string::npos)
                    continue;
                // Odd enumerators are taken as the unsigned kinds here, so renumbering the kinds
                // would change which negative values are skipped.
                if (fp && IsInt(kt.kind) && std::string(x.cxx)[0] == '-' && kt.kind % 2 == 1)
                    continue;
                rows.push_back({"(" + std::string(KindTypeName(kt.kind)) + ")" + x.text, Cast(kt.kind, x.cxx), kt.kind, ""});
            }
        }
    return rows;
}

std::string OracleProgram(const std::vector<Row>& rows)
{
    std::ostringstream src;
    // Show prints one line per value; a one-byte newline is written escaped so it cannot split the
    // row. For a float, -2.5 gives -2|4294967294|0xFFFFFFFE|-2.500000E+00. Divide prints "zero" or
    // "overflow" where the machine division could trap. Narrow kinds divide as int, so -128 / -1
    // is 128 and wraps back to -128 without reaching the overflow test, which itself needs
    // wrapping arithmetic.
    src << R"(#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <climits>
#include <type_traits>
// The NaN the hardware makes of infinity minus infinity, as the evaluator computes it.
static volatile double kt_inf = INFINITY;
#define KT_NAN (kt_inf - kt_inf)
template <typename T> void Show(T v) {
  if (std::is_floating_point<T>::value) {
    const double d = v;
    const bool wide = sizeof(T) == 8;
    // Floating values show their truncation toward zero in the integer radixes.
    const int64_t t = std::isnan(d) ? 0 : d >= 9223372036854775808.0 ? INT64_MAX : d < -9223372036854775808.0 ? INT64_MIN : (int64_t)d;
    const int32_t t32 = std::isnan(d) ? 0 : d >= 2147483648.0 ? INT32_MAX : d <= -2147483649.0 ? INT32_MIN : (int32_t)d;
    if (wide) printf("%" PRIi64 "|%" PRIu64 "|0x%016" PRIX64 "|%E\n", t, (uint64_t)t, (uint64_t)t, d);
    else printf("%i|%u|0x%08X|%E\n", t32, (uint32_t)t32, (uint32_t)t32, d);
  } else if (sizeof(T) == 8) {
    printf("%" PRIi64 "|%" PRIu64 "|0x%016" PRIX64 "\n", (int64_t)v, (uint64_t)v, (uint64_t)v);
  } else {
    const uint32_t w = std::is_signed<T>::value ? (uint32_t)(int32_t)v : (uint32_t)v;
    if (sizeof(T) == 1) {
      printf("%i|%u|0x%02X (", (int32_t)w, w, w);
      if ((char)v == '\n') printf("\\n"); else if ((char)v) putchar((char)v);
      printf(")\n");
    } else if (sizeof(T) == 2) printf("%i|%u|0x%04X\n", (int32_t)w, w, w);
    else printf("%i|%u|0x%08X\n", (int32_t)w, w, w);
  }
}
template <typename T> void Divide(T a, T b, bool modulo) {
  if (b == 0) { printf("zero\n"); return; }
  if (std::is_integral<T>::value && sizeof(T) < 4) { Show(static_cast<T>(modulo ? (int)a % (int)b : (int)a / (int)b)); return; }
  if (std::is_signed<T>::value && b == (T)-1 && a < 0 && (T)(a - 1) > a) { printf("overflow\n"); return; }
  if constexpr (std::is_integral<T>::value) Show(static_cast<T>(modulo ? a % b : a / b));
  else Show(static_cast<T>(a / b));
}
int main() {
)";
    for (const Row& r : rows) {
        if (r.special == "zero?") {
            const bool modulo = r.text.find(" % ") != std::string::npos;
            const std::string body = r.cxx;
            // The first separator is the row's own operator, since no operand's C++ text contains
            // one; at + 3 steps over its three characters.
            const size_t at = body.find(modulo ? " % " : " / ");
            std::string a = body.substr(0, at), b = body.substr(at + 3);
            if (modulo) {
                // A modulo row still has its outer cast. Cutting through the first parenthesis and
                // dropping the last one turns static_cast<int32_t>(A % B) into plain A and B.
                a = a.substr(a.find('(') + 1);
                b = b.substr(0, b.size() - 1);
            }
            src << "  Divide<" << KindOf(r.kind).cxx << ">(" << a << ", " << b << ", " << modulo << ");\n";
        } else {
            src << "  Show<" << KindOf(r.kind).cxx << ">(" << r.cxx << ");\n";
        }
    }
    src << "}\n";
    return src.str();
}

// The exit status is dropped, so callers judge a command by the text it printed.
std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

TEST(ArithmeticOracleTest, EveryRowAsCompiledByGxx)
{
    const std::vector<Row> rows = Rows();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char dir[] = "/tmp/kt_evaluator_oracleXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string source = std::string(dir) + "/oracle.cpp", program = std::string(dir) + "/oracle";
    // The temporary stream closes at the end of this statement, which flushes the source before
    // g++ opens it.
    std::ofstream(source) << OracleProgram(rows);
    // -fwrapv gives signed overflow the wrapping result the rows expect. -w silences warnings,
    // since any output at all fails the next assertion.
    const std::string build = RunCommand("g++ -std=c++17 -O0 -fwrapv -w -o " + program + " " + source + " 2>&1");
    ASSERT_EQ(build, "");
    // The output is read completely into memory, so the directory can be removed before the
    // comparison starts.
    std::istringstream lines(RunCommand(program));
    std::system(("rm -rf " + std::string(dir)).c_str());

    Evaluator::Acquire(nullptr);
    evaluator_test::Target target;
    size_t compared = 0;
    for (const Row& r : rows) {
        // A line is taken before any continue, so skipped rows use theirs up too and later rows
        // stay aligned.
        std::string expected;
        ASSERT_TRUE(std::getline(lines, expected)) << "the oracle ended early at " << r.text;
        std::unique_ptr<Expression> tree(Evaluator::Parse(r.text));
        if (expected == "overflow")
            continue; // the most negative value over -1: its own test
        if (expected == "zero") {
            EXPECT_EQ(Evaluator::Evaluate(tree.get(), &target, 0), "ArithmeticException: Division by 0") << r.text;
            continue;
        }
        // The radix order and the bars must match what Show prints, with the floating text in
        // radix 0 last.
        std::string shown = Evaluator::Evaluate(tree.get(), &target, -10) + "|" +
                            Evaluator::Evaluate(tree.get(), &target, 10) + "|" +
                            Evaluator::Evaluate(tree.get(), &target, 16);
        if (r.kind == KindFloat || r.kind == KindDouble)
            shown += "|" + Evaluator::Evaluate(tree.get(), &target, 0);
        // The sign of a NaN is not part of its value (g++ folds -0.0 - x into -x).
        const auto unsign = [](std::string t) {
            // The loop removes the minus before every NAN and is applied to both sides, leaving
            // other signs to be compared.
            for (size_t at; (at = t.find("-NAN")) != std::string::npos;)
                t.erase(at, 1);
            return t;
        };
        EXPECT_EQ(unsign(shown), unsign(expected)) << r.text << "  as  " << r.cxx;
        // Checking the kind catches what the text cannot: 3 looks alike as QoS32 and QoU32. The
        // assertion protects the dereference that follows.
        ASSERT_NE(tree->HeldValue(), nullptr) << r.text;
        EXPECT_EQ(tree->HeldValue()->GetKind(), r.kind) << r.text;
        ++compared;
    }
    Evaluator::Release(nullptr);
    // Fails if "zero" and "overflow" lines crowd out the real comparisons, so the test cannot pass
    // while checking little.
    EXPECT_GT(compared, rows.size() / 2);
}

// Operations the evaluator refuses for floating operands, pointers and the like.
TEST(ArithmeticOracleTest, UndefinedCombinations)
{
    Evaluator::Acquire(nullptr);
    evaluator_test::Target target;
    // Refusals come back as the returned text, naming the operand kinds from left to right. The
    // match is exact, including the newline that ends the bitnot message but not the binary ones.
    const std::pair<const char*, const char*> cases[] = {
        {"1.5 % 2", "Operation modulo for double operand and QoS32 operand is not defined"},
        {"1 << 2.0", "Operation leftshift for QoS32 operand and double operand is not defined"},
        {"1.5f & 1", "Operation bitand for float operand and QoS32 operand is not defined"},
        {"~1.5f", "Operation bitnot for float operand is not defined\n"},
        {"1 ^ \"x\"", "Operation xor for QoS32 operand and string operand is not defined"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<Expression> tree(Evaluator::Parse(c.first));
        EXPECT_EQ(Evaluator::Evaluate(tree.get(), &target, 0), c.second) << c.first;
    }
    Evaluator::Release(nullptr);
}

} // namespace
