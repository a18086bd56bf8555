#include "framework/text/word_wrap.h"

#include <gtest/gtest.h>

namespace {

std::string wrap(const std::string& text, uint32_t width, uint32_t maxGap, uint32_t indent = 0) {
    mn::WrapOptions o;
    o.width = width;
    o.maxGap = maxGap;
    o.indent = indent;
    return mn::wrapText(text, o);
}

}  // namespace

TEST(WordWrap, Table) {
    struct Case {
        const char* text;
        uint32_t width, maxGap, indent;
        const char* expect;
    } cases[] = {
        {"the quick brown fox jumps over the lazy dog", 20, 10, 0, "the quick brown fox\njumps over the lazy\ndog"},
        {"  * first item runs long", 16, 10, 0, "  * first item\n    runs long"},
        // A word longer than the line is cut to fill each line to width - 1.
        {"abcdefghijklmnopqrstuvwxyz", 10, 10, 0, "abcdefghi\njklmnopqr\nstuvwxyz"},
        // More than maxGap free columns: the next word is cut instead of leaving the gap.
        {"ab cdefghij", 10, 3, 0, "ab cdefgh\nij"},
        {"ab cdefghij", 10, 8, 0, "ab\ncdefghij"},
        // A word that would not fit even on a fresh line is cut where it stands.
        {"ab cdefghijkl", 10, 8, 0, "ab cdefgh\nijkl"},
        // Closing punctuation stays with its word; an opening parenthesis may be left behind.
        {"aaaa end.", 9, 8, 0, "aaaa\nend."},
        {"aaaaa (x", 8, 8, 0, "aaaaa (\nx"},
        // A line feed resets the hanging indent; the next paragraph's blanks set a new one.
        {"  aa bb cc\ndd ee ff gg", 8, 8, 0, "  aa bb\n  cc\ndd ee\nff gg"},
        {"ab", 0, 0, 0, "a\nb"},
        {"ab", 1, 0, 0, "a\nb"},
        // An indent beyond the line acts as width - 2, leaving one column for text.
        {"aaa bbb ccc", 8, 8, 50, "aaa bbb\n      c\n      c\n      c"},
        {"a  \t  ", 10, 5, 0, "a"},
        {"", 10, 5, 0, ""},
        {"** two stars here", 10, 8, 0, "** two\n   stars\n   here"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wrap(c.text, c.width, c.maxGap, c.indent), c.expect)
            << "text <" << c.text << "> width " << c.width;
    }
}

TEST(WordWrap, LinesNeverExceedTheWidth) {
    std::string text;
    for (int i = 0; i < 400; ++i) text += std::string(1 + (i * 7) % 23, 'a' + i % 26) + ((i % 11) ? " " : "\n  * ");
    for (uint32_t width : {2u, 3u, 7u, 20u, 41u, 80u}) {
        std::string out = wrap(text, width, 5, 3);
        size_t start = 0;
        while (start <= out.size()) {
            size_t nl = out.find('\n', start);
            size_t len = (nl == std::string::npos ? out.size() : nl) - start;
            EXPECT_LE(len, std::max<uint32_t>(width, 2) - 1) << "width " << width;
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        std::string squeezed, original;
        for (char ch : out) if (ch != ' ' && ch != '\n' && ch != '*') squeezed += ch;
        for (char ch : text) if (ch != ' ' && ch != '\n' && ch != '*') original += ch;
        EXPECT_EQ(squeezed, original) << "no character may be lost, width " << width;
    }
}

TEST(WordWrap, IntoTrimsExistingTrailingBlanks) {
    std::string out = "head  \t";
    mn::WrapOptions o;
    o.width = 20;
    const char* text = "\nnext";
    mn::wrapTextInto(text, text + 5, o, out);
    EXPECT_EQ(out, "head\nnext");
}
