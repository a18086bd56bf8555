/*
 * Pins down trimming, searching, splitting, replacing, name scanning and C literal quoting on
 * inputs small enough to check by hand. Searches and scans answer positions, with npos for "not
 * found" or "the text ended". Quoted literals are also compiled and their bytes compared with the
 * input, which needs cc, a shell and a writable /tmp.
 */
#include "framework/text/text_ops.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace {

using mn::npos;

TEST(TextOps, TrimAndBlankTests) {
    std::string s = " \t a b \n";
    mn::trimBlanks(s);
    EXPECT_EQ(s, "a b");
    s = "   ";
    mn::trimBlanks(s);
    EXPECT_EQ(s, "");
    s = "\r x \r"; // carriage return is not a blank
    mn::trimBlanks(s);
    EXPECT_EQ(s, "\r x \r");
    EXPECT_TRUE(mn::isAllBlank(""));
    EXPECT_TRUE(mn::isAllBlank(" \t\n"));
    EXPECT_FALSE(mn::isAllBlank(" \r"));
}

TEST(TextOps, PrefixSuffixAndSearch) {
    EXPECT_TRUE(mn::startsWith("abc", ""));
    EXPECT_TRUE(mn::startsWith("abc", "ab"));
    EXPECT_FALSE(mn::startsWith("ab", "abc"));
    EXPECT_TRUE(mn::endsWith("file.elf", ".elf"));
    EXPECT_FALSE(mn::endsWith("elf", "x.elf"));
    EXPECT_EQ(mn::findAnyOf("a,b;c", ";,", 0), 1u);
    // The start position is inclusive. Starting at the size or at npos is allowed and finds
    // nothing.
    EXPECT_EQ(mn::findAnyOf("a,b;c", ";,", 2), 3u);
    EXPECT_EQ(mn::findAnyOf("a,b;c", "", 0), npos);
    EXPECT_EQ(mn::findAnyOf("a,b;c", ",", 5), npos);
    EXPECT_EQ(mn::findAnyOf("a,b;c", ",", npos), npos);
    std::string p = "prefix-one";
    // Shortens its first argument in place. The texts part at index 7, so seven characters stay.
    mn::keepCommonPrefix(p, "prefix-two");
    EXPECT_EQ(p, "prefix-");
}

TEST(TextOps, SplitAny) {
    struct Case {
        const char* text;
        // A set of single characters, not a sequence: " ;" splits at either one. An empty set
        // leaves the text in one piece.
        const char* delimiters;
        bool skipEmpty;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b,", ",", false, {"a", "", "b", ""}},
        {"a,,b,", ",", true, {"a", "b"}},
        {"", ",", false, {}},
        {"a b;c", " ;", false, {"a", "b", "c"}},
        {"a,b", "", false, {"a,b"}},
        {",", ",", false, {"", ""}},
    };
    for (const Case& c : cases) {
        // The old content shows that the output is cleared by default. The extra true argument
        // further down appends instead.
        std::vector<std::string> out = {"stale"};
        mn::splitAny(c.text, c.delimiters, c.skipEmpty, out);
        EXPECT_EQ(out, c.pieces) << c.text;
    }
    std::vector<std::string> out = {"kept"};
    mn::splitAny("x,y", ",", false, out, true);
    EXPECT_EQ(out, (std::vector<std::string>{"kept", "x", "y"}));
}

TEST(TextOps, ReplaceNeverRescansInsertedText) {
    std::string s = "aaa";
    // The search resumes behind the inserted text. Rescanning it would find a new "a" each time
    // and never finish.
    EXPECT_EQ(mn::replaceAllCounted(s, "a", "aa"), 3u);
    EXPECT_EQ(s, "aaaaaa");
    s = "aaa";
    // Matches run from the left without overlapping: the first two letters become "b" and the
    // third has no partner.
    EXPECT_EQ(mn::replaceAllCounted(s, "aa", "b"), 1u);
    EXPECT_EQ(s, "ba");
    s = "abc";
    // An empty pattern counts as no match rather than matching at every position.
    EXPECT_EQ(mn::replaceAllCounted(s, "", "x"), 0u);
    EXPECT_EQ(s, "abc");
    mn::replaceAll(s, "b", "");
    EXPECT_EQ(s, "ac");
}

// Works line by line: blanks before each newline and at the end of the text go, while leading and
// inner ones stay.
TEST(TextOps, StripTrailingBlanks) {
    std::string s = "a  \n b \t\n";
    mn::stripTrailingBlanks(s);
    EXPECT_EQ(s, "a\n b\n");
    s = "  lead\t \tmid  \t";
    mn::stripTrailingBlanks(s);
    EXPECT_EQ(s, "  lead\t \tmid");
}

TEST(TextOps, Identifiers) {
    EXPECT_TRUE(mn::isIdentifier("_x1"));
    EXPECT_FALSE(mn::isIdentifier("1x"));
    EXPECT_FALSE(mn::isIdentifier(""));
    // Letters are ASCII only, so a byte such as 0xe9 is refused.
    EXPECT_FALSE(mn::isIdentifier("a\xe9"));
    // Each unusable character becomes one underscore, and a leading digit gets another in front,
    // so eight characters turn into nine.
    EXPECT_EQ(mn::makeIdentifier("9 lives!"), "_9_lives_");
    EXPECT_EQ(mn::makeIdentifier(""), "_");
    EXPECT_EQ(mn::makeIdentifier("ok_1"), "ok_1");
    EXPECT_TRUE(mn::isIdentifier(mn::makeIdentifier("\xff\x01-")));
}

TEST(TextOps, QualifiedNames) {
    struct Case {
        const char* text;
        bool member;
        bool ok;
        // On failure, the index of the character that doesn't fit, or npos if the text ended too
        // early: "a:b" stops at 1, "a::" at npos. A member name needs exactly one dot after the
        // qualified part, so "a.b.c" stops at its second dot, index 3.
        uint64_t next;
    } cases[] = {
        {"a::b::c", false, true, npos}, {"a::", false, false, npos}, {"a:b", false, false, 1},
        {"a::1", false, false, 3},      {"", false, false, npos},    {"::a", false, false, 0},
        {"a b", false, false, 1},       {"QEL::pv.PVBus", true, true, npos},
        {"QEL::pv", true, false, npos}, {"QEL::.x", true, false, 5}, {"a.b.c", true, false, 3},
        {"a.", true, false, npos},      {"a.1", true, false, 2},     {".a", true, false, 0},
    };
    for (const Case& c : cases) {
        // The same kind of result comes from both scanners. "a::b::c" passes without a dot,
        // whereas "QEL::pv" fails as a member name because no member follows.
        mn::ParseResult r = c.member ? mn::scanQualifiedMemberName(c.text)
                                     : mn::scanQualifiedName(c.text);
        EXPECT_EQ(r.ok, c.ok) << c.text;
        EXPECT_EQ(r.next, c.next) << c.text;
    }
    // An explicit end stops the scan inside the string and is what a success answers.
    mn::ParseResult r = mn::scanQualifiedName("a::b rest", 0, 4);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.next, 4u);
}

TEST(TextOps, QuoteStringLiteralLayout) {
    // Bytes without a short escape take three octal digits each. A fixed width keeps a digit that
    // follows from being read into the escape.
    EXPECT_EQ(mn::quoteStringLiteral(std::string("A\n\xff\0", 4)), "\"A\\n\\377\\000\"");
    // With splitting on, each line gets its own literal on its own source line. The C compiler
    // joins neighbouring literals again.
    EXPECT_EQ(mn::quoteStringLiteral("a\nb", true), "\"a\\n\"\n\"b\"");
    EXPECT_EQ(mn::quoteStringLiteral("\"\\\a\b\t\v\f\r\x7f"),
              "\"\\\"\\\\\\a\\b\\t\\v\\f\\r\\177\"");
    EXPECT_EQ(mn::sizeForCode(1), 2u);
    EXPECT_EQ(mn::sizeForCode(5), 64u);
    EXPECT_EQ(mn::sizeForCode(0), 1u);
    EXPECT_EQ(mn::sizeForCode(6), 1u);
}

// The C compiler reads our literals back: every byte value, with and without split lines.
TEST(TextOps, QuoteStringLiteralReadsBackThroughTheCCompiler) {
    std::string input;
    // All 256 values appear once in order. The random bytes after them add many different
    // neighbours, which matters because an escape can run into what follows.
    for (int i = 0; i < 256; ++i)
        input.push_back(static_cast<char>(i));
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i)
        input.push_back(static_cast<char>(rng() % 256));
    input += "0123\0" "7x\n\n?\?=";
    char dir[] = "/tmp/kt_quoteXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;
    for (bool split : {false, true}) {
        {
            // The stream lives in its own block so that the file is flushed and closed before the
            // compiler opens it.
            std::ofstream c(base + "/q.c");
            // The size excludes only the literal's terminator, and fwrite doesn't stop at NULs, so
            // the program's output is exactly the input.
            c << "#include <stdio.h>\nstatic const char s[] = " << mn::quoteStringLiteral(input, split)
              << ";\nint main(void){ fwrite(s, 1, sizeof s - 1, stdout); return 0; }\n";
        }
        std::string cmd = "cc -std=gnu11 -o " + base + "/q " + base + "/q.c && " + base + "/q > " +
                          base + "/out";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream out(base + "/out", std::ios::binary);
        std::stringstream bytes;
        // Copies the raw stream, including the NULs, blanks and newlines that formatted reading
        // would skip or stop at.
        bytes << out.rdbuf();
        EXPECT_EQ(bytes.str(), input) << "split=" << split;
    }
    std::system(("rm -rf " + base).c_str());
}

} // namespace
