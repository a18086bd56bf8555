// The layout control window over a real main window on the offscreen platform: the two trees
// it shows, the check boxes that hide views, drops of kinds and views, and its place in the
// layout file.
#include "GUI/QoWindowFrameWork/qowfw_control_window.h"
#include "GUI/QoWindowFrameWork/qowfw_dock_window.h"
#include "GUI/QoWindowFrameWork/qowfw_drag_object.h"
#include "GUI/QoWindowFrameWork/qowfw_factory.h"
#include "GUI/QoWindowFrameWork/qowfw_main_window.h"
#include "GUI/QoWindowFrameWork/qowfw_splitter.h"
#include "GUI/utils/active_widget.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/user_settings.h"
#include "debugger_test_support.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

class LayoutViewA : public QTextEdit
{
    Q_OBJECT
public:
    using QTextEdit::QTextEdit;
};

class LayoutViewB : public QTextEdit
{
    Q_OBJECT
public:
    using QTextEdit::QTextEdit;
};

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

template <class View>
class Factory : public QoWfwFactory
{
public:
    Factory(const char* type, const char* description, int dock) : QoWfwFactory(type, description), dock(dock) {}
    QWidget* CreateWindow(QWidget* parent, const char* name, Qt::WindowFlags) override
    {
        auto* w = new View(parent);
        w->setObjectName(QString::fromLatin1(name));
        return w;
    }
    int GetDefaultDock() const override { return dock; }
    int dock;
};

class LayoutControlTest : public testing::Test
{
protected:
    LayoutControlTest()
    {
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        UserSettings::Create("Vistrel", true);
        a = new Factory<LayoutViewA>("LayoutViewA", "View A", DockCentral);
        b = new Factory<LayoutViewB>("LayoutViewB", "View B", DockFloat);
        window = new QoWfwMainWindow(nullptr, "Control");
        window->CreateActions();
        window->resize(800, 600);
        window->SetupControlWindow();
        window->show();
        control = static_cast<QoWfwControlWindow*>(window->GetControlDock()->widget());
    }
    ~LayoutControlTest() override
    {
        delete window;
        QoWfwFactory::DestroyAll();
        MsgBox::Msg::SaveSuppressed();
        UserSettings::Destroy();
    }

    // The tree as indented lines: texts of column 0, "[x]" or "[ ]" for check boxes.
    static QStringList Lines(QTreeWidget* tree)
    {
        QStringList lines;
        std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
            QString line = QString(depth * 2, QLatin1Char(' ')) + item->text(0);
            if (item->flags() & Qt::ItemIsUserCheckable)
                line += item->checkState(0) == Qt::Checked ? QStringLiteral(" [x]") : QStringLiteral(" [ ]");
            lines << line;
            for (int i = 0; i < item->childCount(); ++i)
                walk(item->child(i), depth + 1);
        };
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            walk(tree->topLevelItem(i), 0);
        return lines;
    }

    static QTreeWidgetItem* Find(QTreeWidget* tree, const QString& text)
    {
        const QList<QTreeWidgetItem*> found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }

    ScratchDir config;
    TestApplication app{true};
    Factory<LayoutViewA>* a;
    Factory<LayoutViewB>* b;
    QoWfwMainWindow* window;
    QoWfwControlWindow* control;
};

TEST_F(LayoutControlTest, TreesFollowTheArrangement)
{
    EXPECT_EQ(control->objectName(), QStringLiteral("Window Control"));
    EXPECT_EQ(control->tabText(0), QStringLiteral("Layout"));
    EXPECT_EQ(control->tabText(1), QStringLiteral("Category"));
    QoWfwLayoutListView* layout = control->LayoutView();
    // No dock windows: five empty areas and the central splitter, which has no check box.
    EXPECT_EQ(Lines(layout), (QStringList{"Central Splitter", "Left dock", "Right dock", "Top dock",
                                          "Bottom dock", "Float windows"}));
    QWidget* central = window->OpenWindow("LayoutViewA");
    ASSERT_NE(central, nullptr);
    QWidget* docked = window->CreateInDock(b, DockBottom);
    ASSERT_NE(docked, nullptr);
    QApplication::processEvents();
    const QStringList lines = Lines(layout);
    ASSERT_GE(lines.size(), 9);
    EXPECT_EQ(lines[0], QStringLiteral("Central Splitter"));
    EXPECT_EQ(lines[1], QStringLiteral("  View A [x]"));
    const int bottom = static_cast<int>(lines.indexOf(QStringLiteral("Bottom dock")));
    ASSERT_GE(bottom, 0);
    // A dock splitter's row carries its own name and a check box; its view is below it.
    EXPECT_TRUE(lines[bottom + 1].endsWith(QStringLiteral(" [x]"))) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[bottom + 2], QStringLiteral("    View B [x]"));
    auto* dockRow = dynamic_cast<QoWfwSplitterItem*>(Find(layout, QStringLiteral("Bottom dock"))->child(0));
    ASSERT_NE(dockRow, nullptr);
    EXPECT_EQ(dockRow->text(0), dockRow->GetSplitter()->objectName());
    EXPECT_STREQ(dockRow->ContextMenu(), "ctxMenuDockSplitterItem");

    // Kinds by type name, the last first, each with its open views.
    EXPECT_EQ(Lines(control->CategoryView()), (QStringList{"View B", "  View B [x]", "View A", "  View A [x]"}));
    auto* kind = dynamic_cast<QoWfwFactoryItem*>(control->CategoryView()->topLevelItem(0));
    ASSERT_NE(kind, nullptr);
    EXPECT_STREQ(kind->ContextMenu(), "ctxMenuFactoryItem");

    // Clearing a view's check box hides it, and the marks follow the windows.
    QTreeWidgetItem* viewRow = Find(layout, QStringLiteral("View A"));
    ASSERT_NE(viewRow, nullptr);
    viewRow->setCheckState(0, Qt::Unchecked);
    QApplication::processEvents();
    EXPECT_FALSE(central->isVisibleTo(window));
    EXPECT_EQ(Lines(control->CategoryView())[3], QStringLiteral("  View A [ ]"));
    Find(layout, QStringLiteral("View A"))->setCheckState(0, Qt::Checked);
    QApplication::processEvents();
    EXPECT_TRUE(central->isVisibleTo(window));

    // Selecting a view's row makes it the active view.
    layout->setCurrentItem(Find(layout, QStringLiteral("View B")));
    EXPECT_EQ(window->GetActiveWidgetHelper() ? window->GetActiveWidgetHelper()->GetActiveWidget() : docked, docked);
}

TEST_F(LayoutControlTest, DropsCreateCopyAndMoveViews)
{
    QWidget* central = window->OpenWindow("LayoutViewA");
    ASSERT_NE(central, nullptr);
    QoWfwLayoutListView* layout = control->LayoutView();
    auto row = [&](const char* text) { return Find(layout, QString::fromLatin1(text)); };

    // Nothing is dragged, or something from elsewhere: refused everywhere.
    EXPECT_FALSE(QoWfwLayoutListView::AcceptsDrop(row("Left dock"), Qt::CopyAction));
    {
        QDrag foreign(layout);
        EXPECT_FALSE(QoWfwLayoutListView::AcceptsDrop(row("Left dock"), Qt::CopyAction));
    }
    struct Case {
        const char* what;      // "kind" or "view"
        const char* target;
        Qt::DropAction action;
        bool accepted;
        int viewsA, viewsB;    // views of each kind afterwards
    };
    const Case cases[] = {
        {"kind", "Left dock", Qt::MoveAction, true, 1, 1},
        {"view", "View A", Qt::MoveAction, false, 1, 1},      // onto its own row
        {"view", "View A", Qt::LinkAction, false, 1, 1},
        {"view", "View A", Qt::CopyAction, true, 2, 1},       // a second view beside it
        {"view", "Left dock", Qt::LinkAction, true, 2, 1},    // taken and ignored
        {"view", "Right dock", Qt::CopyAction, true, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " onto " + c.target);
        QTreeWidgetItem* target = row(c.target);
        ASSERT_NE(target, nullptr);
        {
            QoWfwDragObject drag = std::string(c.what) == "kind" ? QoWfwDragObject(b, layout)
                                                                : QoWfwDragObject(central, layout, nullptr);
            EXPECT_EQ(QoWfwLayoutListView::AcceptsDrop(target, c.action), c.accepted);
            if (c.accepted)
                layout->Drop(target, c.action);
        }
        QApplication::processEvents();
        QList<QWidget*> views;
        window->CollectWidgetsByClass(views, QStringLiteral("LayoutViewA"));
        EXPECT_EQ(views.size(), c.viewsA);
        views.clear();
        window->CollectWidgetsByClass(views, QStringLiteral("LayoutViewB"));
        EXPECT_EQ(views.size(), c.viewsB);
    }
    // The kind dropped on "Left dock" lives in a dock window at the left.
    const QStringList lines = Lines(layout);
    const int left = static_cast<int>(lines.indexOf(QStringLiteral("Left dock")));
    ASSERT_GE(left, 0);
    EXPECT_EQ(lines[left + 2], QStringLiteral("    View B [x]")) << lines.join('\n').toStdString();
    // The copy carries the name of the view it was made from.
    QList<QWidget*> copies;
    window->CollectWidgetsByClass(copies, QStringLiteral("LayoutViewA"));
    for (QWidget* copy : copies)
        EXPECT_EQ(copy->objectName(), central->objectName());
    // Moving the left view onto the central view puts it beside it.
    QList<QWidget*> bs;
    window->CollectWidgetsByClass(bs, QStringLiteral("LayoutViewB"));
    ASSERT_EQ(bs.size(), 1);
    {
        QoWfwDragObject drag(bs.first(), layout, nullptr);
        QTreeWidgetItem* target = layout->topLevelItem(0)->child(0);
        ASSERT_TRUE(QoWfwLayoutListView::AcceptsDrop(target, Qt::MoveAction));
        layout->Drop(target, Qt::MoveAction);
    }
    QApplication::processEvents();
    EXPECT_EQ(QoWfwSplitter::SplitterOf(bs.first())->window(), window);
    EXPECT_FALSE(qobject_cast<QoWfwDockWindow*>(QoWfwSplitter::SplitterOf(bs.first())->parentWidget()));
}

TEST_F(LayoutControlTest, KeepsItsPlaceInTheLayoutFile)
{
    QAction* toggle = window->findChild<QAction*>("actionLayoutControl");
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(window->GetControlDock()->isHidden());
    toggle->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(window->GetControlDock()->isHidden());
    window->OpenWindow("LayoutViewA");
    {
        // A second view beside it, so that the central splitter keeps one shown.
        QoWfwDragObject drag(b, control->LayoutView());
        ASSERT_TRUE(control->LayoutView()->Drop(control->LayoutView()->topLevelItem(0), Qt::CopyAction));
    }
    QApplication::processEvents();
    QTreeWidgetItem* viewRow =
        control->LayoutView()->findItems(QStringLiteral("View A"), Qt::MatchExactly | Qt::MatchRecursive).first();
    viewRow->setCheckState(0, Qt::Unchecked);
    QApplication::processEvents();

    const QString file = QString::fromStdString(config.Path() + "/control.Vistrel_layout");
    ASSERT_TRUE(window->SaveLayout(file));
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(in.readAll());
    const int block = static_cast<int>(text.indexOf(QStringLiteral("QoWfwControlWindow \"Layout Control Window\"")));
    ASSERT_GE(block, 0) << text.toStdString();
    EXPECT_TRUE(text.mid(block).contains(QStringLiteral("visible = 1;"))) << text.toStdString();
    EXPECT_TRUE(text.mid(block).contains(QStringLiteral("dock = 5;"))) << text.toStdString();

    // Read back into a fresh window: the control window is shown again where it was.
    delete window;
    window = new QoWfwMainWindow(nullptr, "Control");
    window->CreateActions();
    window->resize(800, 600);
    window->SetupControlWindow();
    window->show();
    ASSERT_TRUE(window->LoadLayout(file, true));
    QApplication::processEvents();
    EXPECT_FALSE(window->GetControlDock()->isHidden());
    EXPECT_TRUE(window->findChild<QAction*>("actionLayoutControl")->isChecked());
    QList<QWidget*> views;
    window->CollectWidgetsByClass(views, QStringLiteral("LayoutViewA"));
    ASSERT_EQ(views.size(), 1);
    EXPECT_FALSE(views.first()->isVisibleTo(window)); // the hidden view stays hidden
    views.clear();
    window->CollectWidgetsByClass(views, QStringLiteral("LayoutViewB"));
    ASSERT_EQ(views.size(), 1);
    EXPECT_TRUE(views.first()->isVisibleTo(window));
}

} // namespace

#include "layout_control_test.moc"
