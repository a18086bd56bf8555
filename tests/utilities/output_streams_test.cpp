/*
 * Checks three output streams built on a small put area: one hands over a whole text per flush,
 * one cuts the text into bounded lines, and one copies it to several targets with a prefix per
 * line. Two subclasses record what the first two pass to their hooks. Many inputs are longer than
 * the put area, so that the results must not depend on where it overflows.
 */
#include "framework/text/fsstream.h"
#include "framework/text/teestream.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class Collecting : public mn::fsostream
{
public:
    explicit Collecting(uint64_t size) : mn::fsostream(size) {}
    std::vector<std::string> texts;
    bool throwNext = false;

protected:
    void writeText(const char* text) override
    {
        // Recorded before the throw, so a flush that fails still leaves its text in the list.
        texts.push_back(text);
        if (throwNext) {
            // Reset first, so that only one call fails and the next flush works again.
            throwNext = false;
            throw std::runtime_error("hook failed");
        }
    }
};

class Chunks : public mn::chunked_fostream
{
public:
    Chunks(uint32_t len, uint64_t size) : mn::chunked_fostream(len, size) {}
    std::vector<std::string> lines;

protected:
    void writeLine(const char* line) override { lines.push_back(line); }
};

TEST(FsStream, EachFlushHandsOverOneWholeText)
{
    struct Case
    {
        // The lengths surround the put area of 256 and go far beyond it; 0 shows that a flush
        // without text still calls the hook once.
        size_t length;
    } cases[] = {{0}, {1}, {255}, {256}, {300}, {5000}};
    for (const auto& c : cases) {
        Collecting s(256);
        std::string text;
        for (size_t i = 0; i < c.length; ++i)
            text += static_cast<char>('a' + i % 26);
        s << text << std::flush;
        ASSERT_EQ(s.texts.size(), 1u) << c.length;
        EXPECT_EQ(s.texts[0], text) << c.length;
        // The overflow text is gone after the flush: the next text stands alone.
        s << "next" << std::flush;
        ASSERT_EQ(s.texts.size(), 2u);
        EXPECT_EQ(s.texts[1], "next");
    }
}

TEST(FsStream, LineFeedAloneDoesNotFlushAndStripRemovesTrailingLineFeeds)
{
    Collecting s(256);
    s << "abc\n\n";
    EXPECT_TRUE(s.texts.empty());
    s.flush();
    s.setStripNewlines(true);
    s << "abc\n\n" << std::flush;
    // This text outgrows the put area, so stripping has to work on overflowed text too.
    s << std::string(300, 'x') + "\n" << std::flush;
    ASSERT_EQ(s.texts.size(), 3u);
    EXPECT_EQ(s.texts[0], "abc\n\n");
    EXPECT_EQ(s.texts[1], "abc");
    EXPECT_EQ(s.texts[2], std::string(300, 'x'));
}

TEST(FsStream, ThrowingHookLeavesTheBufferEmpty)
{
    Collecting s(8);
    s.throwNext = true;
    // A standard stream catches what its buffer throws and passes it on only when badbit is in
    // this mask.
    s.exceptions(std::ios::badbit);
    s << "0123456789";
    EXPECT_THROW(s.flush(), std::exception);
    // With badbit still set the stream would ignore the next output.
    s.clear();
    s << "z" << std::flush;
    ASSERT_EQ(s.texts.size(), 2u);
    EXPECT_EQ(s.texts[1], "z");
}

TEST(ChunkedStream, CutsTextIntoBoundedLines)
{
    using V = std::vector<std::string>;
    struct Case
    {
        uint32_t len;
        std::string text;
        V chunks;
    } cases[] = {
        {4, "abcdefghij", {"abcd", "efgh", "ij"}},
        {4, "abcdefgh", {"abcd", "efgh"}},
        {4, "", {""}},
        {4, "ab\ncd", {"ab", "cd"}},
        // A full chunk followed by a line feed is one boundary, not two.
        {4, "abcd\nef", {"abcd", "ef"}},
        {4, "a\n\nb", {"a", "", "b"}},
        {0, "abcdefgh", {"abcdefgh"}},
    };
    for (const auto& c : cases) {
        Chunks s(c.len, 16);
        EXPECT_EQ(s.getLineLength(), c.len);
        s << c.text << std::flush;
        EXPECT_EQ(s.lines, c.chunks) << c.text;
    }
    Chunks s(4, 16);
    s.setLineLength(2);
    s << "abcde\n" << std::flush;
    // The final line feed ends the line e and does not add an empty one.
    EXPECT_EQ(s.lines, (V{"ab", "cd", "e"}));
}

TEST(TeeStream, PrefixesEveryLineOfEachTarget)
{
    std::ostringstream a, b;
    mn::teeostream tee(4, &a, "A: ");
    tee.addTarget(&b, "");
    tee << "x\ny" << std::flush;
    // The y has no line feed yet, so the text written next continues its line without a second
    // prefix.
    EXPECT_EQ(a.str(), "A: x\nA: y");
    EXPECT_EQ(b.str(), "x\ny");
    // Longer than the put area: lines cross overflow boundaries and keep one prefix each.
    tee << "\nlonger line\nz\n" << std::flush;
    EXPECT_EQ(a.str(), "A: x\nA: y\nA: longer line\nA: z\n");
    // The last text ended in a line feed, so the new prefix applies from the very next character.
    tee.setTargetPrefix(&b, "B> ");
    tee << "w" << std::flush;
    EXPECT_EQ(b.str(), "x\ny\nlonger line\nz\nB> w");
    tee.removeTarget(&a);
    tee << "\nq" << std::flush;
    EXPECT_EQ(a.str(), "A: x\nA: y\nA: longer line\nA: z\nA: w");
    EXPECT_EQ(b.str(), "x\ny\nlonger line\nz\nB> w\nB> q");
}

TEST(TeeStream, WithoutPrefixesCopiesBytesAndFlushesAll)
{
    std::stringbuf sa, sb;
    std::ostream a(&sa), b(&sb);
    mn::teeostream tee(3);
    tee.addTarget(&a);
    tee.addTarget(&b);
    tee << "hello world";
    tee.flush();
    EXPECT_EQ(sa.str(), "hello world");
    EXPECT_EQ(sb.str(), "hello world");
}

} // namespace
