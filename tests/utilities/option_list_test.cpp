/*
 * Checks how mn::OptionList splits a comma-separated text, matches the items against tables of
 * choices and draws carets under those at fault. The order of calls matters: each choose claims
 * the items it matches and adds its choices to the help text, and reportUnrecognised then
 * complains about the items left unclaimed. Two free printing helpers are checked at the end.
 */
#include "framework/params/option_list.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {
const char* const kSpeed[] = {"fast", "slow"};
const char* const kNoise[] = {"quiet", "verbose"};
}  // namespace

TEST(OptionList, ItemsRememberTheirColumns) {
    mn::OptionList l(" a, b ,c");
    ASSERT_EQ(l.items().size(), 3u);
    EXPECT_EQ(l.items()[0].text, "a");
    EXPECT_EQ(l.items()[0].column, 1u);
    EXPECT_EQ(l.items()[1].column, 4u);
    EXPECT_EQ(l.items()[2].column, 7u);
    mn::OptionList tabbed("\tx ,  ");
    // A tab stays part of the item, while the space before the comma is dropped.
    EXPECT_EQ(tabbed.items()[0].text, "\tx");
    EXPECT_EQ(tabbed.items()[1].column, 4u);
    // An item made of blanks keeps them as its length, so a marker has a width to cover.
    EXPECT_EQ(tabbed.items()[1].length, 2u);
    std::ostringstream err;
    EXPECT_TRUE(mn::OptionList("").reportUnrecognised(err, "h"));
}

TEST(OptionList, ChooseAndReport) {
    mn::OptionList l("fast, verbose");
    std::ostringstream err;
    EXPECT_EQ(l.choose(err, "Bad options", "speed", kSpeed, 2, 1), std::make_pair(true, 0));
    EXPECT_EQ(l.choose(err, "Bad options", "noise", kNoise, 2, 0), std::make_pair(true, 1));
    EXPECT_TRUE(l.reportUnrecognised(err, "Unknown"));
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(l.help(), "    speed\n        * fast\n        * slow.\n    noise\n        * quiet\n        * verbose.\n");

    mn::OptionList none("verbose");
    // No item names a speed, so the default index 1 is answered; the foreign item is no error for
    // choose.
    EXPECT_EQ(none.choose(err, "h", "speed", kSpeed, 2, 1), std::make_pair(true, 1));

    // Naming the same choice twice is refused just like naming two different ones.
    for (const char* text : {"fast, slow", "fast, fast"}) {
        mn::OptionList c(text);
        std::ostringstream e;
        EXPECT_FALSE(c.choose(e, "Conflicting options", "speed", kSpeed, 2, 0).first);
        EXPECT_EQ(e.str(), std::string("Conflicting options\n    ") + text + "\n    ^^^^\n          ^^^^\n");
        EXPECT_EQ(c.errorCount(), 1u);
    }
    mn::OptionList three("fast, slow, fast");
    std::ostringstream e3;
    EXPECT_FALSE(three.choose(e3, "C", "speed", kSpeed, 2, 0).first);
    // The markers follow the table of choices, not the text: both fast items, at columns 0 and 12,
    // come before slow at column 6.
    EXPECT_EQ(e3.str(), "C\n    fast, slow, fast\n    ^^^^\n                ^^^^\n          ^^^^\n");

    mn::OptionList bogus("fast, bogus");
    std::ostringstream e4;
    bogus.choose(e4, "h", "speed", kSpeed, 2, 0);
    EXPECT_FALSE(bogus.reportUnrecognised(e4, "Unrecognised options"));
    EXPECT_EQ(e4.str(), "Unrecognised options\n    fast, bogus\n          ^^^^^\n    speed\n        * fast\n        * slow.\n");
    EXPECT_EQ(bogus.errorCount(), 1u);

    mn::OptionList empty("a,,b");
    std::ostringstream e5;
    EXPECT_FALSE(empty.reportUnrecognised(e5, "U"));
    // Nothing was chosen, so all three items are reported, and the empty one at column 2 still
    // gets one caret.
    EXPECT_EQ(e5.str(), "U\n    a,,b\n    ^\n      ^\n       ^\n");
    std::ostringstream d;
    bogus.dump(d);
    EXPECT_EQ(d.str(), "fast, bogus\n^^^^FOUND:fast\n      ^^^^^bogus\nNumber of errors: 1\n    speed\n        * fast\n        * slow.\n");
}

TEST(OptionList, SpanMarkerAndPrefixedLines) {
    std::ostringstream os;
    mn::printSpanMarker(os, "value = 12", 8, mn::npos, false, "> ");
    EXPECT_EQ(os.str(), "> value = 12\n>         ^^--- HERE\n");
    std::ostringstream trimmed;
    // Trimming shrinks the span 1 to 8 to the two characters of bc at 4 and 5.
    mn::printSpanMarker(trimmed, "a   bc  d", 1, 8, true, "");
    EXPECT_EQ(trimmed.str(), "a   bc  d\n    ^^--- HERE\n");
    std::ostringstream empty;
    mn::printSpanMarker(empty, "abc", 3, 3, false, "");
    EXPECT_EQ(empty.str(), "abc\n   ^--- HERE\n");

    std::ostringstream p;
    mn::printPrefixed(p, "a\nb", "# ", false);
    EXPECT_EQ(p.str(), "# a\n# b\n");
    std::ostringstream t;
    mn::printPrefixed(t, "x\n \n", "  ", true);
    EXPECT_EQ(t.str(), "  x\n");
    std::ostringstream only;
    // Text of nothing but blank lines still yields one prefixed line, whereas above the blank line
    // after x is dropped.
    mn::printPrefixed(only, " \n", "> ", true);
    EXPECT_EQ(only.str(), "> \n");
}
