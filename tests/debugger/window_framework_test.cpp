// The window framework on the offscreen platform: the factory registry, splitter trees and
// their repair, drop positions, the main window's placement commands and its layout files,
// hostile ones included.
#include "GUI/QoWindowFrameWork/qowfw_dock_window.h"
#include "GUI/QoWindowFrameWork/qowfw_drag_object.h"
#include "GUI/QoWindowFrameWork/qowfw_factory.h"
#include "tests/tools/program_bound.h"
#include "GUI/QoWindowFrameWork/qowfw_main_window.h"
#include "GUI/QoWindowFrameWork/qowfw_splitter.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/msg_proxy.h"
#include "GUI/utils/user_settings.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "debugger_test_support.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QToolButton>
#include <QSignalSpy>
#include <QTest>
#include <QApplication>
#include <QTextEdit>
#include <QTimer>
#include <QTextStream>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

// Drives a real main window with its splitters and dock windows, then checks the widget trees,
// posted messages and layout files that result. The four text views differ in nothing but their
// class, and factories registered under those class names create them. WindowFrameworkTest sets up
// the settings and registers three of the kinds; tests then create views through the factories, or
// hand them straight to a splitter, and read back where they ended up. The layout tests build one
// varied window with BuildArrangement, pass it through SaveLayout and LoadLayout, and compare
// bytes and message keys. The factory registry and the settings are shared static state, so each
// test sets them up and takes them down through the fixture.
class ViewA : public QTextEdit
{
    Q_OBJECT
public:
    using QTextEdit::QTextEdit;
};
class ViewB : public QTextEdit
{
    Q_OBJECT
public:
    using QTextEdit::QTextEdit;
};
class ViewC : public QTextEdit
{
    Q_OBJECT
public:
    using QTextEdit::QTextEdit;
};
class ViewD : public QTextEdit
{
    Q_OBJECT
public:
    using QTextEdit::QTextEdit;
};

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// A factory with fixed answers whose failure can be switched on. Constructing one is enough to
// register it, since the base constructor enters it under its type name; the registry then owns it
// and DestroyAll deletes it.
template <class View>
class TestFactory : public QoWfwFactory
{
public:
    // The two places are separate answers: defaultDock is where a new view goes first, area is the
    // dock area used when the view cannot go there. ViewA, for example, wants DockCentral but
    // lands in DockBottom when the window has no central splitter.
    TestFactory(const char* type, const char* description, int defaultDock = DockFloat,
                int area = DockBottom)
        : QoWfwFactory(type, description), defaultDock(defaultDock), area(area)
    {
    }
    QWidget* CreateWindow(QWidget* parent, const char* name, Qt::WindowFlags) override
    {
        ++made;
        // A null result plays the part of a view kind that cannot be made; a drop of that kind and
        // a layout naming it must then both fail.
        if (refuse)
            return nullptr;
        auto* w = new View(parent);
        w->setObjectName(name);
        return w;
    }
    // CreateWindowByType follows this answer: DockCentral puts the view in the central splitter,
    // DockFloat gives it a floating dock window.
    int GetDefaultDock() const override { return defaultDock; }
    int GetDockArea() const override { return area; }
    // An odd size that nothing else here uses, so a floating dock window of 222 by 111 proves that
    // the size came from the factory.
    QSize GetDefaultSize() const override { return QSize(222, 111); }
    ~TestFactory() override { ++destroyed; }

    int defaultDock;
    int area;
    // Tests flip this on a registered factory to make later creations fail; it lasts until the
    // fixture destroys the factory.
    bool refuse = false;
    int made = 0;
    // Each instantiation of the template has its own counter, and it lives as long as the process,
    // so tests compare it with an earlier reading and not with zero.
    static inline int destroyed = 0;
};

// Member order matters here: the scratch directory is made before the application and outlives it.
// The constructor body runs once both exist, and the destructor body runs while both are still
// alive.
class WindowFrameworkTest : public testing::Test
{
protected:
    WindowFrameworkTest()
    {
        // Set before the settings are created, so that configuration found through XDG_CONFIG_HOME
        // lands in this test's scratch directory and not in the user's own. The last argument
        // replaces a value left by an earlier test.
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        UserSettings::Create("Vistrel", true);
        a = new TestFactory<ViewA>("ViewA", "View A", DockCentral);
        b = new TestFactory<ViewB>("ViewB", "View B", DockFloat);
        // The separator takes a place in registration order, between b and c. It shows up as a
        // null entry in FactoryList and as a separator in the New View menu.
        QoWfwFactory::AddSeparator();
        c = new TestFactory<ViewC>("ViewC", "View C", DockBottom);
    }
    // The reverse of the set-up: the factories go while the application still runs, and the
    // suppressed messages are saved while the settings still exist.
    ~WindowFrameworkTest() override
    {
        QoWfwFactory::DestroyAll();
        MsgBox::Msg::SaveSuppressed();
        UserSettings::Destroy();
    }

    ScratchDir config;
    TestApplication app{true};
    // These three pointers are borrowed: the registry owns the factories, and they dangle after
    // DestroyAll.
    TestFactory<ViewA>* a;
    TestFactory<ViewB>* b;
    TestFactory<ViewC>* c;
};

TEST_F(WindowFrameworkTest, RegistryKeepsTheFirstOfANameAndItsOrder)
{
    // The name is already taken, so this factory stays out of the registry: lookups still give a,
    // the list does not grow, and the test has to delete the object itself.
    auto* again = new TestFactory<ViewA>("ViewA", "Another A");
    EXPECT_EQ(QoWfwFactory::FindFactory("ViewA"), a);
    // Type names are matched with regard to case.
    EXPECT_EQ(QoWfwFactory::FindFactory("viewa"), nullptr);
    // The list is in registration order with the separator as a null entry, so code that walks it
    // must check for null.
    EXPECT_EQ(QoWfwFactory::FactoryList(), (QList<QoWfwFactory*>{a, b, nullptr, c}));

    ViewB view;
    EXPECT_EQ(QoWfwFactory::FactoryOf(&view), b);
    EXPECT_EQ(QoWfwFactory::FactoryOf(nullptr), nullptr);
    EXPECT_STREQ(QoWfwFactory::DescriptionOf(&view), "View B");
    // A plain QWidget belongs to no registered kind, so it has no description, and a text search
    // in it through a factory finds nothing.
    QWidget plain;
    EXPECT_EQ(QoWfwFactory::DescriptionOf(&plain), nullptr);
    EXPECT_FALSE(a->FindText(&plain, "x", nullptr, false));

    // A clone of an unnamed view is named after the factory's description.
    QWidget* clone = QoWfwFactory::CloneWindow(&view, &plain, nullptr, {});
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->objectName(), "View B");
    EXPECT_EQ(clone->parentWidget(), &plain);
    // Once the view has a name of its own, the clone takes that name and the description is no
    // longer used.
    view.setObjectName("mine");
    EXPECT_EQ(QoWfwFactory::CloneWindow(&view, &plain, nullptr, {})->objectName(), "mine");

    QString text;
    QTextStream out(&text);
    // The number is the indentation: each of the three lines written starts with 12 spaces. A view
    // without further state gives its type, its quoted name and an empty block, while a null view
    // is refused and adds no text.
    EXPECT_TRUE(b->SaveWindow(&view, out, 12, true));
    EXPECT_FALSE(b->SaveWindow(nullptr, out, 12, true));
    // QTextStream buffers what it is given, so the string may lack the text until the stream is
    // flushed.
    out.flush();
    EXPECT_EQ(text, QString(12, ' ') + "ViewB \"mine\"\n" + QString(12, ' ') + "(\n" +
                        QString(12, ' ') + ");\n");

    // Read just before DestroyAll, because earlier tests in the same process may have raised the
    // counter already.
    const int before = TestFactory<ViewA>::destroyed;
    // The fixture's destructor calls this once more, so it also has to work on a registry that is
    // already empty.
    QoWfwFactory::DestroyAll();
    EXPECT_TRUE(QoWfwFactory::FactoryList().isEmpty());
    EXPECT_EQ(QoWfwFactory::FindFactory("ViewC"), nullptr);
    EXPECT_EQ(TestFactory<ViewA>::destroyed, before + 1); // the unregistered one stays its maker's
    delete again;
}

TEST_F(WindowFrameworkTest, DropPositionsAndPlaceBandsOf300By200)
{
    // The splitter has no parent and no main window, so the positions follow from its size and
    // content alone.
    QoWfwSplitter s(nullptr, "s");
    s.resize(300, 200);
    EXPECT_EQ(s.DropPosition(QPoint(150, 100)), DockFloat); // empty: the whole splitter
    s.SetWidget(new ViewA);
    s.resize(300, 200);
    // Columns are decided before rows. At 300 wide, x below 100 is left and x above 200 is right,
    // so even (0, 0) is left and not top. Between them, with 100 and 200 included, the height is
    // halved: at 150 across, y = 99 is top and y = 100 is bottom.
    const struct {
        int x, y, position;
    } drops[] = {{50, 10, DockLeft},    {250, 10, DockRight}, {200, 10, DockTop},
                 {150, 99, DockTop},    {150, 100, DockBottom}, {99, 150, DockLeft},
                 {100, 150, DockBottom}, {201, 150, DockRight}, {0, 0, DockLeft}};
    for (const auto& d : drops)
        EXPECT_EQ(s.DropPosition(QPoint(d.x, d.y)), d.position) << d.x << "," << d.y;
    // The bands shown to the user are thirds in both directions, unlike the halves used to tell
    // top from bottom. The corners are inclusive: rows 0 to 66 are 67 of the 200, rows 133 to 199
    // again 67, and columns 200 to 299 are 100 of the 300. DockFloat covers the whole splitter.
    const struct {
        int position;
        QRect band;
    } bands[] = {{DockTop, QRect(QPoint(0, 0), QPoint(299, 66))},
                 {DockBottom, QRect(QPoint(0, 133), QPoint(299, 199))},
                 {DockRight, QRect(QPoint(200, 0), QPoint(299, 199))},
                 {DockLeft, QRect(QPoint(0, 0), QPoint(99, 199))},
                 {DockFloat, QRect(0, 0, 300, 200)}};
    for (const auto& band : bands)
        EXPECT_EQ(s.PlaceRect(band.position), band.band) << band.position;
    // A minimum size asked of a splitter does not stick; it keeps reporting 1 by 1 and so can be
    // shrunk whatever its views would like.
    s.setMinimumSize(300, 300);
    EXPECT_EQ(s.minimumSize(), QSize(1, 1));
}

TEST_F(WindowFrameworkTest, SplittersGrowIntoTreesAndAreRepaired)
{
    QoWfwMainWindow window(nullptr, "Tree");
    window.resize(800, 600);
    window.show();
    QoWfwSplitter* central = window.GetCentralSplitter();
    auto* v = new ViewA;
    // The first view in an empty splitter is held by the splitter itself, which stays a leaf. The
    // second one turns it into an inner node with a leaf for each view, and GetWidget then gives
    // null.
    central->AddWidget(v);
    EXPECT_EQ(central->GetWidget(), v);
    EXPECT_EQ(central->ChildCount(), 0);
    auto* u = new ViewB;
    central->AddWidget(u);
    ASSERT_EQ(central->ChildCount(), 2);
    EXPECT_EQ(central->GetWidget(), nullptr);
    EXPECT_EQ(central->Children()[0]->GetWidget(), v);
    EXPECT_EQ(central->Children()[1]->GetWidget(), u);
    EXPECT_EQ(central->Children()[0]->objectName(), "Splitter");
    EXPECT_EQ(central->sizes()[0], central->sizes()[1]);

    // Dropping below u splits u's leaf downwards; a leaf of a same-direction parent adds to it.
    auto* w = new ViewC;
    // The leaf that held u becomes a vertical node with u above w, while central keeps two
    // children. The tree is now v beside a column of u and w.
    central->Children()[1]->DropWidget(w, DockBottom);
    QoWfwSplitter* right = central->Children()[1];
    ASSERT_EQ(right->ChildCount(), 2);
    EXPECT_EQ(right->orientation(), Qt::Vertical);
    EXPECT_EQ(right->Children()[1]->GetWidget(), w);
    auto* x = new ViewA;
    central->Children()[0]->AddWidget(x); // leaf and parent both horizontal: to the parent's end
    ASSERT_EQ(central->ChildCount(), 3);
    EXPECT_EQ(central->Children()[2]->GetWidget(), x);

    // A view dropped beside itself changes nothing.
    QoWfwSplitter* leafOfX = QoWfwSplitter::SplitterOf(x);
    leafOfX->DropWidget(x, DockTop);
    // The same no-op through the static entry point, where the view to insert already sits in the
    // leaf it should go next to.
    QoWfwSplitter::InsertNear(central, x, leafOfX, DockLeft);
    EXPECT_EQ(central->ChildCount(), 3);
    EXPECT_EQ(central->Children()[2], leafOfX);

    // SetWidget on a leaf deletes its former view.
    QPointer<QWidget> old(x);
    leafOfX->SetWidget(new ViewB);
    EXPECT_TRUE(old.isNull());

    // Deleting views leaves empty leaves behind, which the structure update removes, and a
    // chain of single children collapses into its root.
    delete leafOfX->GetWidget();
    // Two leaves are now empty, that of x and that of w. The update removes both, which leaves the
    // column with u alone, so the column becomes a leaf holding u and central ends with v and u.
    delete w;
    window.UpdateStructure();
    EXPECT_EQ(window.FindNamedWidget("ViewC"), nullptr);
    ASSERT_EQ(central->ChildCount(), 2);
    EXPECT_EQ(central->Children()[1]->GetWidget(), u);
    EXPECT_EQ(central->Children()[1]->ChildCount(), 0);
    // Now central has one filled child left, so it takes u over itself and ends as a leaf without
    // children, just as after the very first AddWidget.
    delete v;
    window.UpdateStructure();
    EXPECT_EQ(central->GetWidget(), u);
    EXPECT_EQ(central->ChildCount(), 0);
    // Structure changes mark the layout as modified; a successful save clears the mark again.
    EXPECT_TRUE(window.IsModified());
}

TEST_F(WindowFrameworkTest, DropsOfDragsMoveCopyAndCreate)
{
    QoWfwMainWindow window(nullptr, "Drops");
    window.resize(900, 600);
    window.show();
    QoWfwSplitter* central = window.GetCentralSplitter();
    // The names matter here: the label shown during a drag and the copy made by a drop both use
    // them.
    auto* v = new ViewA(nullptr);
    v->setObjectName("first");
    central->AddWidget(v);
    auto* u = new ViewB(nullptr);
    u->setObjectName("second");
    central->AddWidget(u);
    QoWfwSplitter* leafV = QoWfwSplitter::SplitterOf(v);
    QoWfwSplitter* leafU = QoWfwSplitter::SplitterOf(u);

    // Plays a whole drag by sending the enter, move and drop events straight to the target. The
    // mime data is empty, so the splitter has to learn what is dragged from the QoWfwDragObject,
    // which the caller must keep alive across this call.
    auto drop = [](QoWfwSplitter* target, QPoint at, Qt::DropAction action) {
        QMimeData data;
        QDragEnterEvent enter(at, action, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at, action, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(target, &move);
        // The label is read between move and drop because the drop hides it again.
        const QString label = target->GetPlaceLabel()->text();
        const bool shown = target->GetPlaceLabel()->isVisible();
        QDropEvent dropped(at, action, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(target, &dropped);
        // The order is: move accepted, label text, label visible, drop accepted. The last case
        // below reads element 3 by its index.
        return std::make_tuple(move.isAccepted(), label, shown, dropped.isAccepted());
    };

    {
        // Moving a view over its own leaf is refused.
        QoWfwDragObject drag(static_cast<QWidget*>(v), v, "drag");
        auto [moveOk, label, shown, dropOk] = drop(leafV, QPoint(5, 5), Qt::MoveAction);
        EXPECT_FALSE(moveOk);
        EXPECT_FALSE(dropOk);
        EXPECT_EQ(central->ChildCount(), 2);
    }
    {
        // Moving v onto u's left third puts it left of u, in u's place.
        QoWfwDragObject drag(static_cast<QWidget*>(v), v, "drag");
        // With x = 2 the point is in the left third, so the height does not matter.
        auto [moveOk, label, shown, dropOk] = drop(leafU, QPoint(2, leafU->height() / 2),
                                                   Qt::MoveAction);
        EXPECT_TRUE(moveOk);
        EXPECT_TRUE(shown);
        EXPECT_EQ(label, "Move first here");
        EXPECT_TRUE(dropOk);
        EXPECT_FALSE(leafU->GetPlaceLabel()->isVisible());
    }
    {
        // A copy of u goes below u, under u's name.
        leafU = QoWfwSplitter::SplitterOf(u);
        QoWfwDragObject drag(static_cast<QWidget*>(u), u, "drag");
        auto [moveOk, label, shown, dropOk] =
            drop(leafU, QPoint(leafU->width() / 2, leafU->height() - 2), Qt::CopyAction);
        EXPECT_EQ(label, "Create new second here");
        EXPECT_TRUE(dropOk);
    }
    // The original u and its copy are both found by class, and both carry the name "second": a
    // copy keeps the name and gets no number.
    QList<QWidget*> bs;
    window.CollectWidgetsByClass(bs, "ViewB");
    ASSERT_EQ(bs.size(), 2);
    EXPECT_EQ(bs[0]->objectName(), "second");
    EXPECT_EQ(bs[1]->objectName(), "second");
    {
        // A view kind dragged in makes a window named after its description.
        QoWfwDragObject drag(c, nullptr, "drag");
        QoWfwSplitter* leaf = QoWfwSplitter::SplitterOf(v);
        auto [moveOk, label, shown, dropOk] =
            drop(leaf, QPoint(leaf->width() - 2, leaf->height() / 2), Qt::CopyAction);
        EXPECT_EQ(label, "Create new View C here");
        EXPECT_TRUE(dropOk);
    }
    ASSERT_NE(window.FindNamedWidget("ViewC"), nullptr);
    EXPECT_EQ(window.FindNamedWidget("ViewC")->objectName(), "View C");
    {
        // A kind whose factory makes nothing is refused and changes nothing.
        c->refuse = true;
        QoWfwDragObject drag(c, nullptr, "drag");
        QList<QWidget*> before;
        // A ViewC is already there from the case above, so the count is compared with this one and
        // not with zero.
        window.CollectWidgetsByClass(before, "ViewC");
        QoWfwSplitter* leaf = QoWfwSplitter::SplitterOf(v);
        auto result = drop(leaf, QPoint(2, 2), Qt::CopyAction);
        EXPECT_FALSE(std::get<3>(result));
        QList<QWidget*> after;
        window.CollectWidgetsByClass(after, "ViewC");
        EXPECT_EQ(after.size(), before.size());
    }
}

TEST_F(WindowFrameworkTest, NewViewsGoWhereTheirFactorySays)
{
    QoWfwMainWindow window(nullptr, "Place");
    window.resize(1000, 700);
    window.show();
    // An unknown type gives null and leaves the window as it was for the steps that follow.
    EXPECT_EQ(window.CreateWindowByType("NoSuchView"), nullptr);

    QWidget* central = window.CreateWindowByType("ViewA");
    ASSERT_NE(central, nullptr);
    // The sole central view is held by the central splitter itself, without a leaf in between.
    EXPECT_EQ(QoWfwSplitter::SplitterOf(central), window.GetCentralSplitter());
    QWidget* floating = window.CreateWindowByType("ViewB");
    QoWfwDockWindow* floatDock = QoWfwDockWindow::DockWindowOf(floating);
    ASSERT_NE(floatDock, nullptr);
    EXPECT_EQ(floatDock->DockPosition(), DockFloat);
    // A floating dock window takes the factory's default size; the docked one below starts from an
    // extent of 150 by 100 instead.
    EXPECT_EQ(floatDock->size(), QSize(222, 111));
    QWidget* bottom = window.CreateWindowByType("ViewC");
    QoWfwDockWindow* bottomDock = QoWfwDockWindow::DockWindowOf(bottom);
    ASSERT_NE(bottomDock, nullptr);
    EXPECT_EQ(bottomDock->DockPosition(), DockBottom);
    EXPECT_EQ(bottomDock->FixedExtent(), QSize(150, 100));
    EXPECT_EQ(window.GetActiveWidget(), bottom);
    // The main window's layout is carried out in the event loop, so the height means something
    // only after the events have run. The wide tolerance leaves room for frames and title bars.
    QCoreApplication::processEvents();
    EXPECT_NEAR(bottomDock->height(), 100, 25); // its extent across the bottom area

    EXPECT_TRUE(window.CanCloseWidget(central));
    // The only view of a dock window cannot be closed by itself; once a second view joins it
    // below, the same question gives true.
    EXPECT_FALSE(window.CanCloseWidget(bottom));

    // Moving the central view left gives it a dock window of its own there.
    QPointer<QoWfwDockWindow> watchBottom(bottomDock);
    window.SetActiveWidget(central);
    // Called by name through Qt's meta-object system, which reaches a slot whatever its access.
    // The slot acts on the active widget, so that has to be set first.
    QMetaObject::invokeMethod(&window, "SlotWindowMoveLeft");
    QoWfwDockWindow* leftDock = QoWfwDockWindow::DockWindowOf(central);
    ASSERT_NE(leftDock, nullptr);
    EXPECT_EQ(leftDock->DockPosition(), DockLeft);
    ASSERT_FALSE(watchBottom.isNull());
    window.UpdateStructure();
    ASSERT_FALSE(watchBottom.isNull());
    EXPECT_TRUE(window.GetCentralSplitter()->IsEmpty());

    // A dock splitter made active moves its whole dock window; to the central area, nothing.
    // (With two views the dock splitter is an inner node and stands for itself.)
    bottomDock->AddView(new ViewA);
    EXPECT_TRUE(window.CanCloseWidget(bottom));
    window.SetActiveWidget(nullptr);
    // Goes to the helper directly so that the splitter itself becomes active, and not one of the
    // views inside it.
    window.GetActiveWidgetHelper()->SetActiveWidget(bottomDock->GetSplitter());
    ASSERT_EQ(window.GetActiveWidget(), bottomDock->GetSplitter());
    EXPECT_EQ(window.GetActiveContainer(), bottomDock);
    QMetaObject::invokeMethod(&window, "SlotWindowMoveRight");
    ASSERT_FALSE(watchBottom.isNull());
    EXPECT_EQ(bottomDock->DockPosition(), DockRight);
    QMetaObject::invokeMethod(&window, "SlotWindowMoveCentral");
    EXPECT_EQ(QoWfwDockWindow::DockWindowOf(bottom), bottomDock);

    // Closing the only view of a dock window takes the dock window away too.
    window.SetActiveWidget(floating);
    QPointer<QoWfwDockWindow> gone(floatDock);
    QMetaObject::invokeMethod(&window, "SlotWindowClose");
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(window.DockWindows().size(), 2);
    window.SetActiveWidget(window.GetCentralSplitter());
    QMetaObject::invokeMethod(&window, "SlotWindowClose"); // the central area: nothing
    EXPECT_EQ(window.DockWindows().size(), 2);

    // Closing the lot still leaves a central splitter, empty and under its usual name, so new
    // views have somewhere to go.
    window.CloseAllWidgets();
    EXPECT_TRUE(window.DockWindows().isEmpty());
    EXPECT_EQ(window.GetCentralSplitter()->objectName(), "Central Splitter");
    EXPECT_TRUE(window.GetCentralSplitter()->IsEmpty());
    EXPECT_EQ(window.GetActiveWidget(), nullptr);
}

TEST_F(WindowFrameworkTest, ClickOnAViewThatIgnoresPressesKeepsItActiveAndFocused)
{
    QoWfwMainWindow window(nullptr, "Click");
    window.resize(600, 400);
    QoWfwSplitter* central = window.GetCentralSplitter();
    QLabel* views[2];
    for (QLabel*& v : views) {
        v = new QLabel("label"); // a label ignores presses: they travel up its splitters
        // Labels take no focus by default; with this policy a click can give it to them, which the
        // focus checks need.
        v->setFocusPolicy(Qt::StrongFocus);
        central->AddWidget(v);
    }
    window.show();
    window.activateWindow();
    // Qt reports a focus widget only for an active window, so the clicks wait for the activation.
    // The wait is bounded by the time the test program has left.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, kt_test::ProgramBoundLeftMs()));
    // The two views are clicked one after the other, so a view that merely happened to be active
    // or focused from the start cannot pass both checks.
    QTest::mouseClick(views[1], Qt::LeftButton);
    EXPECT_EQ(window.GetActiveWidget(), views[1]);
    EXPECT_EQ(QApplication::focusWidget(), views[1]);
    QTest::mouseClick(views[0], Qt::LeftButton);
    EXPECT_EQ(window.GetActiveWidget(), views[0]);
    EXPECT_EQ(QApplication::focusWidget(), views[0]);
}

TEST_F(WindowFrameworkTest, WindowActionsFollowTheActiveWindow)
{
    QoWfwMainWindow window(nullptr, "Acts");
    // The order counts: the actions exist before the menus that list them, and both exist before
    // they are connected.
    window.CreateActions();
    window.CreateMenus();
    window.ConnectActions();
    window.CreateMenuBarTools();
    window.resize(700, 500);
    window.show();
    QStringList newView;
    // The menu follows the registry's order, and its null entry comes out as a separator, written
    // here as "-".
    for (QAction* a : window.findChild<QMenu*>("menuNewView")->actions())
        newView << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(newView, (QStringList{"New View A", "New View B", "-", "New View C"}));
    EXPECT_EQ(window.findChildren<QMenu*>("menuWindow").size(), 1);
    EXPECT_NE(window.findChild<QToolButton*>("actionGroupWindowMenuButton"), nullptr);
    // A null argument adds nothing and is reported as zero tools.
    EXPECT_EQ(window.AddMenuBarTools(nullptr), 0);

    QWidget* central = window.CreateWindowByType("ViewA"); // held by the central splitter itself
    QWidget* docked = window.CreateWindowByType("ViewC");
    const char* const names[] = {"actionWindowClose", "actionWindowShow", "actionWindowMoveLeft",
                                 "actionWindowHide", "actionWindowArrangeHorz"};
    // expected runs parallel to names, so a new action needs an entry in both and a new loop bound
    // in check.
    struct Case {
        const char* name;
        QWidget* active;
        bool expected[5];
    };
    auto check = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        // Cleared first so that a case does not inherit the active window of the one before, which
        // matters most for the cases with nothing active.
        window.GetActiveWidgetHelper()->Clear();
        window.GetActiveWidgetHelper()->SetActiveWidget(c.active);
        // Asks for the update directly, so the states can be read without waiting for the event
        // loop.
        window.SlotUpdateActions();
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(window.findChild<QAction*>(names[i])->isEnabled(), c.expected[i]) << names[i];
    };
    check({"nothing", nullptr, {false, false, false, false, false}});
    // A central view has no dock window to hide, so Hide is the one action here that stays off; a
    // docked view below has it too.
    check({"central view", central, {true, true, true, false, true}});
    check({"docked view", docked, {true, true, true, true, true}});
    window.CreateWindowByType("ViewA"); // two views: the central splitter stands for itself
    check({"central splitter", window.GetCentralSplitter(), {false, false, false, false, true}});

    // The enabling reaches the action that has the name now: not one renamed away, and the one
    // made after its predecessor was deleted.
    QAction* former = window.findChild<QAction*>("actionWindowClose");
    former->setObjectName("formerWindowClose");
    auto* fresh = new QAction("Close", &window);
    fresh->setObjectName("actionWindowClose");
    // A new QAction is enabled by default. Disabled first, it can meet the expectation of true
    // only if the update really reached it.
    fresh->setEnabled(false);
    check({"renamed", docked, {true, true, true, true, true}});
    // It was switched off by the central splitter case and has lost its name since, so it must
    // keep that state.
    EXPECT_FALSE(former->isEnabled());
    // A pointer remembered from the last update would now dangle, so the next update has to find
    // the action by name again.
    delete fresh;
    auto* again = new QAction("Close", &window);
    again->setObjectName("actionWindowClose");
    again->setEnabled(false);
    check({"deleted and made anew", docked, {true, true, true, true, true}});
    check({"made anew, nothing active", nullptr, {false, false, false, false, false}});
    EXPECT_FALSE(former->isEnabled());

    // The New View entries make views of their kind; Dock Bottom moves the active view.
    window.SetActiveWidget(central);
    window.findChild<QAction*>("actionWindowMoveBottom")->trigger();
    ASSERT_NE(QoWfwDockWindow::DockWindowOf(central), nullptr);
    EXPECT_EQ(QoWfwDockWindow::DockWindowOf(central)->DockPosition(), DockBottom);
    // Each New View entry carries its factory's type as object name, which is how it is found
    // here, and not the description shown in the menu.
    window.findChild<QAction*>("ViewB")->trigger();
    EXPECT_NE(window.FindNamedWidget("ViewB"), nullptr);
}

// Views that ask for room when they are made: each gets it along its line and across its area;
// one that would leave the others of its line less than they asked for starts a line of its own,
// and a view without such a wish keeps a place in its line.
TEST_F(WindowFrameworkTest, NewViewsThatAskForRoomGetIt)
{
    // A kind that asks for room. It is local to this test because the fixture registers no factory
    // for ViewD.
    struct Roomy : TestFactory<ViewD> {
        using TestFactory<ViewD>::TestFactory;
        QSize GetViewExtent(QWidget*) const override { return QSize(420, 160); }
    };
    // The registry takes it on construction, and the fixture's DestroyAll deletes it with the
    // others.
    new Roomy("ViewD", "View D", DockBottom);
    QoWfwMainWindow window(nullptr, "Room");
    // The width decides the outcome: two views of 420 take 840 and leave up to 160 of the 1000 for
    // the plain one, while a third would need 1260 and so starts a new line.
    window.resize(1000, 700);
    window.show();
    QWidget* plain = window.CreateWindowByType("ViewC");
    ASSERT_TRUE(plain);
    QCoreApplication::processEvents();
    std::vector<QWidget*> roomy;
    for (int k = 0; k < 3; ++k) {
        roomy.push_back(window.CreateInDock(QoWfwFactory::FindFactory("ViewD"), DockBottom));
        ASSERT_TRUE(roomy.back());
        // The layout has to settle after each view, because the next placement depends on the
        // widths that the docks in the line really have.
        QCoreApplication::processEvents();
    }
    for (size_t k = 0; k < roomy.size(); ++k) {
        EXPECT_GE(roomy[k]->width(), 420) << k;
        EXPECT_GE(roomy[k]->height(), 160) << k;
    }
    QoWfwDockWindow* plainDock = QoWfwDockWindow::DockWindowOf(plain);
    // Dock windows on one line of the bottom area share their top edge, so equal y values mean the
    // same line.
    auto lineOf = [](QWidget* w) { return QoWfwDockWindow::DockWindowOf(w)->y(); };
    EXPECT_EQ(lineOf(roomy[0]), lineOf(plain)) << "two fit beside the plain view";
    EXPECT_EQ(lineOf(roomy[1]), lineOf(plain));
    EXPECT_NE(lineOf(roomy[2]), lineOf(plain)) << "the third does not";
    EXPECT_TRUE(QoWfwDockWindow::DockWindowOf(roomy[2])->NewLine());
    EXPECT_GT(plainDock->width(), 0);
}

TEST_F(WindowFrameworkTest, DockStateLinesAreAppliedAsRead)
{
    QoWfwMainWindow window(nullptr, "State");
    window.resize(700, 500);
    window.show();
    // Wraps the lines in a DockState block, so the root's first block is what ReadDockState
    // expects. The caller has to free the result.
    auto parse = [](const char* lines) {
        return cfg_parse_string((std::string("DockState \"d\"\n(\n") + lines + ");\n").c_str(),
                                nullptr);
    };
    struct Case {
        const char* name;
        const char* lines;
        int dock;      // expected dock code afterwards
        bool visible;
        bool vertical;
        QSize extent;
    };
    // Code 0 keeps the current area, 1 floats, 2 is top, 4 is right and 5 is left. A docked window
    // takes its extent from w and h, held to the window: 2000 by 60 in a window 700 wide gives 700
    // by 60. A floating one takes it from extw and exth and is shown even with visible = 0. Values
    // not given leave the default of 150 by 100.
    const Case cases[] = {
        {"float only", "dock = 1;\n", DockFloat, true, false, QSize(150, 100)},
        {"float forces visible", "visible = 0;\ndock = 1;\nw = 200;\nh = 120;\nextw = 90;\nexth = 80;\n",
         DockFloat, true, false, QSize(90, 80)},
        {"stays in its area", "dock = 0;\nw = 2000;\nh = 60;\n", DockBottom, true, false,
         QSize(700, 60)},
        {"hidden left", "visible = 0;\ndock = 5;\nw = 120;\nh = 300;\n", DockLeft, false, false,
         QSize(120, 300)},
        {"vertical", "dock = 4;\nvertical = 1;\n", DockRight, true, true, QSize(150, 100)},
        {"vertical 0 keeps", "dock = 2;\nvertical = 0;\n", DockTop, true, false, QSize(150, 100)},
        // A value of another kind ends its list (one statement, commas between): x is read,
        // w keeps its default; the next list is read again.
        {"string ends the list", "dock = 1;\nx = 10, name = \"n\", w = 300;\nh = 200;\n",
         DockFloat, true, false, QSize(150, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh dock window at the bottom for each case, so a value the lines leave out shows
        // its default and not what an earlier case set.
        QWidget* view = window.CreateInDock(QoWfwFactory::FindFactory("ViewC"), DockBottom);
        QoWfwDockWindow* dock = QoWfwDockWindow::DockWindowOf(view);
        ASSERT_NE(dock, nullptr);
        cfg_block* root = parse(c.lines);
        ASSERT_NE(root, nullptr);
        // The state is applied while reading, so the parsed tree can be freed straight afterwards.
        EXPECT_TRUE(ReadDockState(cfg_first_block(root), &window, dock));
        cfg_free(root);
        EXPECT_EQ(dock->DockPosition(), c.dock);
        EXPECT_EQ(dock->isVisible(), c.visible);
        EXPECT_EQ(dock->Orientation() == Qt::Vertical, c.vertical);
        EXPECT_EQ(dock->FixedExtent(), c.extent);
        if (std::string(c.name) == "string ends the list") {
            // Both values stand in one statement on either side of the string: x comes before it
            // and is applied, w comes after it and is dropped.
            EXPECT_EQ(dock->x(), 10);
            EXPECT_NE(dock->width(), 300);
        }
    }
    EXPECT_FALSE(ReadDockState(nullptr, &window, window.DockWindows().first()));
    QString text;
    QTextStream out(&text);
    // Both calls write to the same text. The refused one must add nothing, as the ten lines
    // counted and the start of the text belong to the second call.
    EXPECT_FALSE(WriteDockState(&window, nullptr, out, 8));
    EXPECT_TRUE(WriteDockState(&window, window.DockWindows().first(), out, 8));
    out.flush();
    EXPECT_EQ(text.count('\n'), 10);
    EXPECT_TRUE(text.startsWith("        visible = "));
}

TEST_F(WindowFrameworkTest, OpenWindowReusesAndDuplicateNeedsAContextMenu)
{
    QoWfwMainWindow window(nullptr, "Open");
    window.CreateActions();
    window.CreateMenus();
    window.ConnectActions();
    window.resize(700, 500);
    window.show();
    QWidget* first = window.OpenWindow("ViewA");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(window.OpenWindow("ViewA"), first); // the one there is shown again
    // Set up just before the failing call, so it captures the warning about the unknown type.
    debugger_test::MessageCapture warnings;
    EXPECT_EQ(window.OpenWindow("NoSuchView"), nullptr);
    EXPECT_TRUE(warnings.Contains("Cannot create window of type 'NoSuchView'"));

    // Duplicate acts only while one of the window's context menus is open.
    QAction* duplicate = nullptr;
    for (QAction* a : window.findChild<QMenu*>("ctxMenuWidgetItem")->actions())
        if (a->objectName() == "actionContextNewWindow")
            duplicate = a;
    ASSERT_NE(duplicate, nullptr);
    window.SetActiveWidget(first);
    // No context menu is open, so the trigger must have no effect and the count below stays at
    // one.
    duplicate->trigger();
    QList<QWidget*> as;
    window.CollectWidgetsByClass(as, "ViewA");
    EXPECT_EQ(as.size(), 1);
    QMenu* menu = window.findChild<QMenu*>("ctxMenuWidgetItem");
    // ExecContextMenu blocks while the menu is open, so the trigger has to come from a timer that
    // fires inside it. Closing the menu afterwards lets the call return; without that the test
    // would hang.
    QTimer::singleShot(0, menu, [&] {
        duplicate->trigger();
        menu->close();
    });
    window.ExecContextMenu(menu, QPoint(10, 10));
    // Emptied so that the second count does not include the view collected before.
    as.clear();
    window.CollectWidgetsByClass(as, "ViewA");
    ASSERT_EQ(as.size(), 2);
    // The active view's splitter was divided, so the view and its duplicate sit in two leaves
    // under the same parent.
    EXPECT_EQ(QoWfwSplitter::SplitterOf(as[0])->GetParentSplitter(),
              QoWfwSplitter::SplitterOf(as[1])->GetParentSplitter());
}

TEST_F(WindowFrameworkTest, NewDockWindowSurvivesUntilItHasHeldAView)
{
    QoWfwMainWindow window(nullptr, "Held");
    window.show();
    // A dock window that has never held a view is spared by the update, otherwise it could vanish
    // between its creation and the first AddView.
    QPointer<QoWfwDockWindow> dock = new QoWfwDockWindow(&window, "fresh");
    window.UpdateStructure();
    ASSERT_FALSE(dock.isNull());
    auto* view = new ViewB;
    dock->AddView(view);
    // Deleting the view does not remove the dock window at once; the next structure update does.
    delete view;
    window.UpdateStructure();
    EXPECT_TRUE(dock.isNull());
}

// Messages the framework posts, by key.
struct MessageKeys {
    // Recording starts with construction, so an object made just before a step sees that step's
    // messages and none from the set-up before it.
    MessageKeys() : spy(MsgProxy::Instance(), SIGNAL(SignalMsg(const MsgBox::Msg&))) {}
    QStringList Keys() const
    {
        QStringList keys;
        // Each recorded emission is a list of its arguments; the message is the first and sole
        // one.
        for (const QList<QVariant>& call : spy)
            keys << call.at(0).value<MsgBox::Msg>().key;
        return keys;
    }
    // With no message recorded this gives an empty string, since last() must not be called on an
    // empty spy.
    QString LastText() const
    {
        return spy.isEmpty() ? QString() : spy.last().at(0).value<MsgBox::Msg>().text;
    }
    QSignalSpy spy;
};

// A file that cannot be opened reads as empty.
QByteArray ReadAll(const QString& file)
{
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// A tree three deep in the centre, a dock window in each area (two on separate lines at the
// bottom), one floating, one hidden.
void BuildArrangement(QoWfwMainWindow& w)
{
    w.resize(700, 500); // inside the offscreen screen of 800 x 600
    w.move(20, 30);
    w.show();
    QoWfwSplitter* central = w.GetCentralSplitter();
    // The centre ends as A beside a column, the column as B above a row, and the row as C beside
    // another A. That makes four views, one of them a ViewC.
    central->AddWidget(new ViewA(nullptr));
    central->AddWidget(new ViewB(nullptr));
    QoWfwSplitter* second = central->Children()[1];
    second->DropWidget(new ViewC(nullptr), DockBottom);
    QoWfwSplitter* deep = second->Children()[1];
    deep->DropWidget(new ViewA(nullptr), DockRight);
    // Six dock windows, each with one ViewC. The indexes used below follow this order: 0 is the
    // left one, 4 the second at the bottom and 5 the floating one.
    for (int code : {DockLeft, DockRight, DockTop, DockBottom, DockBottom, DockFloat}) {
        QWidget* v = w.CreateInDock(QoWfwFactory::FindFactory("ViewC"), code);
        v->setObjectName(QString("dock%1").arg(code));
    }
    // The flag is set before the window is placed at the bottom again, so that the new placement
    // starts a line of its own.
    w.DockWindows()[4]->SetNewLine(true);
    PlaceDockWindow(&w, w.DockWindows()[4], DockBottom, true);
    // Hidden but still a dock window, so a layout has to keep it and its state although nothing of
    // it is on the screen.
    w.DockWindows()[0]->hide();
    // Lets the layout settle, so that a save right after this call writes final sizes.
    QCoreApplication::processEvents();
}

// A widget of the application's own set as the central widget takes the central splitter away
// (Qt deletes it later): the window's searches, repairs, placements and saves go on without it,
// views meant for the centre go to their dock area, and a layout load brings a splitter back.
TEST_F(WindowFrameworkTest, CentralWidgetReplacedLeavesNoSplitterBehind)
{
    QoWfwMainWindow window(nullptr, "Replaced");
    window.CreateActions();
    window.CreateMenus();
    window.ConnectActions();
    window.resize(800, 600);
    window.show();
    QWidget* first = window.CreateWindowByType("ViewA");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(QoWfwSplitter::SplitterOf(first), window.GetCentralSplitter());
    // Watches the view itself, because it is destroyed along with the old central widget that
    // contains it.
    QPointer<QWidget> firstWatch(first);
    auto* own = new QLabel("own");
    window.setCentralWidget(own);
    // Deferred deletions are not carried out by ordinary event processing at this level, so they
    // are asked for by type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(firstWatch.isNull()) << "the old central widget went with its views";
    EXPECT_EQ(window.GetCentralSplitter(), nullptr);

    EXPECT_EQ(window.FindNamedWidget("ViewA"), nullptr);
    QList<QWidget*> found;
    window.CollectWidgetsByClass(found, "ViewA");
    EXPECT_TRUE(found.isEmpty());
    window.UpdateStructure();
    QMetaObject::invokeMethod(&window, "SlotWindowShowAll");
    EXPECT_EQ(window.centralWidget(), own);

    // ViewA's factory prefers the centre. Without a splitter there, the factory's dock area
    // decides, which is DockBottom.
    QWidget* again = window.OpenWindow("ViewA");
    ASSERT_NE(again, nullptr);
    QoWfwDockWindow* dock = QoWfwDockWindow::DockWindowOf(again);
    ASSERT_NE(dock, nullptr) << "no central splitter to take it";
    EXPECT_EQ(dock->DockPosition(), DockBottom);
    EXPECT_EQ(window.centralWidget(), own);
    window.SetActiveWidget(again);
    // Tried through the slot and, below, through MoveWidget: with no central splitter both leave
    // the view in its dock window and the application's own widget in place.
    QMetaObject::invokeMethod(&window, "SlotWindowMoveCentral");
    EXPECT_EQ(QoWfwDockWindow::DockWindowOf(again), dock);
    window.MoveWidget(again, DockCentral);
    EXPECT_EQ(QoWfwDockWindow::DockWindowOf(again), dock);
    EXPECT_EQ(window.centralWidget(), own);

    ScratchDir dir;
    const QString file = QString::fromStdString(dir.Path()) + "/replaced.Vistrel_layout";
    ASSERT_TRUE(window.SaveLayout(file));
    const QByteArray saved = ReadAll(file);
    // The file records the dock windows alone, so the load that follows has to create the central
    // splitter without finding it in the file.
    EXPECT_FALSE(saved.contains("QoWfwSplitter \"Central Splitter\""));
    EXPECT_TRUE(saved.contains("QoWfwDockWindow"));
    MessageKeys messages;
    ASSERT_TRUE(window.LoadLayout(file, true));
    EXPECT_TRUE(messages.Keys().isEmpty());
    ASSERT_NE(window.GetCentralSplitter(), nullptr);
    EXPECT_EQ(window.centralWidget(), window.GetCentralSplitter());
    QList<QWidget*> as;
    window.CollectWidgetsByClass(as, "ViewA");
    // The load replaces the docked view with the one from the file; two would mean that the former
    // arrangement was kept beside it.
    EXPECT_EQ(as.size(), 1);
    // The restored splitter has to be usable too: a new ViewA goes to the centre again.
    QWidget* central = window.CreateWindowByType("ViewA");
    ASSERT_NE(central, nullptr);
    EXPECT_EQ(QoWfwSplitter::SplitterOf(central), window.GetCentralSplitter());
}

TEST_F(WindowFrameworkTest, LayoutRoundTripIsExact)
{
    ScratchDir dir;
    const QString first = QString::fromStdString(dir.Path()) + "/first.Vistrel_layout";
    const QString second = QString::fromStdString(dir.Path()) + "/second.Vistrel_layout";
    {
        // This window lives in a block of its own, so it is gone before the second window of the
        // same name is made.
        QoWfwMainWindow w(nullptr, "Round");
        BuildArrangement(w);
        ASSERT_TRUE(w.SaveLayout(first));
        EXPECT_FALSE(w.IsModified());
        EXPECT_EQ(w.CurrentLayoutFile(), first);
        // Saving an unchanged window twice must give the same bytes, so nothing in the file may
        // depend on the time or on the save itself.
        ASSERT_TRUE(w.SaveLayout(second));
        EXPECT_EQ(ReadAll(first), ReadAll(second)); // twice the same
    }
    // No arrangement is built here, so size, position and tree can come from the file alone.
    QoWfwMainWindow w(nullptr, "Round");
    w.show();
    MessageKeys messages;
    ASSERT_TRUE(w.LoadLayout(first, true));
    EXPECT_TRUE(messages.Keys().isEmpty());
    QCoreApplication::processEvents();
    ASSERT_TRUE(w.SaveLayout(second));
    const QByteArray a = ReadAll(first), b = ReadAll(second);
    // The diff runs only when the comparison fails, as the macro evaluates the streamed text in
    // that case alone.
    EXPECT_EQ(a, b) << debugger_test::Run("diff " + first.toStdString() + " " + second.toStdString());
    EXPECT_TRUE(a.endsWith(");\n"));
    // These three show that the special cases of the arrangement reached the file: the hidden left
    // dock window, the floating one and the second line at the bottom.
    EXPECT_TRUE(a.contains("dock = 5;"));
    EXPECT_TRUE(a.contains("dock = 1;"));
    EXPECT_TRUE(a.contains("newline = 1;"));
    EXPECT_EQ(w.DockWindows().size(), 6);
    QList<QWidget*> cs;
    w.CollectWidgetsByClass(cs, "ViewC");
    // One ViewC in the centre and one in each of the six dock windows.
    EXPECT_EQ(cs.size(), 7);
}

TEST_F(WindowFrameworkTest, HostileLayoutsAreRefusedWithTheirMessages)
{
    ScratchDir dir;
    // A minimal valid layout with one ViewA. It gives each case a known arrangement, so that what
    // a bad file does to it can be seen.
    const std::string good = "Layout \"Vistrel\"\n(\n    MainWindow \"H0\"\n    (\n        x = 1;\n"
                             "        QoWfwSplitter \"Central Splitter\"\n        (\n"
                             "            ViewA \"kept\"\n            (\n            );\n        );\n"
                             "    );\n);\n";
    // Seventy splitters inside one another, each block properly closed: the text parses, and it is
    // the depth that gets it refused.
    std::string deep = "Layout \"Vistrel\"\n(\nMainWindow \"H0\"\n(\n";
    for (int i = 0; i < 70; ++i)
        deep += "QoWfwSplitter \"s\"\n(\n";
    for (int i = 0; i < 70; ++i)
        deep += ");\n";
    deep += ");\n);\n";
    // Refusals come in two sorts. Files turned down with 9002, 9004 or 9005 leave the current
    // arrangement alone; those that fail with 9006 end in the default arrangement. Wrong value
    // types inside a proper structure are no error, and such a file loads without a message.
    const struct {
        const char* name;
        std::string text;
        const char* key; // empty: loads
        bool defaultArrangement;
    } cases[] = {
        {"wrong_block", "Layuot \"Vistrel\"\n(\n);\n", "9002", false},
        {"empty", "", "9002", false},
        {"other_application", "Layout \"Other\"\n(\n);\n", "9004", false},
        {"case_of_label", "Layout \"VISTREL\"\n(\n    MainWindow \"H0\"\n    (\n    );\n);\n", "",
         false},
        {"no_main_window", "Layout \"Vistrel\"\n(\n);\n", "9006", true},
        {"unparsable", "Layout \"Vistrel\"\n(\n x = ;;\n", "9005", false},
        {"strings_for_integers",
         "Layout \"Vistrel\"\n(\n MainWindow \"H0\"\n (\n  x = \"ten\";\n  w = \"wide\";\n"
         "  QoWfwSplitter \"Central Splitter\"\n  (\n   visible = \"yes\";\n   vertical = \"no\";\n"
         "  );\n );\n);\n",
         "", false},
        {"deep_nesting", deep, "9006", true},
        {"garbled_dock_lines",
         "Layout \"Vistrel\"\n(\n MainWindow \"H0\"\n (\n  qt_left_dock = \"%%,x,,;;,\";\n"
         "  QoWfwDockWindow \"D\"\n  (\n   DockState \"D\"\n   (\n    dock = \"left\";\n    w = 5;\n"
         "   );\n  );\n  QoWfwSplitter \"Central Splitter\"\n  (\n   sizes = \"1,x,-3\";\n  );\n"
         " );\n);\n",
         "", false},
        {"view_refused",
         "Layout \"Vistrel\"\n(\n MainWindow \"H0\"\n (\n  QoWfwSplitter \"Central Splitter\"\n  (\n"
         "   ViewB \"none\"\n   (\n   );\n  );\n );\n);\n",
         "9006", true},
    };
    // Needed by the view_refused case, whose layout asks for a ViewB; the other texts do not use
    // that kind.
    b->refuse = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QoWfwMainWindow w(nullptr, "H");
        w.show();
        const QString good_file = QString::fromStdString(dir.File("good", good));
        // Loaded first, so there is a view and a current file name for the bad layout to keep or
        // to lose.
        ASSERT_TRUE(w.LoadLayout(good_file, true));
        ASSERT_NE(w.FindNamedWidget("ViewA"), nullptr);
        const QString file = QString::fromStdString(dir.File(c.name, c.text));
        MessageKeys messages;
        const bool loaded = w.LoadLayout(file, true);
        EXPECT_EQ(loaded, std::string(c.key).empty());
        EXPECT_EQ(messages.Keys(), std::string(c.key).empty() ? QStringList() : QStringList{c.key});
        // A file that cannot be read (but is a file) is kept beside, and the message says where.
        if (!loaded && std::string(c.key) != "9004") {
            // Layouts of another application, key 9004, are left out here because such a file can
            // be read and is merely not meant for this one.
            EXPECT_EQ(ReadAll(file + ".bad"), ReadAll(file));
            EXPECT_TRUE(messages.LastText().contains(file + ".bad")) << qPrintable(messages.LastText());
        }
        if (c.defaultArrangement) {
            // The old views are gone and no file name is kept, so a later save cannot take the
            // refused file for the current one.
            EXPECT_EQ(w.FindNamedWidget("ViewA"), nullptr);
            EXPECT_TRUE(w.CurrentLayoutFile().isEmpty());
        } else if (!loaded) {
            EXPECT_NE(w.FindNamedWidget("ViewA"), nullptr); // nothing changed
            EXPECT_EQ(w.CurrentLayoutFile(), good_file);
        }
    }
    QoWfwMainWindow w(nullptr, "H");
    MessageKeys messages;
    EXPECT_FALSE(w.LoadLayout(QString::fromStdString(dir.Path()) + "/missing", true));
    // The second argument decides whether an absent file is reported: two failed loads, but a
    // single 9001.
    EXPECT_FALSE(w.LoadLayout(QString::fromStdString(dir.Path()) + "/missing", false));
    EXPECT_EQ(messages.Keys(), QStringList{"9001"});
}

TEST_F(WindowFrameworkTest, FailedSavesKeepTheLastLayoutWhole)
{
    ScratchDir dir;
    const QString file = QString::fromStdString(dir.Path()) + "/kept.Vistrel_layout";
    QoWfwMainWindow w(nullptr, "Full");
    BuildArrangement(w);
    ASSERT_TRUE(w.SaveLayout(file));
    const QByteArray before = ReadAll(file);
    // Makes sure that the 512 byte limit below really cuts the file off in the middle.
    ASSERT_GT(before.size(), 1000);

    MessageKeys messages;
    // The directory does not exist, so the file cannot even be created; that has a key of its own,
    // apart from a write that breaks off.
    EXPECT_FALSE(w.SaveLayout(QString::fromStdString(dir.Path()) + "/no/such/dir/x"));
    EXPECT_EQ(messages.Keys(), QStringList{"9003"});

    // A disk that fills after 512 bytes.
    w.UpdateStructure(); // modified
    // A limit on file size stands in for the full disk. Only the soft limit is lowered, as a
    // process may raise that again up to its hard limit.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 512;
    // Crossing the limit sends SIGXFSZ, which ends the process by default. Ignored, it makes the
    // write fail with an error that SaveLayout can see, so this must come before the limit is set.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    const bool saved = w.SaveLayout(file);
    // Lifted before the first assertion, because the limit applies to each file the process
    // writes, test output included.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved);
    // The list goes on from the first failure: 9003 is from the path without a directory, and 9004
    // is the new one.
    EXPECT_EQ(messages.Keys(), (QStringList{"9003", "9004"}));
    EXPECT_EQ(ReadAll(file), before);
    // The mark may be cleared only after a complete save, otherwise the changes would be taken for
    // saved.
    EXPECT_TRUE(w.IsModified());
    // The failed attempt must also clear up whatever partial file it wrote beside the kept one.
    QStringList leftovers = QDir(QString::fromStdString(dir.Path())).entryList(QDir::Files);
    EXPECT_EQ(leftovers, QStringList{"kept.Vistrel_layout"});
}

TEST_F(WindowFrameworkTest, StartUpReadsTheLayoutSavedAtClose)
{
    QString saved;
    {
        QoWfwMainWindow w(nullptr, "Start");
        BuildArrangement(w);
        // Closing saves the layout and records its file under the window's name, here Start0 for
        // "Start". The restore further down depends on that record.
        w.close();
        saved = w.CurrentLayoutFile();
        EXPECT_TRUE(saved.endsWith("/Start0.Vistrel_layout"));
        const QByteArray once = ReadAll(saved);
        // A marker: had the second close saved again, this name would have been replaced or the
        // first file rewritten.
        w.SetCurrentLayoutFile("elsewhere");
        w.show();
        w.close(); // a second close does not save again
        EXPECT_EQ(w.CurrentLayoutFile(), "elsewhere");
        EXPECT_EQ(ReadAll(saved), once);
    }
    // The same window name as before, which is how the recorded layout is found again.
    QoWfwMainWindow w(nullptr, "Start");
    w.RestoreLayout(true);
    EXPECT_EQ(w.CurrentLayoutFile(), saved);
    EXPECT_EQ(w.DockWindows().size(), 6);

    // A recorded file that is gone gives the default arrangement without a message.
    QFile::remove(saved);
    MessageKeys messages;
    QoWfwMainWindow later(nullptr, "Start");
    later.RestoreLayout(true);
    EXPECT_TRUE(messages.Keys().isEmpty());
    EXPECT_TRUE(later.DockWindows().isEmpty());
    EXPECT_TRUE(later.CurrentLayoutFile().isEmpty());

    QoWfwMainWindow empty(nullptr, "Start");
    // A special name in place of a file: the restore leaves the window without views and clears
    // the name.
    empty.SetCurrentLayoutFile(QoWfwMainWindow::noViews);
    empty.RestoreLayout(false);
    EXPECT_TRUE(empty.CurrentLayoutFile().isEmpty());
    EXPECT_TRUE(empty.GetCentralSplitter()->IsEmpty());
}

TEST_F(WindowFrameworkTest, OversizedLayoutOpensOnTheScreen)
{
    ScratchDir dir;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Worked for a screen 800 wide: a width of 1800 is cut to 800 and moved to x = 0. At x = 790 a
    // width of 400 is kept, but the window moves to 0 and not just far enough to fit. At x = 50 it
    // fits and stays.
    const struct {
        int x, w;
        int expectX, expectW;
    } cases[] = {{100, screen.width() + 1000, 0, screen.width()},
                 {screen.width() - 10, 400, 0, 400},
                 {50, 400, 50, 400}};
    for (const auto& c : cases) {
        const std::string text = "Layout \"Vistrel\"\n(\n MainWindow \"S0\"\n (\n  x = " +
                                 std::to_string(c.x) + ";\n  y = 5;\n  w = " + std::to_string(c.w) +
                                 ";\n  h = 300;\n );\n);\n";
        // Never shown, so the geometry checked is what the load itself set.
        QoWfwMainWindow w(nullptr, "S");
        ASSERT_TRUE(w.LoadLayout(QString::fromStdString(dir.File("s", text)), true));
        EXPECT_EQ(w.width(), c.expectW);
        EXPECT_EQ(w.x(), c.expectX);
    }
}

} // namespace

#include "window_framework_test.moc"
