// The search field's shared history, the find dialog and a main window's searches in its
// active view, with the settings in a scratch folder.
#include "GUI/utils/active_widget.h"
#include "GUI/utils/find_dialog.h"
#include "GUI/utils/main_window_ext.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/search_combo.h"
#include "GUI/utils/user_settings.h"
#include "debugger_test_support.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// Fixture giving each test a fresh settings folder and its own application object. Member order
// matters: the folder is declared before the application, so it is destroyed last, and the
// destructor body releases the settings while both still exist.
class SearchToolsTest : public testing::Test
{
protected:
    SearchToolsTest()
    {
        // Must come before the settings are created, so that they are looked up in the scratch
        // folder. The final 1 overwrites the value left in the environment by an earlier test in
        // the same process.
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        UserSettings::Create("Vistrel", true);
    }
    ~SearchToolsTest() override { UserSettings::Destroy(); }

    ScratchDir config;
    TestApplication app{true};
};

// Reads a history straight from the settings instead of asking a combo box, so the tests check
// what was really written. The group has to be closed again, or later reads and writes would
// resolve their keys inside it.
QStringList StoredList(const char* key)
{
    QStringList list;
    UserSettings::BeginGroup("/Search");
    UserSettings::ReadStringList(key, list, false);
    UserSettings::EndGroup();
    return list;
}

TEST_F(SearchToolsTest, HistoryKeepsTheNewest32WithoutDuplicates)
{
    SearchCombo combo(nullptr, "combo");
    QSignalSpy changed(&combo, SIGNAL(SignalHistoryChanged(const QString&)));
    // Adds text0 to text32, 33 distinct entries for a list that holds 32. The newest goes to the
    // front, so text0 drops off the end and text1 becomes the last.
    for (int i = 0; i < 33; ++i)
        combo.AddToHistory(QString("text%1").arg(i));
    QStringList stored = StoredList("/SearchHistory");
    ASSERT_EQ(stored.size(), 32);
    EXPECT_EQ(stored.first(), "text32");
    EXPECT_EQ(stored.last(), "text1");
    EXPECT_EQ(combo.count(), 32);
    // One signal per accepted text, including the one that pushed out the oldest entry.
    EXPECT_EQ(changed.count(), 33);

    combo.AddToHistory("text32"); // already first: nothing
    EXPECT_EQ(changed.count(), 33);
    combo.AddToHistory("text5"); // moves to the front, no duplicate
    stored = StoredList("/SearchHistory");
    EXPECT_EQ(stored.size(), 32);
    EXPECT_EQ(stored.first(), "text5");
    EXPECT_EQ(stored.count("text5"), 1);
    // A null text is refused without a signal. The total of 34 is the 33 first additions plus the
    // move of text5.
    combo.AddToHistory(QString());
    EXPECT_EQ(changed.count(), 34);

    // A new field with the same key starts from the stored history, its first entry shown.
    SearchCombo later(nullptr, "later");
    EXPECT_EQ(later.currentText(), "text5");
    EXPECT_EQ(later.count(), 32);
}

TEST_F(SearchToolsTest, FieldsWithOneKeyFollowEachOtherWithoutSearchingTwice)
{
    SearchCombo toolbar(nullptr, "toolbar");
    FindOptions options;
    FindDialog dialog(&options, nullptr, "FindDialog");
    QSignalSpy toolbarInc(&toolbar, SIGNAL(SignalSearchInc(const QString&)));
    QSignalSpy dialogSearch(&dialog, SIGNAL(SignalSearchInc(const QString&)));

    // The dialog's search field takes over the text, while the replace field, which has its own
    // history key, stays empty. Only the field that was edited announces an incremental search; if
    // the follower did so too, each edit would search twice.
    toolbar.setEditText("needle");
    EXPECT_EQ(dialog.searchCombo->currentText(), "needle");
    EXPECT_EQ(dialog.replaceCombo->currentText(), "");
    EXPECT_EQ(toolbarInc.count(), 1);
    EXPECT_EQ(dialogSearch.count(), 0);

    // History written through one field reaches the other one's list, not the replace field's.
    toolbar.SlotFind();
    EXPECT_EQ(dialog.searchCombo->count(), 1);
    EXPECT_EQ(dialog.searchCombo->itemText(0), "needle");
    EXPECT_EQ(dialog.replaceCombo->count(), 0);
}

TEST_F(SearchToolsTest, ButtonsAndEmptyTextsOfTheField)
{
    SearchCombo combo(nullptr, "combo");
    QSignalSpy search(&combo, SIGNAL(SignalSearch(const QString&)));
    QSignalSpy next(&combo, SIGNAL(SignalSearchNext(const QString&)));
    QSignalSpy prev(&combo, SIGNAL(SignalSearchPrev(const QString&)));
    QSignalSpy dlg(&combo, SIGNAL(SignalSearchDlg()));
    // With no text the three search slots neither emit nor store anything, but the request for the
    // dialog still goes out. Counts can't be negative, so a sum of zero proves that each one is
    // zero.
    combo.SlotFind();
    combo.SlotFindNext();
    combo.SlotFindPrev();
    combo.SlotFindDlg();
    EXPECT_EQ(search.count() + next.count() + prev.count(), 0);
    EXPECT_EQ(dlg.count(), 1);
    EXPECT_TRUE(StoredList("/SearchHistory").isEmpty());

    combo.setEditText("abc");
    // Emitting the line edit's own signal stands in for the Return key. Searching backwards for
    // the same text afterwards uses its own signal and leaves a single history entry.
    emit combo.lineEdit()->returnPressed();
    combo.SlotFindPrev();
    ASSERT_EQ(search.count(), 1);
    EXPECT_EQ(search.at(0).at(0).toString(), "abc");
    ASSERT_EQ(prev.count(), 1);
    EXPECT_EQ(StoredList("/SearchHistory"), QStringList{"abc"});
}

TEST_F(SearchToolsTest, DialogCarriesItsOptionsAndStatus)
{
    // The dialog works on the caller's options through this pointer, so the test can read results
    // from the struct and change it behind the dialog's back.
    FindOptions options;
    options.message = "Search passed the end\nof the file";
    FindDialog dialog(&options, nullptr, "FindDialog");
    EXPECT_EQ(dialog.windowTitle(), "Find");
    // Asks whether the field would show if the dialog did; plain isVisible() would be false for
    // every child before show().
    EXPECT_FALSE(dialog.replaceCombo->isVisibleTo(&dialog));

    dialog.show();
    // Showing the dialog turns this flag off and hiding it turns it back on.
    EXPECT_FALSE(options.reportNotFound);
    EXPECT_TRUE(dialog.csBox->isChecked());
    EXPECT_FALSE(dialog.whBox->isChecked());
    dialog.csBox->setChecked(false);
    dialog.whBox->setChecked(true);
    QSignalSpy search(&dialog, SIGNAL(SignalSearch(const QString&)));
    dialog.searchCombo->setEditText("x");
    // Unlike the field's own Previous slot, this button emits the ordinary search signal and
    // carries the direction in the options. The line break in the message becomes a space in the
    // status label.
    dialog.buttonFindPrev->click();
    ASSERT_EQ(search.count(), 1);
    EXPECT_FALSE(options.caseSensitive);
    EXPECT_TRUE(options.wholeWordMatch);
    EXPECT_FALSE(options.forward);
    EXPECT_EQ(dialog.statusLabel->text(), "Search passed the end of the file");

    dialog.hide();
    EXPECT_TRUE(options.reportNotFound);
    EXPECT_TRUE(dialog.statusLabel->text().isEmpty());
    // Options changed while the dialog is hidden show when it comes back.
    options.caseSensitive = true;
    options.wholeWordMatch = false;
    dialog.show();
    EXPECT_TRUE(dialog.csBox->isChecked());
    EXPECT_FALSE(dialog.whBox->isChecked());
}

TEST_F(SearchToolsTest, ReplaceOfEqualTextsEmitsNothingButKeepsBothHistories)
{
    FindOptions options;
    FindDialog dialog(&options, nullptr, "FindDialog", false, {}, true);
    QSignalSpy replace(&dialog, SIGNAL(SignalReplace(const QString&, const QString&, bool)));
    dialog.searchCombo->setEditText("same");
    dialog.replaceCombo->setEditText("same");
    // Replacing a text with itself is dropped before the signal, yet both texts are still
    // recorded, each under its own key.
    dialog.buttonReplaceAll->click();
    EXPECT_EQ(replace.count(), 0);
    EXPECT_EQ(StoredList("/SearchHistory"), QStringList{"same"});
    EXPECT_EQ(StoredList("ReplaceHistory"), QStringList{"same"});

    dialog.replaceCombo->setEditText("other");
    dialog.buttonReplaceAll->click();
    ASSERT_EQ(replace.count(), 1);
    // Argument 1 is the replacement text, and argument 2 is true because Replace All was clicked.
    EXPECT_EQ(replace.at(0).at(1).toString(), "other");
    EXPECT_TRUE(replace.at(0).at(2).toBool());

    dialog.SlotEnableReplaceControls(true);
    EXPECT_EQ(dialog.windowTitle(), "Find and Replace");
    dialog.SetFindAndReplaceEnabled(false);
    EXPECT_EQ(dialog.windowTitle(), "Find");
    dialog.buttonReplace->click();
    EXPECT_EQ(replace.count(), 1);
}

// A view that finds the texts it was given, recording the options it was handed.
class WordView : public QTextEdit, public FindableView
{
public:
    explicit WordView(QWidget* parent) : QTextEdit(parent) {}
    // Returns whether the text occurs, and can also leave a message through the options pointer.
    // The word "wrap" does both: it is found and reports passing the end.
    bool Find(const QString& expression, SearchOptions* options, bool incremental) override
    {
        lastCaseSensitive = options->caseSensitive;
        lastForward = options->forward;
        lastIncremental = incremental;
        const Qt::CaseSensitivity cs = options->caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
        if (expression == "wrap")
            options->message = "Search passed the end of the text";
        return toPlainText().contains(expression, cs);
    }
    bool lastCaseSensitive = false;
    bool lastForward = false;
    bool lastIncremental = false;
};

TEST_F(SearchToolsTest, MainWindowSearchesTheActiveView)
{
    MainWindowExt window(nullptr, "Search");
    window.CreateActions();
    window.ConnectActions();
    window.CreateMenuBarTools();
    auto* frame = new QFrame(&window);
    window.setCentralWidget(frame);
    auto* view = new WordView(frame);
    view->setPlainText("Hello world wrap");
    new ActiveWidgetIndicator(frame, view);
    window.SetActiveWidget(view);
    ASSERT_EQ(window.GetActiveWidget(), view);

    // The three calls cover each source of the message: a plain hit leaves it empty, a miss gets
    // the window's own text, and a hit with a message from the view keeps that message.
    window.SlotFind("world");
    EXPECT_TRUE(window.GetSearchOptions().message.isEmpty());
    window.SlotFind("missing");
    EXPECT_EQ(window.GetSearchOptions().message, "Expression 'missing' not found");
    window.SlotFind("wrap");
    EXPECT_EQ(window.GetSearchOptions().message, "Search passed the end of the text");

    // Find Previous turns the direction for the following plain searches too.
    window.SlotFindPrev("world");
    EXPECT_FALSE(view->lastForward);
    window.SlotFind("world");
    EXPECT_FALSE(view->lastForward);

    // Incremental: case-sensitive exactly when the text has a capital, the option untouched.
    window.GetSearchOptions().caseSensitive = true;
    window.SlotFindIncrementally("hello");
    EXPECT_FALSE(view->lastCaseSensitive);
    EXPECT_TRUE(view->lastIncremental);
    window.GetSearchOptions().caseSensitive = false;
    window.SlotFindIncrementally("Hello");
    EXPECT_TRUE(view->lastCaseSensitive);
    EXPECT_FALSE(window.GetSearchOptions().caseSensitive);

    // The tool-bar field reaches the window: Return searches, F3's action searches forward.
    SearchCombo* field = window.GetSearchCombo();
    ASSERT_NE(field, nullptr);
    field->setEditText("planet");
    emit field->lineEdit()->returnPressed();
    EXPECT_EQ(window.GetSearchOptions().message, "Expression 'planet' not found");
    field->setEditText("world");
    // The direction is still backwards from the earlier Find Previous, so this shows that Find
    // Next resets it. The hit also clears the message left by "planet".
    window.findChild<QAction*>("actionSearchFindNext")->trigger();
    EXPECT_TRUE(view->lastForward);
    EXPECT_TRUE(window.GetSearchOptions().message.isEmpty());
}

TEST_F(SearchToolsTest, DirectionIsStoredWhenTheWindowGoes)
{
    {
        MainWindowExt window(nullptr, "Store");
        EXPECT_TRUE(window.GetSearchOptions().forward);
        // No view is active here, yet the direction still changes.
        window.SlotFindPrev("anything");
        window.GetSearchOptions().wholeWordMatch = true;
        window.GetSearchOptions().reportNotFound = false;
    }
    MainWindowExt again(nullptr, "Store");
    EXPECT_FALSE(again.GetSearchOptions().forward);
    EXPECT_TRUE(again.GetSearchOptions().wholeWordMatch);
    EXPECT_TRUE(again.GetSearchOptions().caseSensitive);
    // The flag was set to false in the first window but comes back true, so it isn't carried over
    // with the other options.
    EXPECT_TRUE(again.GetSearchOptions().reportNotFound);
}

TEST_F(SearchToolsTest, FindCommandOpensOneDialogAndTheFieldAsksForIt)
{
    MainWindowExt window(nullptr, "Dlg");
    window.CreateActions();
    window.ConnectActions();
    window.findChild<QAction*>("actionSearchFind")->trigger();
    FindDialog* dialog = window.GetFindDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(window.GetSearchOptions().reportNotFound);
    // Triggering the action again must reuse the existing dialog, hence the count of dialogs among
    // the window's children.
    window.findChild<QAction*>("actionSearchFind")->trigger();
    EXPECT_EQ(window.findChildren<FindDialog*>().size(), 1);

    // With the menu-bar tools, Ctrl+F's action goes through the field, which records its text.
    window.CreateMenuBarTools();
    // Hidden first, so that the visibility check below proves the action reopened it through the
    // field.
    dialog->hide();
    window.GetSearchCombo()->setEditText("typed");
    window.findChild<QAction*>("actionSearchFind")->trigger();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(StoredList("/SearchHistory"), QStringList{"typed"});
}

} // namespace
