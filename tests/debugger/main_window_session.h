// The main window's tests over our simulator: the application (offscreen, unless
// KT_FLOW_DISPLAY asks for the display DISPLAY names, to look at the window), a kernel per test,
// and the launch of a simulation through the launch dialog and the targets' dialog as the user
// answers them. KT_SIMULATOR names the simulator.
#pragma once

#include "GUI/utils/msg_box.h"
#include "GUI/utils/msg_proxy.h"
#include "ZumoTools/Vistrel/GUI/debug_corvane_dialog.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/select_targets_dialog.h"
#include "GUI/utils/file_dir_control.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/window_teardown.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <memory>
#include <string>

namespace debugger_test {

class FlowApplication
{
public:
    FlowApplication()
    {
        if (!qEnvironmentVariableIsSet("KT_FLOW_DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app.reset(new QApplication(argc, argv));
    }

private:
    int argc = 1;
    char name[16] = "test_flow";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
};

class MainWindowSessionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.Path() + "/config"));
        kernel = new OrielKernel(true);
        kernel->guiMode = true;
        OrielKernel::RegisterVerboseClasses(false);
        MsgBox::dialogsEnabled = false;
    }
    void TearDown() override
    {
        debugger_test::CloseTheWindows(kernel);
    }

    // Handles the events of the window and its engines while busy() answers true, then a few
    // rounds more.
    template <class Busy>
    static void PumpWhile(Busy busy, int rounds)
    {
        do {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        } while (busy() && kt_test::WithinProgramBound());
        for (int i = 0; i < rounds; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // The launch dialog, filled and confirmed as the user would; then the targets of the new
    // simulation: the targets' dialog is answered with core 0 alone, or with every core of the
    // cluster.
    static void Launch(OrielFrame* f, const std::string& elf, bool& dialogSeen, bool& targetsSeen,
                       bool everyCore = false)
    {
        QTimer answer;
        answer.setInterval(50);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<DebugCorvaneDlg*>(modal)) {
                if (dialogSeen)
                    return;
                dialogSeen = true;
                dialog->systemCombo->SetText(QString::fromUtf8(KT_SIMULATOR));
                dialog->applicationCombo->SetText(QString::fromStdString(elf));
                QCoreApplication::processEvents();
                EXPECT_TRUE(dialog->okButton->isEnabled());
                dialog->okButton->click();
            } else if (auto* targets = qobject_cast<SelectTargetsDlg*>(modal)) {
                targetsSeen = true;
                const QRegularExpression chosen(everyCore ? "\\.cluster0\\.cpu[0-9]+$" : "\\.cluster0\\.cpu0$");
                for (int r = 0; r < targets->listView->topLevelItemCount(); ++r) {
                    QTreeWidgetItem* row = targets->listView->topLevelItem(r);
                    row->setCheckState(0, chosen.match(row->text(0)).hasMatch() ? Qt::Checked : Qt::Unchecked);
                }
                targets->buttonOk->click();
            }
        });
        answer.start();
        f->findChild<QAction*>("actionFileDebugSysC")->trigger();
        answer.stop();
    }

    ScratchDir dir;
    FlowApplication app;
    OrielKernel* kernel = nullptr;
};

} // namespace debugger_test
