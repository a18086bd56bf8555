// The application kernel: its meta object, engines and targets, closing, custom events and
// session bookkeeping, in a batch application.
#include "GUI/utils/msg_proxy.h"
#include "GUI/utils/verbose_messages.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/kernel_events.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/run_modes.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "ZumoTools/Vistrel/GUI/time_limit_timer.h"
#include "batch_kernel_test.h"
#include "debugger_test_support.h"
#include "tests/tools/program_bound.h"

#include <QDir>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

using debugger_test::MessageCapture;
using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// A batch kernel with a target list of the given targets (name, executes software).
class KernelTest : public debugger_test::BatchKernelTest
{
protected:
    // The list pointer is simply overwritten, so call this only while the kernel has no target
    // list. Tests that loop rely on each round ending with targetList null.
    void Targets(std::initializer_list<std::pair<const char*, bool>> targets)
    {
        kernel->targetList = new TargetList(false);
        // The inner dot matters to the default session name, where only the last extension is
        // replaced.
        kernel->targetList->libraryPath = "/models/lib.core.so";
        for (const auto& t : targets)
            kernel->targetList->AddTarget(new TargetInfo(t.first, t.second));
    }
    // Engines for the named targets, marked connected as an opener would.
    void Connect(std::initializer_list<const char*> names)
    {
        // Engines are created by target name, so Targets must have run before. A failed ASSERT
        // leaves only this helper, and the calling test goes on.
        for (const char* n : names) {
            DebugEngine* e = nullptr;
            DebugEngineInterface* i = nullptr;
            ASSERT_TRUE(kernel->CreateDebugEngine(n, e, i)) << n;
            // No opener runs here, so the flag that makes a target count as connected is set by
            // hand.
            e->targetInfo->connected = true;
        }
    }

    TestApplication app{false};
};

TEST_F(KernelTest, MetaObjectKeepsNamesSignaturesAndOrder)
{
    const QMetaObject* mo = kernel->metaObject();
    EXPECT_STREQ(mo->className(), "OrielKernel");
    EXPECT_EQ(kernel->objectName(), "theOrielKernel");
    std::vector<std::string> signalList, slotList;
    // Starting at methodOffset leaves out what QObject brings along. Everything that is not a
    // signal lands in slotList.
    for (int m = mo->methodOffset(); m < mo->methodCount(); ++m) {
        QMetaMethod method = mo->method(m);
        (method.methodType() == QMetaMethod::Signal ? signalList : slotList)
            .push_back(method.methodSignature().toStdString());
    }
    // Comparing whole lists fixes order and number too, so a signal that is added, moved or
    // retyped fails here. Connections made with the SIGNAL and SLOT macros find their methods by
    // these texts at run time.
    EXPECT_EQ(signalList, (std::vector<std::string>{
                           "SignalDestroying()", "Log(QString)", "SignalStatusBarMessage(QString)",
                           "SignalStatusBarMessage(QString,int)", "SignalStatusBarClear()",
                           "SignalCoresChanged()", "SignalMPSteppingConfigurationChanged()",
                           "SignalCriticalMessage(QString,QString,QString,QString)",
                           "SignalConfigureParameters(TargetList*,bool*)",
                           "SignalSelectTargets(TargetList*)", "SignalSimShutDown()"}));
    EXPECT_EQ(slotList, (std::vector<std::string>{
                         "SlotRemoveDebugEngineInterface(QObject*)", "SlotStatusBarMessage(QString)",
                         "SlotStatusBarMessage(QString,int)", "SlotStatusBarClear()",
                         "SetSessionModified(bool)", "PrepareToDestroy()", "SlotExit()",
                         "SlotExitAfterTimeout()", "SlotMPSteppingConfigurationChanged()",
                         "SlotReadFromRemoteApplicationStdout(QString)",
                         "SlotReadFromRemoteApplicationStderr(QString)",
                         "SlotRemoteApplicationCompleted(bool)"}));
    // Parameter names are no part of a signature, so the lists above would not notice a renamed
    // one.
    EXPECT_EQ(mo->method(mo->indexOfSlot("SlotRemoveDebugEngineInterface(QObject*)")).parameterNames(),
              QList<QByteArray>{"pDebugEngineInterface"});
}

TEST_F(KernelTest, EventTypesAreReservedWithTheirNumbers)
{
    EXPECT_TRUE(RegisterKernelEventTypes());
    // Reserved: the toolkit hands out another number for a taken one.
    EXPECT_NE(QEvent::registerEventType(1207), 1207);
    EXPECT_NE(QEvent::registerEventType(2000), 2000);
}

TEST_F(KernelTest, DestroyAndSecondKernel)
{
    // Writable arrays, because argv holds char pointers and a string literal may not be passed as
    // one.
    char name[] = "Vistrel";
    char help[] = "--help";
    char* argv[] = {name, help, nullptr};
    EXPECT_FALSE(OrielKernel::Create(2, argv, true)); // a kernel exists: nothing is parsed
    EXPECT_EQ(theOrielKernel, kernel);
    MessageCapture messages;
    // The constructor is called past Create, so nothing refuses the second kernel: it is reported
    // and becomes the current one.
    OrielKernel* second = new OrielKernel(true);
    EXPECT_TRUE(messages.Contains("only one instance is allowed at a time but creating a second instance"));
    EXPECT_EQ(theOrielKernel, second);
    // The fixture's pointer dangles from here on; the rest of the test uses only theOrielKernel
    // and the static functions.
    delete kernel;
    EXPECT_EQ(theOrielKernel, second); // the newest stays current
    // The first call has the second kernel to destroy and returns true; the next one finds none
    // and returns false.
    EXPECT_TRUE(OrielKernel::Destroy());
    // The text expected below is debug output, so it is switched on before the capture starts.
    vistrel::debugVerbose = true;
    VerboseMessages::ForceEnabled("Debug", true);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(OrielKernel::Destroy());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Debug: OrielKernel::Destroy(); leave (nothign to destroy)"),
              std::string::npos);
}

TEST_F(KernelTest, EnginesOfTargetsAndTheirInterfaces)
{
    // cpu0 and cpu1 share the parent sys.cluster, the other cpu1 stands alone under sys.other, and
    // the uart executes no software. Each question below needs one of these differences.
    Targets({{"sys.cluster.cpu0", true}, {"sys.cluster.cpu1", true}, {"sys.other.cpu1", true}, {"sys.uart", false}});
    Connect({"sys.cluster.cpu0", "sys.uart"});
    DebugEngine* e = nullptr;
    DebugEngineInterface* i = nullptr;
    EXPECT_FALSE(kernel->CreateDebugEngine("no.such", e, i));
    ASSERT_TRUE(kernel->CreateDebugEngine("sys.cluster.cpu0", e, i)); // the existing one
    EXPECT_EQ(i, kernel->FindDebugEngineInterface("sys.cluster.cpu0"));
    // Asking for cpu0 a second time must not add an interface; the two are cpu0 and the uart.
    EXPECT_EQ(kernel->debugEngineInterfaces.size(), 2);
    // The uart is connected but executes no software, so it counts in the next line and not in
    // this one.
    EXPECT_EQ(kernel->GetExecutingSoftwareEngines().size(), 1);
    EXPECT_EQ(kernel->ConnectedTargetCount(), 2u);
    // The sibling cpu1 has no engine, so being in the target list is enough. For sys.other.cpu1
    // the parent decides, not the equal last name.
    EXPECT_TRUE(kernel->HasSiblingCores("sys.cluster.cpu0"));
    EXPECT_FALSE(kernel->HasSiblingCores("sys.other.cpu1"));

    // Closing one target keeps the rest; closing the last tears everything down.
    kernel->CloseDebugEngineInterface(kernel->FindDebugEngineInterface("sys.uart"));
    EXPECT_NE(kernel->targetList, nullptr);
    EXPECT_EQ(kernel->ConnectedTargetCount(), 1u);
    // Set only to see that closing the last target clears it.
    kernel->modelStateFile = "/x.model_state";
    kernel->CloseDebugEngineInterface(kernel->FindDebugEngineInterface("sys.cluster.cpu0"));
    EXPECT_EQ(kernel->targetList, nullptr);
    EXPECT_TRUE(kernel->debugEngines.empty());
    EXPECT_TRUE(kernel->debugEngineInterfaces.isEmpty());
    EXPECT_TRUE(kernel->GetExecutingSoftwareEngines().isEmpty());
    EXPECT_TRUE(kernel->modelStateFile.isEmpty());
    EXPECT_TRUE(kernel->sessionModified);
}

TEST_F(KernelTest, CloseAllTargetsDoesNotNest)
{
    Targets({{"core0", true}});
    Connect({"core0"});
    // -1 is neither result of CloseAllTargets, so it would show that the slot never ran.
    int nested = -1;
    // The signal is emitted while the outer call is still closing, so this call comes in the
    // middle of it. It must return 1 without emitting the signal again, or the two would call each
    // other without end.
    QObject::connect(kernel, &OrielKernel::SignalSimShutDown, [&] { nested = kernel->CloseAllTargets(); });
    QSignalSpy shutdown(kernel, SIGNAL(SignalSimShutDown()));
    EXPECT_EQ(kernel->CloseAllTargets(), 0);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(shutdown.count(), 1);
    EXPECT_EQ(kernel->targetList, nullptr);
    // The guard must be down again, or every later close would be refused like the nested one.
    EXPECT_FALSE(kernel->closingAll);
}

// In a batch run, a simulation that ends (or kills the interface, or announces its shutdown)
// closes the targets and, with none left, ends the event loop instead of leaving it waiting.
TEST_F(KernelTest, BatchRunEndsWhenTheSimulationEnds)
{
    struct Case {
        int type;
        const char* message;
        bool connectionLost = false;
    } cases[] = {
        {KillInterfaceEventType, "Reason: Simulation has sent kill interface signal ", false},
        // A simulator that died says nothing: the connection was lost.
        {KillInterfaceEventType, "Reason: The connection to the simulation was lost ", true},
        {SimAskedShutdownEvent, "Reason: Simulation requested shutdown "},
        {SimShutdownAnnouncedEvent, "Debugging is terminated.\nReason: Simulation requested shutdown"},
        // A killed simulation ends debugging too, instead of leaving the batch run waiting.
        {SimulationKilledEvent, "Debugging is terminated.\nReason: Simulation requested shutdown"},
    };
    for (const Case& c : cases) {
        // The round before closed everything, so each case needs a new list and a new engine.
        Targets({{"core0", true}});
        Connect({"core0"});
        // A new spy for each round, so the count of 1 covers this case alone.
        QSignalSpy text(MsgProxy::Instance(), SIGNAL(SignalMsgText(const QString&)));
        // The two events without an engine are plain QEvents told apart by number. The others
        // carry the engine, the target's name and whether the connection was lost, which selects
        // the reason in the message.
        QEvent* event = c.type == SimShutdownAnnouncedEvent || c.type == SimulationKilledEvent
                            ? new QEvent(static_cast<QEvent::Type>(c.type))
                            : new KillInterfaceEvent(c.type, kernel->debugEngines.begin()->second, "core0",
                                                     c.connectionLost);
        // postEvent takes ownership and delivers only once the loop runs, so the event must come
        // from new.
        QCoreApplication::postEvent(kernel, event);
        // A loop that nothing else would end: the safety timer must not be what ends it.
        QTimer safety;
        safety.setSingleShot(true);
        // 99 differs from the 0 of a normal end, so a loop that had to be stopped from here fails
        // the check.
        QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        safety.start(kt_test::ProgramBoundLeftMs());
        EXPECT_EQ(QCoreApplication::exec(), 0) << c.type;
        EXPECT_EQ(kernel->targetList, nullptr);
        ASSERT_EQ(text.count(), 1) << c.type;
        EXPECT_NE(text[0][0].toString().toStdString().find(c.message), std::string::npos)
            << text[0][0].toString().toStdString();
    }
}

TEST_F(KernelTest, TimeLimitEventLeavesTheLoopAndOtherEventsAreIgnored)
{
    Targets({{"core0", true}});
    Connect({"core0"});
    // Wrong event objects of typed numbers and the console event without GUI change nothing.
    for (int type : {KillInterfaceEventType, SimulationMessageEvent, ConsoleControlEvent}) {
        // A plain QEvent lacks the data its number promises, so the kernel must check the object's
        // class before it reads any. sendEvent delivers at once and does not take ownership, which
        // allows an event on the stack.
        QEvent event(static_cast<QEvent::Type>(type));
        QCoreApplication::sendEvent(kernel, &event);
    }
    EXPECT_NE(kernel->targetList, nullptr);
    EXPECT_FALSE(kernel->destroying);
    MessageCapture messages;
    // Called before the loop runs, when a direct QCoreApplication::exit would have no effect. The
    // request has to wait as an event until exec() starts.
    kernel->SlotExitAfterTimeout();
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    safety.start(kt_test::ProgramBoundLeftMs());
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(messages.Contains("Vistrel shutdown after time limit exceeded"));
    EXPECT_EQ(kernel->targetList, nullptr);
}

TEST_F(KernelTest, SimulationMessages)
{
    ScratchDir dir;
    // Longer than the nine characters written later, so both appending and overwriting without
    // truncation would leave some of it in the file.
    std::string file = dir.File("out.txt", "old content that goes\n");
    ASSERT_TRUE(kernel->applicationOutput.Open(file));
    // The file gets a copy; the text still goes to stdout as well.
    kernel->stdoutToFile = true;
    testing::internal::CaptureStdout();
    SimulationCallbackMessageEvent one("one\n"), two("two\n\n");
    QCoreApplication::sendEvent(kernel, &one);
    QCoreApplication::sendEvent(kernel, &two);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "one\ntwo\n\n");
    std::stringstream content;
    // Read while the kernel still has the file open, so each message must already have been
    // flushed.
    content << std::ifstream(file).rdbuf();
    EXPECT_EQ(content.str(), "one\ntwo\n\n");

    // With the GUI the text goes to the status bar and the log, one final line feed removed.
    kernel->guiMode = true;
    QSignalSpy log(kernel, SIGNAL(Log(const QString&)));
    SimulationCallbackMessageEvent three("three\n\n");
    QCoreApplication::sendEvent(kernel, &three);
    ASSERT_EQ(log.count(), 1);
    EXPECT_EQ(log[0][0].toString(), "three\n");
}

TEST_F(KernelTest, StatusBarMessagesWithoutGui)
{
    testing::internal::CaptureStdout();
    // A line feed is added only where one is missing.
    kernel->SlotStatusBarMessage("no line feed");
    kernel->SlotStatusBarMessage("with line feed\n");
    // Must print nothing at all, not even a bare line feed, and the timed message after it is not
    // printed either.
    kernel->SlotStatusBarMessage("");
    kernel->SlotStatusBarMessage("timed", 100);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "no line feed\nwith line feed\n");
}

TEST_F(KernelTest, SessionBookkeeping)
{
    EXPECT_FALSE(kernel->IsSessionSaveNeeded());
    kernel->SetSessionModified(true);
    // Saving needs both a modified session and an engine interface. Here only the first holds;
    // after Connect both do.
    EXPECT_FALSE(kernel->IsSessionSaveNeeded()); // no engine interface
    Targets({{"core0", true}});
    Connect({"core0"});
    EXPECT_TRUE(kernel->IsSessionSaveNeeded());

    // Backslashes become slashes and "sub/.." cancels out. The directory keeps its final slash,
    // and a bare file name gives an empty one.
    kernel->SetSessionFile("C:\\work\\sub\\..\\run.vts");
    EXPECT_EQ(kernel->sessionFile, "C:/work/run.vts");
    EXPECT_EQ(kernel->sessionDirectory, "C:/work/");
    kernel->SetSessionFile("run.vts");
    EXPECT_EQ(kernel->sessionDirectory, "");

    // The first answer is stored in modelStateFile and returned for any later session name. That
    // is why the test clears the member before it asks about another name.
    EXPECT_EQ(kernel->ModelStateFileName("/work/run.vts"), "/work/run.model_state");
    EXPECT_EQ(kernel->ModelStateFileName("/other/x.vts"), "/work/run.model_state"); // kept
    kernel->modelStateFile.clear();
    // A relative session name is made absolute with the working directory.
    EXPECT_EQ(kernel->ModelStateFileName("rel/run.vts"), QDir::currentPath() + "/rel/run.model_state");
    kernel->modelStateFile.clear();
    EXPECT_EQ(kernel->ModelStateFileName(""), "");

    // The name comes from the library path, "/models/lib.core.so", with ".so" replaced; false
    // leaves out the directory. With no target list the result is "untitled.vts", although a path
    // is asked for.
    EXPECT_EQ(kernel->DefaultSessionFileName(nullptr, true), "/models/lib.core.vts");
    EXPECT_EQ(kernel->DefaultSessionFileName(nullptr, false), "lib.core.vts");
    kernel->CloseAllTargets();
    EXPECT_EQ(kernel->DefaultSessionFileName(nullptr, true), "untitled.vts");
}

TEST_F(KernelTest, InstancePatterns)
{
    // "cluster" executes no software, and "cor" is one letter too short for "core*".
    Targets({{"core0", true}, {"core1", true}, {"cluster", false}, {"cor", true}});
    using V = std::vector<std::string>;
    EXPECT_EQ(ExpandInstancePattern("core*", kernel->targetList), (V{"core0", "core1"}));
    // Wildcards and the empty pattern choose only among targets that execute software. The full
    // name "cluster" below still finds that target.
    EXPECT_EQ(ExpandInstancePattern("*", kernel->targetList), (V{"core0", "core1", "cor"}));
    EXPECT_EQ(ExpandInstancePattern("", kernel->targetList), (V{"core0", "core1", "cor"}));
    EXPECT_EQ(ExpandInstancePattern("cluster", kernel->targetList), (V{"cluster"}));
    EXPECT_EQ(ExpandInstancePattern("x*", kernel->targetList), V{});
    EXPECT_EQ(ExpandInstancePattern("core*", nullptr), V{});
}

// An application for an instance without engine stops the loading with the message "1003";
// later pairs are not loaded.
TEST_F(KernelTest, StartupApplicationsStopAtATargetThatIsNotConnected)
{
    ScratchDir dir;
    std::string app = dir.File("app.elf", "x");
    Targets({{"core0", true}, {"core1", true}});
    Connect({"core0"});
    // The failing pair comes first. If loading went on, the missing file of the second pair would
    // add a message and the count below would be 2.
    kernel->applications = {{"core1", app}, {"core0", dir.Path() + "/missing.elf"}};
    QSignalSpy text(MsgProxy::Instance(), SIGNAL(SignalMsgText(const QString&)));
    EXPECT_EQ(LoadStartupApplications(nullptr), 1);
    ASSERT_EQ(text.count(), 1);
    EXPECT_EQ(text[0][0].toString(),
              "Error (1003) Loading application into instance 'core1' failed: target not connected (either "
              "connect to instance 'core1' or load the application into another instance)\n");

    kernel->applications = {{"core0", dir.Path() + "/missing.elf"}};
    EXPECT_EQ(LoadStartupApplications(nullptr), 1);
    // The spy still holds the first message, so the newest one is read.
    EXPECT_NE(text.last()[0].toString().toStdString().find("(1002) Cannot open application"), std::string::npos);

    // An engine that cannot load the file (none can in this build) stops with the printed error.
    kernel->applications = {{"core0", app}};
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadStartupApplications(nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error while loading application '" + app + "'!\n");
}

} // namespace

namespace {

// The batch time limit: the toolkit's timers count milliseconds in an int, a limit of years
// must neither overflow nor fire early.
TEST(TimeLimitTimer, ShortLongAndEndlessLimits)
{
    TestApplication app(false);
    QObject receiver;
    // 1e9 seconds are 1e12 ms, far above the 2147483647 a 32-bit int can hold (about 24.8 days),
    // so one plain timer cannot cover the limit.
    TimeLimitTimer longLimit(1e9, &receiver, SLOT(deleteLater()), nullptr);
    EXPECT_EQ(longLimit.LimitMs(), 1000000000000LL);
    EXPECT_TRUE(longLimit.Armed());
    // An endless limit starts no timer. 1e300 seconds exceed even a 64-bit millisecond count and
    // are treated the same way.
    TimeLimitTimer endless(std::numeric_limits<double>::infinity(), &receiver, SLOT(deleteLater()), nullptr);
    EXPECT_FALSE(endless.Armed());
    TimeLimitTimer huge(1e300, &receiver, SLOT(deleteLater()), nullptr);
    EXPECT_FALSE(huge.Armed());

    QElapsedTimer clock;
    // Started before the limit is created, so the measured time cannot come out shorter than the
    // 50 ms even if the loop starts late.
    clock.start();
    // 0.05 s is 50 ms. quit() ends the loop with 0, the safety timer with 99, so the result tells
    // which one fired.
    TimeLimitTimer shortLimit(0.05, QCoreApplication::instance(), SLOT(quit()), nullptr);
    EXPECT_EQ(shortLimit.LimitMs(), 50);
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    safety.start(kt_test::ProgramBoundLeftMs());
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_GE(clock.elapsed(), 50);
}

} // namespace
