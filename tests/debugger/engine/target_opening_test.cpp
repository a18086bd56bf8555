// Opening a model's targets in batch mode while the events handled between two of them end the
// run: another debugger's stop of a shared simulation ends a batch run once its cores are idle,
// and that may come while this debugger is still binding its cores.
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/kernel_events.h"
#include "tests/debugger/batch_kernel_test.h"
#include "tests/debugger/debugger_test_support.h"

#include <gtest/gtest.h>

#include <QChildEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

namespace {

using debugger_test::TestApplication;

// Posts the end of the batch run once, while the kernel makes its first debug engine: the
// event is handled by the kernel's next round of events, in the middle of the opening.
class EndWhileBinding : public QObject
{
public:
    explicit EndWhileBinding(OrielKernel* k) : kernel(k) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!posted && event->type() == QEvent::ChildAdded && watched->parent() == kernel
            && qobject_cast<DebugEngine*>(watched)) {
            posted = true;
            QCoreApplication::postEvent(kernel, new QEvent(static_cast<QEvent::Type>(LeaveApplicationEvent)));
        }
        return false;
    }
    OrielKernel* kernel;
    bool posted = false;
};

// Hands the first debug engine the kernel makes a stop of its core, as another debugger's stop of
// the shared simulation gives it: handled in the kernel's next round of events, that stop ends
// the batch run in the middle of the opening.
class StopWhileBinding : public QObject
{
public:
    explicit StopWhileBinding(OrielKernel* k) : kernel(k) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!engine && event->type() == QEvent::ChildAdded && watched->parent() == kernel)
            if (auto* e = qobject_cast<DebugEngine*>(watched)) {
                engine = e;
                QCoreApplication::postEvent(this, new QEvent(QEvent::User));
            }
        return false;
    }
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        if (engine) {
            stopped = true;
            engine->HighlevelSetSimStopped(true);
        }
        return true;
    }
    OrielKernel* kernel;
    QPointer<DebugEngine> engine;
    bool stopped = false;
};

class TargetOpeningTest : public debugger_test::BatchKernelTest
{
protected:
    TestApplication app{false};
};

TEST_F(TargetOpeningTest, ARunEndedWhileTheTargetsAreBoundLeavesNoHalfOpenedTarget)
{
    EndWhileBinding ender(kernel);
    QCoreApplication::instance()->installEventFilter(&ender);
    const QString model = QFileInfo(KT_TEST_MODEL).absoluteFilePath();
    DebugEngineInterface* opened = kernel->OpenModel(model, false, QString(), nullptr, true);
    QCoreApplication::instance()->removeEventFilter(&ender);
    ASSERT_TRUE(ender.posted) << "no debug engine was made";
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(kernel->targetList, nullptr);
    EXPECT_TRUE(kernel->debugEngines.empty());
    EXPECT_TRUE(kernel->debugEngineInterfaces.isEmpty());
}

// The same end brought by a stop of the cores says why the run ended.
TEST_F(TargetOpeningTest, AStopWhileTheTargetsAreBoundEndsTheRunWithAMessage)
{
    StopWhileBinding stopper(kernel);
    QCoreApplication::instance()->installEventFilter(&stopper);
    const QString model = QFileInfo(KT_TEST_MODEL).absoluteFilePath();
    testing::internal::CaptureStderr();
    DebugEngineInterface* opened = kernel->OpenModel(model, false, QString(), nullptr, true);
    const std::string said = testing::internal::GetCapturedStderr();
    QCoreApplication::instance()->removeEventFilter(&stopper);
    ASSERT_TRUE(stopper.stopped) << "no stop was handled while the targets were bound";
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(kernel->targetList, nullptr);
    EXPECT_NE(said.find("Vistrel: the run ended while its cores were being bound: the simulation's cores were "
                        "stopped"),
              std::string::npos)
        << said;
}

} // namespace
