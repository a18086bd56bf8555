/*
 * Checks text-to-bool conversion against a table of accepted and rejected spellings, with and
 * without the optional flag, then feeds boolToText's output back through textToBool.
 */
#include "framework/params/text_to_bool.h"

#include <gtest/gtest.h>

namespace {

TEST(TextToBool, WordsFlagAndRoundTrip)
{
    struct Case { const char* text; bool value; bool unrecognised; };
    // Rejected text must read as false as well as raise the flag; stray spaces (" true") or a
    // missing letter ("tru") are enough to reject a word.
    const Case cases[] = {
        {"TRUE", true, false}, {"Yes", true, false}, {"On", true, false}, {"T", true, false},
        {"y", true, false},    {"1", true, false},   {"OFF", false, false}, {"No", false, false},
        {"F", false, false},   {"n", false, false},  {"0", false, false},  {"false", false, false},
        {"2", false, true},    {"01", false, true},  {"-1", false, true},  {"", false, true},
        {" true", false, true}, {"true ", false, true}, {"enable", false, true}, {"enabled", false, true},
        {"tru", false, true},  {"yess", false, true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a call that never writes the flag
        // fails: "TRUE" starts at true and must clear it, "2" starts at false and must set it.
        bool flag = !c.unrecognised;
        EXPECT_EQ(mn::textToBool(c.text, &flag), c.value) << '"' << c.text << '"';
        EXPECT_EQ(flag, c.unrecognised) << '"' << c.text << '"';
        EXPECT_EQ(mn::textToBool(c.text), c.value);  // no flag pointer
    }
    for (bool v : {true, false}) {
        bool flag = true;
        EXPECT_EQ(mn::textToBool(mn::boolToText(v), &flag), v);
        EXPECT_FALSE(flag);
    }
    EXPECT_EQ(mn::boolToText(true), "true");
    EXPECT_EQ(mn::boolToText(false), "false");
}

} // namespace
