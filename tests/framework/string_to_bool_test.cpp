/*
 * Tests the conversion of parameter text to a bool. Accepted words match in any letter case but
 * must fill the whole text; everything else gives false and raises the invalid flag.
 */
#include "framework/params/string_to_bool.h"

#include <gtest/gtest.h>

namespace {

// A false value alone is ambiguous, so invalid separates a real "no" from unreadable text.
struct Case {
    const char* text;
    bool value;
    bool invalid;
};

TEST(StringToBool, WordTable) {
    const Case cases[] = {
        {"1", true, false},      {"t", true, false},      {"T", true, false},
        {"y", true, false},      {"Yes", true, false},    {"ON", true, false},
        {"true", true, false},   {"TrUe", true, false},   {"0", false, false},
        {"f", false, false},     {"N", false, false},     {"no", false, false},
        {"OFF", false, false},   {"False", false, false}, {"", false, true},
        {"2", false, true},      {"01", false, true},     {"-1", false, true},
        {" true", false, true},  {"true ", false, true},  {"enable", false, true},
        {"yess", false, true},   {"of", false, true},     {"1.0", false, true},
    };
    for (const Case& c : cases) {
        // Starting with the opposite of the expected flag exposes a conversion that leaves it
        // untouched.
        bool invalid = !c.invalid; // must be overwritten either way
        EXPECT_EQ(mn::stringToBool(c.text, &invalid), c.value) << "'" << c.text << "'";
        EXPECT_EQ(invalid, c.invalid) << "'" << c.text << "'";
        EXPECT_EQ(mn::stringToBool(c.text), c.value) << "'" << c.text << "' without flag";
    }
}

TEST(StringToBool, EmbeddedNulIsNotIgnored) {
    bool invalid = false;
    // The explicit length 5 keeps the zero byte and the x. Reading only up to the zero would see
    // "yes" and wrongly accept it.
    EXPECT_FALSE(mn::stringToBool(std::string("yes\0x", 5), &invalid));
    EXPECT_TRUE(invalid);
}

} // namespace
