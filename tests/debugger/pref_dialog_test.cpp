// The preferences dialog with real page widgets: names unique at every level, rows added before
// their siblings, Apply reaching every page once and the settings file, and the last page kept
// under the dialog's name.
#include "GUI/utils/appearance_page.h"
#include "GUI/utils/appearance_settings.h"
#include "GUI/utils/external_tools_page.h"
#include "GUI/utils/file_dir_control.h"
#include "GUI/utils/font_page.h"
#include "GUI/utils/font_settings.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/pref_dialog.h"
#include "GUI/utils/suppressed_messages_page.h"
#include "GUI/utils/verbose_messages.h"
#include "GUI/utils/verbose_messages_page.h"
#include "ZumoTools/Vistrel/GUI/other_settings.h"
#include "ZumoTools/Vistrel/GUI/other_settings_page.h"
#include "GUI/utils/user_settings.h"
#include "debugger_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QTimer>
#include <QSignalSpy>
#include <QSpinBox>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

}  // namespace

// A page that stores one value when applied.
class CountingPage : public QWidget
{
    Q_OBJECT
public:
    // The window title doubles as the page's description: the dialog shows it in pageLabel when
    // the page is current.
    CountingPage(const QString& description, const QString& key, QWidget* parent)
        : QWidget(parent), key(key)
    {
        setWindowTitle(description);
    }
    // The count is also the value written, so an entry such as other=1 in the file shows that
    // Apply reached the page exactly once.
    int applied = 0;
    QString key;

public slots:
    // The class is a plain QWidget to the dialog, which can therefore reach this slot only by its
    // name through the meta-object. Renaming it would cut the page off from Apply.
    void SlotApply()
    {
        ++applied;
        UserSettings::WriteInt(key, applied);
    }
};

// A window of one font class: counts the fonts it is told to use.
class FontFollower : public QObject
{
    Q_OBJECT
public:
    // One entry per signal in order of arrival, with repeats kept, so a test can count how often a
    // class was told.
    QStringList changes;

public slots:
    void SlotFontChanged(const QString& category, const QFont&) { changes << category; }
};

namespace {

class PrefDlgTest : public testing::Test
{
protected:
    // The variable must be set before the settings are created, so that their files land in the
    // scratch directory where SettingsText looks. config and app are members and already exist
    // when this body runs.
    PrefDlgTest()
    {
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        UserSettings::Create("Vistrel", true);
    }
    // A destructor body runs before the members go, so the settings are closed while the scratch
    // directory and the application still exist.
    ~PrefDlgTest() override { UserSettings::Destroy(); }

    // Gives one string per row from top to bottom, with a child indented by two blanks, so a
    // single comparison covers both order and nesting.
    static QStringList Rows(QTreeWidget* list)
    {
        QStringList rows;
        for (QTreeWidgetItemIterator it(list); *it; ++it)
            rows << QString((*it)->parent() ? "  " : "") + (*it)->text(0);
        return rows;
    }

    // Every settings file under the configuration directory, joined.
    QString SettingsText() const
    {
        QString all;
        // The search goes into subdirectories, so the tests need not know which folder or file
        // name the settings use.
        QDirIterator it(QString::fromStdString(config.Path()), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(f.readAll());
        }
        return all;
    }

    // Declared before app and so destroyed after it: the directory outlasts the application.
    ScratchDir config;
    TestApplication app{true};
};

TEST_F(PrefDlgTest, PagesAreListedOnceEachNewestFirst)
{
    PrefDlg dlg(nullptr, "Preferences", true);
    // Each page has the dialog as its parent, so Qt deletes it with the dialog even if AddPage
    // refuses it.
    auto* other = new CountingPage("Other settings of the debugger", "/T/other", &dlg);
    auto* fonts = new CountingPage("Fonts of every display", "/T/fonts", &dlg);
    auto* sub = new CountingPage("Source fonts", "/T/sub", &dlg);
    auto* stray = new CountingPage("Stray", "/T/stray", &dlg);
    auto* twin = new CountingPage("Twin", "/T/twin", &dlg);
    EXPECT_TRUE(dlg.AddPage(other, "OtherSettings"));
    EXPECT_TRUE(dlg.AddPage(fonts, "Fonts", QString()));
    // Two pages are in by now, and the one added last is shown.
    EXPECT_EQ(dlg.pageLabel->text(), "Fonts of every display");
    EXPECT_EQ(dlg.widgetStack->currentWidget(), fonts);
    EXPECT_TRUE(dlg.AddPage(sub, "Source", "Fonts"));
    // An unknown parent name is no error: the page becomes a top-level row.
    EXPECT_TRUE(dlg.AddPage(stray, "Stray", "NoSuchParent"));
    EXPECT_FALSE(dlg.AddPage(twin, "Source")) << "a child's name counts too";
    EXPECT_FALSE(dlg.AddPage(twin, "Fonts"));
    EXPECT_FALSE(dlg.AddPage(nullptr, "Empty"));
    EXPECT_TRUE(dlg.AddPage(twin, "fonts")) << "names compare with case";
    // Each page is put before its siblings, so the top rows read backwards from the order of
    // adding. Source is placed under Fonts and does not count among them.
    EXPECT_EQ(Rows(dlg.listView), (QStringList{"fonts", "Stray", "Fonts", "  Source", "OtherSettings"}));
    // The stack has one widget of its own besides the five accepted pages. The refused attempts
    // left nothing behind, so twin is in it once.
    EXPECT_EQ(dlg.widgetStack->count(), 1 + 5);

    dlg.buttonApply->click();
    // The loop includes a child page and the page with the unknown parent, so Apply is shown to
    // reach more than the current or the top-level pages.
    for (CountingPage* page : {other, fonts, sub, stray, twin})
        EXPECT_EQ(page->applied, 1) << page->key.toStdString();
    // Only the text changes after Apply. A click on the button still rejects the dialog, as the
    // result below shows.
    EXPECT_EQ(dlg.buttonCancel->text(), "&Close");
    EXPECT_TRUE(SettingsText().contains("other=1")) << "Apply flushes the settings to the file";
    dlg.buttonCancel->click();
    EXPECT_EQ(other->applied, 1) << "Cancel does not apply again";
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST_F(PrefDlgTest, OkAppliesOnceAndTheLastPageComesBack)
{
    {
        PrefDlg dlg(nullptr, "Preferences", true);
        auto* a = new CountingPage("A", "/T/a", &dlg);
        auto* b = new CountingPage("B", "/T/b", &dlg);
        dlg.AddPage(a, "Alpha");
        dlg.AddPage(b, "Beta");
        dlg.show();
        EXPECT_EQ(dlg.pageLabel->text(), "B") << "nothing stored: the first row";
        // Row 1 is Alpha, because Beta was added later and stands at row 0. Changing the current
        // row is enough to switch the page.
        dlg.listView->setCurrentItem(dlg.listView->topLevelItem(1));
        EXPECT_EQ(dlg.pageLabel->text(), "A");
        dlg.buttonOk->click();
        EXPECT_EQ(a->applied, 1);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    // The page's name is stored, Alpha, and not its title A. The read comes after the block so
    // that the dialog is already destroyed.
    EXPECT_EQ(UserSettings::ReadString("/Preferences/LastPage", ""), "Alpha");

    // stored is a page name and shown the title expected for it. Gone matches no page and falls
    // back to the first row, which is B, and an empty stored means that the key is removed.
    struct Case {
        QString stored;
        QString shown;
    } cases[] = {{"Alpha", "A"}, {"Gone", "B"}, {"", "B"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        if (c.stored.isEmpty())
            UserSettings::RemoveEntry("/Preferences/LastPage");
        else
            UserSettings::WriteString("/Preferences/LastPage", c.stored);
        PrefDlg dlg(nullptr, "Preferences", true);
        dlg.AddPage(new CountingPage("A", "/T/a", &dlg), "Alpha");
        dlg.AddPage(new CountingPage("B", "/T/b", &dlg), "Beta");
        // Alpha is made current before the dialog is shown. A result of B in the last two cases
        // therefore shows that the page is chosen when the dialog opens, and not left over from
        // here.
        dlg.listView->setCurrentItem(dlg.listView->topLevelItem(1));
        dlg.show();
        EXPECT_EQ(dlg.pageLabel->text(), c.shown);
        dlg.buttonCancel->click();
    }

    {
        // This dialog is neither shown nor clicked, so only its construction and destruction can
        // take the key away.
        PrefDlg empty(nullptr, "Preferences", true);
    }
    EXPECT_EQ(UserSettings::ReadString("/Preferences/LastPage", "none"), "none")
        << "no current row removes the key";
}

// The program withholds the splash-screen option here, as the debugger's tests do.
TEST_F(PrefDlgTest, AppearancePageWritesEveryValueOnEveryApply)
{
    // The first argument withholds the splash-screen option and the second offers the recent
    // layout, as the two isHidden checks below confirm.
    AppearanceSettings::Create(false, true);
    AppearanceSettings::SetShowToolTips(true);
    AppearanceSettings::SetLoadRecentLayout(true);
    PrefDlg dlg(nullptr, "Preferences", true);
    dlg.AddAppearancePage();
    AppearanceSettingsPage* page = dlg.appearancePage;
    ASSERT_NE(page, nullptr);
    // A second call must neither replace the page nor add another row.
    dlg.AddAppearancePage();
    EXPECT_EQ(dlg.appearancePage, page);
    EXPECT_EQ(Rows(dlg.listView), QStringList{"Appearance"});
    EXPECT_EQ(dlg.pageLabel->text(), "Appearance: Tool tips, Toolbar settings, Word wrapping");
    // The dialog is never shown, so isVisible would be false for all its widgets. isHidden tells
    // whether this one was hidden explicitly.
    EXPECT_TRUE(page->checkShowSplashScreen->isHidden());
    EXPECT_FALSE(page->checkLoadRecentLayout->isHidden());
    EXPECT_TRUE(page->checkLoadRecentLayout->isChecked());
    EXPECT_EQ(page->spinBoxFileHistory->minimum(), 1);
    EXPECT_EQ(page->spinBoxFileHistory->maximum(), 16);
    EXPECT_EQ(page->spinBoxDirHistory->maximum(), 32);

    // Both spies are attached before the first Apply, so they see every announcement of the two.
    QSignalSpy labels(AppearanceSettings::Instance(), SIGNAL(SignalShowToolBarLabels(bool)));
    QSignalSpy wrap(AppearanceSettings::Instance(), SIGNAL(SignalWordWrapSource(bool)));
    page->checkShowToolTips->setChecked(false);
    page->checkShowToolBarLabels->setChecked(false);
    page->checkWordWrapSource->setChecked(true);
    page->checkLoadRecentLayout->setChecked(false);
    page->spinBoxFileHistory->setValue(5);
    page->spinBoxDirHistory->setValue(20);
    page->checkAutoRemoveMRU->setChecked(true);
    EXPECT_TRUE(AppearanceSettings::GetShowToolTips()) << "nothing before Apply";
    dlg.buttonApply->click();
    EXPECT_FALSE(AppearanceSettings::GetShowToolTips());
    EXPECT_FALSE(AppearanceSettings::GetShowToolBarLabels());
    EXPECT_TRUE(AppearanceSettings::GetWordWrapSource());
    EXPECT_FALSE(AppearanceSettings::GetLoadRecentLayout());
    EXPECT_EQ(AppearanceSettings::GetNumberRecentFiles(), 5);
    EXPECT_EQ(AppearanceSettings::GetNumberRecentDirs(), 20);
    EXPECT_TRUE(AppearanceSettings::GetAutoRemoveMRU());
    // The file is read directly, since the getters would return the new values even if nothing had
    // been flushed.
    const QString file = SettingsText();
    for (const char* line : {"ShowToolTips=false", "ShowToolBarLabels=false", "WordWrapSource=true",
                             "LoadRecentLayout=false", "NumberRecentFiles=5", "NumberRecentDirs=20",
                             "AutoRemoveMRU=true"})
        EXPECT_TRUE(file.contains(line)) << line;
    EXPECT_FALSE(file.contains("ShowSplashScreen")) << "a withheld option is never written";

    dlg.buttonApply->click();
    // The second Apply has no edits behind it and still emits, which makes two signals of each
    // kind. Index 1 below is that second one.
    ASSERT_EQ(labels.count(), 2) << "every Apply announces the values";
    ASSERT_EQ(wrap.count(), 2);
    EXPECT_FALSE(labels[1][0].toBool());
    EXPECT_TRUE(wrap[1][0].toBool());
    // The settings object is shared and can outlast this test, so the tool-tip value is put back.
    AppearanceSettings::SetShowToolTips(true);
}

TEST_F(PrefDlgTest, ExternalToolsPageStoresProgramsAndDropsEachTypesDefault)
{
    {
        PrefDlg dlg(nullptr, "Preferences", true);
        dlg.AddExternalToolsPage();
        ExternalToolsPreferencePage* page = dlg.externalToolsPage;
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(dlg.pageLabel->text(), "External Tools Preferences");
        EXPECT_TRUE(page->checkBoxUseFileAssosiations->isChecked());
        // While the file associations are used, the frame with the manual viewers is disabled, yet
        // its fields are filled with the defaults.
        EXPECT_FALSE(page->frameManualVewers->isEnabled());
        EXPECT_EQ(page->htmlBrowser->GetText(), "firefox.exe");
        EXPECT_EQ(page->pdfViewer->GetText(), "AcroRd32.exe");
        EXPECT_EQ(page->txtViewer->GetText(), "notepad.exe");

        page->checkBoxUseFileAssosiations->setChecked(false);
        // The frame follows the check box at once and does not wait for Apply.
        EXPECT_TRUE(page->frameManualVewers->isEnabled());
        // The PDF viewer's default is an ordinary program for HTML; a type's own default
        // removes its key.
        page->htmlBrowser->SetText("  AcroRd32.exe ");
        page->pdfViewer->SetText("/usr/bin/viewer");
        page->txtViewer->SetText("notepad.exe");
        // The key is planted after the page was filled, so the field still holds the default while
        // the settings hold another value. Without it, finding the key absent would not show that
        // it was removed.
        UserSettings::WriteString("/ExternalFileViewer/TxtViewer", QString("stale"));
        dlg.buttonOk->click();
    }
    EXPECT_FALSE(UserSettings::ReadBool("/ExternalFileViewer/UseSystemFileAssosiations", true));
    EXPECT_EQ(UserSettings::ReadString("/ExternalFileViewer/HTMLBrowser", "absent"), "AcroRd32.exe");
    EXPECT_EQ(UserSettings::ReadString("/ExternalFileViewer/PdfViewer", "absent"), "/usr/bin/viewer");
    EXPECT_EQ(UserSettings::ReadString("/ExternalFileViewer/TxtViewer", "absent"), "absent");

    // A new dialog fills its page from the stored values, which checks the reading side as well.
    PrefDlg again(nullptr, "Preferences", true);
    again.AddExternalToolsPage();
    EXPECT_FALSE(again.externalToolsPage->checkBoxUseFileAssosiations->isChecked());
    EXPECT_TRUE(again.externalToolsPage->frameManualVewers->isEnabled());
    EXPECT_EQ(again.externalToolsPage->pdfViewer->GetText(), "/usr/bin/viewer");
}

TEST_F(PrefDlgTest, VerbosePageSetsTheGlobalStateAndEachListedClass)
{
    // Other tests of this program may have registered classes too: only these are looked at.
    VerboseMessages::RegisterClass("PageFirst", "first class", nullptr, false, true);
    VerboseMessages::RegisterClass("Page.second", "second class", nullptr, false, true);
    // The fourth argument makes the class hidden. It is registered and can be enabled, but the
    // page does not list it.
    VerboseMessages::RegisterClass("PageHidden", "hidden class", nullptr, true, true);
    // 1 is the selective state, in which each class follows its own flag. 0 silences them all.
    VerboseMessages::SetGlobalEnableState(1);
    VerboseMessages::SetEnabledSelective("PageFirst", true);
    VerboseMessages::SetEnabledSelective("PageHidden", true);
    // Gives strings such as PageFirst on, so the order of rows and their check marks are compared
    // together.
    auto rows = [](VerboseMessagesPage* page) {
        QStringList list;
        for (int i = 0; i < page->listView->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = page->listView->topLevelItem(i);
            if (item->text(0).startsWith("Page"))
                list << item->text(0) + (item->checkState(0) == Qt::Checked ? " on" : " off");
        }
        return list;
    };
    {
        PrefDlg dlg(nullptr, "Preferences", true);
        dlg.AddVerboseMessagesPage();
        VerboseMessagesPage* page = dlg.verboseMessagesPage;
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->enableSelectiveRb->isChecked());
        EXPECT_TRUE(page->listView->isEnabled());
        EXPECT_EQ(rows(page), (QStringList{"Page.second off", "PageFirst on"})) << "newest first, hidden left out";

        // The rows are found by name, since classes of other tests can shift the indexes. The two
        // states are swapped, so both directions are tested.
        for (int i = 0; i < page->listView->topLevelItemCount(); ++i)
            if (page->listView->topLevelItem(i)->text(0) == "Page.second")
                page->listView->topLevelItem(i)->setCheckState(0, Qt::Checked);
            else if (page->listView->topLevelItem(i)->text(0) == "PageFirst")
                page->listView->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
        // Choosing this button disables the list but leaves its check marks alone, and OK stores
        // them all the same.
        page->disableAllRb->setChecked(true);
        EXPECT_FALSE(page->listView->isEnabled());
        dlg.buttonOk->click();
    }
    EXPECT_EQ(VerboseMessages::GetGlobalEnableState(), 0);
    EXPECT_FALSE(VerboseMessages::IsEnabled("Page.second")) << "state None prints nothing";
    // IsEnabled combines the global state with the class's own flag, while this call looks at the
    // flag alone. That is how a class can be silent now and keep its choice for later.
    EXPECT_TRUE(VerboseMessages::IsEnabledWithoutGlobal("Page.second")) << "the rows are still stored";
    EXPECT_FALSE(VerboseMessages::IsEnabledWithoutGlobal("PageFirst"));
    EXPECT_TRUE(VerboseMessages::IsEnabledWithoutGlobal("PageHidden")) << "a hidden class is not changed";
    EXPECT_EQ(UserSettings::ReadInt("VerboseMessages/GlobalEnableState", -1), 0);
    // The dot in the class name becomes an underscore in the settings key.
    EXPECT_TRUE(UserSettings::ReadBool("VerboseMessages/Page_second", false));

    PrefDlg again(nullptr, "Preferences", true);
    again.AddVerboseMessagesPage();
    EXPECT_TRUE(again.verboseMessagesPage->disableAllRb->isChecked());
    EXPECT_FALSE(again.verboseMessagesPage->listView->isEnabled());
    EXPECT_EQ(rows(again.verboseMessagesPage), (QStringList{"Page.second on", "PageFirst off"}));
    again.verboseMessagesPage->enableAllRb->setChecked(true);
    again.buttonApply->click();
    // The flag of PageFirst is still off, so it prints here only because the global state
    // overrides it.
    EXPECT_TRUE(VerboseMessages::IsEnabled("PageFirst")) << "All prints every class";
    // The state is shared by the whole program, so it is set back to silent for the tests that
    // follow.
    VerboseMessages::SetGlobalEnableState(0);
}

// As the main window fills the dialog: its own page first, then the built-in ones.
TEST_F(PrefDlgTest, OtherSettingsPageBesideTheBuiltInPages)
{
    // The values stay in memory once loaded. Dropping the object makes the next page read the
    // settings afresh, which here gives the first-start defaults.
    OtherSettings::Destroy();
    {
        PrefDlg dlg(nullptr, "Preferences", true);
        auto* other = new OtherSettingsPage(&dlg, "OtherSettings");
        EXPECT_TRUE(dlg.AddPage(other, "OtherSettings"));
        dlg.AddVerboseMessagesPage();
        dlg.AddExternalToolsPage();
        dlg.AddAppearancePage();
        EXPECT_EQ(Rows(dlg.listView),
                  (QStringList{"Appearance", "External Tools", "Verbose Messages", "OtherSettings"}));
        EXPECT_FALSE(other->checkLoadCompilationUnits->isChecked()) << "first start";
        EXPECT_TRUE(other->checkShowParameterDialog->isChecked());
        EXPECT_TRUE(other->checkShowTargetDialog->isChecked());
        EXPECT_TRUE(other->checkEnableSMPAppLoading->isChecked());
        other->checkShowTargetDialog->setChecked(false);
        other->checkLoadCompilationUnits->setChecked(true);
        dlg.buttonApply->click();
        // Nothing was edited between the two clicks, so the second must leave the same values in
        // the file.
        dlg.buttonApply->click();
        // This edit comes after the last Apply, so Cancel has to drop it. The file and the new
        // page below both still have the option on.
        other->checkEnableSMPAppLoading->setChecked(false);
        dlg.buttonCancel->click();
    }
    const QString file = SettingsText();
    EXPECT_TRUE(file.contains("ShowTargetDialogAtStartup=false"));
    EXPECT_TRUE(file.contains("LoadCompileUnitsAtStartup=true"));
    EXPECT_FALSE(file.contains("EnableSMPApplicationLoading=false")) << "Cancel wrote nothing";
    // Without this the new page could show values from memory, and the checks would not prove that
    // they were read from the settings.
    OtherSettings::Destroy();
    OtherSettingsPage again;
    EXPECT_FALSE(again.checkShowTargetDialog->isChecked());
    EXPECT_TRUE(again.checkLoadCompilationUnits->isChecked());
    EXPECT_TRUE(again.checkEnableSMPAppLoading->isChecked());
    OtherSettings::Destroy();
}

TEST_F(PrefDlgTest, FontRowsFollowTheBaseFixedFontAndReachWindowsOnlyOnApply)
{
    FontSettings* fonts = FontSettings::Instance();
    const QFont fixed = FontSettings::GetBaseFixedFont();
    QFont own("Sans Serif", 13);
    FontFollower window;
    // Only this class has a receiver. The other two pass null and are followed through their rows
    // on the page.
    fonts->RegisterFontClass("Page Register Window", fixed, &window, nullptr);
    fonts->RegisterFontClass("Page Memory Window", fixed, nullptr, nullptr);
    fonts->RegisterFontClass("Page Own Window", own, nullptr, nullptr);
    // This is the reference for the row that must not move: the font in force after registration,
    // which is what the page shows.
    const QFont ownCurrent = fonts->CurrentFont("Page Own Window");

    PrefDlg dlg(nullptr, "Preferences", true);
    dlg.AddFontsPage();
    dlg.AddFontsPage();
    FontSettingsPage* page = dlg.fontsPage;
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Rows(dlg.listView), QStringList{"Fonts"});
    // The check comes before the indexing because operator[] on a Qt map inserts an empty entry
    // for a missing key, and the test would then go on with a null pointer.
    ASSERT_TRUE(page->entries.contains("Base fixed font"));
    ASSERT_TRUE(page->entries.contains("Page Register Window"));
    FontSettingsEntry* base = page->entries["Base fixed font"];
    FontSettingsEntry* reg = page->entries["Page Register Window"];
    FontSettingsEntry* mem = page->entries["Page Memory Window"];
    FontSettingsEntry* mine = page->entries["Page Own Window"];
    EXPECT_EQ(reg->sampleLabel->text(), QString("%1, %2").arg(reg->font.family()).arg(reg->font.pointSize()));

    // The user picks a new base fixed font: rows that showed the old one follow.
    QFont picked = base->font;
    picked.setPointSize(base->font.pointSize() + 5);
    emit base->SignalFontChanged("Base fixed font", base->font, picked);
    base->SetFont(picked);
    EXPECT_EQ(reg->font, picked);
    EXPECT_EQ(mem->font, picked);
    EXPECT_EQ(mine->font, ownCurrent) << "a font of its own stays";
    EXPECT_TRUE(window.changes.isEmpty()) << "nothing reaches the windows before Apply";

    page->sizeSpin->setValue(20);
    EXPECT_EQ(mine->font, ownCurrent) << "the spin box alone changes nothing";
    // Unlike a new base font, the button sets the size in rows with a font of their own too, so
    // mine changes along with reg.
    page->setSizeButton->click();
    EXPECT_EQ(mine->font.pointSize(), 20);
    EXPECT_EQ(reg->font.pointSize(), 20);

    dlg.buttonApply->click();
    // The row changed twice, by the new base font and by the size, but the window hears of it
    // once, when Apply hands over the final font.
    EXPECT_EQ(window.changes.count("Page Register Window"), 1);
    EXPECT_EQ(fonts->CurrentFont("Page Register Window").pointSize(), 20);
    EXPECT_EQ(fonts->PointSize(), 20);
    // The list is emptied so that the next check sees only what the second Apply sends.
    window.changes.clear();
    dlg.buttonApply->click();
    EXPECT_TRUE(window.changes.isEmpty()) << "Apply without a change changes no font";

    // The default button resets the rows and the spin box on the page only. The settings keep size
    // 20 until OK is clicked.
    page->buttonDefault->click();
    EXPECT_EQ(page->sizeSpin->value(), fonts->DefaultPointSize());
    EXPECT_EQ(reg->font, fonts->DefaultFont("Page Register Window"));
    EXPECT_EQ(fonts->CurrentFont("Page Register Window").pointSize(), 20) << "settings wait for Apply";
    dlg.buttonOk->click();
    EXPECT_EQ(fonts->CurrentFont("Page Register Window"), fonts->DefaultFont("Page Register Window"));
    // The list was empty before OK, so this is the single change from size 20 back to the default.
    EXPECT_EQ(window.changes.count("Page Register Window"), 1);
}

// The table is filled as a user fills it: real message boxes answered with the box ticked.
TEST_F(PrefDlgTest, SuppressedMessagesComeBackInBatchesOnApply)
{
    // Real boxes are needed here. The flag is cleared again after the loop, because a box that
    // nobody answers would block a test.
    MsgBox::dialogsEnabled = true;
    // A modal box does not return until it is answered, so the answer is queued beforehand. The
    // zero timer fires once the box runs its event loop, then finds the box, ticks it and clicks.
    auto answerTicked = [] {
        QTimer::singleShot(0, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<MsgBox*>(w)) {
                    // The widgets are looked up by object name. findChild returns null for an
                    // unknown name, so renaming one of them in MsgBox breaks this lookup.
                    box->findChild<QCheckBox*>("suppressCheck")->setChecked(true);
                    box->findChild<QPushButton*>("button1")->click();
                }
        });
    };
    // The keys are not in alphabetical order, so Alpha in the first row below shows that the table
    // sorts them.
    for (const char* key : {"Zeta", "Alpha", "Mid"}) {
        answerTicked();
        MsgBox::Msg::ShowOk(MsgBox::Msg::Information(key, "line one\nline %s", key), nullptr);
    }
    MsgBox::dialogsEnabled = false;
    ASSERT_EQ(MsgBox::Msg::Suppressed().size(), 3);

    PrefDlg dlg(nullptr, "Preferences", true);
    dlg.AddSuppressedMessagesPage();
    SuppressedMessagesPage* page = dlg.suppressedMessagesPage;
    ASSERT_NE(page, nullptr);
    QTreeWidget* list = page->listView;
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(1), "Alpha");
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Information");
    // The placeholder is not filled in, so the table shows the message's format. Its line break
    // appears as a backslash and an n.
    EXPECT_EQ(list->topLevelItem(0)->text(3), "line one\\nline %s") << "one line, breaks shown";
    EXPECT_TRUE(page->buttonSelectAll->isEnabled());
    EXPECT_FALSE(page->buttonEnable->isEnabled());

    // In sorted order row 2 is Zeta, which makes it the first key to be collected.
    list->topLevelItem(2)->setSelected(true);
    EXPECT_TRUE(page->buttonEnable->isEnabled());
    // Enable takes the selected rows off the table and notes their keys in pendingKeys. The
    // messages themselves stay suppressed for now.
    page->buttonEnable->click();
    EXPECT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(MsgBox::Msg::Suppressed().size(), 3) << "nothing before Apply";
    page->buttonSelectAll->click();
    page->buttonEnable->click();
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_FALSE(page->buttonSelectAll->isEnabled());
    EXPECT_FALSE(page->buttonEnable->isEnabled());
    // The keys add up over the batches in the order of the clicks: Zeta from the first, then Alpha
    // and Mid in table order. A batch that replaced the one before it would lose Zeta on Apply.
    EXPECT_EQ(page->pendingKeys, (QStringList{"Zeta", "Alpha", "Mid"}));
    dlg.buttonApply->click();
    EXPECT_TRUE(MsgBox::Msg::Suppressed().isEmpty()) << "both batches asked again";

    // A dialog opened afterwards finds nothing suppressed. With an empty table both buttons start
    // disabled.
    PrefDlg empty(nullptr, "Preferences", true);
    empty.AddSuppressedMessagesPage();
    EXPECT_EQ(empty.suppressedMessagesPage->listView->topLevelItemCount(), 0);
    EXPECT_FALSE(empty.suppressedMessagesPage->buttonSelectAll->isEnabled());
    EXPECT_FALSE(empty.suppressedMessagesPage->buttonEnable->isEnabled());
}

}  // namespace

#include "pref_dialog_test.moc"
