// The main window's own dialogs: the application and model file dialogs with their options and
// filters, the breakpoint properties dialog over a breakpoint set on a real test core (and the
// edit that applies it, or puts the old breakpoint back), and the About box.
#include "GUI/QoWindowFrameWork/qowfw_factory.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/msg_proxy.h"
#include "GUI/utils/text_edit_ext.h"
#include "GUI/utils/user_settings.h"
#include "ZumoTools/Vistrel/GUI/about_oriel_dialog.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_properties_dialog.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/file_properties_dialog.h"
#include "ZumoTools/Vistrel/GUI/load_file_dialogs.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_list_view.h"
#include "ZumoTools/Vistrel/GUI/oriel_source_editor.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/source_frame.h"
#include "ZumoTools/Vistrel/GUI/src_file_manager.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/zumo_crash_guard.h"
#include "tests/debugger/context_menu_pick.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/tools/zumo_test_core.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

using namespace rezoza;
using debugger_test::MessageCapture;
using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// Answers every modal window that comes up with handle, until it returns false.
void AnswerModals(std::function<bool(QWidget*)> handle)
{
    // A modal dialog blocks its caller, so the answer has to come from a timer that fires inside
    // the dialog's own event loop. Call this before the code that opens the dialog. The handler is
    // copied into the slot, but whatever it captures by reference must live until it returns
    // false.
    auto* timer = new QTimer(qApp); // the application ends it at the latest
    QObject::connect(timer, &QTimer::timeout, [timer, handle] {
        QWidget* w = QApplication::activeModalWidget();
        // A window can stay up for several ticks while it closes. The property marks it on first
        // sight, so handle gets each window once, while a dialog opened later carries no mark and
        // is handled in its turn.
        if (w && w->isVisible() && !w->property("answered").toBool()) {
            w->setProperty("answered", true);
            // Deferred deletion waits for the outer event loop; the timer must stop now.
            if (!handle(w)) {
                timer->stop();
                timer->deleteLater();
            }
        }
    });
    timer->start(5);
}

// With KT_SCREENSHOT_DIR set, a dialog's picture is kept there to be looked at.
void KeepPicture(QWidget* w, const char* name)
{
    const QByteArray dir = qgetenv("KT_SCREENSHOT_DIR");
    // An unset variable and an empty one both give an empty array, so an ordinary run returns
    // before the dialog is shown.
    if (dir.isEmpty())
        return;
    // The dialog must be visible and have its pending show and layout events delivered before the
    // grab, or the picture could miss its final layout. It stays shown afterwards.
    w->show();
    QCoreApplication::processEvents();
    w->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

// Fixture for the dialog tests. The scratch directory is declared before the application, so it is
// built first and removed last, and files in it outlast everything the application tears down.
class DialogsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Switches and class registrations outlive a single test when several run in one process,
        // so both are put back to a known state before each test.
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        // On Linux this variable names the base directory for user settings. Pointing it at the
        // scratch directory keeps a setting written by one test, such as the hexadecimal display,
        // away from the next test and from the user's own files. The members are already built
        // here, so it counts for what is read from now on.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.Path()));
    }
    ScratchDir config;
    TestApplication app{true};
};

TEST_F(DialogsTest, ApplicationFilterAddsOnlyTheStandardPatternsItLacks)
{
    // The tail begins with the parenthesis that closes the application entry, which is why the
    // expected texts below stop right after their last pattern.
    const QString tail = ");;ELF files (*.elf *.axf);;COFF files (*.out);;Motorola srec (*.srec);;Intel hex (*.hex);;"
                         "All files (*)";
    // The given extensions come first, with semicolons turned into blanks, and a standard pattern
    // already among them is not repeated: ".hex" puts "*.hex" in front and drops it from its usual
    // place. A missing star is added to the first extension but not to a later one, so ".abs;.x"
    // gives "*.abs .x". An empty text leaves just the blank after the parenthesis.
    const struct {
        const char* extensions;
        const char* first;
    } cases[] = {
        {"", "Application Files ( *.elf *.srec *.axf *.hex *.out *.in *.sym"},
        {".abs;.x", "Application Files (*.abs .x *.elf *.srec *.axf *.hex *.out *.in *.sym"},
        {".elf;*.bin", "Application Files (*.elf *.bin *.srec *.axf *.hex *.out *.in *.sym"},
        {".hex", "Application Files (*.hex *.elf *.srec *.axf *.out *.in *.sym"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApplicationFileFilter(c.extensions), c.first + tail) << c.extensions;
}

TEST_F(DialogsTest, ApplicationDialogOptionsExcludeEachOther)
{
    {
        // Both presets: the debug information wins and SMP loading is off and out of reach.
        LoadAppFileDialog d("", "", "top.cpu0", true, true);
        EXPECT_EQ(d.windowTitle(), "Load Application - Instance name: top.cpu0");
        EXPECT_TRUE(d.debugInfoOnlyCheckBox->isChecked());
        EXPECT_TRUE(d.debugInfoOnlyCheckBox->isEnabled());
        EXPECT_FALSE(d.enableSMPAppLoadingCheckBox->isChecked());
        EXPECT_FALSE(d.enableSMPAppLoadingCheckBox->isEnabled());
        EXPECT_TRUE(d.IsDebugInfoOnly());
        EXPECT_FALSE(d.IsSMPLoading());
        // Without an argument the filter function gives the default list, and the dialog is
        // expected to offer that same first entry.
        EXPECT_EQ(d.nameFilters().first(), ApplicationFileFilter().split(";;").first());
    }
    // A null instance name leaves the title without its suffix. Both options start off here, so
    // the steps below change one box at a time.
    LoadAppFileDialog d("", "", nullptr, false, false);
    KeepPicture(&d, "load_application");
    EXPECT_EQ(d.windowTitle(), "Load Application");
    d.debugInfoOnlyCheckBox->setChecked(true);
    EXPECT_TRUE(d.IsDebugInfoOnly());
    EXPECT_FALSE(d.enableSMPAppLoadingCheckBox->isEnabled()) << "no SMP without sibling cores";
    d.debugInfoOnlyCheckBox->setChecked(false);
    // With the debug box off, making SMP available also checks the SMP box, as the next line reads
    // it as on without a click. From then on the debug box is the one out of reach.
    d.SetSMPAvailable(true);
    EXPECT_TRUE(d.IsSMPLoading());
    EXPECT_FALSE(d.debugInfoOnlyCheckBox->isEnabled());
    d.debugInfoOnlyCheckBox->setChecked(true); // checked while out of reach reads as off
    EXPECT_FALSE(d.IsDebugInfoOnly());
    // The debug box kept its check while it was disabled. Clearing SMP enables it again, so that
    // check takes effect at once and in turn puts the SMP box out of reach.
    d.enableSMPAppLoadingCheckBox->setChecked(false);
    EXPECT_TRUE(d.debugInfoOnlyCheckBox->isEnabled());
    EXPECT_TRUE(d.IsDebugInfoOnly());
    EXPECT_FALSE(d.IsSMPLoading());
    EXPECT_FALSE(d.enableSMPAppLoadingCheckBox->isEnabled());
    d.debugInfoOnlyCheckBox->setChecked(false);
    EXPECT_TRUE(d.enableSMPAppLoadingCheckBox->isEnabled());
}

TEST_F(DialogsTest, RecentEntriesSelectTheFileAndItsDebugInfoOption)
{
    const QString elf = QString::fromStdString(config.File("prog.elf", "x"));
    const QString other = QString::fromStdString(config.File("other.elf", "y"));
    LoadAppFileDialog d("", "", nullptr, false, false);
    // A recent entry may carry its option as a suffix after the path. The suffix checks the box
    // and is cut off before the file is selected, so the selection is the bare path.
    d.RecentFileActivated(elf + "   (debug info only)");
    EXPECT_TRUE(d.debugInfoOnlyCheckBox->isChecked());
    ASSERT_EQ(d.selectedFiles().size(), 1);
    EXPECT_EQ(d.selectedFiles().first(), elf);
    // An entry without the suffix clears the box again, so the option of the previous entry does
    // not stick.
    d.RecentFileActivated(other);
    EXPECT_FALSE(d.debugInfoOnlyCheckBox->isChecked());
    EXPECT_EQ(d.selectedFiles().first(), other);

    LoadModelFileDialog m("");
    EXPECT_EQ(m.windowTitle(), "Load Model");
    EXPECT_TRUE(m.nameFilters().first().contains("*.so")) << "model libraries are shared objects here";
    m.RecentFileActivated(elf);
    EXPECT_EQ(m.selectedFiles().first(), elf);
}

TEST_F(DialogsTest, AboutFormHasItsPlaceholdersAndCentredButton)
{
    AboutOrielUI about;
    EXPECT_EQ(about.objectName(), "AboutOrielUI");
    EXPECT_EQ(about.windowTitle(), "About Vistrel");
    // Lower bounds rather than exact sizes, because fonts and styles may make the form larger.
    EXPECT_GE(about.width(), 451);
    EXPECT_GE(about.height(), 221);
    EXPECT_TRUE(about.buttonOk->isDefault());
    // The spy has to be connected before the click, as it records only signals sent after it was
    // made.
    QSignalSpy accepted(&about, &QDialog::accepted);
    KeepPicture(&about, "about");
    // KeepPicture shows the box only when a picture is wanted, so it is shown here for the
    // ordinary run as well.
    about.show();
    about.buttonOk->click();
    EXPECT_EQ(accepted.count(), 1);
}

// A real test core that refuses breakpoints with one ignore count, as a target refuses
// conditions it cannot take.
class RefusingTarget : public ZumoCrashGuard
{
public:
    explicit RefusingTarget(Zumo* real) : ZumoCrashGuard(real) {}
    ZumoReturn_t ZumoBptSet(ZumoBptRequest_t* request, uint32_t* id) override
    {
        // The refusal comes before the call is passed on, so the core below does not see the
        // request and id stays untouched. A request with another count, such as 7 or 5 in the
        // tests, goes to the real core.
        if (request->formalCondition.ignoreCount == refusedCount)
            return ZUMO_STATUS_GeneralError;
        return ZumoCrashGuard::ZumoBptSet(request, id);
    }
    // The edit test types this same number into the ignore count field to provoke the refusal, so
    // the two must change together.
    uint32_t refusedCount = 9;
};

// A breakpoint dialog and edits over the engine of a real test core.
class BreakpointPropertiesTest : public DialogsTest
{
protected:
    void SetUp() override
    {
        DialogsTest::SetUp();
        // The core has to report memory breakpoints as handled before the engine is given the
        // target, so that whatever the engine asks on attaching already includes them.
        core.adapter().features().handledBreakpoints |= ZUMO_TARGET_FEATURE_BPT_MEMORY;
        engine.reset(new DebugEngine(nullptr, "top.cpu0"));
        // The engine talks to the refusing wrapper, not to the core itself. Every request the
        // breakpoint manager makes through the engine's target can therefore be refused.
        engine->SetZumo(&target);
        // A fatal failure here makes the test body be skipped, which is what lets M() dereference
        // the manager without a check.
        ASSERT_NE(engine->breakpointManager, nullptr);
    }
    Breakpoint Memory(uint64_t address) const
    {
        Breakpoint bp(kt_test::ZumoTestCore::kRamSpace, address, 4, 2);
        // The tests compare the ignore count in formalCondition, and RefusingTarget looks at it
        // there too, so the breakpoint is marked as using that form of condition.
        bp.useFormalCondition = 1;
        return bp;
    }
    // Valid only after SetUp has run, and only as long as the engine lives.
    BreakpointManager& M() { return *engine->breakpointManager; }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // engine goes before the wrapper it points to, and the wrapper before the core. The
    // application in the base fixture outlives all three.
    kt_test::ZumoTestCore core{"top.cpu0", nullptr};
    RefusingTarget target{&core.adapter()};
    std::unique_ptr<DebugEngine> engine;
};

TEST_F(BreakpointPropertiesTest, BareFormKeepsItsGroupsOffAndOnlyWarns)
{
    BreakpointPropertiesDialogUI form;
    EXPECT_EQ(form.objectName(), "BreakpointPropertiesDialogUI");
    EXPECT_FALSE(form.conditionGroup->isEnabled());
    EXPECT_FALSE(form.triggerTypeGroup->isEnabled());
    EXPECT_FALSE(form.hexCheckBox->isEnabled());
    // Going through the children instead of naming the boxes means a check box added to the form
    // later is covered as well.
    for (QCheckBox* b : form.findChildren<QCheckBox*>())
        EXPECT_FALSE(b->isChecked()) << b->objectName().toStdString();
    EXPECT_EQ(form.ignoreCountEdit->toolTip(), form.ignoreCountEdit->whatsThis());
    EXPECT_EQ(form.conditionSelector->count(), 7);
    EXPECT_EQ(form.conditionSelector->itemText(6), "less than or equals");
    // The capture has to be in place before the slots are called, because their message is the one
    // thing they are expected to produce.
    MessageCapture said;
    form.SlotHexToggled(true);
    form.SlotConditionOperatorChanged(2);
    EXPECT_TRUE(said.Contains("BreakpointPropertiesDialogUI::SlotHexToggled(bool): Not implemented yet"));
    EXPECT_TRUE(said.Contains("BreakpointPropertiesDialogUI::SlotConditionOperatorChanged(int): Not implemented yet"));
    // The slots of the bare form report and do nothing else, so switching to hexadecimal leaves
    // the empty value field empty.
    EXPECT_TRUE(form.valueEdit->text().isEmpty());
}

TEST_F(BreakpointPropertiesTest, TriggerBoxesFollowWhatTheTargetCanReport)
{
    // Without a memory feature, modify is the one trigger left, so it is checked and locked. As
    // soon as memory reads are reported it becomes a free choice and starts unchecked. The
    // register features do not count for a memory breakpoint, so the last row expects the same as
    // the first.
    const struct {
        const char* features;
        bool read, write, modifyChecked, modifyEnabled;
    } cases[] = {
        {"", false, false, true, false},
        {":NOTIFY_DEBUGGER_MEMORY_READ:", true, false, false, true},
        {":NOTIFY_DEBUGGER_MEMORY_READ::NOTIFY_DEBUGGER_MEMORY_WRITE:", true, true, false, true},
        {":NOTIFY_DEBUGGER_REGISTER_READ::NOTIFY_DEBUGGER_REGISTER_WRITE:", false, false, true, false},
    };
    for (const auto& c : cases) {
        // The dialog is built anew for each row, after the feature text is set, so its boxes
        // reflect the features of that row.
        engine->featuresText = c.features;
        BreakpointPropertiesDialog d(&M(), Memory(0x100));
        EXPECT_EQ(d.checkBoxRead->isEnabled(), c.read) << c.features;
        EXPECT_EQ(d.checkBoxWrite->isEnabled(), c.write) << c.features;
        EXPECT_EQ(d.checkBoxModify->isChecked(), c.modifyChecked) << c.features;
        EXPECT_EQ(d.checkBoxModify->isEnabled(), c.modifyEnabled) << c.features;
        // This holds in the rows where the write box is disabled too: what the breakpoint asks for
        // is shown even when the target cannot report it.
        EXPECT_TRUE(d.checkBoxWrite->isChecked()) << "the breakpoint's own write trigger";
        EXPECT_EQ(d.typeTextLabel->text(), "Memory");
    }
    // An exception breakpoint offers only its flags.
    Breakpoint ex;
    ex.type = ZUMO_BPT_EXCEPTION;
    BreakpointPropertiesDialog d(&M(), ex);
    EXPECT_FALSE(d.ignoreCountEdit->isEnabled());
    EXPECT_FALSE(d.conditionGroup->isEnabled());
    EXPECT_FALSE(d.hexCheckBox->isEnabled());
}

TEST_F(BreakpointPropertiesTest, ValueDisplayAndConditionAreWrittenBack)
{
    Breakpoint bp = Memory(0x100);
    bp.SetConditionValue(255);
    bp.SetConditionOperator(1);
    bp.SetIgnoreCount(3);
    // Starting from decimal makes the first text "255"; a setting left at hexadecimal would show
    // "0xFF" before the box is touched.
    UserSettings::WriteBool("/BreakpointPropertiesDialog/HexDisplay", false);
    {
        BreakpointPropertiesDialog d(&M(), bp);
        KeepPicture(&d, "breakpoint_properties");
        EXPECT_EQ(d.valueEdit->text(), "255");
        EXPECT_EQ(d.ignoreCountEdit->text(), "3");
        // Toggling the box rewrites the text already in the field: 255 becomes 0xFF, the value
        // itself is unchanged.
        d.hexCheckBox->setChecked(true);
        EXPECT_EQ(d.valueEdit->text(), "0xFF");
        // "breaks unconditional": the value field goes off, the value is kept.
        d.conditionSelector->setCurrentIndex(0);
        // Setting the index from code does not emit activated(), the signal for a user's pick.
        // Calling the slot directly makes the result independent of which signal the dialog
        // listens to.
        d.SlotConditionOperatorChanged(0);
        EXPECT_FALSE(d.valueEdit->isEnabled());
        // The count is read leniently: leading blanks are skipped, 0x selects hexadecimal and
        // reading stops at the first character that is no digit, so this text gives 16.
        d.ignoreCountEdit->setText("  0x10 left");
        d.accept();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.EditedBreakpoint().GetConditionOperator(), 0u);
        // The value field is disabled and shows "0xFF" at this point, yet 255 is still read back
        // from it or kept, so choosing a condition again later does not lose the number.
        EXPECT_EQ(d.EditedBreakpoint().GetConditionValue(), 255u);
        EXPECT_EQ(d.EditedBreakpoint().GetIgnoreCount(), 16u);
    }
    EXPECT_TRUE(UserSettings::ReadBool("/BreakpointPropertiesDialog/HexDisplay", false)) << "the choice persists";

    // A negative value shows as such in decimal and whole in hexadecimal, and reads back.
    bp.SetConditionValue(uint64_t(-2));
    BreakpointPropertiesDialog d(&M(), bp);
    // Hexadecimal from the start, because this dialog picks up the display choice the first one
    // stored.
    EXPECT_EQ(d.valueEdit->text(), "0xFFFFFFFFFFFFFFFE");
    // Decimal shows the same 64 bits as a signed number. Accepting then has to turn "-2" back into
    // the unsigned value without a loss.
    d.hexCheckBox->setChecked(false);
    EXPECT_EQ(d.valueEdit->text(), "-2");
    d.accept();
    EXPECT_EQ(d.EditedBreakpoint().GetConditionValue(), uint64_t(-2));
}

TEST_F(BreakpointPropertiesTest, CountsBeyondTheirFieldKeepTheDialogOpen)
{
    // The ignore count is 32 bits wide. 4294967296 is one more than it can hold, -1 would wrap
    // round to 4294967295, and the last number does not even fit 64 bits, so a conversion that
    // overflows must be noticed as well.
    const char* const counts[] = {"4294967296", "-1", "0x1FFFFFFFFFFFFFFFF"};
    for (const char* count : counts) {
        BreakpointPropertiesDialog d(&M(), Memory(0x100));
        d.ignoreCountEdit->setText(count);
        d.accept();
        EXPECT_NE(d.result(), QDialog::Accepted) << count;
        // The refused text is left in place and selected, so the user sees what was wrong and can
        // type over it.
        EXPECT_EQ(d.ignoreCountEdit->selectedText(), count);
    }
    // The condition value is 64 bits wide and may be negative, so here it takes a number beyond 64
    // bits to be refused.
    BreakpointPropertiesDialog d(&M(), Memory(0x100));
    d.valueEdit->setText("0x1FFFFFFFFFFFFFFFF");
    d.accept();
    EXPECT_NE(d.result(), QDialog::Accepted);
}

TEST_F(BreakpointPropertiesTest, AnEditReachesTheTargetAndARefusedOnePutsTheOldBack)
{
    // AddBreakpoint returns the row of the new breakpoint, or kNone when it could not be set. The
    // row is the handle for the edits below.
    const uint32_t row = M().AddBreakpoint(Memory(0x100));
    ASSERT_NE(row, BreakpointManager::kNone);
    // This asks the core beneath the refusing wrapper, so it shows what really arrived there and
    // not what the manager believes.
    auto onTarget = [this] { return BreakpointManager::GetAllTargetBreakpoints(&core.adapter()); };
    ASSERT_EQ(onTarget().size(), 1u);
    // The answer must be waiting before EditBreakpoint is called, since that call does not return
    // until its dialog is closed. Other modal windows are passed over with true; the edit dialog
    // ends the timer with false.
    AnswerModals([](QWidget* w) {
        auto* d = qobject_cast<BreakpointPropertiesDialog*>(w);
        if (!d)
            return true;
        d->ignoreCountEdit->setText("7");
        d->continueExecutionCheckBox->setChecked(true);
        d->okButton->click();
        return false;
    });
    EditBreakpoint(engine.get(), row, nullptr);
    ASSERT_NE(M().GetBreakpoint(row), nullptr);
    // The edited breakpoint is still found under the row it had before, so a caller may keep using
    // that row after a successful edit.
    EXPECT_EQ(M().GetBreakpoint(row)->GetIgnoreCount(), 7u);
    EXPECT_EQ(M().GetBreakpoint(row)->continueExecution, 1u);
    // Still one: the edit replaced the breakpoint on the target and did not add a second one
    // beside it.
    ASSERT_EQ(onTarget().size(), 1u);
    EXPECT_EQ(onTarget()[0].bptInfo.formalCondition.ignoreCount, 7u);
    EXPECT_EQ(onTarget()[0].bptInfo.address.location.addr, 0x100u);

    // The target refuses the new conditions: the question comes, Cancel keeps the old breakpoint.
    QStringList asked;
    AnswerModals([&asked](QWidget* w) {
        if (auto* d = qobject_cast<BreakpointPropertiesDialog*>(w)) {
            // This is the count RefusingTarget turns down. The handler goes on with true, because
            // the message boxes that follow the refusal need an answer too.
            d->ignoreCountEdit->setText("9");
            d->okButton->click();
            return true;
        }
        // The target's refusal is reported first; then comes the question.
        QStringList labels;
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (!b->isHidden())
                labels << b->text();
        // Queued, so the box closes only after this handler has finished with it; its object name
        // is still read below.
        QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection); // the escape button: Cancel
        // The two boxes are told apart by this button. The plain report of the refusal lacks it
        // and keeps the timer running; the question has it and is the last window to answer.
        if (!labels.contains("Set condtions"))
            return true;
        asked << w->objectName();
        EXPECT_TRUE(labels.contains("Cancel")) << labels.join("|").toStdString();
        return false;
    });
    // The spy is connected before the edit, so it collects the texts of both the report and the
    // question.
    QSignalSpy said(MsgProxy::Instance(), SIGNAL(SignalMsgText(const QString&)));
    // The switch is shared by the whole program. It is on just around this call, since a message
    // box that nothing answers would block a later test.
    MsgBox::dialogsEnabled = true;
    EditBreakpoint(engine.get(), row, nullptr);
    MsgBox::dialogsEnabled = false;
    ASSERT_EQ(asked.size(), 1);
    QStringList texts;
    for (const QList<QVariant>& args : said)
        texts << args.at(0).toString();
    EXPECT_TRUE(texts.join("\n").contains("Could not set the conditions for the selected breakpoint"))
        << texts.join("\n").toStdString();
    // The old breakpoint with its count of 7 is on the target once: the failed edit neither lost
    // it nor left a second one.
    ASSERT_EQ(onTarget().size(), 1u);
    EXPECT_EQ(onTarget()[0].bptInfo.formalCondition.ignoreCount, 7u);
    uint32_t live = 0;
    // The restored breakpoint may sit in another row than before, so all rows are searched instead
    // of the remembered one. A row without a breakpoint gives null and is not counted.
    for (uint32_t r = 0; r < M().RowCount(); ++r)
        if (const Breakpoint* b = M().GetBreakpoint(r)) {
            ++live;
            EXPECT_EQ(b->GetIgnoreCount(), 7u) << "the old breakpoint is back";
        }
    EXPECT_EQ(live, 1u);
}

// A list row that stands for one word of memory.
class MemoryRow : public OrielListViewItem
{
public:
    MemoryRow(QTreeWidget* list, uint64_t address, bool takesBreakpoints)
        : OrielListViewItem(list), address(address), takes(takesBreakpoints)
    {
        // The row is labelled with its address in hexadecimal without a prefix, so 0x100 reads
        // "100"; the failure messages below use this text.
        setText(0, QString::number(address, 16));
    }
    bool CanHaveBreakpoint() const override { return takes; }
    uint32_t SetBreakpoint(BreakpointManager* m) override
    {
        // The result is the manager's row, or kNone on failure, handed on unchanged.
        return m->AddBreakpoint(Breakpoint(kt_test::ZumoTestCore::kRamSpace, address, 4, 2));
    }
    std::vector<uint32_t> BreakpointRows(BreakpointManager* m) const override
    {
        // The breakpoints are looked up by space and address on each call. The row stores no
        // breakpoint index that could go stale after an edit or a removal.
        return m->FindMemoryBreakpoints(kt_test::ZumoTestCore::kRamSpace, address);
    }
    uint64_t address;
    bool takes;
};

TEST_F(BreakpointPropertiesTest, ListContextCommandsActOnTheSelectedAndTheContextRows)
{
    MessageCapture quiet;
    OrielFrame frame("DO_NOT_SETUP_VIEWS");
    // The frame lives on the stack, so Qt must not delete it when it closes.
    frame.setAttribute(Qt::WA_DeleteOnClose, false);
    auto* list = new OrielListView(&frame, "MemoryRows");
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->SetDebugEngine(engine->CreateInterface());
    auto* a = new MemoryRow(list, 0x100, true);
    auto* b = new MemoryRow(list, 0x200, true);
    auto* c = new MemoryRow(list, 0x300, false);
    QAction* toggle = frame.findChild<QAction*>("actionContextBreakpoint");
    QAction* enable = frame.findChild<QAction*>("actionContextBreakpointEnable");
    QAction* props = frame.findChild<QAction*>("actionContextBreakpointProp");
    ASSERT_TRUE(toggle && enable && props);
    // Counts on the target itself, so a command that changed just the display would not pass.
    auto onTarget = [this] { return BreakpointManager::GetAllTargetBreakpoints(&target).size(); };

    // Each round prepares the actions for a context row, triggers one and disconnects. The actions
    // belong to the frame and not to the row, so they are released before they are prepared for
    // another choice.
    list->PrepareContextActions(a);
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(toggle->text(), "Insert &Breakpoint");
    EXPECT_FALSE(enable->isEnabled());
    EXPECT_FALSE(props->isEnabled());
    // Triggering a checkable action flips it first, and the new state decides: from unchecked to
    // checked inserts, from checked to unchecked removes.
    toggle->trigger(); // checks it: insert
    list->DisconnectContextActions();
    EXPECT_EQ(onTarget(), 1u);

    // A selected and B the context row: B gets one too, A keeps its own.
    a->setSelected(true);
    // The command covers the selected rows together with the context row, here A and B, although B
    // itself is not selected.
    list->PrepareContextActions(b);
    EXPECT_FALSE(toggle->isChecked()) << "not every row has one";
    toggle->trigger();
    list->DisconnectContextActions();
    // Two and not three: A already had a breakpoint and was not given a second one.
    EXPECT_EQ(onTarget(), 2u);
    list->PrepareContextActions(b);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(toggle->text(), "Remove &Breakpoint");
    EXPECT_TRUE(enable->isChecked());
    EXPECT_EQ(enable->text(), "Disabl&e Breakpoint");
    EXPECT_FALSE(props->isEnabled()) << "two rows";
    enable->trigger(); // unchecks it: disable both
    list->DisconnectContextActions();
    for (MemoryRow* row : {a, b})
        EXPECT_FALSE(row->FirstBreakpointEnabled(&M())) << row->text(0).toStdString();

    // A row that takes no breakpoint keeps the toggle off for the whole choice.
    c->setSelected(true);
    // A is still selected and could take a breakpoint, so it is the third row alone that blocks
    // the toggle.
    list->PrepareContextActions(c);
    EXPECT_FALSE(toggle->isEnabled());
    list->DisconnectContextActions();

    // Properties of the one context row edit its breakpoint.
    list->clearSelection();
    list->PrepareContextActions(a);
    EXPECT_TRUE(props->isEnabled());
    AnswerModals([](QWidget* w) {
        auto* d = qobject_cast<BreakpointPropertiesDialog*>(w);
        if (!d)
            return true;
        d->ignoreCountEdit->setText("5");
        d->okButton->click();
        return false;
    });
    // Blocks until the edit dialog is answered, so the answer above had to be arranged first.
    props->trigger();
    list->DisconnectContextActions();
    // The row is looked up by address again after the edit, and the single hit shows that the edit
    // left no duplicate.
    ASSERT_EQ(a->BreakpointRows(&M()).size(), 1u);
    EXPECT_EQ(M().GetBreakpoint(a->BreakpointRows(&M())[0])->GetIgnoreCount(), 5u);

    // Removing from both leaves the target clean.
    a->setSelected(true);
    // A and B both have a breakpoint, so the toggle starts checked and the trigger removes. That
    // B's breakpoint is still disabled does not keep it from going.
    list->PrepareContextActions(b);
    toggle->trigger();
    list->DisconnectContextActions();
    EXPECT_EQ(onTarget(), 0u);
    EXPECT_FALSE(a->HasBreakpoints(&M()));
}

// A source view as the main window sees one: it opens a path with its source-file record.
class SourceViewStandIn : public QWidget
{
    Q_OBJECT
public:
    // What the frame asked for, in order of the calls. The class has a Q_OBJECT macro in a source
    // file, so the generated moc file must be included at the end of this one.
    QStringList opened;
    QList<SrcFileInfo*> records;
public slots:
    // The record pointer is only noted down; it is not owned here and may be null.
    void SlotOpenFile(const QString& path, SrcFileInfo* info)
    {
        opened << path;
        records << info;
    }
};

// Makes the stand-in when no real source view type is registered.
class SourceViewStandInFactory : public QoWfwFactory
{
public:
    SourceViewStandInFactory() : QoWfwFactory("SourceWindow", "Source") {}
    QWidget* CreateWindow(QWidget* parent, const char*, Qt::WindowFlags) override
    {
        auto* w = new SourceViewStandIn;
        // The parent owns the view from here on, and the test finds it among the children of the
        // frame.
        w->setParent(parent);
        return w;
    }
};

TEST_F(DialogsTest, ASourceOpensInASourceViewMadeForIt)
{
    MessageCapture quiet;
    // Factories belong to the application, which deletes them when it ends.
    auto* factory = new SourceViewStandInFactory;
    OrielFrame frame("DO_NOT_SETUP_VIEWS");
    frame.setAttribute(Qt::WA_DeleteOnClose, false);
    // An empty path is turned down with false before any view is made; the count of one view below
    // would show it otherwise.
    EXPECT_FALSE(frame.OpenSourceFile("", nullptr));
    SrcFileInfo info;
    const QString path = QString::fromStdString(config.File("main.c", "int main(void) { return 0; }\n"));
    EXPECT_TRUE(frame.OpenSourceFile(path, &info));
    // With the real source views registered first, those open it; the stand-in records what it got.
    const QList<SourceViewStandIn*> views = frame.findChildren<SourceViewStandIn*>();
    if (QoWfwFactory::FindFactory("SourceWindow") == factory) {
        ASSERT_EQ(views.size(), 1);
        EXPECT_EQ(views[0]->opened, QStringList{path});
        ASSERT_EQ(views[0]->records.size(), 1);
        // The address is compared, so the view must get the caller's own record and not a copy.
        EXPECT_EQ(views[0]->records[0], &info);
        // A second file goes to the same view.
        EXPECT_TRUE(frame.OpenSourceFile(path + "x", nullptr));
        EXPECT_EQ(frame.findChildren<SourceViewStandIn*>().size(), 1);
        EXPECT_EQ(views[0]->opened.size(), 2);
    }
}

TEST_F(DialogsTest, ADifferentFileNameIsQuestionedAndNoAsksAgainWhereTheUserWas)
{
    // Both directories must exist before the files are written into them.
    QDir(QString::fromStdString(config.Path())).mkpath("src");
    QDir(QString::fromStdString(config.Path())).mkpath("other");
    const QString wanted = QString::fromStdString(config.File("src/main.c", "int main(void) { return 0; }\n"));
    const QString other = QString::fromStdString(config.File("other/util.c", "int util;\n"));
    QStringList starts, questions;
    int step = 0;
    AnswerModals([&](QWidget* w) {
        if (auto* d = qobject_cast<QFileDialog*>(w)) {
            starts << d->directory().absolutePath();
            // The first round picks util.c and raises step to 1, so the timer goes on; the second
            // picks main.c, raises it to 2 and ends the timer. That end also matters because the
            // handler refers to variables of this test.
            d->selectFile(step++ == 0 ? other : wanted);
            QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
            return step < 2;
        }
        questions << w->objectName();
        QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection); // No
        return true;
    });
    MsgBox::dialogsEnabled = true;
    // The wanted name is main.c, so picking util.c brings up the question, while the main.c picked
    // next is taken although its directory differs from the one asked for.
    const QString chosen = OrielFrame::AskForSourceFile(nullptr, "/build/src/main.c", QString());
    MsgBox::dialogsEnabled = false;
    EXPECT_EQ(chosen, wanted);
    EXPECT_EQ(questions, QStringList{"2002"});
    ASSERT_EQ(starts.size(), 2);
    // The second dialog opened in the directory of util.c, the file just turned down, and not in
    // the place the first one started from.
    EXPECT_EQ(starts[1], QFileInfo(other).absolutePath()) << "the dialog comes back where the user was";
}

TEST_F(DialogsTest, NoToLocatingAFileIsNeverAskedAgain)
{
    MessageCapture quiet;
    OrielFrame frame("DO_NOT_SETUP_VIEWS");
    frame.setAttribute(Qt::WA_DeleteOnClose, false);
    SrcFileInfo info;
    info.debugPathname = "/build/src/gone.c";
    int asked = 0;
    AnswerModals([&asked](QWidget* w) {
        ++asked;
        QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection); // No
        // One box is all that is answered. The second request below must come back without showing
        // any.
        return false;
    });
    MsgBox::dialogsEnabled = true;
    frame.SlotBrowseForDebugFile(&info);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(info.isIgnored);
    // Connected only after the first request, so the messages of that one are not counted and zero
    // means the second stayed silent.
    QSignalSpy said(MsgProxy::Instance(), SIGNAL(SignalMsgText(const QString&)));
    frame.SlotBrowseForDebugFile(&info);
    MsgBox::dialogsEnabled = false;
    EXPECT_EQ(said.count(), 0);
}

// The session text of a source window, as the window framework writes its block.
QString SourceWindowBlock(QoWfwFactory* factory, QWidget* window, bool layoutOnly)
{
    QString text;
    QTextStream out(&text);
    // A function that returns a value cannot use the ASSERT macros, so a failed save is reported
    // and the text written so far is still returned.
    EXPECT_TRUE(factory->SaveWindow(window, out, 0, layoutOnly));
    // The stream buffers its output, and the string is complete only after the flush.
    out.flush();
    return text;
}

QStringList OpenPaths(const SrcFrame& frame)
{
    QStringList paths;
    for (int i = 0; i < frame.ViewCount(); ++i)
        paths << frame.View(i)->ActualPath();
    return paths;
}

TEST_F(DialogsTest, OpenSourcesComeBackFromASessionAndALayoutKeepsNone)
{
    MessageCapture quiet;
    // The registered factory when it is the real one; a registered one belongs to the application.
    auto* factory = dynamic_cast<SourceWindowFactory*>(QoWfwFactory::FindFactory("SourceWindow"));
    std::unique_ptr<SourceWindowFactory> own;
    if (!factory && QoWfwFactory::FindFactory("SourceWindow")) {
        own = std::make_unique<SourceWindowFactory>(); // the name is taken: not registered
        factory = own.get();
    } else if (!factory) {
        factory = new SourceWindowFactory;
    }
    QDir(QString::fromStdString(config.Path())).mkpath("src");
    const QString a = QString::fromStdString(config.File("src/a.c", "int a;\n"));
    const QString b = QString::fromStdString(config.File("src/b.c", "int b;\n"));
    const QString gone = QString::fromStdString(config.File("src/gone.c", "int gone;\n"));
    const QString quoted = QString::fromStdString(config.File("src/q\"uote.c", "int q;\n"));

    DebugEngine engine(nullptr, "top.cpu0");
    DebugEngineInterface engineInterface(&engine);
    // Declared after the engine and its interface, so it is destroyed before them, and the source
    // windows it owns go while the engine they point to still exists.
    QWidget holder;
    auto* saved = new SourceWindow(&holder, "SourceWindow");
    saved->SetDebugEngine(&engineInterface);
    for (const QString& path : {a, b, gone, quoted})
        saved->SlotOpenPhysicalFile(path);
    ASSERT_EQ(saved->ViewCount(), 4) << "the first file takes the empty page";
    // Pages count from 0, so this makes b.c the visible one, the file the session must mark as
    // current.
    saved->SlotShowFile(1);

    // A layout file names no files; a session names each readable one, the visible one marked.
    EXPECT_FALSE(SourceWindowBlock(factory, saved, true).contains("file"));
    const QString session = SourceWindowBlock(factory, saved, false);
    EXPECT_TRUE(session.contains("file = \"" + b + "\", current = 1;")) << qPrintable(session);
    // The search is for the part after the quote, so the file is missed whichever way the quote
    // itself would have been written.
    EXPECT_FALSE(session.contains("uote")) << "a quote would end the string early";
    // Removed only after the session text was taken, so the text still names the file and
    // restoring has to cope with its absence.
    QFile::remove(gone);

    // The parsed tree is released by cfg_free through the deleter. It has to stay alive while the
    // block found in it is used.
    std::unique_ptr<cfg_block, void (*)(cfg_block*)> root(cfg_parse_string(session.toUtf8().constData(), nullptr),
                                                           cfg_free);
    ASSERT_TRUE(root) << qPrintable(session);
    const cfg_block* block = cfg_find_block(root.get(), "SourceWindow", nullptr);
    ASSERT_TRUE(block) << qPrintable(session);
    auto* restored = new SourceWindow(&holder, "SourceWindow");
    restored->SetDebugEngine(&engineInterface);
    ASSERT_TRUE(factory->RestoreWindowState(restored, block));
    // Four files were open. The quoted one was left out on saving and the deleted one is passed
    // over on restoring, which leaves these two in their old order.
    EXPECT_EQ(OpenPaths(*restored), (QStringList{a, b})) << "a file gone since is skipped";
    ASSERT_TRUE(restored->VisibleView());
    EXPECT_EQ(restored->VisibleView()->ActualPath(), b);

    // Without an engine the window saves no files; an empty block opens none.
    auto* loose = new SourceWindow(&holder, "SourceWindow");
    loose->SlotOpenPhysicalFile(a);
    EXPECT_FALSE(SourceWindowBlock(factory, loose, false).contains("file"));
    // A block of the right type without any entries. Restoring from it succeeds and leaves the
    // window without pages.
    std::unique_ptr<cfg_block, void (*)(cfg_block*)> empty(cfg_parse_string("SourceWindow \"w\"\n(\n);\n", nullptr),
                                                            cfg_free);
    auto* fresh = new SourceWindow(&holder, "SourceWindow");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(factory->RestoreWindowState(fresh, cfg_find_block(empty.get(), "SourceWindow", nullptr)));
    EXPECT_EQ(fresh->ViewCount(), 0);
}

TEST_F(DialogsTest, AMovedSourceIsLocatedOnceAndItsNeighboursFollow)
{
    MessageCapture quiet;
    QDir(QString::fromStdString(config.Path())).mkpath("moved/src");
    QDir(QString::fromStdString(config.Path())).mkpath("moved/lib");
    const QString main = QString::fromStdString(config.File("moved/src/main.c", "int main(void) { return 0; }\n"));
    const QString util = QString::fromStdString(config.File("moved/lib/util.c", "int util;\n"));
    DebugEngine engine(nullptr, "top.cpu0");
    // The application file holds just one letter, so no source records come from it. The loaded
    // flag is set by hand, and the records appear as their debug names are asked for.
    engine.applicationFile = QString::fromStdString(config.File("app.elf", "x"));
    engine.applicationLoaded = true;
    engine.srcFileManager->LoadFromApplication();
    OrielFrame frame("DO_NOT_SETUP_VIEWS");
    frame.setAttribute(Qt::WA_DeleteOnClose, false);
    frame.SetDebugEngineInterface(engine.CreateInterface());
    auto* src = new SourceWindow(&frame, "SourceWindow");

    // Every dialog is logged; the question "2001" is answered Yes while the user is willing to
    // look, No after; the file dialog picks main.c.
    QStringList asked;
    bool willing = true;
    // One timer serves the whole test here, because what it answers changes between the steps with
    // willing and the number of dialogs differs from step to step.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || w->property("answered").toBool())
            return;
        w->setProperty("answered", true);
        if (auto* d = qobject_cast<QFileDialog*>(w)) {
            asked << "file dialog";
            d->selectFile(main);
            QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
            return;
        }
        asked << w->objectName();
        // The Yes button of the question goes by this name. A box without it is rejected, so no
        // window is left waiting.
        QPushButton* yes = w->findChild<QPushButton*>("button2");
        if (willing && yes)
            QMetaObject::invokeMethod(yes, "click", Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
    });
    answer.start(5);
    MsgBox::dialogsEnabled = true;

    // The compiled-in place is gone: asked, Yes, and the user picks the file.
    src->SlotOpenDebugFile("/build/proj/src/main.c");
    EXPECT_EQ(asked, (QStringList{"2001", "file dialog"}));
    ASSERT_EQ(src->ViewCount(), 1);
    EXPECT_EQ(src->View(0)->ActualPath(), main);
    EXPECT_EQ(src->View(0)->DebugName(), "/build/proj/src/main.c") << "breakpoints use the debug name";

    // The rule learned from it finds a neighbour of the same tree without a question.
    asked.clear();
    willing = false;
    // Picking main.c taught that /build/proj/src/main.c is at moved/src/main.c. The trees agree
    // from src on, so /build/proj stands for moved, and lib/util.c is looked for and found there.
    // Had a question come up, it would have been logged and answered No.
    src->SlotOpenDebugFile("/build/proj/lib/util.c");
    EXPECT_TRUE(asked.isEmpty()) << qPrintable(asked.join(", "));
    ASSERT_EQ(src->ViewCount(), 2);
    EXPECT_EQ(src->VisibleView()->ActualPath(), util);

    // A file that is nowhere: No opens nothing and the entry is not asked for again.
    src->SlotOpenDebugFile("/elsewhere/gone.c");
    // The same request twice: the log below holds a single question, so the second call returned
    // on the strength of the first answer.
    src->SlotOpenDebugFile("/elsewhere/gone.c");
    MsgBox::dialogsEnabled = false;
    answer.stop();
    EXPECT_EQ(asked, QStringList{"2001"});
    EXPECT_EQ(src->ViewCount(), 2);
    EXPECT_EQ(src->VisibleView()->ActualPath(), util);
    // The window goes first and the frame lets go of the interface next, both while the engine
    // still exists.
    delete src;
    frame.SetDebugEngineInterface(nullptr);
}


// The properties of a source file: shown only, nothing changes; for editing, a file that is not
// found takes the file the user picks (and the rule from the debug tree to the picked tree finds
// its neighbour) or is marked ignored; Cancel keeps the record; a found file has no ignore box.
// The editor's text menu shows the same dialog, display only.
TEST_F(DialogsTest, FilePropertiesShowTheFileAndSetWhereItIs)
{
    MessageCapture quiet;
    QDir(QString::fromStdString(config.Path())).mkpath("moved/src");
    const QString main = QString::fromStdString(config.File("moved/src/main.c", "int main(void)\n{\n}\n"));
    const QString other = QString::fromStdString(config.File("moved/src/other.c", "int other;\n"));
    DebugEngine engine(nullptr, "top.cpu0");
    engine.applicationFile = QString::fromStdString(config.File("app.elf", "x"));
    engine.applicationLoaded = true;
    engine.srcFileManager->LoadFromApplication();
    SrcFileManager* files = engine.srcFileManager;
    OrielFrame frame("DO_NOT_SETUP_VIEWS");
    frame.setAttribute(Qt::WA_DeleteOnClose, false);
    frame.SetDebugEngineInterface(engine.CreateInterface());
    const QString debugMain = "/build/proj/src/main.c";

    // Display only: no browse, cancel or ignore; OK leaves the record as it was.
    {
        FilePropertiesDlg shown(debugMain, main, &frame, &frame, false);
        EXPECT_EQ(shown.objectName(), "FilePropertiesDlg");
        EXPECT_EQ(shown.windowTitle(), "File Properties");
        EXPECT_EQ(shown.displayNameLabel->text(), "main.c");
        // The label shows the path kept in the record, which ends with the debug name asked for
        // but is not required to equal it.
        EXPECT_EQ(shown.debugFileLabel->text(), files->GetSrcFileInfoByDebugName(debugMain)->debugPathname);
        EXPECT_TRUE(shown.debugFileLabel->text().endsWith(debugMain));
        // The path was passed to the dialog, but with a record present the label follows the
        // record, and that one has not been found yet.
        EXPECT_TRUE(shown.physicalFileNameLabel->text().isEmpty()) << "not found under its debug name";
        EXPECT_TRUE(shown.browseButton->isHidden());
        EXPECT_TRUE(shown.buttonCancel->isHidden());
        EXPECT_TRUE(shown.ignoreCheck->isHidden());
        shown.buttonOk->click();
        EXPECT_EQ(shown.result(), QDialog::Accepted);
        EXPECT_FALSE(files->GetSrcFileInfoByDebugName(debugMain)->isFound);
        EXPECT_TRUE(files->GetReplacements().empty());
    }
    // Without an application: the given path only.
    {
        // With the flag off the dialog has no record to work on, so File() is null and browsing
        // stays hidden even though editing was asked for. The flag is set again below for the
        // steps that follow.
        engine.applicationLoaded = false;
        FilePropertiesDlg shown(debugMain, main, &frame, &frame, true);
        EXPECT_EQ(shown.displayNameLabel->text(), "main.c");
        EXPECT_TRUE(shown.debugFileLabel->text().isEmpty());
        EXPECT_EQ(shown.physicalFileNameLabel->text(), main);
        EXPECT_TRUE(shown.browseButton->isHidden());
        EXPECT_EQ(shown.File(), nullptr);
        engine.applicationLoaded = true;
    }

    // The file dialog picks main.c wherever it is asked.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); d && d->isVisible()) {
            d->selectFile(main);
            QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
        }
    });
    answer.start(5);
    {
        FilePropertiesDlg edit(debugMain, main, &frame, &frame, true);
        ASSERT_TRUE(edit.File());
        EXPECT_FALSE(edit.ignoreCheck->isHidden()) << "a file not found may be ignored";
        EXPECT_FALSE(edit.browseButton->isHidden());
        // Checked first to show that picking a file clears it: a file that has been located is no
        // longer to be ignored.
        edit.ignoreCheck->setChecked(true);
        // The click returns only after the timer has answered the file dialog, so the label can be
        // read right away.
        edit.browseButton->click();
        EXPECT_EQ(edit.physicalFileNameLabel->text(), main);
        EXPECT_FALSE(edit.ignoreCheck->isChecked());
        // OK is what carries the choice into the record; it has to come before the checks on the
        // record below.
        edit.buttonOk->click();
    }
    answer.stop();
    SrcFileInfo* info = files->GetSrcFileInfoByDebugName(debugMain);
    EXPECT_TRUE(info->isFound);
    EXPECT_EQ(info->actualPathname, main);
    EXPECT_FALSE(info->isIgnored);
    EXPECT_EQ(files->FindByReplacement("/build/proj/src/other.c"), other) << "the learned rule finds the neighbour";
    // Found now: no ignore box.
    {
        FilePropertiesDlg edit(debugMain, main, &frame, &frame, true);
        EXPECT_TRUE(edit.ignoreCheck->isHidden());
        EXPECT_EQ(edit.physicalFileNameLabel->text(), main);
    }

    // A file that is nowhere: Cancel keeps it asked for; OK with the box checked ignores it.
    const QString gone = "/elsewhere/gone.c";
    {
        // Checking the box and then cancelling must leave the record as it was; the ignore flag is
        // taken over by OK alone.
        FilePropertiesDlg edit(gone, QString(), &frame, &frame, true);
        edit.ignoreCheck->setChecked(true);
        edit.buttonCancel->click();
    }
    EXPECT_FALSE(files->GetSrcFileInfoByDebugName(gone)->isIgnored);
    {
        FilePropertiesDlg edit(gone, QString(), &frame, &frame, true);
        EXPECT_FALSE(edit.ignoreCheck->isChecked());
        edit.ignoreCheck->setChecked(true);
        edit.buttonOk->click();
    }
    EXPECT_TRUE(files->GetSrcFileInfoByDebugName(gone)->isIgnored);
    EXPECT_TRUE(files->GetSrcFileInfoByDebugName(gone)->GetInfoHtml().contains("<file is ignored>"));
    {
        // A new dialog reads the flag back from the record, so the user can see it and clear it
        // again.
        FilePropertiesDlg edit(gone, QString(), &frame, &frame, true);
        EXPECT_TRUE(edit.ignoreCheck->isChecked());
    }

    // From the editor's text menu: the same record, shown only.
    auto* src = new SourceWindow(&frame, "SourceWindow");
    src->SlotOpenDebugFile(debugMain);
    ASSERT_EQ(src->ViewCount(), 1);
    frame.setCentralWidget(src);
    // The window has to be shown and laid out before the menu is asked for, because the click
    // position is given in the coordinates of a visible text area.
    frame.show();
    QApplication::processEvents();
    OrielSourceEditor* editor = src->View(0)->Editor();
    QStringList seen;
    // The menu command opens its dialog while the menu helper is still running, so a timer reads
    // the dialog's labels and closes it.
    QTimer close;
    QObject::connect(&close, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<FilePropertiesDlg*>(QApplication::activeModalWidget()); d && d->isVisible()) {
            seen << d->displayNameLabel->text() << d->debugFileLabel->text() << d->physicalFileNameLabel->text();
            seen << (d->browseButton->isHidden() ? "display only" : "editable");
            d->buttonOk->click();
        }
    });
    close.start(5);
    const debugger_test::MenuShown menu = debugger_test::PickFromContextMenu(
        editor->TextView()->viewport(), QPoint(20, 5), "actionSourceFileProperties");
    close.stop();
    // The command must be present in the menu that came up; the labels noted by the timer then
    // show which record its dialog displayed.
    EXPECT_TRUE(menu.count("actionSourceFileProperties"));
    EXPECT_EQ(seen, (QStringList{"main.c", info->debugPathname, main, "display only"}));
    delete src;
    frame.SetDebugEngineInterface(nullptr);
}

} // namespace

#include "main_window_dialogs_test.moc"
