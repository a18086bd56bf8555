// The source editor on the offscreen platform: line numbers level with their lines through
// scrolls, wraps, resizes and font changes; searching; loading hostile and oversized files.
#include "GUI/utils/colour_runs.h"
#include "GUI/utils/source_editor.h"
#include "GUI/utils/text_edit_ext.h"
#include "debugger_test_support.h"

#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QToolButton>
#include <QTextBlock>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sys/stat.h>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// googletest builds a fresh fixture for each test, so the application object exists before a test
// body makes its first widget. The editors are locals of the bodies and are gone before the
// fixture, and the application with it, is destroyed.
class SourceEditorTest : public testing::Test
{
protected:
    // Handling one event may post another, such as a resize that leads to a new layout and then to
    // a scroll bar change. One pass could stop halfway through such a chain, so positions are
    // compared only after several.
    void Settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    TestApplication app{true};
};

// The text ends in a newline, so the document has one block more than the lines asked for:
// Program(400) gives 401 blocks, the last one empty.
QString Program(int lines)
{
    QString text;
    for (int i = 1; i <= lines; ++i) {
        text += QStringLiteral("int value%1 = %1; /* line %1 */").arg(i);
        // Every seventh line is long enough to wrap in a narrow view.
        if (i % 7 == 0)
            text += QString(300, QLatin1Char('x'));
        text += QLatin1Char('\n');
    }
    return text;
}

// Every numbered row stands level with the top of its block, every wrapped continuation has a
// blank row level with its visual line, and the rows cover the visible text.
void ExpectRowsLevel(SourceEditor& editor)
{
    TextEditExt* text = editor.TextView();
    SourceEditorList* list = editor.LineList();
    // The two viewports may start at different heights inside the editor. Both tops are mapped to
    // editor coordinates, so that a row and a block can be compared directly.
    const int textTop = text->viewport()->mapTo(&editor, QPoint(0, 0)).y();
    const int listTop = list->viewport()->mapTo(&editor, QPoint(0, 0)).y();
    std::map<int, int> rowY; // line number -> row top in editor coordinates
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        auto* row = static_cast<SourceEditorListItem*>(list->topLevelItem(i));
        EXPECT_EQ(list->visualItemRect(row).height(), editor.LineHeight());
        // Rows without a number are the blank ones beside wrapped continuations. They are checked
        // for height but kept out of the map.
        if (row->number > 0)
            rowY[row->number] = listTop + list->visualItemRect(row).top();
    }
    const int viewHeight = text->viewport()->height();
    int checked = 0;
    for (QTextBlock b = text->FirstVisibleBlock(); b.isValid(); b = b.next()) {
        const QRectF r = text->BlockRect(b);
        // Blocks follow one another downwards, so the first one that starts below the view ends
        // the walk.
        if (r.top() >= viewHeight)
            break;
        // A wrapped block can be scrolled partly off the top, with its first visual line, where
        // the number belongs, out of sight. There is no numbered row to compare then.
        if (r.top() < 0)
            continue;
        const int line = b.blockNumber() + 1;
        // A failed ASSERT returns from this helper only, and the calling test goes on. It also
        // keeps the lookup below from inserting a zero for a missing line.
        ASSERT_TRUE(rowY.count(line)) << "no row for line " << line;
        EXPECT_EQ(rowY[line], textTop + static_cast<int>(r.top())) << "line " << line;
        // The row below a wrapped line's number is blank.
        if (b.layout()->lineCount() > 1 && r.top() + editor.LineHeight() < viewHeight) {
            EXPECT_FALSE(rowY.count(line + 1) && rowY[line + 1] == rowY[line] + editor.LineHeight());
        }
        ++checked;
    }
    // Without a minimum count, an empty or wrongly scrolled view would pass with nothing compared.
    EXPECT_GT(checked, 3);
}

TEST_F(SourceEditorTest, LineNumbersStayLevelWithTheirLines)
{
    SourceEditor editor;
    editor.resize(420, 300);
    editor.SetText(Program(400));
    editor.SetWordWrap(true);
    editor.show();
    Settle();
    ASSERT_GT(editor.LineHeight(), 0);
    ExpectRowsLevel(editor);

    QScrollBar* bar = editor.TextView()->verticalScrollBar();
    // The list is built before the first step, so the maximum is the one read while the view is
    // still at the top.
    for (int step : {1, 5, 13, 40, 200, bar->maximum()}) {
        // Failures inside ExpectRowsLevel carry that helper's own lines; the trace adds which
        // scroll position was being tested.
        SCOPED_TRACE(step);
        bar->setValue(step);
        Settle();
        ExpectRowsLevel(editor);
    }
    // A width that wraps differently, then a larger font.
    editor.resize(700, 420);
    Settle();
    ExpectRowsLevel(editor);
    QFont font = editor.TextView()->font();
    font.setPointSize(font.pointSize() + 5);
    editor.SetEditFont(font);
    Settle();
    // The rows are compared with the text's line height, so the list has to take over the new font
    // along with the text.
    EXPECT_EQ(editor.LineList()->font(), editor.TextView()->font());
    ExpectRowsLevel(editor);
    // Without wrapping a block has one visual line, so the check for a blank row below no longer
    // applies and consecutive numbers may stand directly under each other.
    editor.SetWordWrap(false);
    Settle();
    ExpectRowsLevel(editor);
    // The list holds the visible rows, not one per line.
    EXPECT_LT(editor.LineList()->topLevelItemCount(), 60);
}

TEST_F(SourceEditorTest, ShowLineBringsItIntoView)
{
    SourceEditor editor;
    editor.resize(420, 300);
    editor.SetText(Program(400));
    editor.SetWordWrap(false);
    editor.show();
    Settle();
    struct Row {
        int line;
        int firstVisibleLine; // 1-based
    };
    const Row rows[] = {{100, 98}, {2, 1}, {1, 1}, {250, 248}, {399, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        editor.SlotShowLine(row.line);
        Settle();
        const int first = editor.TextView()->FirstVisibleBlock().blockNumber() + 1;
        if (row.firstVisibleLine > 0) {
            EXPECT_EQ(first, row.firstVisibleLine);
        }
        // The line's row is in the list, level with its line.
        const QTextBlock block = editor.TextView()->document()->findBlockByNumber(row.line - 1);
        // Lines count from 1 and block numbers from 0, hence the subtraction when the block is
        // looked up.
        const QRectF r = editor.TextView()->BlockRect(block);
        EXPECT_GE(r.top(), 0);
        // QRectF's bottom is top plus height, so a block that ends exactly at the viewport's edge
        // has a bottom equal to its height; the added 1 lets that pass.
        EXPECT_LT(r.bottom(), editor.TextView()->viewport()->height() + 1);
        ExpectRowsLevel(editor);
    }
    // A wheel turned over the line numbers scrolls the text.
    editor.ScrollToLine(1);
    Settle();
    QWidget* numbers = editor.LineList()->viewport();
    const QPoint inside(5, 20);
    // An angle delta of -120 is one notch of a common wheel towards the user, which scrolls down.
    QWheelEvent wheel(inside, numbers->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(numbers, &wheel);
    Settle();
    EXPECT_GT(editor.TextView()->verticalScrollBar()->value(), 0);
    ExpectRowsLevel(editor);
    // A line already in the middle of the view does not move the text.
    editor.SlotShowLine(100);
    Settle();
    const int before = editor.TextView()->verticalScrollBar()->value();
    editor.SlotShowLine(103);
    Settle();
    EXPECT_EQ(editor.TextView()->verticalScrollBar()->value(), before);
}

// Supplies a path, so that the messages can be checked to hold only its last part, main.c.
class NamedEditor : public SourceEditor
{
public:
    QString GetFileName() const override { return QStringLiteral("/src/project/main.c"); }
};

TEST_F(SourceEditorTest, FindWrapsAndReportsMisses)
{
    FindOptions options;
    options.reportNotFound = false;
    {
        SourceEditor empty;
        // An empty document counts as a miss but leaves no message, unlike the misses further
        // down.
        EXPECT_FALSE(empty.FindText(QStringLiteral("x"), options, false));
        EXPECT_TRUE(options.message.isEmpty());
    }
    NamedEditor editor;
    editor.SetText(QStringLiteral("alpha beta\ngamma alpha\ndelta"));
    struct Row {
        const char* text;
        bool forward;
        bool found;
        int block;          // of the match
        const char* message;
    };
    // The order matters, since a search starts from the match the row before it left selected. The
    // third alpha starts in block 1 and wraps to block 0; gamma, searched backwards from beta in
    // block 0, wraps to block 1 and gives the same message as a forward wrap.
    const Row rows[] = {
        {"alpha", true, true, 0, ""},
        {"alpha", true, true, 1, ""},
        {"alpha", true, true, 0, "Search passed the end of the file"},
        {"delta", true, true, 2, ""},
        {"beta", true, true, 0, "Search passed the end of the file"},
        {"gamma", false, true, 1, "Search passed the end of the file"},
        {"omega", true, false, -1, "String 'omega' not found in file 'main.c'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // The same options object serves all the rows, so an old message must not be mistaken for
        // this row's.
        options.message.clear();
        options.forward = row.forward;
        EXPECT_EQ(editor.FindText(QString::fromLatin1(row.text), options, false), row.found);
        EXPECT_EQ(options.message, QString::fromLatin1(row.message));
        if (row.found) {
            EXPECT_EQ(editor.SelectedText(), QString::fromLatin1(row.text));
            EXPECT_EQ(editor.TextView()->textCursor().blockNumber(), row.block);
        }
    }
    SourceEditor unnamed;
    unnamed.SetText(QStringLiteral("text"));
    options.forward = true;
    EXPECT_FALSE(unnamed.FindText(QStringLiteral("omega"), options, false));
    // With no file name to give, the message ends after the search text.
    EXPECT_EQ(options.message, QStringLiteral("String 'omega' not found"));
    // Typing on: an incremental search re-tests the current match as the text grows.
    editor.TextView()->moveCursor(QTextCursor::Start);
    EXPECT_TRUE(editor.FindText(QStringLiteral("gam"), options, true));
    EXPECT_TRUE(editor.FindText(QStringLiteral("gamma"), options, true));
    EXPECT_EQ(editor.SelectedText(), QStringLiteral("gamma"));
}

TEST_F(SourceEditorTest, LoadsOnlyWhatItCanShow)
{
    ScratchDir dir;
    const std::string big = dir.Path() + "/big.c";
    {
        // Binary mode keeps a newline at one byte. 99 letters and a newline make 100 bytes, times
        // 20000 is 2,000,000, and the final z is the one byte over the limit. The enclosing block
        // closes the stream, so the file is complete before it is loaded.
        std::ofstream out(big, std::ios::binary);
        std::string line(99, 'a');
        line += '\n';
        for (int i = 0; i < 20000; ++i)
            out << line;
        out << 'z'; // 2,000,001 characters
    }
    SourceEditor editor;
    bool truncated = false;
    ASSERT_TRUE(editor.LoadFile(QString::fromStdString(big), truncated));
    EXPECT_TRUE(truncated);
    const QString shown = editor.TextView()->toPlainText();
    const QString note = QStringLiteral("\n[...] file truncated. This viewer is limited to 2000000 bytes.");
    // The text is plain ASCII, so the limit in bytes is also the number of characters kept, with
    // the note added on top.
    EXPECT_EQ(shown.size(), 2000000 + note.size());
    EXPECT_TRUE(shown.endsWith(note));
    EXPECT_EQ(shown.left(2000000).count(QLatin1Char('z')), 0);

    // Exactly at the limit: whole, not truncated.
    editor.maxFileSize = 2000001;
    ASSERT_TRUE(editor.LoadFile(QString::fromStdString(big), truncated));
    // The flag was left true by the first load, so this also shows that a successful load sets it
    // back to false.
    EXPECT_FALSE(truncated);
    EXPECT_TRUE(editor.TextView()->toPlainText().endsWith(QLatin1Char('z')));

    // Bad bytes are shown replaced, the rest intact.
    const std::string bad = dir.File("bad.c", std::string("int a;\n\xff\xfe x \xc3\x28;\n\xe2\x82\xac\n"));
    ASSERT_TRUE(editor.LoadFile(QString::fromStdString(bad), truncated));
    // 0xff and 0xfe become one replacement character each. 0xc3 opens a two-byte sequence, but
    // 0x28 cannot continue it, so only 0xc3 is replaced and the "(" stays. The last three bytes
    // are a valid euro sign.
    EXPECT_EQ(editor.TextView()->toPlainText(),
              QStringLiteral("int a;\n\ufffd\ufffd x \ufffd(;\n\u20ac\n"));

    // Pipes, devices, folders and missing files are refused at once and change nothing (a pipe
    // nobody writes, or /dev/zero read to its end, would hold the load for good).
    const std::string fifo = dir.Path() + "/pipe.c";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string refused[] = {fifo, "/dev/zero", dir.Path(), dir.Path() + "/missing.c"};
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(editor.LoadFile(QString::fromStdString(path), truncated));
        EXPECT_FALSE(editor.LoadError().isEmpty());
        // This text comes from bad.c, the last load that succeeded; big.c would start with a run
        // of a's.
        EXPECT_TRUE(editor.TextView()->toPlainText().startsWith(QStringLiteral("int a;")));
    }
}

TEST_F(SourceEditorTest, ColoursSourcesOnRequest)
{
    SourceEditor editor;
    editor.SetText(QStringLiteral("int x; // note"));
    editor.SetSyntaxHighlighting(true);
    ASSERT_NE(editor.Highlighter(), nullptr);
    // No events are processed in this test, so the colouring is run directly instead of being left
    // to the event loop.
    editor.Highlighter()->rehighlight();
    const QTextBlock block = editor.TextView()->document()->firstBlock();
    // The colours stand beside the block, its layout plain.
    EXPECT_TRUE(block.layout()->formats().isEmpty());
    const ColourRuns* colours = ColourRuns::Of(block);
    ASSERT_NE(colours, nullptr);
    // Calling front() on an empty container is undefined, so the test has to stop here if there
    // are no colours.
    ASSERT_FALSE(colours->ranges.empty());
    EXPECT_EQ(colours->ranges.front().colour, QColor(Qt::blue));
    editor.SetSyntaxHighlighting(false);
    EXPECT_EQ(editor.Highlighter(), nullptr);
}

TEST_F(SourceEditorTest, DoubleClickSelectsAnIdentifier)
{
    TextEditExt edit;
    edit.selectIdentifierOnDoubleClick = true;
    edit.setPlainText(QStringLiteral("x = reg.value + 1;"));
    struct Row {
        // Positions count from 0 and qtEnd is exclusive: 4 to 13 covers "reg.value", with the dot
        // at 7 and "value" from 8 to 12. The index is the character clicked.
        int qtStart, qtEnd, index;
        const char* selected;
    };
    // Whatever word Qt chose, the selection narrows to the identifier clicked.
    const Row rows[] = {
        {4, 13, 9, "value"}, {4, 13, 5, "reg"}, {4, 13, 7, "."}, {8, 13, 12, "value"}, {0, 1, 0, "x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.selected);
        QTextCursor cursor(edit.document());
        cursor.setPosition(row.qtStart);
        // Keeping the anchor at qtStart turns the move into a selection, which stands in for the
        // word Qt would have selected on a real double click.
        cursor.setPosition(row.qtEnd, QTextCursor::KeepAnchor);
        edit.setTextCursor(cursor);
        edit.SlotDoubleClicked(0, row.index);
        EXPECT_EQ(edit.textCursor().selectedText(), QString::fromLatin1(row.selected));
    }
}

} // namespace

namespace {

TEST_F(SourceEditorTest, TextViewSticksSearchesAndSizes)
{
    TextEditExt plain(nullptr, "plain");
    plain.SetStickToBottom(true); // no stick button: nothing changes
    EXPECT_FALSE(plain.StickToBottom());
    const QSize qtHint = plain.sizeHint();
    // A negative width keeps Qt's own, while the height is replaced.
    plain.SetSizeHint(QSize(-1, 300));
    EXPECT_EQ(plain.sizeHint(), QSize(qtHint.width(), 300));

    TextEditExt log(nullptr, "log", true);
    log.resize(300, 120);
    log.show();
    ASSERT_NE(log.StickButton(), nullptr);
    // Far more lines than a view 120 pixels high can show, so the top and the bottom of the scroll
    // bar's range differ.
    for (int i = 0; i < 200; ++i)
        log.append(QStringLiteral("line %1").arg(i));
    QScrollBar* bar = log.verticalScrollBar();
    bar->setValue(0);
    log.append(QStringLiteral("unstuck"));
    EXPECT_EQ(bar->value(), 0); // not sticking: the view stays
    // Ctrl+End does more than move the cursor here: it also turns sticking on and checks the
    // button.
    QTest::keyClick(&log, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(log.StickToBottom());
    EXPECT_TRUE(log.StickButton()->isChecked());
    EXPECT_TRUE(log.textCursor().atEnd());
    log.append(QStringLiteral("stuck"));
    // The maximum is read after the append, so the view must have followed the new line and not
    // merely stayed at the old end.
    EXPECT_EQ(bar->value(), bar->maximum());
    log.SetUseCloseButton(true);
    ASSERT_NE(log.CloseButton(), nullptr);
    EXPECT_EQ(log.CloseButton()->toolTip(), QStringLiteral("Close window"));

    TextEditExt text;
    text.setPlainText(QStringLiteral("one two\nthree one\nfour"));
    FindOptions options;
    struct Row {
        const char* text;
        bool forward;
        bool found;
        int block;
        const char* message;
    };
    // As in the editor's table, a row starts from the match before it. The wrap message speaks of
    // the text, not the file, and a miss such as "six" leaves the message empty.
    const Row rows[] = {
        {"one", true, true, 0, ""},
        {"one", true, true, 1, ""},
        {"one", true, true, 0, "Search passed the end of the text"},
        {"four", false, true, 2, "Search passed the end of the text"},
        {"six", true, false, -1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        options.message.clear();
        options.forward = row.forward;
        EXPECT_EQ(text.FindText(QString::fromLatin1(row.text), options, false), row.found);
        EXPECT_EQ(options.message, QString::fromLatin1(row.message));
        // After a miss there is no match to place, so the -1 in the table is never compared.
        if (row.found) {
            EXPECT_EQ(text.textCursor().blockNumber(), row.block);
        }
    }
}

} // namespace
