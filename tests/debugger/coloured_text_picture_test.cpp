// The source editor's coloured text, drawn from plain layouts in the colours kept beside the
// blocks, against the same editor whose document lays the colours out as format ranges and lets
// Qt draw them: the two pictures are equal pixel for pixel, through selections, extra selections,
// the cursor, tabs, wrapped lines, horizontal scrolls, edits and the colouring switched off.
#include "GUI/utils/colour_runs.h"
#include "GUI/utils/source_editor.h"
#include "GUI/utils/text_edit_ext.h"
#include "debugger_test_support.h"

#include <QApplication>
#include <QStyleHints>
#include <QSyntaxHighlighter>
#include <QImage>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using debugger_test::TestApplication;

const char* const kSource =
    "#include <stdio.h>\n"
    "#include \"local.h\"\n"
    "#define LIMIT 0x1F /* the top */\n"
    "  #if defined(X)\n"
    "/* a block comment\n"
    "   across * lines ** and\n"
    "   ending here */ int after = 1;\n"
    "static const char* name = \"a \\\"quoted\\\" // not a comment\";\n"
    "char c = '\\'';\tint tabbed\t= 09z;\t\t// tabs between tokens\n"
    "unsigned long value = 1.5e3 + registerPort(p) + sizeof(int); // a line comment that runs long enough to wrap in a narrow view\n"
    "\tfor (int i = 0; i < LIMIT; ++i) { total += table[i] * 2; if (total > 100) break; else continue; }\n"
    "x # y a/b _x9 = 09z; /* na\xc3\xafve */ s = \"\xd0\x96x\";\n"
    "  #endif\n"
    "int main(void)\n"
    "{\n"
    "    return 0;\n"
    "}\n";

struct Editor {
    // oldWay: the document keeps the colours in its layouts, as a stock plain-text layout does.
    explicit Editor(bool oldWay)
    {
        if (oldWay) {
            auto* document = new QTextDocument(editor.TextView());
            document->setDocumentLayout(new QPlainTextDocumentLayout(document));
            editor.TextView()->setDocument(document);
        }
        editor.SetFontClass("Source Window", true);
        editor.SetWordWrap(true);
        editor.resize(420, 320);
        editor.show();
        editor.SetText(QString::fromUtf8(kSource));
        editor.SetSyntaxHighlighting(true);
        editor.Highlighter()->rehighlight();
        Settle();
    }
    static void Settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    // Focused, so that the cursor shows (it does not blink here) and selections take the
    // active colours.
    QImage Picture()
    {
        editor.activateWindow();
        editor.TextView()->setFocus();
        Settle();
        EXPECT_TRUE(editor.TextView()->hasFocus());
        return editor.TextView()->viewport()->grab().toImage();
    }
    void Select(int from, int to)
    {
        QTextCursor cursor(editor.TextView()->document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        editor.TextView()->setTextCursor(cursor);
    }
    SourceEditor editor;
};

// Pixels that differ between two pictures of one size.
int Differences(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            n += x.pixel(col, row) != y.pixel(col, row);
    return n;
}

int Position(const QTextDocument* document, int line, int column)
{
    return document->findBlockByNumber(line).position() + column;
}

class ColouredTextPictureTest : public testing::Test
{
protected:
    void SetUp() override { QGuiApplication::styleHints()->setCursorFlashTime(0); }

    TestApplication app{true};
};

TEST_F(ColouredTextPictureTest, TheNewDrawingKeepsTheColoursOutOfTheLayouts)
{
    Editor now(false);
    const QTextDocument* document = now.editor.TextView()->document();
    int coloured = 0;
    for (QTextBlock b = document->firstBlock(); b.isValid(); b = b.next()) {
        EXPECT_TRUE(b.layout()->formats().isEmpty()) << b.text().toStdString();
        coloured += ColourRuns::Of(b) != nullptr;
    }
    EXPECT_EQ(coloured, document->blockCount() - 1); // all but the empty last line
}

// The colours beside a block stay what the layout's formats would be: through relayouts, edits of
// other blocks, an edit the highlighter leaves uncoloured, formats that are not only colours, and
// the highlighter going.
TEST_F(ColouredTextPictureTest, TheColoursFollowTheHighlighter)
{
    Editor now(false);
    QTextDocument* document = now.editor.TextView()->document();
    auto letters = [&](int line) {
        const ColourRuns* colours = ColourRuns::Of(document->findBlockByNumber(line));
        std::string text;
        if (colours) {
            for (const ColourRun& r : colours->ranges)
                text += std::to_string(r.start) + "+" + std::to_string(r.length) + (r.colour == QColor(Qt::blue) ? "B " : "o ");
        }
        return text;
    };
    const std::string third = letters(2);
    const std::string fifteenth = letters(15);
    ASSERT_FALSE(third.empty());
    // A new font lays every block out again; an edit of line 16 recolours only that line.
    QFont font = now.editor.TextView()->font();
    font.setPointSize(font.pointSize() + 2);
    now.editor.SetEditFont(font);
    QTextCursor cursor(document->findBlockByNumber(15));
    cursor.insertText(QStringLiteral("x"));
    Editor::Settle();
    EXPECT_EQ(letters(2), third);
    EXPECT_NE(letters(15), fifteenth);
    EXPECT_EQ(letters(15).substr(0, 4), "0+1o");

    // A highlighter that leaves a block uncoloured: its old colours go with its text.
    struct Sparse : QSyntaxHighlighter {
        using QSyntaxHighlighter::QSyntaxHighlighter;
        void highlightBlock(const QString& text) override
        {
            if (text.startsWith(QLatin1Char('#')))
                setFormat(0, 1, QColor(Qt::blue));
            else if (text.startsWith(QLatin1Char('u'))) {
                QTextCharFormat bold;
                bold.setFontWeight(QFont::Bold);
                setFormat(0, 1, bold);
            }
        }
    };
    now.editor.SetSyntaxHighlighting(false);
    EXPECT_EQ(letters(2), "");
    {
        Sparse sparse(document);
        sparse.rehighlight();
        EXPECT_EQ(letters(0), "0+1B ");
        EXPECT_EQ(letters(3), "");
        // Formats beyond a colour stay in the layout, for Qt to draw.
        const QTextBlock unsignedLine = document->findBlockByNumber(9);
        EXPECT_EQ(ColourRuns::Of(unsignedLine), nullptr);
        EXPECT_EQ(unsignedLine.layout()->formats().size(), 1);
        QTextCursor first(document->firstBlock());
        first.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        first.insertText(QStringLiteral("int a;"));
        EXPECT_EQ(letters(0), "");
    }
    for (QTextBlock b = document->firstBlock(); b.isValid(); b = b.next())
        EXPECT_EQ(ColourRuns::Of(b), nullptr) << b.text().toStdString();
}

TEST_F(ColouredTextPictureTest, PicturesEqualThoseOfTheFormattedLayout)
{
    struct Case {
        const char* what;
        std::function<void(Editor&)> setUp;
    };
    auto extraSelections = [](Editor& e) {
        QTextDocument* document = e.editor.TextView()->document();
        QList<QTextEdit::ExtraSelection> list;
        QTextEdit::ExtraSelection line; // the pc line: a position and the full width
        line.cursor = QTextCursor(document);
        line.cursor.setPosition(Position(document, 7, 3));
        line.format.setBackground(QColor(255, 255, 160));
        line.format.setProperty(QTextFormat::FullWidthSelection, true);
        list.append(line);
        QTextEdit::ExtraSelection span; // a range over wrapped lines
        span.cursor = QTextCursor(document);
        span.cursor.setPosition(Position(document, 9, 14));
        span.cursor.setPosition(Position(document, 10, 20), QTextCursor::KeepAnchor);
        span.format.setBackground(QColor(200, 220, 255));
        list.append(span);
        e.editor.TextView()->setExtraSelections(list);
    };
    const Case cases[] = {
        {"plain view, wrapped", [](Editor&) {}},
        {"selection across runs and lines",
         [](Editor& e) {
             const QTextDocument* d = e.editor.TextView()->document();
             e.Select(Position(d, 2, 4), Position(d, 5, 9));
         }},
        {"selection inside a wrapped line",
         [](Editor& e) {
             const QTextDocument* d = e.editor.TextView()->document();
             e.Select(Position(d, 9, 22), Position(d, 9, 70));
         }},
        {"extra selections", extraSelections},
        {"extra selections under the selection",
         [&](Editor& e) {
             extraSelections(e);
             const QTextDocument* d = e.editor.TextView()->document();
             e.Select(Position(d, 7, 10), Position(d, 10, 30));
         }},
        {"no wrap, scrolled right",
         [](Editor& e) {
             e.editor.SetWordWrap(false);
             Editor::Settle();
             QScrollBar* bar = e.editor.TextView()->horizontalScrollBar();
             bar->setValue(bar->maximum() / 3 + 5);
             const QTextDocument* d = e.editor.TextView()->document();
             e.Select(Position(d, 9, 30), Position(d, 10, 50));
         }},
        {"an edit recolours the rest",
         [](Editor& e) {
             QTextCursor cursor(e.editor.TextView()->document());
             cursor.setPosition(Position(e.editor.TextView()->document(), 4, 0));
             cursor.insertText(QStringLiteral("int open; /* unclosed\n"));
             cursor.setPosition(Position(e.editor.TextView()->document(), 9, 5));
             cursor.insertText(QStringLiteral("while "));
         }},
        {"the cursor, editable",
         [](Editor& e) {
             e.editor.TextView()->setCursorWidth(2);
             e.editor.TextView()->setReadOnly(false);
             QTextCursor cursor(e.editor.TextView()->document());
             cursor.setPosition(Position(e.editor.TextView()->document(), 8, 6));
             e.editor.TextView()->setTextCursor(cursor);
             e.editor.TextView()->setOverwriteMode(true);
         }},
        {"colouring off",
         [](Editor& e) {
             e.editor.SetSyntaxHighlighting(false);
         }},
        {"another font",
         [](Editor& e) {
             QFont font = e.editor.TextView()->font();
             font.setPointSize(font.pointSize() + 3);
             font.setBold(true);
             e.editor.SetEditFont(font);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Editor before(true);
        Editor now(false);
        c.setUp(before);
        c.setUp(now);
        // The oracle draws with format ranges, the other from the colours beside its blocks.
        const QTextBlock first = before.editor.TextView()->document()->firstBlock();
        EXPECT_EQ(ColourRuns::Of(first), nullptr);
        EXPECT_EQ(ColourRuns::Of(now.editor.TextView()->document()->firstBlock()) != nullptr,
                  !first.layout()->formats().isEmpty());
        const QImage oracle = before.Picture();
        const QImage picture = now.Picture();
        ASSERT_FALSE(oracle.isNull());
        const int differences = Differences(oracle, picture);
        if (differences != 0) {
            const std::string stem = testing::TempDir() + "coloured_text_" + std::to_string(&c - cases);
            oracle.save(QString::fromStdString(stem + "_qt.png"));
            picture.save(QString::fromStdString(stem + "_new.png"));
            ADD_FAILURE() << differences << " pixels differ; pictures in " << stem << "_*.png";
        }
    }
}

} // namespace
