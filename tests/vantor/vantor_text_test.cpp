/*
 * Pins down text and number helpers on their edge cases: splitting, parsing, formatting, bit
 * masks, wildcards, UTF-8 checks and shell quoting. Many checks compare one call with a fixed
 * result, while the parsers run over small tables of input, value and error flag. Two tests let
 * the system be the judge: the wildcard matcher must agree with fnmatch, and quoted arguments must
 * come through a real shell unchanged. That makes a POSIX host necessary.
 */
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "debug/vantor/vantor_text.h"

using namespace vantor::r0main;

TEST(VantorText, SplitTrimAndParse) {
    using V = std::vector<std::string>;
    EXPECT_EQ(splitString("a,,b", ','), (V{"a", "", "b"}));
    // The last flag drops empty pieces.
    EXPECT_EQ(splitString("a,,b", ',', 0, false, true), (V{"a", "b"}));
    // The limit counts splits, not pieces: after one split the rest stays whole, with its
    // separator.
    EXPECT_EQ(splitString("a,,b", ',', 1), (V{"a", ",b"}));
    // Trimming works on each piece, and a trailing separator still yields a last, empty piece.
    EXPECT_EQ(splitString("a, b ,", ',', 0, true), (V{"a", "b", ""}));
    EXPECT_EQ(splitString("", ','), V{});
    EXPECT_EQ(trim(" \t\r\n\v "), "");
    EXPECT_EQ(trim(" x y\n"), "x y");

    struct B {
        const char* text;
        bool value;
        bool error;
    } bools[] = {{"  Enabled ", true, false}, {"0x10", true, false}, {"0.0", false, false}, {"maybe", false, true},
                 {"N", false, false},          {"nan", false, false}, {"", false, true}};
    for (const B& b : bools) {
        // The flag starts as the opposite of the expected one, so the parser must write it on
        // success as well as on failure.
        bool error = !b.error;
        EXPECT_EQ(parseBool(b.text, error), b.value) << b.text;
        EXPECT_EQ(error, b.error) << b.text;
    }
    struct S {
        const char* text;
        uint64_t value;
        // Suffixes scale by powers of 1024 and their case matters: 4k is 4 * 1024 = 4096, but 4K
        // is an error. They also follow hex numbers, so 0x10M is 16 << 20. A failed parse returns
        // 0.
        bool error;
    } suffixes[] = {{"4k", 4096, false}, {"4K", 0, true},   {"k", 0, true}, {"0x10M", 16ull << 20, false},
                    {"1E", 1ull << 60, false}, {"4kk", 0, true}, {"", 0, true}, {"-1", 0, true}, {"12", 12, false}};
    for (const S& s : suffixes) {
        bool error = !s.error;
        EXPECT_EQ(parseU64WithSuffix(s.text, error), s.value) << s.text;
        EXPECT_EQ(error, s.error) << s.text;
    }
    EXPECT_TRUE(looksLikeFloat("1.5"));
    // The e is a hex digit here, not an exponent as in 1e5 below.
    EXPECT_FALSE(looksLikeFloat("0x1e"));
    EXPECT_TRUE(looksLikeFloat("1e5"));
    EXPECT_FALSE(looksLikeFloat("15"));
}

TEST(VantorText, SmallStringHelpers) {
    EXPECT_EQ(makeIdentifier("2nd port.x"), "_2nd_port_x");
    // Replaced text is not searched again; otherwise each new "aa" would match once more and the
    // loop would never end.
    EXPECT_EQ(replaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
    EXPECT_TRUE(isNameOrChildOf("a.b", "a"));
    EXPECT_FALSE(isNameOrChildOf("ab", "a"));
    EXPECT_TRUE(isNameOrChildOf("x", ""));
    EXPECT_TRUE(equalsIgnoreCase("AbC", "aBc"));
    EXPECT_TRUE(startsWithIgnoreCase("CPU0", "cpu"));
    EXPECT_TRUE(endsWith("file.elf", ".elf"));
    EXPECT_TRUE(contains("abc", ""));
    EXPECT_EQ(toHexString(255, 4, true, false), "0x00FF");
    EXPECT_EQ(toHexString(255, 0, false, true), "ff");
    EXPECT_EQ(toBinaryString(5, 8, true), "0b00000101");
    EXPECT_EQ(toBinaryString(0, 0, false), "0");
    EXPECT_EQ(u64ArrayToText({}), "[]");
    EXPECT_EQ(u64ArrayToText({1, 0xAB}), "[0x1, 0xAB]");
    EXPECT_EQ(humanReadable(1600, 1, true, true), "  1.6 k");
    EXPECT_EQ(humanReadable(12, 2, true, true), "    12 ");
    EXPECT_EQ(humanReadable(0.002, 1, false, false), "  2.0 m");
    EXPECT_EQ(nextPowerOfTwo(5), 8u);
    EXPECT_EQ(nextPowerOfTwo(2), 2u);
    // The next power would be 2^64, which does not fit in 64 bits; the result is then 1.
    EXPECT_EQ(nextPowerOfTwo((1ull << 63) + 1), 1u);
    EXPECT_EQ(highestBitIndex(0), 0u);
    EXPECT_EQ(highestBitIndex(0x80), 7u);
    // The width comes first, then the shift: four ones moved up by four give 0xF0.
    EXPECT_EQ(bitMask(4, 4), 0xF0u);
    EXPECT_EQ(bitMask(64, 8), ~0ull << 8);
    // Shifting a 64-bit value by 64 is undefined in C++, so this shift needs its own case.
    EXPECT_EQ(bitMask(3, 64), 0u);
    EXPECT_EQ(stringprintf("%s-%d", "a", 5), "a-5");
    // Long output must not be cut off at the size of a fixed buffer.
    EXPECT_EQ(stringprintf("%s", std::string(5000, 'z').c_str()).size(), 5000u);
    EXPECT_EQ(formatU64(255, "0x%llx"), "0xff");
    EXPECT_EQ(toJsonStringLiteral("\xC3\xA9"), "\"\\u00c3\\u00a9\"");
    EXPECT_EQ(toJsonStringLiteral("a\"\\\b\t\n\f\r\x7F", false), "a\\\"\\\\\\b\\t\\n\\f\\r\\u007f");
    EXPECT_EQ(stringArrayToJson({"a", "b"}), "[\"a\", \"b\"]");
    // Parsing stops at the first character that is no hex digit, so 0x20zz reads as 0x20.
    setenv("VANTOR_TEST_U64", "0x20zz", 1);
    EXPECT_EQ(getEnvU64("VANTOR_TEST_U64", 1), 0x20u);
    EXPECT_EQ(getEnvU64("VANTOR_TEST_UNSET_VARIABLE", 7), 7u);
    EXPECT_GT(getUsedVirtualMemory(), 0u);
}

TEST(VantorText, WildcardsAgreeWithFnmatch) {
    // Besides plain wildcards these cover a closing bracket as the first set member, an unclosed
    // set, a trailing backslash and a dash after a range.
    const char* patterns[] = {"cpu[0-3].*", "a\\*", "*", "?", "a*b*c", "[!a]x", "[]]", "[!]]", "*.[ch]", "x[a-", "ab\\",
                              "**a", "[a-c-e]"};
    const char* texts[] = {"cpu2.core", "cpu4.core", "a*", "ab", "", "q", "axbyc", "abc", "bx", "ax", "]", "a",
                           "m.c",       "m.o",       "x[a-", "ab\\", "aaa", "-", "d"};
    for (const char* p : patterns) {
        for (const char* t : texts) {
            // With flags 0, fnmatch gives slashes and leading dots no special meaning, so the
            // matcher must not either.
            bool expected = ::fnmatch(p, t, 0) == 0;
            EXPECT_EQ(matchWildcard(p, t), expected) << "pattern " << p << " text " << t;
        }
    }
}

TEST(VantorText, Utf8Validation) {
    struct C {
        // The rejected cases are a lone continuation byte, overlong forms (C0 AF would encode a
        // slash), the surrogate U+D800, U+110000 just past the highest code point, a five-byte
        // form and cut-off sequences.
        std::string s;
        bool valid;
    } cases[] = {{"plain", true},
                 {"\xC3\xA9", true},
                 {"\xE2\x82\xAC", true},
                 {"\xF0\x9F\x98\x80", true},
                 {"\xF4\x8F\xBF\xBF", true},
                 {"\x80", false},
                 {"\xC0\xAF", false},
                 {"\xC1\xBF", false},
                 {"\xE0\x80\xAF", false},
                 {"\xED\xA0\x80", false},
                 {"\xF4\x90\x80\x80", false},
                 {"\xF8\x88\x80\x80\x80", false},
                 {"\xE2\x82", false},
                 {"a\xC3", false}};
    for (const C& c : cases) EXPECT_EQ(isValidUtf8(c.s), c.valid) << c.s;
}

// The quoted text, given to a real shell, must come back as the same arguments.
TEST(VantorText, ShellQuotingSurvivesARealShell) {
    std::vector<std::string> args = {"plain", "", "a'b", "a\\b", "$(echo pwned)", "x y", "'", "semi;colon", "*"};
    std::string quoted = shellQuoteArgs(args);
    EXPECT_EQ(shellQuoteArgs({"a", "b/c.d"}), "a b/c.d");
    // The word sh after the script fills $0, so the quoted arguments start at $1. Brackets around
    // each one make empty arguments and inner spaces visible.
    std::string cmd = "sh -c 'for a in \"$@\"; do printf \"[%s]\" \"$a\"; done' sh " + quoted;
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ASSERT_EQ(::pclose(p), 0);
    std::string expected;
    for (const std::string& a : args) expected += "[" + a + "]";
    EXPECT_EQ(out, expected) << quoted;
}
