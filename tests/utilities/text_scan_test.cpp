/*
 * Covers scanners that answer positions in the text: blank-separated tokens, unsigned 64-bit
 * numbers and name=value items, with their printed form. Each result has a `next` from which a
 * following scan can go on, so a list is walked by passing it back as the begin argument. With an
 * open end, npos there means the text is used up. Numbers are also compared with strtoull on
 * random input, which makes the C library the reference for prefixes, signs and overflow.
 */
#include "framework/text/text_scan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <sstream>

namespace {

using mn::npos;

TEST(TextScan, ScanToken) {
    mn::TextToken t = mn::scanToken("  42  7", 0, npos);
    EXPECT_EQ(t.start, 2u);
    EXPECT_EQ(t.length, 2u);
    // Blanks behind the token are skipped as well: the token covers 2 and 3, and next points at
    // the '7' at 6.
    EXPECT_EQ(t.next, 6u);
    EXPECT_TRUE(t.followedByBlank);

    t = mn::scanToken("x \t\n", 0, npos); // only blanks follow: next stays the end argument
    EXPECT_EQ(t.length, 1u);
    EXPECT_EQ(t.next, npos);
    EXPECT_TRUE(t.followedByBlank);

    t = mn::scanToken("abc", 0, 2); // an explicit end cuts the token
    EXPECT_EQ(t.length, 2u);
    EXPECT_EQ(t.next, 2u);
    // The token was cut by the end argument, not by a blank.
    EXPECT_FALSE(t.followedByBlank);

    t = mn::scanToken("   ", 1, npos);
    // Length 0 means no token was found, and start then stays at the begin argument.
    EXPECT_EQ(t.start, 1u);
    EXPECT_EQ(t.length, 0u);

    t = mn::scanToken("abc", 5, 9); // begin past the end
    // Start and next take the end argument, 9, not the text's size of 3.
    EXPECT_EQ(t.start, 9u);
    EXPECT_EQ(t.length, 0u);
    EXPECT_EQ(t.next, 9u);

    t = mn::scanToken("a\rb c", 0, npos); // carriage return is an ordinary character
    EXPECT_EQ(t.length, 3u);
}

TEST(TextScan, NumberTable) {
    struct Case {
        const char* text;
        // Allows other text after the number. "10-20" then reads 10 with next at 2; without it the
        // whole parse fails and next stays at 0.
        bool trailing;
        bool ok;
        // Too large for 64 bits. It comes with ok false and next at the number's start, while the
        // largest value, 2^64 - 1, still passes.
        bool overflow;
        // A minus sign wraps as in strtoull, so "-1" is the largest value.
        uint64_t value;
        uint64_t next;
    } cases[] = {
        {"  42  7", true, true, false, 42, 6},
        {"0x1F", false, true, false, 31, npos},
        {"017", false, true, false, 15, npos},
        {"18446744073709551615", false, true, false, ~0ull, npos},
        {"18446744073709551616", false, false, true, 0, 0},
        {"0x10000000000000000", false, false, true, 0, 0},
        {"-1", false, true, false, ~0ull, npos},
        {"10-20", true, true, false, 10, 2},
        {"10-20", false, false, false, 0, 0},
        {"  \t", false, false, false, 0, npos},
        {"", true, false, false, 0, npos},
        {"abc", true, false, false, 0, 0},
        {" \r5", true, false, false, 0, 1},
        {"08", true, true, false, 0, 1}, // a leading 0 reads octal: 8 is left over
    };
    for (const Case& c : cases) {
        mn::NumberToken n = mn::parseNumberToken(c.text, 0, npos, c.trailing);
        EXPECT_EQ(n.ok, c.ok) << c.text;
        EXPECT_EQ(n.overflow, c.overflow) << c.text;
        // The value is compared only on success, so the table promises nothing about it after a
        // failure.
        if (c.ok) {
            EXPECT_EQ(n.value, c.value) << c.text;
        }
        EXPECT_EQ(n.next, c.next) << c.text;
    }
    const std::string zeros(64, '0');
    EXPECT_FALSE(mn::parseNumberToken(zeros, 0, npos, false).ok);
    mn::NumberToken n = mn::parseNumberToken(zeros + " 9", 0, npos, true);
    EXPECT_TRUE(n.ok);
    EXPECT_EQ(n.value, 0u);
    // 64 digits and the blank behind them.
    EXPECT_EQ(n.next, 65u);
    EXPECT_EQ(mn::parseNumberValue("0x20"), std::make_pair(true, uint64_t{32}));
    EXPECT_FALSE(mn::parseNumberValue("99999999999999999999").first);
    EXPECT_FALSE(mn::parseNumberValue("5,").first);
}

// glibc's own base-0 conversion decides every decimal, octal and hexadecimal token.
TEST(TextScan, NumbersAgreeWithStrtoull) {
    std::mt19937_64 rng(11);
    const char* prefixes[] = {"", "0", "0x", "0X", "-", "+"};
    for (int i = 0; i < 3000; ++i) {
        // The random shift spreads the values over all magnitudes. Without it nearly all would
        // have 19 or 20 digits.
        uint64_t v = rng() >> (rng() % 64);
        const char* prefix = prefixes[rng() % 6];
        char text[80];
        // A second character in the prefix means "0x" or "0X", so hex digits follow. A lone "0"
        // takes octal digits, and the rest decimal ones. A decimal text gets an extra 9 about one
        // time in four, which pushes large values past 64 bits.
        if (prefix[0] == '0' && prefix[1] != 0)
            snprintf(text, sizeof text, "%s%llx", prefix, static_cast<unsigned long long>(v));
        else if (prefix[0] == '0')
            snprintf(text, sizeof text, "0%llo", static_cast<unsigned long long>(v));
        else
            snprintf(text, sizeof text, "%s%llu%s", prefix, static_cast<unsigned long long>(v),
                     rng() % 4 == 0 ? "9" : "");
        // strtoull sets errno on overflow but doesn't clear it on success.
        errno = 0;
        char* stop = nullptr;
        unsigned long long expected = strtoull(text, &stop, 0);
        // The largest value alone proves nothing, since it is also a valid result, for example of
        // "-1". Only ERANGE tells the two apart.
        bool overflow = expected == ~0ull && errno == ERANGE;
        mn::NumberToken n = mn::parseNumberToken(text, 0, npos, false);
        EXPECT_EQ(n.overflow, overflow) << text;
        EXPECT_EQ(n.ok, !overflow && *stop == 0) << text;
        if (n.ok) {
            EXPECT_EQ(n.value, expected) << text;
        }
    }
}

TEST(TextScan, NameValueItems) {
    const std::string list = "a = 1 , b=2";
    mn::NameValueItem item = mn::scanNameValueItem(list, ",", 0, npos);
    EXPECT_TRUE(item.hasName);
    EXPECT_TRUE(item.hasEquals);
    EXPECT_EQ(list.substr(item.nameStart, item.nameLength), "a");
    EXPECT_EQ(list.substr(item.valueStart, item.valueLength), "1");
    EXPECT_EQ(item.separator, ',');
    // Just behind the comma at index 6. The blank at 7 is left for the next scan to skip.
    EXPECT_EQ(item.next, 7u);
    item = mn::scanNameValueItem(list, ",", item.next, npos);
    EXPECT_EQ(list.substr(item.nameStart, item.nameLength), "b");
    EXPECT_EQ(list.substr(item.valueStart, item.valueLength), "2");
    EXPECT_EQ(item.separator, 0);
    EXPECT_EQ(item.next, npos);

    const std::string stray = "a=1 x,b";
    item = mn::scanNameValueItem(stray, ",", 0, npos);
    // The blank ends the value "1", and the 'x' that follows is no separator. So none is reported,
    // and next points at the 'x', index 4.
    EXPECT_EQ(item.separator, 0);
    EXPECT_EQ(item.next, 4u);

    item = mn::scanNameValueItem("name=", nullptr, 0, npos);
    EXPECT_TRUE(item.hasEquals);
    EXPECT_EQ(item.valueLength, 0u);
    // An equals sign without a value has hasEquals set and no value position, which keeps "name="
    // distinct from "name".
    EXPECT_EQ(item.valueStart, npos);

    item = mn::scanNameValueItem("name", "", 0, npos);
    EXPECT_FALSE(item.hasEquals);
    EXPECT_EQ(item.next, npos);

    item = mn::scanNameValueItem("x=a=b", nullptr, 0, npos); // '=' inside a value belongs to it
    EXPECT_EQ(std::string("x=a=b").substr(item.valueStart, item.valueLength), "a=b");

    item = mn::scanNameValueItem("   ", ",", 0, npos);
    EXPECT_FALSE(item.hasName);
    EXPECT_EQ(item.next, npos);
}

// The printed form is (name)=(value), the separator in brackets if there was one, and then the
// quoted text from `next` on. A value missing after '=' prints as <null>, and without a name only
// the last part remains.
TEST(TextScan, PrintNameValueItem) {
    struct Case {
        const char* text;
        const char* printed;
    } cases[] = {
        {"a = 1 , b=2", "(a)=(1)+[,]+' b=2'"},
        {"k=,", "(k)=(<null>)+[,]+end-of-string"},
        {"k v", "(k)+'v'"},
        {"", "+end-of-string"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        // The text is passed again because the item holds positions, not characters.
        mn::printNameValueItem(out, mn::scanNameValueItem(c.text, ",", 0, npos), c.text);
        EXPECT_EQ(out.str(), c.printed) << c.text;
    }
}

} // namespace
