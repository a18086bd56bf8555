// Parameter controls over a real tree: the widget kind per parameter, edits reaching the
// pending value, reset and revert keys, boolean switches greying their members, and a tree
// swapped for one that lacks the parameter.
#include "ZumoTools/Vistrel/GUI/core/parameter_tree.h"
#include "ZumoTools/Vistrel/GUI/parameter_control.h"
#include "GUI/utils/check_box_ext.h"
#include "GUI/utils/file_dir_control.h"
#include "GUI/utils/text_edit_ext.h"
#include "debugger_test_support.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

using debugger_test::TestApplication;

class ParameterControlTest : public testing::Test
{
protected:
    ParameterControlTest()
    {
        qRegisterMetaType<QoParameter*>("QoParameter*");
        cpu = new QoParameterGroup("cpu", &root, "");
        cores = new QoParameterInt("cpu.cores", cpu, "Cores", 1, "Number of cores");
        cores->SetMinimum(1);
        cores->SetMaximum(4);
        trace = new QoParameterBool("trace", &root, "Trace", "0", "Trace switch");
        depth = new QoParameterInt("trace.depth", trace, "Depth", 8, "");
        mode = new QoParameterInt("trace.mode", trace, "Mode", 0, "");
        mode->acceptList = {"off", "calls", "all"};
        banner = new QoParameterText("banner", &root, "Banner", "hello", "");
        image = new QoParameterFile("image", &root, "Image", "a.elf", "");
        fixed = new QoParameterInt("fixed", &root, "Fixed", 0, "");
        fixed->acceptList = {"a", "b"};
        fixed->SetReadOnly(true);
        lock = new QoParameterBool("lock", &root, "Lock", "1", "");
        lock->SetReadOnly(true);
    }

    // As on a page, every change a control announces comes back to it.
    QoParameterControl* Make(QoParameter* p, int placement = 2, bool labelled = true)
    {
        QoParameterControl* control = QoParameterControl::Create(p, &page, placement, labelled);
        if (control)
            QObject::connect(control, &QoParameterControl::SignalParameterChanged, control,
                             &QoParameterControl::SlotParameterChanged);
        return control;
    }

    static void Key(QWidget* w, int key, Qt::KeyboardModifiers mods)
    {
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QCoreApplication::sendEvent(w, &press);
    }

    TestApplication app{true};
    QoParameterRoot root{"board", "Board", ""};
    QoParameter *cpu, *cores, *trace, *depth, *mode, *banner, *image, *fixed, *lock;
    QWidget page;
};

// Each kind of parameter gets its own widget; a group gets nothing, a read-only parameter is
// shown but cannot be edited and has no reset button.
TEST_F(ParameterControlTest, WidgetKindFollowsTheParameter)
{
    EXPECT_EQ(Make(cpu), nullptr);
    struct Case {
        QoParameter* p;
        bool labelled;
        const char* widget;
        bool reset;
    };
    const Case cases[] = {
        {cores, true, "QLineEdit", true},     {trace, true, "CheckBoxExt", true},
        {mode, true, "QComboBox", true},      {banner, true, "TextEditExt", true},
        {banner, false, "QLineEdit", true},   {image, true, "FileDirControl", true},
        {fixed, true, "QLineEdit", false},    {lock, true, "CheckBoxExt", false},
    };
    for (const Case& c : cases) {
        QoParameterControl* control = Make(c.p, 2, c.labelled);
        ASSERT_NE(control, nullptr) << c.p->name;
        ASSERT_NE(control->Control(), nullptr) << c.p->name;
        EXPECT_STREQ(control->Control()->metaObject()->className(), c.widget) << c.p->name;
        EXPECT_EQ(control->ResetButton() != nullptr, c.reset) << c.p->name;
    }
    // A check box carries its own text, so no separate label; others get "Label:".
    EXPECT_EQ(Make(trace)->Label(), nullptr);
    ASSERT_NE(Make(cores)->Label(), nullptr);
    EXPECT_EQ(Make(cores)->Label()->text(), QStringLiteral("Cores:"));

    // The read-only value with allowed values shows its item name and ignores typing.
    auto* edit = qobject_cast<QLineEdit*>(Make(fixed)->Control());
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_EQ(edit->text(), QStringLiteral("a"));
    QTest::keyClicks(edit, "zz");
    EXPECT_EQ(fixed->pending, "0");
    EXPECT_FALSE(Make(lock)->Control()->isEnabled());
}

// Typing stores the text as the pending value, even an out-of-range one, which the
// parameter's check then reports; the committed value is untouched until accepted.
TEST_F(ParameterControlTest, EditsReachThePendingValue)
{
    QoParameterControl* control = Make(cores);
    QSignalSpy changed(control, &QoParameterControl::SignalParameterChanged);
    auto* edit = qobject_cast<QLineEdit*>(control->Control());
    edit->selectAll();
    QTest::keyClicks(edit, "3");
    EXPECT_EQ(cores->pending, "3");
    EXPECT_EQ(cores->value, "1");
    EXPECT_TRUE(control->ResetButton()->isEnabled());
    edit->selectAll();
    QTest::keyClicks(edit, "5");
    EXPECT_EQ(cores->pending, "5");
    EXPECT_FALSE(cores->IsValid(cores->pending));
    EXPECT_EQ(changed.count(), 2);

    // A value outside the allowed items shows as an extra last item that stays when another
    // item is chosen.
    mode->pending = "7";
    QoParameterControl* modeControl = Make(mode);
    auto* box = qobject_cast<QComboBox*>(modeControl->Control());
    ASSERT_EQ(box->count(), 4);
    EXPECT_EQ(box->currentText(), QStringLiteral("7"));
    box->setCurrentIndex(1);
    emit box->activated(1);
    EXPECT_EQ(mode->pending, "1");
    EXPECT_EQ(box->count(), 4);
    EXPECT_EQ(box->currentText(), QStringLiteral("calls"));

    // Check box and file name write their texts.
    auto* check = qobject_cast<CheckBoxExt*>(Make(trace)->Control());
    check->setChecked(true);
    EXPECT_EQ(trace->pending, "1");
    auto* files = qobject_cast<FileDirControl*>(Make(image)->Control());
    files->SetText(QStringLiteral("  b.elf "));
    EXPECT_EQ(image->pending, "b.elf");
    auto* text = qobject_cast<TextEditExt*>(Make(banner)->Control());
    text->setPlainText(QStringLiteral("two\nlines"));
    EXPECT_EQ(banner->pending, "two\nlines");
}

// Alt+Backspace resets to the default, Alt+R returns to the committed value, other modifier
// combinations pass on.
TEST_F(ParameterControlTest, ResetAndRevertKeys)
{
    cores->SetValue("2");
    cores->SetPendingText("3");
    QoParameterControl* control = Make(cores);
    auto* edit = qobject_cast<QLineEdit*>(control->Control());
    EXPECT_EQ(edit->text(), QStringLiteral("3"));

    Key(edit, Qt::Key_R, Qt::AltModifier);
    EXPECT_EQ(cores->pending, "2");
    EXPECT_EQ(edit->text(), QStringLiteral("2"));

    Key(edit, Qt::Key_Backspace, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(cores->pending, "2");
    Key(edit, Qt::Key_Backspace, Qt::AltModifier);
    EXPECT_EQ(cores->pending, "1");
    EXPECT_EQ(edit->text(), QStringLiteral("1"));
    EXPECT_FALSE(control->ResetButton()->isEnabled());

    // The reset button does the same.
    edit->setText(QStringLiteral("4"));
    EXPECT_EQ(cores->pending, "4");
    control->ResetButton()->click();
    EXPECT_EQ(cores->pending, "1");

    // Hexadecimal display of the same value.
    cores->SetPendingText("3");
    control->SetHexFormat(true);
    EXPECT_EQ(edit->text(), QStringLiteral("0x3"));
    EXPECT_EQ(cores->pending, "3");
}

// Focus on a value control, or on the line edit inside a file name control, reports the
// parameter; highlighting selects the whole text.
TEST_F(ParameterControlTest, FocusReportsTheParameter)
{
    page.show();
    QoParameterControl* fileControl = Make(image);
    QoParameterControl* coresControl = Make(cores);
    QoParameter* selected = nullptr;
    QWidget* selectedWidget = nullptr;
    for (QoParameterControl* c : {fileControl, coresControl})
        QObject::connect(c, &QoParameterControl::SignalParameterSelected, c,
                         [&](QoParameter* p, QWidget* w) { selected = p, selectedWidget = w; });
    auto* files = qobject_cast<FileDirControl*>(fileControl->Control());
    QFocusEvent in(QEvent::FocusIn);
    QCoreApplication::sendEvent(files->LineEdit(), &in);
    EXPECT_EQ(selected, image);
    EXPECT_EQ(selectedWidget, files);
    coresControl->HighlightControl();
    QCoreApplication::sendEvent(coresControl->Control(), &in);
    EXPECT_EQ(selected, cores);
    EXPECT_EQ(qobject_cast<QLineEdit*>(coresControl->Control())->selectedText(), QStringLiteral("1"));
}

// Members under a switched-off boolean look disabled but stay editable; switching it on
// through its own check box lights them again.
TEST_F(ParameterControlTest, BooleanSwitchGreysItsMembers)
{
    QoParameterControl* switchControl = Make(trace);
    QoParameterControl* depthControl = Make(depth);
    QObject::connect(switchControl, &QoParameterControl::SignalParameterChanged, depthControl,
                     &QoParameterControl::SlotParameterChanged);
    EXPECT_FALSE(depthControl->Label()->isEnabled());
    EXPECT_FALSE(depthControl->Control()->isHidden());
    qobject_cast<CheckBoxExt*>(switchControl->Control())->setChecked(true);
    EXPECT_TRUE(depthControl->Label()->isEnabled());
    qobject_cast<CheckBoxExt*>(switchControl->Control())->setChecked(false);
    EXPECT_FALSE(depthControl->Label()->isEnabled());
    qobject_cast<QLineEdit*>(depthControl->Control())->setText(QStringLiteral("9"));
    EXPECT_EQ(depth->pending, "9");

    // The page buttons: "[+]" on a row with children, "[-]" in the header below a switch.
    ASSERT_NE(switchControl->PageButton(), nullptr);
    EXPECT_EQ(switchControl->PageButton()->text(), QStringLiteral("[+]"));
    QSignalSpy page(switchControl, &QoParameterControl::SignalShowParameterPage);
    switchControl->PageButton()->click();
    ASSERT_EQ(page.count(), 1);
    EXPECT_EQ(page.at(0).at(0).value<QoParameter*>(), trace);
    QoParameterControl* header = Make(depth, 1);
    ASSERT_NE(header->PageButton(), nullptr);
    EXPECT_EQ(header->PageButton()->text(), QStringLiteral("[-]"));
    QoParameterControl* rootHeader = Make(&root, 1);
    EXPECT_EQ(rootHeader->PageButton(), nullptr);
    EXPECT_EQ(rootHeader->Label()->text(), QStringLiteral("Board"));
}

// A new tree: the control follows the parameter of the same name, or is left disabled and
// inert when that tree lacks it.
TEST_F(ParameterControlTest, ChangeRootFindsTheParameterByName)
{
    QoParameterControl* control = Make(cores);
    auto* edit = qobject_cast<QLineEdit*>(control->Control());
    QoParameterRoot copy("board", "Board", "");
    QoParameter* group = new QoParameterGroup("cpu", &copy, "");
    QoParameter* other = new QoParameterInt("cpu.cores", group, "Cores", 2, "");
    control->ChangeRoot(&copy);
    EXPECT_EQ(control->Parameter(), other);
    EXPECT_EQ(edit->text(), QStringLiteral("2"));
    edit->setText(QStringLiteral("3"));
    EXPECT_EQ(other->pending, "3");
    EXPECT_EQ(cores->pending, "1");

    QoParameterRoot empty("board", "Board", "");
    control->ChangeRoot(&empty);
    EXPECT_EQ(control->Parameter(), nullptr);
    EXPECT_FALSE(control->Label()->isEnabled());
    EXPECT_FALSE(control->ResetButton()->isEnabled());
    control->SetFormat(16);
    control->SlotRefresh();
    EXPECT_EQ(edit->text(), QStringLiteral("3"));
}

// The tool tip lists name, id, type, value, default, limits and description; values are text.
TEST_F(ParameterControlTest, ToolTipRows)
{
    cores->SetPendingText("3");
    const QString tip = MakeParameterToolTip(cores, QStringLiteral("Cores"), cores->name, 16, true);
    EXPECT_EQ(tip, QStringLiteral("<TABLE><TR><TD><b>Name:</b></TD><TD>Cores</TD></TR>"
                                  "<TR><TD><b>ID:</b></TD><TD>cpu.cores</TD></TR>"
                                  "<TR><TD><b>Type:</b></TD><TD>int</TD></TR>"
                                  "<TR><TD><b>Value:</b></TD><TD>0x3 (3)</TD></TR>"
                                  "<TR><TD><b>Default:</b></TD><TD>0x1 (1)</TD></TR>"
                                  "<TR><TD><b>Min value:</b></TD><TD>1</TD></TR>"
                                  "<TR><TD><b>Max value:</b></TD><TD>4</TD></TR>"
                                  "<TR><TD><b>Description:</b></TD><TD>Number of cores</TD></TR></TABLE>"));
    image->SetPendingText("<b>x</b>");
    const QString fileTip = MakeParameterToolTip(image, QStringLiteral("Image"), image->name, 10, true);
    EXPECT_TRUE(fileTip.contains(QStringLiteral("&lt;b&gt;"))) << fileTip.toStdString();
    EXPECT_TRUE(MakeParameterToolTip(nullptr, QString(), "", 10, true).isEmpty());
}

} // namespace
