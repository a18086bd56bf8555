// The main window's tool dialogs over test cores: multi-processor stepping writing the cores'
// HALT_CORE registers, the profiling manager's switches, the profiling results the core writes
// shown in the viewer, and the About box's host line against the host's own name.
#include "GUI/utils/html_viewer.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/msg_proxy.h"
#include "ZumoTools/Vistrel/GUI/about_oriel_dialog.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/mp_stepping_dialog.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/oriel_list_view.h"
#include "ZumoTools/Vistrel/GUI/other_settings.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/profiling_manager.h"
#include "ZumoTools/Vistrel/GUI/profiling_manager_dialog.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/tools/zumo_test_core.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// Fixture for tests that need a GUI kernel without answering message boxes. The kernel, the
// switches, the frames and the message settings are process-wide, so SetUp puts them into a known
// state and TearDown undoes them for the next test.
class ToolDialogsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        // Qt looks up user settings through this variable, so it must point into the scratch
        // directory before the kernel is made; otherwise a test could read or change the settings
        // of whoever runs it.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.Path() + "/config"));
        kernel = new OrielKernel(true);
        kernel->guiMode = true;
        OrielKernel::RegisterVerboseClasses(false);
        MsgBox::dialogsEnabled = false;
    }
    // Takes things down from user to used: frames first, then the engines, then the kernel the
    // engines were constructed with.
    void TearDown() override
    {
        for (OrielFrame* f : OrielFrame::Frames()) {
            // With the attribute cleared, a close no longer makes Qt delete the frame, so the
            // explicit delete cannot meet a second one.
            f->setAttribute(Qt::WA_DeleteOnClose, false);
            delete f;
        }
        // This list holds raw pointers to engines owned by the fixture, so it is emptied before
        // they are destroyed and the kernel never sees a dangling entry.
        kernel->executingSoftware->engines.clear();
        engines.clear();
        OrielKernel::Destroy();
        delete MsgProxy::Existing();
        MsgBox::dialogsEnabled = true;
    }
    // An engine of the kernel's list of cores that run software, bound to the core.
    DebugEngine* Bind(kt_test::ZumoTestCore& core, const char* name)
    {
        engines.emplace_back(new DebugEngine(kernel, name));
        // The core is attached before the engine joins the kernel's list, so nothing walking that
        // list finds it unbound. The returned pointer is borrowed; the fixture keeps ownership
        // until TearDown.
        engines.back()->SetZumo(&core.adapter());
        kernel->executingSoftware->engines.append(engines.back().get());
        return engines.back().get();
    }
    // Runs call; the first modal dialog that comes up goes to body.
    static void WithModal(const std::function<void()>& call, const std::function<void(QDialog*)>& body)
    {
        // A modal dialog blocks call in its own event loop, so the timer polls from inside that
        // loop every 5 ms. The body has to close the dialog or call does not return. If no dialog
        // appears the body is not run, so callers must check something it sets.
        QTimer timer;
        bool done = false;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()); d && !done) {
                // Set before body runs, because body may spin events itself and a further timeout
                // would then enter it again.
                done = true;
                body(d);
            }
        });
        timer.start(5);
        call();
    }

    ScratchDir dir;
    TestApplication app{true};
    OrielKernel* kernel = nullptr;
    // Owns what Bind makes; the kernel's list and the tests only borrow these pointers.
    std::vector<std::unique_ptr<DebugEngine>> engines;
};

// Options for a core that has the HALT_CORE register, which the multi-core stepping choices depend
// on.
kt_test::ZumoTestCore::Options Halting()
{
    kt_test::ZumoTestCore::Options o;
    o.haltCore = true;
    return o;
}

TEST_F(ToolDialogsTest, SteppingBehaviourWritesTheCoresHaltRegisters)
{
    kt_test::ZumoTestCore core0("top.cpu0", nullptr, Halting()), core1("top.cpu1", nullptr, Halting());
    DebugEngine* e0 = Bind(core0, "top.cpu0");
    DebugEngine* e1 = Bind(core1, "top.cpu1");
    // HALT_CORE makes stepping several cores possible.
    ASSERT_TRUE(kernel->IsMPSteppingActive());
    // Chosen before the dialog is built, since the dialog takes its initial radio button from this
    // setting.
    OtherSettings::SetMPSteppingCustom();
    {
        MPSteppingDlg dialog(nullptr, "MPSteppingDlg", true);
        EXPECT_EQ(dialog.windowTitle(), "Configure cores for MP stepping");
        EXPECT_TRUE(dialog.radioCustomBehavior->isChecked());
        ASSERT_EQ(dialog.coreListView->topLevelItemCount(), 2);
        EXPECT_EQ(dialog.coreListView->topLevelItem(0)->text(0), e0->instanceName);
        EXPECT_EQ(dialog.coreListView->topLevelItem(0)->checkState(0), Qt::Checked);
        // Changes the row only; the core's register is written when the dialog is accepted.
        dialog.coreListView->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        QSignalSpy changed(kernel, SIGNAL(SignalMPSteppingConfigurationChanged()));
        dialog.accept();
        EXPECT_GE(changed.count(), 1);
    }
    // The second core is stopped through its register and no longer moves.
    EXPECT_EQ(core0.halted, 0u);
    EXPECT_EQ(core1.halted, 1u);
    // Forgets what the engine remembers of the target, so the next answer reflects the register as
    // it is now.
    e1->InvalidateTargetCaches();
    EXPECT_TRUE(e1->IsCoreHalted());
    const uint64_t pc = core1.pc;
    core1.step();
    EXPECT_EQ(core1.pc, pc);
    core0.step();
    // This core had not stepped before, so one step takes it from 0 to 4, while the halted core's
    // pc stayed put.
    EXPECT_EQ(core0.pc, 4u);
    {
        // The dialog shows it so; switching to the default disables the rows, keeping their marks.
        MPSteppingDlg dialog(nullptr, "MPSteppingDlg", true);
        EXPECT_EQ(dialog.coreListView->topLevelItem(1)->checkState(0), Qt::Unchecked);
        dialog.radioDefaultBehavior->setChecked(true);
        EXPECT_FALSE(dialog.coreListView->topLevelItem(1)->flags() & Qt::ItemIsEnabled);
        EXPECT_EQ(dialog.coreListView->topLevelItem(1)->checkState(0), Qt::Unchecked);
        dialog.accept();
    }
    // The default clocks every core again.
    EXPECT_TRUE(OtherSettings::IsMPSteppingDefault());
    // Row 1 was still unchecked when the dialog was accepted, so the default mode overrides the
    // marks and releases the core.
    EXPECT_EQ(core1.halted, 0u);
    EXPECT_EQ(core0.halted, 0u);
}

TEST_F(ToolDialogsTest, WithoutHaltRegistersOnlyTheDefaultCanBeChosen)
{
    // Built with default options, hence without HALT_CORE, in contrast to the cores made with
    // Halting().
    kt_test::ZumoTestCore plain("top.cpu0", nullptr);
    Bind(plain, "top.cpu0");
    ASSERT_FALSE(kernel->IsMPSteppingActive());
    MPSteppingDlg dialog(nullptr, "MPSteppingDlg", true);
    EXPECT_TRUE(dialog.radioDefaultBehavior->isChecked());
    EXPECT_FALSE(dialog.radioForegroundBehavior->isEnabled());
    EXPECT_FALSE(dialog.radioCustomBehavior->isEnabled());
    EXPECT_FALSE(dialog.coreListView->isEnabled());
    dialog.accept();
    EXPECT_TRUE(OtherSettings::IsMPSteppingDefault());
}

TEST_F(ToolDialogsTest, ProfilingResultsOpenInTheViewerAndTheManagerSetsItsSwitches)
{
    kt_test::ZumoTestCore::Options o;
    o.profilingDirectory = dir.Path() + "/results";
    QDir().mkpath(QString::fromStdString(o.profilingDirectory));
    kt_test::ZumoTestCore core("top.cpu0", nullptr, o);
    // Seven steps before the page is requested give the count of 7 expected in its text below.
    for (int i = 0; i < 7; ++i)
        core.step();
    DebugEngine* e = Bind(core, "top.cpu0");
    e->profilingResultsDirectory = o.profilingDirectory; // what the bypass answered the kernel
    ASSERT_TRUE(e->IsProfilingSupported());
    // Not deleted here: TearDown finds the frame through OrielFrame::Frames().
    auto* f = new OrielFrame("DO_NOT_SETUP_VIEWS");
    f->SetDebugEngineInterface(e->CreateInterface());
    f->SlotDebugViewProfiling();
    auto* viewer = qobject_cast<HTMLViewer*>(f->GetProfilingViewer());
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->objectName(), "ProfilingResults");
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->BaseDirectory().toStdString(), o.profilingDirectory);
    // The core wrote its page when asked; the viewer shows it.
    auto* browser = viewer->findChild<QTextBrowser*>();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->toPlainText().contains("Instructions executed: 7")) << browser->toPlainText().toStdString();
    // A second look with the same directory reloads the open viewer.
    core.step();
    f->SlotDebugViewProfiling();
    EXPECT_EQ(f->GetProfilingViewer(), viewer);

    // The manager: OK stores the boxes as shown, Cancel nothing.
    ProfilingManager* m = e->profilingManager.get();
    ASSERT_NE(m, nullptr);
    // The spy lives across all three dialogs, so its count accumulates: 0 after the unchanged OK,
    // 2 at the end.
    QSignalSpy changed(m, &ProfilingManager::SignalSettingsChanged);
    {
        ProfilingManagerDlg dialog(m, nullptr);
        EXPECT_EQ(dialog.windowTitle(), "Profling Manager");
        EXPECT_TRUE(dialog.enableCheck->isEnabled());
        EXPECT_TRUE(dialog.registerCheck->isChecked());
        dialog.buttonOk->click(); // nothing changed
    }
    EXPECT_EQ(changed.count(), 0);
    {
        ProfilingManagerDlg dialog(m, nullptr);
        dialog.srcCheck->setChecked(false);
        dialog.reject();
    }
    EXPECT_TRUE(m->ShowsSourceProfiling());
    {
        ProfilingManagerDlg dialog(m, nullptr);
        // Cleared again because the cancelled dialog stored nothing and this one starts from the
        // manager's values.
        dialog.srcCheck->setChecked(false);
        dialog.memoryCheck->setChecked(false);
        dialog.buttonOk->click();
    }
    EXPECT_FALSE(m->ShowsSourceProfiling());
    EXPECT_FALSE(m->ShowsMemoryProfiling());
    EXPECT_TRUE(m->ShowsRegisterProfiling());
    // One signal for each switch that really changed, source and memory; the register switch kept
    // its value and adds none.
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(ToolDialogsTest, AboutShowsTheHostsName)
{
    auto* f = new OrielFrame("DO_NOT_SETUP_VIEWS");
    const std::string host = QString::fromStdString(debugger_test::Run("hostname")).trimmed().toStdString();
    // An empty name would reduce the comparison at the end to the bare label.
    ASSERT_FALSE(host.empty());
    std::string shown, name;
    WithModal([&] { f->SlotHelpAbout(); }, [&](QDialog* d) {
        name = d->objectName().toStdString();
        if (auto* about = qobject_cast<AboutOrielUI*>(d))
            shown = about->hostName->text().toStdString();
        // Outside the cast check, so that an unexpected dialog is closed too and the test fails on
        // its name instead of hanging.
        d->reject();
    });
    EXPECT_EQ(name, "AboutDialog");
    EXPECT_EQ(shown, "Machine host name: " + host);
}

} // namespace
