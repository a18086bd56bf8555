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

} // namespace
