// Environment references in configured paths, and the natural order of texts with numbers.
#include "GUI/utils/environment_references.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Exact outcomes at the edges: a $ before a character that cannot start a name is dropped ("a$-b"
// gives "a-b"), a trailing $ stays, and one unclosed brace leaves the whole text alone, even the
// valid $A before it.
TEST(ExpandEnvironmentReferences, Forms)
{
    // The last argument overwrites any inherited value, so the results do not depend on the
    // caller's environment.
    setenv("KT_HOME", "/home/kt", 1);
    setenv("KT_EMPTY", "", 1);
    setenv("A", "alpha", 1);
    unsetenv("UNDEFINED_NAME_Q");
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"$KT_HOME/x", "/home/kt/x"},
        {"${KT_HOME}/x", "/home/kt/x"},
        {"$(KT_HOME)/x", "/home/kt/x"},
        {"%KT_HOME%\\x", "/home/kt\\x"},
        {"a$-b", "a-b"},
        {"cost 5$", "cost 5$"},
        {"${KT_HOME/x", "${KT_HOME/x"},
        {"50% off", "50% off"},
        {"$A ${B", "$A ${B"},
        {"x$UNDEFINED_NAME_Q/y", "x/y"},
        {"[$KT_EMPTY]", "[]"},
        {"100%%", "100"},
        {"$A$A", "alphaalpha"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpandEnvironmentReferences(c.text), c.expected) << c.text;
}

TEST(NaturalCompare, Orders)
{
    // Results are compared exactly, so the sign alone is not enough. Digit runs compare by value,
    // which makes "a007" equal "a7", and null sorts before the empty text.
    struct Case {
        const char* a;
        const char* b;
        bool caseSensitive;
        int expected;
    } cases[] = {
        {"item9", "item10", true, -1},
        {"a007", "a7", true, 0},
        {"abc", "ABD", false, -1},
        {"abc", "abcd", true, -1},
        {nullptr, "", true, -1},
        {nullptr, nullptr, true, 0},
        {"", nullptr, true, 1},
        {"B", "a", true, -1},
        {"B", "a", false, 1},
        {"x99999999999", "x99999999998", true, 0}, // both saturate
        {"r2c10", "r2c9", true, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NaturalCompare(c.a, c.b, c.caseSensitive), c.expected)
            << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
}

} // namespace
