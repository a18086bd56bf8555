// Byte-string helpers: escaping into C literal syntax and back (every byte value, and the host
// C++ compiler reading what we write), splitting outside quotes, suffixes, replacement, case.
#include "ZumoTools/Vistrel/GUI/core/string_utils.h"
#include "tests/debugger/debugger_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Pieces = std::vector<std::string>;

// Each row gives the pieces expected for one setting of trim and unquote. With both on, "a, 'b,c'
// ,d" gives a | b,c | d, because the comma inside the quotes does not split. With both off, the
// middle piece keeps its blanks and its quotes.
TEST(StringSplit, QuotesTrimmingAndEmptyPieces)
{
    struct Case {
        const char* text;
        char separator;
        bool trim, unquote;
        Pieces pieces;
    };
    // Edge cases held here: an empty text gives no piece at all, while a lone separator gives two
    // empty ones. A quote that is never closed runs to the end of the text, so the comma after it
    // does not split, and a lone quote stays even when unquote is on.
    const Case cases[] = {
        {"a, 'b,c' ,d", ',', true, true, {"a", "b,c", "d"}},
        {"a, 'b,c' ,d", ',', false, false, {"a", " 'b,c' ", "d"}},
        {"a,", ',', false, false, {"a", ""}},
        {",a", ',', false, false, {"", "a"}},
        {"", ',', true, true, {}},
        {",", ',', false, false, {"", ""}},
        {"x=\"1,2\\\",3\",y", ',', false, false, {"x=\"1,2\\\",3\"", "y"}},
        {" `q` ; \"r\" ;'s'", ';', true, true, {"q", "r", "s"}},
        {"'unclosed,a", ',', false, false, {"'unclosed,a"}},
        {"\"", ',', true, true, {"\""}},
        {"name = value", '=', true, false, {"name", "value"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringSplit(c.text, c.separator, c.trim, c.unquote), c.pieces) << c.text;
}

TEST(StringEscape, TheLiteralSyntax)
{
    EXPECT_EQ(StringEscape(std::string("\t1"), false), "\\t1");
    // A hexadecimal escape in C takes in every hexadecimal digit that follows, so \x01 before 'A'
    // would be read as 0x1A. The three-digit octal form stops by itself; 'z' is no such digit, so
    // the next case can use \x01.
    EXPECT_EQ(StringEscape(std::string("\001A"), false), "\\001A");
    EXPECT_EQ(StringEscape(std::string("\001z"), false), "\\x01z");
    EXPECT_EQ(StringEscape(std::string("\001"), false), "\\x01");
    EXPECT_EQ(StringEscape("say \"hi\" it's \\", false), "say \\042hi\\042 it\\'s \\\\");
    EXPECT_EQ(StringEscape(std::string("\a\b\v\r\n\f"), false), "\\a\\b\\v\\r\\n\\x0c");
    EXPECT_EQ(StringEscape(std::string("\x7f\x80\xff"), false), "\\x7f\\x80\\xff");
    // The guard also escapes the at sign and the first of two question marks.
    EXPECT_EQ(StringEscape("a@b?\?=?", true), "a\\100b\\x3f?=?");
    EXPECT_EQ(StringEscape("a@b?\?=?", false), "a@b?\?=?");
    // A quote character equal to the enclosing quote has to be escaped, or it would end the
    // literal early.
    EXPECT_EQ(StringQuoteChar('\'', '\''), "'\\''");
    EXPECT_EQ(StringQuoteChar('A', '"'), "\"A\"");
    EXPECT_EQ(QuoteChar('\0', '\''), "'\\x00'");
}

TEST(StringUnescape, Sequences)
{
    // Both fields are std::string, since some expected results are a single zero byte, which a C
    // string could not hold.
    struct Case {
        std::string text, bytes;
    };
    // Unescaping reads at most two hexadecimal digits, so \xfff is the byte 0xff and then an 'f',
    // and at most three octal digits, so \1012 is 'A' and then '2'. A lone backslash at the end is
    // dropped, \x without digits gives a zero byte, and an unknown escape such as \q gives its
    // letter.
    const Case cases[] = {
        {"\\x4g", std::string("\x04g")},
        {"\\101", "A"},
        {"\\1012", "A2"},
        {"abc\\", "abc"},
        {"\\x", std::string(1, '\0')},
        {"\\xfff", "\xff" "f"},
        {"\\q\\'\\\"\\\\", "q'\"\\"},
        {"\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v"},
        {"\\0", std::string(1, '\0')},
        {"\\400", std::string(1, '\0')}, // three digits, the value cut to a byte
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringUnescape(c.text), c.bytes) << c.text;
    // The enclosing quotes stay in the decoded result; just the escape between them is replaced.
    EXPECT_EQ(DecodeCLiteral("'\\n'"), "'\n'");
}

std::string AllBytes()
{
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    // Each byte also before a hexadecimal digit, a question mark and the end.
    for (int c = 0; c < 256; ++c) {
        all += static_cast<char>(c);
        all += (c & 1) ? 'f' : '?';
    }
    return all;
}

TEST(StringEscape, EveryByteComesBack)
{
    const std::string all = AllBytes();
    for (bool guard : {false, true}) {
        const std::string escaped = StringEscape(all, guard);
        for (char c : escaped)
            EXPECT_TRUE(c >= 32 && c < 127) << "unprintable byte in the literal";
        EXPECT_EQ(StringUnescape(escaped), all);
    }
    for (int c = 0; c < 256; ++c) {
        const std::string quoted = StringQuoteChar(static_cast<char>(c), '\'');
        // Cuts off the two enclosing quotes, as StringUnescape is to see the escaped character
        // alone.
        EXPECT_EQ(StringUnescape(quoted.substr(1, quoted.size() - 2)), std::string(1, static_cast<char>(c))) << c;
    }
}

// The host compiler reads our literals to the same bytes.
TEST(StringEscape, TheCompilerReadsTheSameBytes)
{
    debugger_test::ScratchDir dir;
    const std::string all = AllBytes();
    std::string program = "#include <cstdio>\nconst char s[] = \"" + StringEscape(all, true) + "\";\nconst char c[] = {";
    for (int i = 0; i < 256; ++i)
        program += StringQuoteChar(static_cast<char>(i), '\'') + ",";
    // The loop bound leaves out the zero byte that the compiler adds to s. The casts to unsigned
    // char keep a byte such as 0x80 at two digits instead of ffffff80.
    program += "};\nint main() {\n  for (unsigned i = 0; i + 1 < sizeof s; ++i) std::printf(\"%02x\", (unsigned char)s[i]);\n"
               "  std::printf(\"\\n\");\n  for (char x : c) std::printf(\"%02x\", (unsigned char)x);\n  std::printf(\"\\n\");\n}\n";
    dir.File("lit.cpp", program);
    int status = 0;
    // Error output is joined to the normal output, so a failed build shows the compiler's messages
    // in the assertion.
    const std::string built = debugger_test::Run("cd '" + dir.Path() + "' && g++ -std=c++17 -w lit.cpp -o lit 2>&1", &status);
    ASSERT_EQ(status, 0) << built;
    const std::string output = debugger_test::Run("'" + dir.Path() + "/lit'");
    std::string expected;
    char hex[3];
    for (char c : all) {
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
        expected += hex;
    }
    expected += "\n";
    for (int i = 0; i < 256; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", i);
        expected += hex;
    }
    expected += "\n";
    EXPECT_EQ(output, expected);
}

TEST(StringReplaceAll, LeftToRightWithoutRescanning)
{
    struct Case {
        std::string text, search, replacement, result;
        size_t count;
    };
    const Case cases[] = {
        {"aaa", "aa", "b", "ba", 1},
        {"abab", "ab", "abab", "abababab", 2},
        {"x", "", "y", "x", 0},
        {"a.b.c", ".", "::", "a::b::c", 2},
        {"none", "z", "y", "none", 0},
    };
    // Each case is copied because StringReplaceAll changes the text in place.
    for (Case c : cases) {
        EXPECT_EQ(StringReplaceAll(c.text, c.search, c.replacement), c.count) << c.result;
        EXPECT_EQ(c.text, c.result);
    }
}

TEST(StringEndsWith, SuffixesAndCase)
{
    EXPECT_TRUE(StringEndsWith("x.vts", ".vts"));
    EXPECT_FALSE(StringEndsWith("vts", ".vts"));
    EXPECT_TRUE(StringEndsWith("x", ""));
    EXPECT_FALSE(StringEndsWith("x.VTS", ".vts"));
    // The byte 0xC4 must pass unchanged, as only ASCII letters change case. The literal is split
    // after it so that the '1' is not read as part of the hexadecimal escape.
    EXPECT_EQ(StringToLower("AbC\xC4" "1"), "abc\xC4" "1");
    EXPECT_EQ(StringToUpper("aBc\xE4" "z"), "ABC\xE4" "Z");
}

} // namespace
