/*
 * Checks two parsers of call text such as "f(a, g(b, c))": one yields a list of top-level calls,
 * the other a tree of linked nodes. Both table-driven loops parse a text, print the result with
 * normal spacing and compare it, together with the position where parsing stopped, which is npos
 * when the text ran out. The list parser runs a second time without an error stream and must give
 * the same calls.
 */
#include "framework/params/call_expression.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Ends each call with a semicolon so that calls stay distinct from the commas between arguments.
std::string render(const std::vector<mn::CallExpression>& calls) {
    std::ostringstream os;
    for (const auto& c : calls) {
        mn::printCall(os, c);
        os << ";";
    }
    return os.str();
}

}  // namespace

TEST(CallExpression, ListsAndReports) {
    struct Case {
        const char* text;
        bool ok;
        const char* calls;   // rendered calls left in out
        const char* report;  // empty when none
        uint64_t next;
    } cases[] = {
        {"f(a, g(b, c)), h()", true, "f(a, g(b, c));h();", "", mn::npos},
        {"  f ( x )", true, "f(x);", "", mn::npos},
        {"f(a,)", true, "f(a, );", "", mn::npos},
        {"   ", true, "", "", mn::npos},
        {"f", false, "", "Expected to find '(' : f\n                        ^--- HERE\n", mn::npos},
        {"(a)", false, "", "Expected to find name : (a)\n                        ^--- HERE\n", 0},
        {"f(a", false, "", "Expected ')': f(a\n                 ^--- HERE\n", mn::npos},
        {"f(a) g(b)", false, "f(a);", "Expected ',': f(a) g(b)\n                   ^--- HERE\n", 5},
        {"f(a),  ", false, "f(a);", "Expected more after ',': f(a),  \n                                ^--- HERE\n",
         mn::npos},
        {"f(a), g(b", false, "f(a);", "Expected ')': f(a), g(b\n                       ^--- HERE\n", mn::npos},
    };
    // A failed parse keeps the calls completed before the error: "f(a) g(b)" leaves f(a) with next
    // 5, the index of g, while "f(a" leaves none. "f(a,)" is accepted with an empty second
    // argument.
    for (const Case& c : cases) {
        std::vector<mn::CallExpression> out;
        std::ostringstream err;
        mn::ParseResult r = mn::parseCallList(c.text, out, &err);
        EXPECT_EQ(r.ok, c.ok) << c.text;
        EXPECT_EQ(r.next, c.next) << c.text;
        EXPECT_EQ(render(out), c.calls) << c.text;
        EXPECT_EQ(err.str(), c.report) << c.text;
        std::vector<mn::CallExpression> quiet;
        mn::ParseResult q = mn::parseCallList(c.text, quiet, nullptr);
        EXPECT_EQ(q.ok, r.ok);
        EXPECT_EQ(render(quiet), c.calls);
    }
    std::vector<mn::CallExpression> out;
    mn::parseCallList("  f ( x )", out, nullptr);
    ASSERT_EQ(out.size(), 1u);
    // Offsets are half-open and exclude blanks: the name is [2, 3) and the argument [6, 7).
    EXPECT_EQ(out[0].nameBegin, 2u);
    EXPECT_EQ(out[0].nameEnd, 3u);
    EXPECT_EQ(out[0].arguments.at(0).begin, 6u);
    EXPECT_EQ(out[0].arguments.at(0).end, 7u);
    // The echoed text starts at begin, and the caret counts from there.
    std::ostringstream err;
    mn::parseCallList("xx;f", out, &err, 3);
    EXPECT_EQ(err.str(), "Expected to find '(' : f\n                        ^--- HERE\n");
}

TEST(CallExpression, Trees) {
    struct Case {
        const char* text;
        const char* printedRoot;
        const char* node;  // name of the node returned
        uint64_t position;
    } cases[] = {
        {"f(a, g(b, c))", "f(a, g(b, c))", "f", mn::npos},
        {"f(a) x", "f(a)", "f", 5},
        {"f(a), g(b)", "f(a)", "f", 4},
        {"f(a", "f(a)", "a", mn::npos},
        {"f", "f", "f", mn::npos},
        {" f ( a , b ) ", "f(a, b)", "f", mn::npos},
        {"f(a) )", "f(a)", "f", 5},
        {"f(g(a) x)", "f(g(a))", "g", 7},
        {"a)", "a", "a", 1},
    };
    for (const Case& c : cases) {
        mn::CallTreeResult r = mn::parseCallTree(c.text);
        // Blank text gives a null tree, so this must stop the test before the dereference below.
        ASSERT_TRUE(r.tree) << c.text;
        std::ostringstream os;
        mn::printCallNode(os, *r.tree);
        EXPECT_EQ(os.str(), c.printedRoot) << c.text;
        // node is where parsing stopped and need not be the root: "f(g(a) x)" stops at 7, inside
        // f, and returns g, the call just closed.
        EXPECT_EQ(r.node->name, c.node) << c.text;
        EXPECT_EQ(r.position, c.position) << c.text;
    }
    mn::CallTreeResult g = mn::parseCallTree("f(a, g(b, c))");
    const mn::CallNode& gnode = *g.tree->children.at(1);
    EXPECT_EQ(gnode.name, "g");
    EXPECT_EQ(gnode.parent, g.tree.get());
    EXPECT_EQ(gnode.children.at(1)->name, "c");
    // start counts from just after the comma, blank included, so it is 4 although the letter g is
    // at 5; end is one past g's closing parenthesis.
    EXPECT_EQ(gnode.start, 4u);
    EXPECT_EQ(gnode.end, 12u);
    EXPECT_FALSE(mn::parseCallTree("  ").tree);

    // Deep nesting parses, prints and frees without recursion.
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "f(";
    mn::CallTreeResult d = mn::parseCallTree(deep);
    EXPECT_EQ(d.position, mn::npos);
    std::ostringstream os;
    mn::printCallNode(os, *d.tree);
    EXPECT_EQ(os.str().size(), 600000u);  // "f(" and ")" per level, the innermost node unnamed
}
