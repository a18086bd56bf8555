// Main windows: their numbers, the active-view tracking, the menu-bar box, the common actions
// and menus, the recent lists and the action groups.
#include "GUI/utils/action_ext.h"
#include "GUI/utils/active_widget.h"
#include "GUI/utils/appearance_settings.h"
#include "GUI/utils/main_window_ext.h"
#include "GUI/utils/menu_bar_ext.h"
#include "GUI/utils/recent_popup_menu.h"
#include "GUI/utils/user_settings.h"
#include "debugger_test_support.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QFrame>
#include <QStatusBar>
#include <QMenuBar>
#include <QProgressDialog>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// Gives each test a scratch settings directory and its own application. Member order matters:
// config and app are built before the constructor body runs, so the settings are created with both
// in place. The destructor body destroys the settings first; app and then config go after it.
class MainWindowExtTest : public testing::Test
{
protected:
    MainWindowExtTest()
    {
        // Has to come before UserSettings::Create, so that settings kept under the XDG config
        // directory land in the scratch directory instead of the user's own. The 1 overwrites a
        // value already in the environment.
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        UserSettings::Create("Vistrel", true);
    }
    ~MainWindowExtTest() override { UserSettings::Destroy(); }

    ScratchDir config;
    TestApplication app{true};
};

// The numbers are shared by all names, which is why the first "B" window is B2 and not B0.
// Deleting A0 frees 0 for the next window, but the list keeps creation order, so the new A0 stands
// last.
TEST_F(MainWindowExtTest, WindowsTakeTheSmallestFreeNumberAcrossNames)
{
    auto* a0 = new MainWindowExt(nullptr, "A");
    auto* a1 = new MainWindowExt(nullptr, "A");
    auto* b2 = new MainWindowExt(nullptr, "B");
    EXPECT_EQ(a0->objectName(), "A0");
    EXPECT_EQ(a1->objectName(), "A1");
    EXPECT_EQ(b2->objectName(), "B2");
    EXPECT_EQ(MainWindowExt::MainWindows(), (QList<MainWindowExt*>{a0, a1, b2}));
    delete a0;
    auto* again = new MainWindowExt(nullptr, "A");
    EXPECT_EQ(again->objectName(), "A0");
    EXPECT_EQ(MainWindowExt::MainWindows(), (QList<MainWindowExt*>{a1, b2, again}));
    EXPECT_EQ(MainWindowExt::GetActiveMainWindow(), a1); // none active: the first

    QWidget* inner = new QWidget(b2);
    EXPECT_EQ(MainWindowExt::GetMainWindow(inner), b2);
    EXPECT_EQ(MainWindowExt::GetMainWindow(nullptr), nullptr);
    // The windows have no parent, so the test deletes them itself; each must leave the list as it
    // goes.
    delete a1;
    delete b2;
    delete again;
    EXPECT_TRUE(MainWindowExt::MainWindows().isEmpty());
    EXPECT_EQ(MainWindowExt::GetActiveMainWindow(), nullptr);
}

// Of three windows, keep is spared as the argument and busy because of its visible modal dialog,
// which leaves only idle to be closed.
TEST_F(MainWindowExtTest, ClosingOtherWindowsSparesOneAndThoseWithAModalDialog)
{
    auto* keep = new MainWindowExt(nullptr, "K");
    auto* busy = new MainWindowExt(nullptr, "K");
    auto* idle = new MainWindowExt(nullptr, "K");
    for (MainWindowExt* w : {keep, busy, idle})
        w->show();
    auto* modal = new QDialog(busy);
    // Modality has to be set before show(); Qt does not apply a change to a dialog that is already
    // visible.
    modal->setModal(true);
    modal->show();
    // Turns null when the window is destroyed, so the test can check for its end without touching
    // a dead pointer.
    QPointer<MainWindowExt> gone(idle);
    MainWindowExt::CloseOtherMainWindows(keep);
    // A deferred delete normally waits for control to return to an event loop, and the test body
    // runs in none. Sending these events explicitly destroys the closed window before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(MainWindowExt::MainWindows(), (QList<MainWindowExt*>{keep, busy}));
    modal->hide();
    busy->CloseWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(MainWindowExt::MainWindows(), (QList<MainWindowExt*>{keep}));
    delete keep;
}

TEST_F(MainWindowExtTest, CommonActionsAndMenusAreMadeOnce)
{
    MainWindowExt window(nullptr, "M");
    window.CreateActions();
    window.ConnectActions();
    window.CreateMenus();
    // The second call must add nothing: one menu of each name and two entries in the menu bar are
    // expected below.
    window.CreateMenus();
    EXPECT_EQ(window.findChildren<QMenu*>("menuWindow").size(), 1);
    EXPECT_EQ(window.findChildren<QMenu*>("menuHelp").size(), 1);
    EXPECT_EQ(window.menuBar()->actions().size(), 2);
    QMenu* help = window.findChild<QMenu*>("menuHelp");
    QStringList texts;
    // A separator is written as "-", so the comparison covers the places of the separators as well
    // as the order of the texts.
    for (QAction* a : help->actions())
        texts << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(texts, (QStringList{"&Help...", "&Tip of the Day...", "&What's This", "-",
                                  "&About...", "-", "&System Information..."}));
    QAction* find = window.findChild<QAction*>("actionSearchFind");
    // Stops the test on a missing action, since the next line dereferences the pointer.
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(find->shortcut(), QKeySequence("Ctrl+F"));
    EXPECT_EQ(window.findChild<QAction*>("actionSearchFindPrev")->shortcut(),
              QKeySequence("Shift+F3"));
    EXPECT_TRUE(window.findChild<QAction*>("actionContextWordWrap")->isCheckable());
    EXPECT_EQ(window.GetProgressDialog()->objectName(), "progressDlg");
    EXPECT_FALSE(window.GetProgressDialog()->isVisible());
}

// ExecContextMenu returns the index of the chosen action, or -1 for a null menu. With "one" at 0
// and "two" at 1, picking "two" gives 1.
TEST_F(MainWindowExtTest, ContextMenuIsCurrentOnlyWhileItRuns)
{
    MainWindowExt window(nullptr, "C");
    EXPECT_EQ(window.ExecContextMenu(nullptr, QPoint()), -1);
    QMenu menu;
    menu.addAction("one");
    QAction* two = menu.addAction("two");
    QMenu* seen = nullptr;
    // ExecContextMenu blocks until the menu closes, so the choice has to be made from inside its
    // event loop. The zero timer is queued now and fires once that loop runs, when the menu is
    // already current.
    QTimer::singleShot(0, &menu, [&] {
        seen = window.GetCurrentContextMenu();
        // Return triggers the active action, so "two" is made active before the key is sent.
        menu.setActiveAction(two);
        QTest::keyClick(&menu, Qt::Key_Return);
    });
    EXPECT_EQ(window.ExecContextMenu(&menu, QPoint(10, 10)), 1);
    EXPECT_EQ(seen, &menu);
    EXPECT_EQ(window.GetCurrentContextMenu(), nullptr);
}

// Two frames, each registered with an indicator standing for a view inside it.
struct TwoFrames {
    // Qt parentage ties the widgets to the window, so this struct deletes nothing and its pointers
    // are valid only while the window and the widgets live.
    explicit TwoFrames(MainWindowExt& w)
    {
        auto* split = new QSplitter(&w);
        w.setCentralWidget(split);
        left = new QFrame(split);
        right = new QFrame(split);
        leftView = new QPushButton("left", left);
        rightView = new QPushButton("right", right);
        leftIndicator = new ActiveWidgetIndicator(left, leftView);
        new ActiveWidgetIndicator(right, rightView);
        // Sits in the same window but under neither frame, for clicks that must leave the active
        // view alone.
        outside = new QPushButton("outside", w.statusBar());
    }
    QFrame* left;
    QFrame* right;
    QPushButton* leftView;
    QPushButton* rightView;
    QPushButton* outside;
    // Kept so that a test can tell the first registration of the left frame from a second one; the
    // right frame's indicator is not needed by pointer.
    ActiveWidgetIndicator* leftIndicator;
};

TEST_F(MainWindowExtTest, ClicksMakeTheFramesViewActive)
{
    MainWindowExt window(nullptr, "W");
    TwoFrames f(window);
    window.show();
    ActiveWidgetHelper* helper = window.GetActiveWidgetHelper();
    QSignalSpy changed(helper, SIGNAL(SignalActiveWidgetChanged(QWidget*)));

    helper->SetActiveWidget(nullptr); // nothing active: no signal
    EXPECT_EQ(changed.count(), 0);
    QTest::mouseClick(f.leftView, Qt::LeftButton);
    EXPECT_EQ(window.GetActiveWidget(), f.leftView);
    QTest::mouseClick(f.left, Qt::LeftButton, {}, QPoint(1, 1)); // the frame stands for its view
    EXPECT_EQ(window.GetActiveWidget(), f.leftView);
    // Still one signal after two clicks: the second click resolved to the view that was already
    // active.
    EXPECT_EQ(changed.count(), 1);
    // The frame style shows which view is active: plain box for the active frame, sunken panel for
    // the other. The two styles swap when the right view is clicked below.
    EXPECT_EQ(f.left->frameStyle(), QFrame::Box | QFrame::Plain);
    EXPECT_EQ(f.right->frameStyle(), QFrame::Panel | QFrame::Sunken);

    QTest::mouseClick(f.outside, Qt::LeftButton); // in no frame: unchanged
    EXPECT_EQ(window.GetActiveWidget(), f.leftView);
    QTest::mouseClick(f.rightView, Qt::LeftButton);
    EXPECT_EQ(window.GetActiveWidget(), f.rightView);
    // All three buttons share this class name, so the lookup has to prefer the active one over the
    // first it meets.
    EXPECT_EQ(window.FindWidget("QPushButton"), f.rightView);
    EXPECT_EQ(helper->FindLastActive("QPushButton"), f.rightView);
    EXPECT_EQ(f.right->frameStyle(), QFrame::Box | QFrame::Plain);
    EXPECT_EQ(f.left->frameStyle(), QFrame::Panel | QFrame::Sunken);

    // A frame registered twice keeps its first indicator.
    auto* second = new ActiveWidgetIndicator(f.left, f.outside);
    EXPECT_EQ(helper->IndicatorOf(f.left), f.leftIndicator);
    // Removing the rejected second indicator must not unregister the first, which still belongs to
    // the same frame.
    delete second;
    EXPECT_EQ(helper->IndicatorOf(f.left), f.leftIndicator);

    // Destroying the active view: none active, with the signal, and no last-active entry.
    changed.clear();
    delete f.rightView;
    EXPECT_EQ(window.GetActiveWidget(), nullptr);
    // An assertion, because the next line reads the first recorded signal and there would be none
    // to read.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QWidget*>(), nullptr);
    EXPECT_EQ(helper->FindLastActive("QPushButton"), nullptr);
    // The right frame now stands for itself.
    QTest::mouseClick(f.right, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(window.GetActiveWidget(), f.right);
}

// The click in the second window must leave the first window's active view as it was; a helper
// shared by both would lose it.
TEST_F(MainWindowExtTest, EachWindowTracksItsOwnViews)
{
    MainWindowExt first(nullptr, "F");
    MainWindowExt second(nullptr, "F");
    TwoFrames a(first);
    TwoFrames b(second);
    first.show();
    second.show();
    QTest::mouseClick(a.leftView, Qt::LeftButton);
    QTest::mouseClick(b.rightView, Qt::LeftButton);
    EXPECT_EQ(first.GetActiveWidget(), a.leftView);
    EXPECT_EQ(second.GetActiveWidget(), b.rightView);
    EXPECT_NE(first.GetActiveWidgetHelper(), second.GetActiveWidgetHelper());
}

TEST_F(MainWindowExtTest, MenuBarBoxTakesItsMinimumWidthWhereItFits)
{
    MainWindowExt window(nullptr, "Bar");
    window.CreateActions();
    window.CreateMenus();
    window.CreateMenuBarTools();
    auto* bar = qobject_cast<MenuBarExt*>(window.menuBar());
    ASSERT_NE(bar, nullptr);
    QWidget* box = bar->GetMenuBarWidget();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->objectName(), "menuBox");
    EXPECT_EQ(bar->GetMinimumWidgetWidth(), 320);
    // right() is the last pixel column of the last menu, so menus marks where the room for the box
    // begins.
    const int menus = bar->actionGeometry(bar->actions().last()).right();
    const int preferred = box->sizeHint().width();
    // The box's own preferred width must be below the 320 minimum, or the checks could not tell
    // which of the two set its width.
    ASSERT_LT(preferred, 320);

    struct Case {
        // The second width leaves free = 300, so a box that prefers less is expected at qMin(320,
        // 300) = 300. The third leaves one pixel less than the preferred width, so the condition
        // in the loop is false and no size is checked.
        int width;
    } cases[] = {{1000}, {menus + 3 + 10 + 300}, {menus + 3 + 10 + preferred - 1}};
    for (const Case& c : cases) {
        window.resize(c.width, 300);
        bar->resize(c.width, bar->height());
        QCoreApplication::processEvents();
        bar->AdjustMenuBarWidgetSize();
        // Computed from the bar's actual width after events were processed, as the window's layout
        // may have resized it again.
        const int free = bar->width() - 10 - menus - 3;
        SCOPED_TRACE(c.width);
        if (preferred < free) {
            EXPECT_EQ(box->width(), qMin(320, free));
            EXPECT_GT(box->x(), menus); // right of the menus
        }
    }

    // A second widget replaces the first; null leaves none.
    auto* other = new QWidget;
    bar->SetMenuBarWidget(other);
    EXPECT_EQ(bar->cornerWidget(Qt::TopRightCorner), other);
    bar->SetMenuBarWidget(nullptr);
    EXPECT_EQ(bar->cornerWidget(Qt::TopRightCorner), nullptr);
    EXPECT_EQ(bar->GetMenuBarWidget(), nullptr);
}

// Reads the list back from the settings, so the tests compare what was stored and not what a menu
// holds.
QStringList Recent(const char* key)
{
    QStringList list;
    UserSettings::ReadStringList(key, list, false);
    return list;
}

TEST_F(MainWindowExtTest, RecentListsAreCleanedDeduplicatedAndCut)
{
    // The fixture creates only the user settings; the tests of the recent lists add the appearance
    // settings themselves.
    AppearanceSettings::Create(false, true);
    const struct {
        const char* added;
        const char* stored;
    } cases[] = {
        {"C:/a/../b.elf ", "C:/b.elf"},
        {"  /tmp//x/./y.elf", "/tmp/x/y.elf"},
        {"rel/../z", "z"},
    };
    for (const auto& c : cases) {
        AddToRecentList("/Table", c.added);
        // The newest entry goes to the front, so first() is the path just added, trimmed and with
        // its "." and ".." parts resolved.
        EXPECT_EQ(Recent("/Table").first(), c.stored) << c.added;
    }
    // The list was z, /tmp/x/y.elf, C:/b.elf. Adding a path it already holds moves that path to
    // the front, and the size stays 3.
    AddToRecentList("/Table", "C:/b.elf");
    EXPECT_EQ(Recent("/Table"), (QStringList{"C:/b.elf", "z", "/tmp/x/y.elf"}));
    // Only blanks: nothing is left after trimming, so no entry is added.
    AddToRecentList("/Table", "   ");
    EXPECT_EQ(Recent("/Table").size(), 3);

    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve << QString("/f%1").arg(i);
    UserSettings::WriteStringList("/Twelve", twelve);
    AddToRecentList("/Twelve", "/new");
    // The list is cut to ten: /new and then /f0 to /f8. The entries /f9, /f10 and /f11 fall off
    // the end.
    QStringList expected = QStringList{"/new"} + twelve.mid(0, 9);
    EXPECT_EQ(Recent("/Twelve"), expected);
}

TEST_F(MainWindowExtTest, RecentMenuNumbersItsEntriesInHex)
{
    AppearanceSettings::Create(false, true);
    // Raises the limit so that all twenty entries are shown and the numbering gets past a single
    // hex digit.
    AppearanceSettings::SetNumberRecentFiles(20);
    QStringList paths;
    for (int i = 1; i <= 20; ++i)
        paths << QString("/p%1").arg(i);
    UserSettings::WriteStringList("/RecentModels", paths);
    RecentPopupMenu menu(nullptr, "/RecentModels");
    EXPECT_EQ(menu.GetSettingsKey(), "/RecentModels");
    menu.SetupMenu();
    QList<QAction*> items = menu.actions();
    ASSERT_EQ(items.size(), 20);
    EXPECT_EQ(items[0]->text(), "&1 /p1");
    EXPECT_EQ(items[9]->text(), "&a /p10");
    EXPECT_EQ(items[14]->text(), "&f /p15");
    // Entry 16 is 10 in hex. The "&" that makes a digit the access key appears only on one-digit
    // numbers, so it ends after f.
    EXPECT_EQ(items[15]->text(), "10 /p16");
    EXPECT_EQ(RecentPopupMenu::PathOf(items[15]), "/p16");

    QSignalSpy chosen(&menu, SIGNAL(SignalActivated(const QString&)));
    items[9]->trigger();
    ASSERT_EQ(chosen.count(), 1);
    // The signal carries the bare path, without the "&a " prefix of the item's text.
    EXPECT_EQ(chosen.at(0).at(0).toString(), "/p10");
}

TEST_F(MainWindowExtTest, RecentMenuDropsMissingFilesAndDeleteRemoves)
{
    AppearanceSettings::Create(false, true);
    AppearanceSettings::SetAutoRemoveMRU(true);
    ScratchDir dir;
    const QString a = QString::fromStdString(dir.File("a.elf", "x"));
    const QString c = QString::fromStdString(dir.File("c.elf", "x"));
    const QString missing = QString::fromStdString(dir.Path()) + "/b.elf";
    // The missing file stands in the middle, so the test also shows the numbering closing up: c
    // moves from third place to "&2".
    UserSettings::WriteStringList("RecentFiles", {a, missing, c});
    RecentPopupMenu menu;
    menu.SetupMenu();
    QList<QAction*> items = menu.actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[1]->text(), "&2 " + c);
    // SetupMenu drops the missing path from the stored list too, not just from the menu.
    EXPECT_EQ(Recent("RecentFiles"), (QStringList{a, c}));

    menu.popup(QPoint(0, 0)); // rebuilds the items
    // The earlier action pointers are stale after the rebuild and have to be fetched again.
    items = menu.actions();
    ASSERT_EQ(items.size(), 2);
    menu.setActiveAction(items[0]);
    QTest::keyClick(&menu, Qt::Key_Delete);
    EXPECT_EQ(Recent("RecentFiles"), (QStringList{c}));
    // The deleted entry's item is hidden but stays alive while the menu is open, so items[0] can
    // still be read; the next item becomes active.
    EXPECT_FALSE(items[0]->isVisible());
    EXPECT_EQ(menu.activeAction(), items[1]);
    menu.close();
}

TEST_F(MainWindowExtTest, GroupsClearAfterTheirLastSeparatorAndFollowTheLastUsed)
{
    ActionGroupExt group(nullptr, "group");
    auto* a = new ActionExt(&group, "a");
    a->setText("A");
    ActionGroupExt plain(nullptr, "plain");
    new ActionExt(&plain, "p");
    plain.ClearAfterLastSeparator(); // no separator: nothing removed
    EXPECT_EQ(plain.Entries().size(), 1);

    group.AddSeparator();
    // A guarded pointer, because clearing the group destroys this action and the test then checks
    // that it is gone.
    QPointer<ActionExt> b = new ActionExt(&group, "b");
    b->setText("B");
    new ActionExt(&group, "c");
    EXPECT_EQ(group.Entries().size(), 4);
    // A separator is listed as a null entry, so code walking Entries() has to expect nulls.
    EXPECT_EQ(group.Entries()[1], nullptr);

    QToolButton button;
    group.SetButton(&button);
    QSignalSpy text(a, SIGNAL(Activated(const QString&)));
    a->trigger();
    ASSERT_EQ(text.count(), 1);
    EXPECT_EQ(text.at(0).at(0).toString(), "A");
    // Triggering an action makes it the group's default, the one a click on the group's button
    // triggers.
    EXPECT_EQ(group.GetDefaultAction(), a);
    group.SetDefaultAction("B");
    EXPECT_EQ(group.GetDefaultAction(), b.data());
    QSignalSpy bTriggered(b.data(), SIGNAL(triggered()));
    button.click();
    EXPECT_EQ(bTriggered.count(), 1);

    group.ClearAfterLastSeparator();
    EXPECT_TRUE(b.isNull());
    // The separator itself stays; only what follows it is removed. The default was b, so it
    // becomes null and does not fall back to a.
    EXPECT_EQ(group.Entries(), (QList<QAction*>{a, nullptr}));
    EXPECT_EQ(group.GetDefaultAction(), nullptr);
    group.Clear();
    EXPECT_TRUE(group.Entries().isEmpty());
}

TEST_F(MainWindowExtTest, BoundButtonTriggersItsActionAndForgetsItsWidthOnFontChange)
{
    ActionExt action(nullptr, "act");
    action.setText("Go");
    action.setToolTip("Go there");
    // On the heap, so that it can be deleted below while the action lives on.
    auto* button = new QToolButton;
    action.SetButton(button);
    EXPECT_EQ(button->toolTip(), "Go there");
    QSignalSpy fired(&action, SIGNAL(triggered()));
    button->click();
    EXPECT_EQ(fired.count(), 1);

    // The width has to be set before the minimum width is switched on, since this 120 is what the
    // action is expected to record and impose.
    button->resize(120, 20);
    button->show();
    action.SetShowLabel(true);
    action.SetUseMinWidth(true);
    EXPECT_EQ(action.GetMaxWidth(), 120);
    EXPECT_EQ(button->minimumWidth(), 120);
    QFont font = button->font();
    // A larger font makes the recorded width outdated, so both the record and the button's minimum
    // return to 0.
    font.setPointSize(font.pointSize() + 3);
    button->setFont(font);
    EXPECT_EQ(action.GetMaxWidth(), 0);
    EXPECT_EQ(button->minimumWidth(), 0);
    delete button;
    // The action must drop its pointer when the button is destroyed, or it would be left dangling.
    EXPECT_EQ(action.GetButton(), nullptr);
}

} // namespace
