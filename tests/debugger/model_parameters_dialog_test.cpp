// The parameter dialog over a real tree (ranged integers, a value list, a switch with members, a
// group, text and a file name): edits on pages and in the list and tree views, the status line,
// OK written out as a parameter file, Cancel reverting every edit, the settings it keeps, and
// the launch dialog editing a parameter file through it.
#include "GUI/utils/list_view_ext.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/msg_proxy.h"
#include "GUI/utils/user_settings.h"
#include "ZumoTools/Vistrel/GUI/core/parameter_tree.h"
#include "ZumoTools/Vistrel/GUI/debug_corvane_dialog.h"
#include "ZumoTools/Vistrel/GUI/model_parameters_dialog.h"
#include "ZumoTools/Vistrel/GUI/parameter_control.h"
#include "ZumoTools/Vistrel/GUI/parameter_list_view.h"
#include "ZumoTools/Vistrel/GUI/parameter_tab_widget.h"
#include "GUI/utils/file_dir_control.h"
#include "debugger_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <csignal>
#include <sys/resource.h>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// A model's tree: a category per unit, a group inside one, a switch with members.
struct ModelTree {
    ModelTree()
    {
        cpu = new QoParameterCategory("cpu", &root, "Processor");
        cores = new QoParameterInt("cpu.cores", cpu, "&Cores", 1, "Number of cores");
        cores->SetMinimum(1);
        cores->SetMaximum(4);
        policy = new QoParameterInt("cpu.policy", cpu, "Policy", 0, "Scheduling");
        policy->acceptList = {"fifo", "round", "lottery"};
        cache = new QoParameterGroup("cpu.cache", cpu, "Caches");
        lines = new QoParameterInt("cpu.cache.lines", cache, "Lines", 64, "Cache lines");
        lines->SetMaximum(1024);
        secret = new QoParameterInt("cpu.cache.ways", cache, "Ways", 2, "hidden");
        secret->hidden = true;
        trace = new QoParameterBool("trace", &root, "Trace", "0", "Trace switch");
        depth = new QoParameterInt("trace.depth", trace, "Depth", 8, "Call depth");
        sink = new QoParameterString("trace.sink", trace, "Sink", "stdout", "Where to");
        banner = new QoParameterText("banner", &root, "Banner", "hello", "Greeting\nshown at start");
        image = new QoParameterFile("image", &root, "Image", "a.elf", "Program");
        fast = new QoParameterBool("fast", &root, "Fast", "1", "Fast mode");
        fast->SetRunTime(true);
        locked = new QoParameterBool("locked", &root, "Locked", "1", "Cannot change");
        locked->SetReadOnly(true);
    }

    std::string Written() const
    {
        char* data = nullptr;
        size_t size = 0;
        std::FILE* f = open_memstream(&data, &size);
        root.WriteParameterFile(f, nullptr);
        std::fclose(f);
        std::string text(data, size);
        std::free(data);
        return text;
    }

    QoParameterRoot root{"board", "Board", "The board"};
    QoParameter *cpu, *cores, *policy, *cache, *lines, *secret, *trace, *depth, *sink, *banner, *image, *fast, *locked;
};

class ModelParametersDlgTest : public testing::Test
{
protected:
    ModelParametersDlgTest()
    {
        qRegisterMetaType<QoParameter*>("QoParameter*");
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        UserSettings::Create("Vistrel", true);
    }
    ~ModelParametersDlgTest() override { UserSettings::Destroy(); }

    static void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QCoreApplication::sendEvent(w, &press);
    }
    static QLineEdit* LineEditOf(QoParameterControl* control)
    {
        return control ? qobject_cast<QLineEdit*>(control->Control()) : nullptr;
    }
    // Shows the parameter's page and returns its control there.
    static QoParameterControl* PageControl(ModelParametersDlg& dialog, QoParameter* p)
    {
        QoParameterTabWidget* tabs = dialog.TabWidget();
        tabs->SlotHighlightParameterControl(p);
        QCoreApplication::processEvents();
        return tabs->CurrentPage() ? tabs->CurrentPage()->ControlOf(p) : nullptr;
    }
    static void Type(QLineEdit* edit, const QString& text)
    {
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    static QStringList Column(QTreeWidget* view, int column)
    {
        QStringList texts;
        for (QTreeWidgetItemIterator it(view); *it; ++it)
            texts << (*it)->text(column);
        return texts;
    }

    TestApplication app{true};
    ScratchDir config;
    ModelTree tree;
};

TEST_F(ModelParametersDlgTest, FormAndItsSettings)
{
    {
        ModelParametersDlg dialog(&tree.root);
        EXPECT_EQ(dialog.objectName(), "ModelParametersDlg");
        EXPECT_GE(dialog.width(), 764);
        EXPECT_GE(dialog.height(), 504);
        for (const char* name : {"verticalSplitter", "groupBoxParams", "widgetStack", "statusLabel", "checkBoxHex",
                                 "buttonOk", "buttonCancel", "ModelParametersDlgTab"})
            EXPECT_NE(dialog.findChild<QWidget*>(name), nullptr) << name;
        EXPECT_TRUE(dialog.buttonOk->isDefault());
        // First opening: hexadecimal numbers everywhere.
        EXPECT_TRUE(dialog.checkBoxHex->isChecked());
        QoParameterListView* list = dialog.TabWidget()->ListView();
        EXPECT_EQ(list->Format(), 16);
        EXPECT_EQ(list->FindParameterItem(tree.lines)->text(1), "0x40");
        QoParameterControl* control = PageControl(dialog, tree.lines);
        ASSERT_NE(LineEditOf(control), nullptr);
        EXPECT_EQ(LineEditOf(control)->text(), "0x40");
        // Decimal reaches the views and the page's controls, and is kept for the next dialog.
        dialog.checkBoxHex->setChecked(false);
        EXPECT_EQ(list->FindParameterItem(tree.lines)->text(1), "64");
        EXPECT_EQ(dialog.TabWidget()->TreeView()->FindParameterItem(tree.lines)->text(1), "64");
        EXPECT_EQ(LineEditOf(control)->text(), "64");
        dialog.TabWidget()->setCurrentWidget(dialog.TabWidget()->TreeView());
    }
    ModelParametersDlg again(&tree.root);
    EXPECT_FALSE(again.checkBoxHex->isChecked());
    EXPECT_EQ(again.TabWidget()->ListView()->Format(), 10);
    // The page and the tab shown last come back.
    EXPECT_EQ(again.TabWidget()->currentWidget(), again.TabWidget()->TreeView());
    ASSERT_NE(again.TabWidget()->CurrentPage(), nullptr);
    EXPECT_EQ(again.TabWidget()->CurrentPage()->Parameter(), tree.cpu);
}

// Stored places that do not fit the tree open the root's page on the category tab.
TEST_F(ModelParametersDlgTest, StoredPlaceThatDoesNotFit)
{
    UserSettings::WriteInt("/ModelParametersDlg/QoParameterTabWidget/CurrentPage", 7);
    UserSettings::WriteString("/ModelParametersDlg/QoParameterTabWidget/CurrenParameter", "no.such.node");
    UserSettings::WriteString("/ModelParametersDlg/QoParameterTabWidget/SplitterSizes", "x,y");
    ModelParametersDlg dialog(&tree.root);
    EXPECT_EQ(dialog.TabWidget()->currentWidget(), dialog.TabWidget()->CategorySplitter());
    ASSERT_NE(dialog.TabWidget()->CurrentPage(), nullptr);
    EXPECT_EQ(dialog.TabWidget()->CurrentPage()->Parameter(), &tree.root);
}

// Invalid values are named in the status line (label without '&'), a valid one clears it; OK
// takes over the acceptable edits only, and the file written then is the expected one.
TEST_F(ModelParametersDlgTest, OkWritesTheAcceptedValues)
{
    const std::string before = tree.Written();
    ModelParametersDlg dialog(&tree.root);
    dialog.checkBoxHex->setChecked(false);
    QLineEdit* cores = LineEditOf(PageControl(dialog, tree.cores));
    ASSERT_NE(cores, nullptr);
    Type(cores, "5");
    EXPECT_EQ(dialog.statusLabel->text(), "Parameter 'Cores': value '5' is greater than range maximum [1 , 4]");
    Type(cores, "3");
    EXPECT_EQ(dialog.statusLabel->text(), "");
    Type(cores, "x3");
    EXPECT_EQ(dialog.statusLabel->text(),
              "Parameter 'Cores': value 'x3' is invalid - illegal character 'x' detected");
    Type(cores, "3");
    // The group's member sits on the category's page, in a frame titled with the group.
    QoParameterControl* lines = dialog.TabWidget()->CurrentPage()->ControlOf(tree.lines);
    ASSERT_NE(lines, nullptr);
    auto* frame = qobject_cast<QGroupBox*>(lines->Control()->parentWidget());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->title(), "cpu.cache");
    EXPECT_EQ(dialog.TabWidget()->CurrentPage()->ControlOf(tree.secret), nullptr);
    Type(LineEditOf(lines), "2000");
    EXPECT_NE(dialog.statusLabel->text().indexOf("range maximum"), -1);
    // The switch's members are on the switch's own page, its box in the header.
    QLineEdit* depth = LineEditOf(PageControl(dialog, tree.depth));
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(dialog.TabWidget()->CurrentPage()->Parameter(), tree.trace);
    QoParameterControl* header = dialog.TabWidget()->CurrentPage()->ControlOf(tree.trace);
    ASSERT_NE(header, nullptr);
    ASSERT_NE(qobject_cast<QCheckBox*>(header->Control()), nullptr);
    qobject_cast<QCheckBox*>(header->Control())->click();
    Type(depth, "12");
    Type(LineEditOf(PageControl(dialog, tree.sink)), "/tmp/t.log");
    // The list view's editor: value list by the row, text by its line.
    QoParameterListView* list = dialog.TabWidget()->ListView();
    QTreeWidgetItem* banner = list->FindParameterItem(tree.banner);
    banner->setText(1, "hi there");
    list->FindParameterItem(tree.image)->setText(1, "b.elf");
    list->FindParameterItem(tree.policy)->setText(1, "2");
    // Changed values are red in the value column of every view.
    const QColor plain(Qt::black);
    EXPECT_EQ(dynamic_cast<ListViewItemExtBase*>(banner)->GetItemColor(1, plain), QColor(Qt::red));
    EXPECT_EQ(dynamic_cast<ListViewItemExtBase*>(banner)->GetItemColor(0, plain), plain);
    EXPECT_EQ(dynamic_cast<ListViewItemExtBase*>(dialog.TabWidget()->TreeView()->FindParameterItem(tree.banner))
                  ->GetItemColor(1, plain),
              QColor(Qt::red));
    EXPECT_TRUE(dialog.IsModified());
    dialog.buttonOk->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_NE(tree.Written(), before);
    // The rejected 2000 left Lines as it was; everything else is the edited value.
    EXPECT_EQ(tree.Written(), R"(# Parameters:
# instance.parameter=value       # (type, mode) default = 'def value' : description : [min..max]
#----------------------------------------------------------------------------------------------
Banner="hi there"                                     # (string, init-time) default = 'hello'  : Greeting shown at start
Lines=0x40                                            # (int   , init-time) default = '0x40'   : Cache lines : [..0x400]
Ways=0x2                                              # (int   , init-time) default = '0x2'    : hidden
&Cores=0x3                                            # (int   , init-time) default = '0x1'    : Number of cores : [0x1..0x4]
Policy=lottery                                        # (int   , init-time) default = 'fifo'   : Scheduling
Fast=1                                                # (bool  , run-time ) default = '1'      : Fast mode
Image="b.elf"                                         # (string, init-time) default = 'a.elf'  : Program
Locked=1                                              # (bool  , init-time) default = '1'      : Cannot change
Trace=1                                               # (bool  , init-time) default = '0'      : Trace switch
Depth=0xc                                             # (int   , init-time) default = '0x8'    : Call depth
Sink="/tmp/t.log"                                     # (string, init-time) default = 'stdout' : Where to
#----------------------------------------------------------------------------------------------
)");
}

// Cancel puts back every value and every set mark, also of pages closed meanwhile and of a
// parameter reset to its default.
TEST_F(ModelParametersDlgTest, CancelRevertsEveryEdit)
{
    tree.depth->SetValue("20");
    tree.fast->SetValue("0");
    const std::string before = tree.Written();
    std::vector<std::pair<std::string, bool>> marks;
    for (const auto& entry : tree.root.registry)
        marks.emplace_back(entry.second->pending, entry.second->changed);
    {
        ModelParametersDlg dialog(&tree.root);
        Type(LineEditOf(PageControl(dialog, tree.cores)), "2");
        Type(LineEditOf(PageControl(dialog, tree.lines)), "0x80");
        // A page closed with its edits: the trace page replaces the processor's.
        QLineEdit* depth = LineEditOf(PageControl(dialog, tree.depth));
        QCoreApplication::processEvents();
        EXPECT_EQ(dialog.TabWidget()->CurrentPage()->Parameter(), tree.trace);
        // Reset to the default in the list view (Alt+Backspace on a set parameter).
        QoParameterListView* list = dialog.TabWidget()->ListView();
        dialog.TabWidget()->setCurrentWidget(list);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        list->setFocus();
        list->setCurrentItem(list->FindParameterItem(tree.fast));
        Key(list, Qt::Key_Backspace, Qt::AltModifier);
        EXPECT_EQ(tree.fast->pending, "1");
        EXPECT_FALSE(tree.fast->changed);
        EXPECT_EQ(depth->text(), "0x14");
        Type(depth, "3");
        list->FindParameterItem(tree.trace)->setCheckState(0, Qt::Checked);
        EXPECT_EQ(tree.trace->pending, "1");
        dialog.buttonCancel->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.IsModified());
    }
    EXPECT_EQ(tree.Written(), before);
    size_t i = 0;
    for (const auto& entry : tree.root.registry) {
        EXPECT_EQ(entry.second->pending, marks[i].first) << entry.first;
        EXPECT_EQ(entry.second->changed, marks[i].second) << entry.first;
        ++i;
    }
}

// The rows of the three views: which nodes get one, in which order, with which texts.
TEST_F(ModelParametersDlgTest, ViewRows)
{
    ModelParametersDlg dialog(&tree.root);
    dialog.checkBoxHex->setChecked(false);
    QoParameterTabWidget* tabs = dialog.TabWidget();
    // The flat list: value parameters by name, then the run-time ones (sorted on the mode);
    // hidden ones have no row.
    EXPECT_EQ(Column(tabs->ListView(), 0),
              QStringList({"Banner", "Lines", "Cores", "Policy", "Image", "Locked", "Trace", "Depth", "Sink",
                           "Fast"}));
    QTreeWidgetItem* banner = tabs->ListView()->FindParameterItem(tree.banner);
    EXPECT_EQ(banner->text(2), "text");
    EXPECT_EQ(banner->text(3), "hello");
    EXPECT_EQ(banner->text(4), "");
    EXPECT_EQ(banner->text(5), "Greeting shown at start");
    EXPECT_EQ(tabs->ListView()->FindParameterItem(tree.fast)->text(4), "runtime");
    // The category tree: only nodes that own a page.
    EXPECT_EQ(Column(tabs->CategoryView(), 0), QStringList({"Board", "cpu", "Trace"}));
    // The tree: every node but hidden ones, in the tree's order under each node.
    QStringList all = Column(tabs->TreeView(), 0);
    EXPECT_FALSE(all.contains("Ways"));
    EXPECT_TRUE(all.indexOf("cpu.cache") < all.indexOf("Lines"));
    // A boolean row's box follows the value both ways; a read-only one does not toggle.
    auto* traceRow = tabs->ListView()->FindParameterItem(tree.trace);
    traceRow->setCheckState(0, Qt::Checked);
    EXPECT_EQ(tree.trace->pending, "1");
    EXPECT_EQ(tabs->TreeView()->FindParameterItem(tree.trace)->checkState(0), Qt::Checked);
    traceRow->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(tree.trace->pending, "0");
    auto* lockedRow = tabs->ListView()->FindParameterItem(tree.locked);
    EXPECT_FALSE(lockedRow->flags() & Qt::ItemIsUserCheckable);
    lockedRow->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(tree.locked->pending, "1");
    EXPECT_EQ(lockedRow->checkState(0), Qt::Checked);
    // Selecting a group in the tree view shows the page of the node above it.
    tabs->TreeView()->setCurrentItem(tabs->TreeView()->FindParameterItem(tree.cache));
    ASSERT_NE(tabs->CurrentPage(), nullptr);
    QoParameterPage* page = tabs->CurrentPage();
    EXPECT_EQ(page->Parameter(), tree.cpu);
    EXPECT_EQ(tabs->CategoryView()->currentItem(), tabs->CategoryView()->FindParameterItem(tree.cpu));
    // The same node again keeps the page.
    tabs->TreeView()->setCurrentItem(tabs->TreeView()->FindParameterItem(tree.lines));
    QCoreApplication::processEvents();
    EXPECT_EQ(tabs->CurrentPage(), page);
}

// The frames of a page: the outermost group has a plain raised panel frame, drawn as a QFrame
// of that style draws it; a nested group keeps the group box look with its title, as QGroupBox
// draws it. Both rendered without their rows.
TEST_F(ModelParametersDlgTest, PageFrames)
{
    ModelParametersDlg dialog(&tree.root);
    QoParameterControl* lines = PageControl(dialog, tree.lines);
    ASSERT_NE(lines, nullptr);
    QoParameterGroupWidget* outer = dialog.TabWidget()->CurrentPage()->GroupWidget();
    auto* nested = qobject_cast<QoParameterGroupWidget*>(lines->Label()->parentWidget());
    ASSERT_NE(nested, nullptr);
    ASSERT_NE(nested, outer);
    EXPECT_EQ(nested->title(), "cpu.cache");
    auto render = [](QWidget* w, QSize size) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        w->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        return image;
    };
    render(outer, outer->size()); // lays the page out: the scroll area sizes its form
    const QSize size = outer->size();
    ASSERT_GT(size.height(), 20);
    QFrame panel;
    panel.setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    panel.setPalette(outer->palette());
    panel.setAutoFillBackground(outer->autoFillBackground()); // the scroll area fills its form
    panel.resize(size);
    const QImage outerImage = render(outer, size);
    EXPECT_TRUE(outerImage == render(&panel, size));
    const int middle = size.height() / 2;
    EXPECT_NE(outerImage.pixel(0, middle), outerImage.pixel(size.width() / 2, middle)); // a frame at all

    const QSize nestedSize = nested->size();
    QGroupBox box(QStringLiteral("cpu.cache"));
    box.setPalette(nested->palette());
    box.setFont(nested->font());
    box.resize(nestedSize);
    EXPECT_TRUE(render(nested, nestedSize) == render(&box, nestedSize));
}

// The in-place editor: F2 opens it on the value, Escape restores what the value was when it
// opened (the other views follow), Return keeps the edit, Down takes the editor to the next row
// and Ctrl+Down leaves it; Alt+R reverts a changed value.
TEST_F(ModelParametersDlgTest, InPlaceEditor)
{
    ModelParametersDlg dialog(&tree.root);
    dialog.checkBoxHex->setChecked(false);
    QoParameterListView* list = dialog.TabWidget()->ListView();
    dialog.TabWidget()->setCurrentWidget(list);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    list->setFocus();
    list->setCurrentItem(list->FindParameterItem(tree.lines), 0);
    Key(list, Qt::Key_F2);
    ASSERT_NE(list->EditControl(), nullptr);
    EXPECT_EQ(list->EditControl()->Parameter(), tree.lines);
    auto* edit = qobject_cast<QLineEdit*>(list->EditWidget());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "64");
    // The radix reaches the open editor too.
    dialog.checkBoxHex->setChecked(true);
    EXPECT_EQ(edit->text(), "0x40");
    dialog.checkBoxHex->setChecked(false);
    EXPECT_EQ(edit->text(), "64");
    Type(edit, "100");
    EXPECT_EQ(tree.lines->pending, "100");
    EXPECT_EQ(dialog.TabWidget()->TreeView()->FindParameterItem(tree.lines)->text(1), "100");
    Key(edit, Qt::Key_Escape);
    EXPECT_EQ(list->EditWidget(), nullptr);
    EXPECT_EQ(tree.lines->pending, "64");
    EXPECT_FALSE(tree.lines->changed);
    EXPECT_EQ(dialog.TabWidget()->TreeView()->FindParameterItem(tree.lines)->text(1), "64");
    // Return keeps.
    Key(list, Qt::Key_F2);
    edit = qobject_cast<QLineEdit*>(list->EditWidget());
    ASSERT_NE(edit, nullptr);
    Type(edit, "128");
    Key(edit, Qt::Key_Return);
    EXPECT_EQ(list->EditWidget(), nullptr);
    EXPECT_EQ(tree.lines->pending, "128");
    // Down moves the editor along; Ctrl+Down does not.
    Key(list, Qt::Key_F2);
    edit = qobject_cast<QLineEdit*>(list->EditWidget());
    ASSERT_NE(edit, nullptr);
    Key(edit, Qt::Key_Down);
    ASSERT_NE(list->EditControl(), nullptr);
    EXPECT_EQ(list->EditControl()->Parameter(), tree.cores);
    QWidget* editor = list->EditWidget();
    Key(editor, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(list->EditControl()->Parameter(), tree.cores);
    EXPECT_EQ(list->currentItem(), list->FindParameterItem(tree.cores));
    // Alt+R on the changed row turns it back.
    Key(editor, Qt::Key_Escape);
    list->setCurrentItem(list->FindParameterItem(tree.lines), 0);
    list->setFocus();
    Key(list, Qt::Key_R, Qt::AltModifier);
    EXPECT_EQ(tree.lines->pending, "64");
    // Double-clicking a name shows the category tab with the parameter's control focused.
    emit list->itemDoubleClicked(list->FindParameterItem(tree.depth), 0);
    EXPECT_EQ(dialog.TabWidget()->currentWidget(), dialog.TabWidget()->CategorySplitter());
    ASSERT_NE(dialog.TabWidget()->CurrentPage(), nullptr);
    EXPECT_EQ(dialog.TabWidget()->CurrentPage()->Parameter(), tree.trace);
    EXPECT_EQ(QApplication::focusWidget(), dialog.TabWidget()->CurrentPage()->ControlOf(tree.depth)->Control());
}

// A tree that replaces the shown one is followed by name; rows of names it lacks go empty and
// cannot be edited.
TEST_F(ModelParametersDlgTest, RootChangeRebindsRows)
{
    ModelParametersDlg dialog(&tree.root);
    QoParameterRoot other("board", "Board", "");
    auto* otherCores = new QoParameterInt("cpu.cores", &other, "Cores", 2, "");
    dialog.TabWidget()->SetRoot(&other);
    QoParameterListView* list = dialog.TabWidget()->ListView();
    QTreeWidgetItem* cores = nullptr;
    QTreeWidgetItem* banner = nullptr;
    for (QTreeWidgetItemIterator it(list); *it; ++it) {
        QoParameterListItemData* data = ParameterDataOf(*it);
        if (data->idName == "cpu.cores")
            cores = *it;
        if (data->idName == "banner")
            banner = *it;
    }
    ASSERT_NE(cores, nullptr);
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(ParameterDataOf(cores)->parameter, otherCores);
    EXPECT_EQ(cores->text(1), "0x2");
    EXPECT_EQ(ParameterDataOf(banner)->parameter, nullptr);
    EXPECT_EQ(banner->text(0), "");
    EXPECT_FALSE(ParameterDataOf(banner)->ColumnEditable(1));
    dialog.TabWidget()->SetRoot(&tree.root);
}

// "Edit File..." in the launch dialog: the file is read, edited in the parameter dialog and
// written back on OK with changes; Cancel, or OK without changes, leave it byte for byte.
TEST_F(ModelParametersDlgTest, LaunchDialogEditsTheParameterFile)
{
    ScratchDir dir;
    const std::string original = tree.Written();
    const std::string path = dir.File("model.params", original);
    auto run = [&](std::function<void(ModelParametersDlg*)> act) {
        DebugCorvaneDlg launch(true);
        launch.CorvaneParameterCombo->SetText(QString::fromStdString(path));
        emit launch.CorvaneParameterCombo->SignalTextChanged(QString::fromStdString(path));
        ASSERT_TRUE(launch.pushButtonEditParameterFile->isEnabled());
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<ModelParametersDlg*>(QApplication::activeModalWidget());
            seen = dialog != nullptr;
            if (dialog) {
                EXPECT_EQ(dialog->windowTitle(), "Edit Model Parameters File");
                act(dialog);
            }
        });
        launch.pushButtonEditParameterFile->click();
        EXPECT_TRUE(seen);
    };
    auto read = [&] {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    run([](ModelParametersDlg* d) { d->buttonOk->click(); });
    EXPECT_EQ(read(), original);
    run([](ModelParametersDlg* d) {
        QoParameterListView* list = d->TabWidget()->ListView();
        for (QTreeWidgetItemIterator it(list); *it; ++it)
            if (ParameterDataOf(*it)->idName == "&Cores")
                (*it)->setText(1, "0x4");
        d->buttonCancel->click();
    });
    EXPECT_EQ(read(), original);
    run([](ModelParametersDlg* d) {
        QoParameterListView* list = d->TabWidget()->ListView();
        for (QTreeWidgetItemIterator it(list); *it; ++it)
            if (ParameterDataOf(*it)->idName == "&Cores")
                (*it)->setText(1, "0x4");
        d->buttonOk->click();
    });
    const std::string edited = read();
    EXPECT_NE(edited, original);
    EXPECT_NE(edited.find("&Cores=0x4 "), std::string::npos) << edited;
    // The file read back has no error lines and the new value.
    QoParameterRoot back("r", "r", "");
    std::vector<std::string> errors;
    EXPECT_TRUE(back.ReadParameterFile(path, errors));
    EXPECT_TRUE(errors.empty());
    ASSERT_NE(back.FindByName("&Cores", true), nullptr);
    EXPECT_EQ(back.FindByName("&Cores", true)->value, "0x4");
}

// A file that does not read is reported and not opened; a file that cannot be written whole
// (here the size limit cuts the write) is reported and left as it was, not cut short.
TEST_F(ModelParametersDlgTest, EditFileFailuresKeepTheFile)
{
    std::vector<MsgBox::Msg> messages;
    const auto collector = QObject::connect(MsgProxy::Instance(), &MsgProxy::SignalMsg,
                                            [&](const MsgBox::Msg& m) { messages.push_back(m); });
    ScratchDir dir;
    const std::string broken = dir.File("broken.params", "a.b=1 # (int, init-time)\nnoequals # x\n");
    {
        DebugCorvaneDlg launch(true);
        launch.CorvaneParameterCombo->SetText(QString::fromStdString(broken));
        emit launch.CorvaneParameterCombo->SignalTextChanged(QString::fromStdString(broken));
        bool opened = false;
        QTimer::singleShot(0, [&] {
            if (auto* d = qobject_cast<ModelParametersDlg*>(QApplication::activeModalWidget())) {
                opened = true;
                d->buttonCancel->click();
            }
        });
        launch.pushButtonEditParameterFile->click();
        QCoreApplication::processEvents();
        EXPECT_FALSE(opened);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].key, "Error Loading Parameter File");
        EXPECT_EQ(messages[0].text, "Error parsing config file: " + QString::fromStdString(broken) + ": 2: missing '='\n");
    }
    messages.clear();
    const std::string original = tree.Written();
    const std::string path = dir.File("model.params", original);
    {
        DebugCorvaneDlg launch(true);
        launch.CorvaneParameterCombo->SetText(QString::fromStdString(path));
        emit launch.CorvaneParameterCombo->SignalTextChanged(QString::fromStdString(path));
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<ModelParametersDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            for (QTreeWidgetItemIterator it(d->TabWidget()->ListView()); *it; ++it)
                if (ParameterDataOf(*it)->idName == "Banner")
                    (*it)->setText(1, "changed");
            d->buttonOk->click();
        });
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 200;
        auto* previous = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
        launch.pushButtonEditParameterFile->click();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), original);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].key, "Error Writing Parameter File");
    EXPECT_EQ(messages[0].text, "Cannot open parameter file '" + QString::fromStdString(path) + "' for writing");
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(QString::fromStdString(dir.Path())).entryList(QDir::Files | QDir::Hidden).size(), 2);
    QObject::disconnect(collector);
}

// The caller may delete the tree before the dialog: nothing in the dialog's end reads it (the
// sanitizer build reports any read of the freed nodes).
TEST_F(ModelParametersDlgTest, TreeDeletedBeforeTheDialog)
{
    auto other = std::make_unique<ModelTree>();
    auto dialog = std::make_unique<ModelParametersDlg>(&other->root);
    dialog->show();
    QoParameterListView* list = dialog->TabWidget()->ListView();
    dialog->TabWidget()->setCurrentWidget(list);
    list->setCurrentItem(list->FindParameterItem(other->lines), 1);
    QApplication::setActiveWindow(dialog.get());
    list->setFocus();
    Key(list, Qt::Key_F2);
    ASSERT_NE(list->EditWidget(), nullptr);
    PageControl(*dialog, other->depth);
    other.reset();
    dialog.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(UserSettings::ReadString("/ModelParametersDlg/QoParameterTabWidget/CurrenParameter", ""), "trace");
}

} // namespace
