/*
 * Checks escaping, quoting, splitting, trimming and path helpers, mostly against tables of inputs
 * and expected results. Escaping gets a second, independent judge: random byte strings are
 * escaped, compiled into a C program and printed back as hex, then also sent through
 * unescapeString. That test needs gcc, a shell and a writable /tmp.
 */
#include "framework/text/string_utils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using mn::escapeString;

// A C hex escape swallows every hex digit after it, so a byte followed by one is written as three
// octal digits instead. Byte 1 before '7' becomes \0017, and at the end of the text \x01. Likewise
// '@' gives \100 before 'b' but \x40 before 'z'.
TEST(StringUtils, EscapeTable)
{
    struct Case
    {
        std::string in;
        // When set, '@' is escaped too, and so is the first '?' of a trigraph, which is enough to
        // break it up.
        bool atAndTrigraphs;
        std::string out;
    } cases[] = {
        {std::string("A\n\x01", 3), false, "A\\n\\x01"},
        {std::string("\x01" "7"), false, "\\0017"},
        {"\"", false, "\\042"},
        {"?\?=", true, "\\x3f?="},
        {"?\?=", false, "?\?="},
        {"a@b", true, "a\\100b"},
        {"a@z", true, "a\\x40z"},
        {"it's \\", false, "it\\'s \\\\"},
        {std::string("\xff\x80", 2), false, "\\xff\\x80"},
        {std::string("\0a", 2), false, "\\000a"},
        {"\a\b\t\v\r", false, "\\a\\b\\t\\v\\r"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapeString(c.in, c.atAndTrigraphs), c.out) << c.out;
    // The second argument is the character that will follow. 'z' is no hex digit, so the hex form
    // is chosen.
    EXPECT_EQ(mn::escapeChar('\f', 'z', false), "\\x0c");
    EXPECT_EQ(mn::quoteChar('\'', '\''), "'\\''");
    EXPECT_EQ(mn::quoteString("a\"b", '"'), "\"a\\042b\"");
}

// Octal escapes take at most three digits: \1234 is \123, which is 83 or 'S', followed by a plain
// '4'. \777 is 511 and yields byte 0xff. An unknown escape gives the character itself, and a lone
// backslash at the end is dropped.
TEST(StringUtils, UnescapeTable)
{
    struct Case
    {
        std::string in, out;
    } cases[] = {
        {"\\101\\x4g", std::string("A\x04g")},
        {"a\\", "a"},
        {"\\q", "q"},
        {"\\777", "\xff"},
        {"\\0", std::string(1, '\0')},
        {"\\x", std::string(1, '\0')},
        {"\\1234", "S4"},
        {"\\a\\b\\f\\n\\r\\t\\v\\\\\\'\\\"", "\a\b\f\n\r\t\v\\'\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mn::unescapeString(c.in), c.out) << c.in;
}

// The C compiler reads back what escapeString writes: every byte string survives the trip.
TEST(StringUtils, EscapedTextReadsBackThroughTheCCompiler)
{
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<std::string> inputs = {"?\?=?\?/?\?'", "@x", "\x01" "7\x1f" "a", "\"'\\"};
    for (int n = 0; n < 40; ++n) {
        std::string s;
        int len = static_cast<int>(rng() % 12);
        for (int i = 0; i < len; ++i) {
            // Bias towards the interesting bytes: controls, quotes, hex digits, '?'.
            const char pool[] = "\x00\x01\x07\x0c\x1b\"'\\?@aF9z\x7f\x80\xff";
            // The -1 leaves out the terminator the compiler adds. The pool's own leading NUL can
            // still be picked.
            s += rng() % 2 ? pool[rng() % (sizeof pool - 1)] : static_cast<char>(rng() % 256);
        }
        inputs.push_back(s);
    }
    // A writable array, because mkdtemp fills in the X's in place.
    char dir[] = "/tmp/kt_escXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string base = dir;
    // Trigraph escaping is checked by a compiler that reads trigraphs, the plain form by one
    // that does not.
    for (bool trigraphs : {true, false}) {
        std::ofstream c(base + "/t.c");
        c << "#include <stdio.h>\nstatic void p(const char* s, unsigned long n){"
             "for(unsigned long i=0;i<n;i++)printf(\"%02x\",(unsigned char)s[i]);printf(\"\\n\");}\n"
             "int main(void){\n";
        for (const auto& s : inputs) {
            std::string lit = escapeString(s, trigraphs);
            // The length comes from sizeof on the same literal, since strlen would stop at an
            // embedded NUL.
            c << "p(\"" << lit << "\", sizeof(\"" << lit << "\")-1);\n";
        }
        c << "return 0;}\n";
        // Flushes the source to disk before gcc reads it.
        c.close();
        std::string cmd = std::string("gcc ") + (trigraphs ? "-std=c11 -trigraphs" : "-std=gnu11")
                          + " -w -o " + base + "/t " + base + "/t.c && " + base + "/t > " + base + "/out";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream out(base + "/out");
        for (const auto& s : inputs) {
            std::ostringstream hex;
            // Iterating as unsigned char avoids sign extension, which would print 0xff as ffffffff
            // where char is signed.
            for (unsigned char ch : s) {
                char b[3];
                std::snprintf(b, sizeof b, "%02x", ch);
                hex << b;
            }
            std::string line;
            // One line per input, in order. An empty input prints an empty line, and newline bytes
            // arrive as hex, so the lines stay aligned.
            std::getline(out, line);
            EXPECT_EQ(line, hex.str()) << escapeString(s, trigraphs);
            EXPECT_EQ(mn::unescapeString(escapeString(s, trigraphs)), s);
        }
    }
    std::system(("rm -rf " + base).c_str());
}

TEST(StringUtils, QuotingAndJoining)
{
    // Only pieces that need quotes get them: the one with a blank and the empty one, which would
    // otherwise vanish from the list.
    EXPECT_EQ(mn::joinQuoted({"abc", "a b", ""}, ",", true), "abc,\"a b\",\"\"");
    EXPECT_EQ(mn::joinQuoted({"abc", "a b"}, ", ", false), "abc, a b");
    EXPECT_EQ(mn::joinQuoted({}, ",", true), "");
    EXPECT_EQ(mn::quoteSimple("a\\\"b"), "\"a\\\\\\\"b\"");
    EXPECT_EQ(mn::quoteIfNotIdentifier("_x9"), "_x9");
    EXPECT_EQ(mn::quoteIfNotIdentifier("9x"), "\"9x\"");
}

TEST(StringUtils, SplitQuoted)
{
    using V = std::vector<std::string>;
    // With both flags set, blanks around pieces and their quotes are removed. A trailing delimiter
    // adds an empty last piece, yet empty text gives no pieces at all.
    EXPECT_EQ(mn::splitQuoted("a, \"b,c\" ,d,", ',', true, true), (V{"a", "b,c", "d", ""}));
    EXPECT_EQ(mn::splitQuoted("", ',', true, true), V{});
    EXPECT_EQ(mn::splitQuoted(",,", ',', false, false), (V{"", "", ""}));
    // An escaped quote doesn't close the quoted part, so the comma after it doesn't split. An
    // unclosed quote, as in the next case, runs to the end.
    EXPECT_EQ(mn::splitQuoted("'a\\',b',c", ',', false, false), (V{"'a\\',b'", "c"}));
    EXPECT_EQ(mn::splitQuoted("\"open,end", ',', false, false), (V{"\"open,end"}));
    EXPECT_EQ(mn::splitQuoted("x\\", ',', false, false), (V{"x\\"}));
}

TEST(StringUtils, SmallOperations)
{
    // A single quote character is not a pair and stays, as do quotes that don't match.
    EXPECT_EQ(mn::stripQuotes("\""), "\"");
    EXPECT_EQ(mn::stripQuotes("`x`"), "x");
    EXPECT_EQ(mn::stripQuotes("\"x'"), "\"x'");
    std::string s = " \t\v\f\r\nab c\n ";
    mn::trimSpace(s);
    EXPECT_EQ(s, "ab c");
    s = " \n\t";
    mn::trimSpace(s);
    EXPECT_EQ(s, "");
    // Only ASCII letters change case. Bytes above 0x7f pass through.
    EXPECT_EQ(mn::toLower("AbC\xc4"), "abc\xc4");
    EXPECT_EQ(mn::toUpper("aBc\xe4"), "ABC\xe4");
    EXPECT_EQ(mn::commonPrefix("abcd", "abx"), "ab");
    EXPECT_EQ(mn::commonSuffix("xyz", "ayz"), "yz");
    EXPECT_EQ(mn::commonSuffix("", "ayz"), "");
    s = "a\\b\\c";
    mn::toForwardSlashes(s);
    EXPECT_EQ(s, "a/b/c");
    EXPECT_STREQ(mn::baseName("C:\\dir\\file.txt"), "file.txt");
    // With a forward slash present, the backslash is an ordinary character of the name.
    EXPECT_STREQ(mn::baseName("a/b\\c"), "b\\c");
    EXPECT_STREQ(mn::baseName("plain"), "plain");
    // Directories and symbolic links count as existing too.
    EXPECT_TRUE(mn::fileExists("/tmp"));
    EXPECT_TRUE(mn::fileExists("/proc/self/exe"));
    EXPECT_FALSE(mn::fileExists("/nonexistent/kt"));
}

} // namespace
