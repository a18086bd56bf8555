// Token colours of C and C++ sources, read back from the ranges the highlighter sets on each
// block (kept beside the block by the source editor's document layout), and the state carried
// from one block to the next.
#include "GUI/utils/colour_runs.h"
#include "GUI/utils/syntax_highlighter.h"
#include "debugger_test_support.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace {

using debugger_test::TestApplication;

// The editor's layout lays blocks out, which takes fonts.
class SyntaxHighlighterTest : public testing::Test
{
protected:
    TestApplication app{true};
};

// One letter per colour: B blue, R dark red, G dark green, M dark magenta, K black, . none.
char Letter(const QColor& c)
{
    if (c == QColor(Qt::blue))
        return 'B';
    if (c == QColor(Qt::red).darker(200))
        return 'R';
    if (c == QColor(Qt::green).darker(200))
        return 'G';
    if (c == QColor(Qt::magenta).darker(200))
        return 'M';
    if (c == QColor(Qt::black))
        return 'K';
    return '?';
}

std::string Colours(const QTextBlock& block)
{
    std::string letters(static_cast<size_t>(block.length() - 1), '.');
    EXPECT_TRUE(block.layout()->formats().isEmpty());
    if (const ColourRuns* colours = ColourRuns::Of(block)) {
        for (const ColourRun& range : colours->ranges) {
            for (int i = range.start; i < range.start + range.length && i < static_cast<int>(letters.size()); ++i)
                letters[static_cast<size_t>(i)] = Letter(range.colour);
        }
    }
    return letters;
}

std::vector<std::string> Highlight(const QString& text, const KeywordSet* keywords = &SyntaxHighlighter::DefaultKeywords())
{
    QTextDocument document;
    document.setDocumentLayout(new ColourRunLayout(&document));
    SyntaxHighlighter highlighter(&document);
    highlighter.keywords = keywords;
    document.setPlainText(text);
    highlighter.rehighlight();
    std::vector<std::string> lines;
    for (QTextBlock b = document.firstBlock(); b.isValid(); b = b.next())
        lines.push_back(Colours(b) + "|" + std::to_string(b.userState()));
    return lines;
}

TEST_F(SyntaxHighlighterTest, TokenColoursOfOneLine)
{
    struct Row {
        const char* text;
        const char* colours;
    };
    const Row rows[] = {
        {"#include <stdio.h>", "BBBBBBBBBMMMMMMMMM"},
        {"#define N 10", "BBBBBBBBRRRR"},
        {"  #if X", "BBBBBBR"},
        {"x # y", "KBBBK"},
        {"x = 'a';", "KBBBRRRB"},
        {"a/b", "KBK"},
        {"\"a\\\"b\" c", "RRRRKRRR"},
        {"x else", "KBBBBB"},
        {"registerPort(p)", "BBBBBBBBBBBBBKB"},
        {"value", "KKKKK"},
        {"0x1F", "RRRR"},
        {"1.5", "RBR"},
        {"i // c", "KBGGGG"},
        {"a /* b */ c", "KBGGGGGGGBK"},
        {"s = \"//\";", "KBBBRRRRB"},
        {"_x9 = 09z", "KKKBBBRRR"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const std::vector<std::string> lines = Highlight(QString::fromUtf8(row.text));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], std::string(row.colours) + "|0");
    }
    // A character beyond Latin-1 ends an identifier and is plain text.
    EXPECT_EQ(Highlight(QStringLiteral("ab\u0416c")), std::vector<std::string>{"KKBK|0"});
}

TEST_F(SyntaxHighlighterTest, BlockCommentsCarryOver)
{
    EXPECT_EQ(Highlight(QStringLiteral("a /* b\nc */ d")),
              (std::vector<std::string>{"KBGGGG|4", "GGGGBK|0"}));
    // A star at the end leaves the comment waiting for its slash.
    EXPECT_EQ(Highlight(QStringLiteral("/* x *\n/ y")), (std::vector<std::string>{"GGGGGG|11", "GBK|0"}));
    EXPECT_EQ(Highlight(QStringLiteral("/*\n\nint\n*/int")),
              (std::vector<std::string>{"GG|4", "|4", "GGG|4", "GGBBB|0"}));
    // Literals and line comments end with their line.
    EXPECT_EQ(Highlight(QStringLiteral("\"open\nint // x\nint")),
              (std::vector<std::string>{"RRRRR|0", "BBBBGGGG|0", "BBB|0"}));
}

TEST_F(SyntaxHighlighterTest, KeywordSets)
{
    EXPECT_EQ(SyntaxHighlighter::DefaultKeywords().size(), 139u);
    EXPECT_EQ(Highlight(QStringLiteral("else"), nullptr), std::vector<std::string>{"KKKK|0"});
    const KeywordSet own{"value"};
    EXPECT_EQ(Highlight(QStringLiteral("value else"), &own), std::vector<std::string>{"BBBBBBKKKK|0"});
}

} // namespace
