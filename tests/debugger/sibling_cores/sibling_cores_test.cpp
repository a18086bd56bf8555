// An application loaded on one core of the platform's four-core cluster gives its debug
// information to the other cores of the cluster too. The real simulator is started by the
// debugger with a RISC-V image; the oracles are the toolchain's nm and readelf on that image and
// the cores' own pc registers. The same cores run the breakpoints' hit counting and call stacks.
#include "GUI/utils/msg_proxy.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/kernel_events.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/register_info.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/line_info_db.h"
#include "tests/debugger/batch_kernel_test.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/tools/elf_core_writer.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <map>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;
using namespace rezoza;

struct Function {
    std::string name;
    uint64_t address;
    uint64_t size;
};

// The text symbols with a size, as the toolchain's nm lists them.
std::vector<Function> FunctionsOf(const std::string& elf)
{
    std::istringstream lines(debugger_test::Run(std::string(KT_RISCV_NM) + " -S --defined-only '" + elf + "'"));
    std::vector<Function> functions;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string address, size, type, name;
        if ((words >> address >> size >> type >> name) && (type == "T" || type == "t"))
            functions.push_back({name, std::stoull(address, nullptr, 16), std::stoull(size, nullptr, 16)});
    }
    return functions;
}

uint64_t EntryOf(const std::string& elf)
{
    return std::strtoull(
        debugger_test::Run("readelf -h '" + elf + "' | sed -n 's/.*Entry point address: *//p'").c_str(), nullptr, 0);
}

// The core's pc as the core itself reports it.
uint64_t ReadPc(DebugEngine* engine)
{
    ZumoReg_t reg;
    std::memset(static_cast<void*>(&reg), 0, sizeof reg);
    reg.regNumber = engine->features.nPCRegNum;
    uint32_t read = 0;
    EXPECT_EQ(engine->zumo->ZumoRegRead(1, &reg, &read, 0), ZUMO_STATUS_OK);
    uint64_t value = 0;
    std::memcpy(&value, reg.bytes, sizeof value);
    return value;
}

void WritePc(DebugEngine* engine, uint64_t value)
{
    ZumoReg_t reg;
    std::memset(static_cast<void*>(&reg), 0, sizeof reg);
    reg.regNumber = engine->features.nPCRegNum;
    std::memcpy(reg.bytes, &value, sizeof value);
    uint32_t written = 0;
    ASSERT_EQ(engine->zumo->ZumoRegWrite(1, &reg, &written, 1), ZUMO_STATUS_OK);
    engine->InvalidateTargetCaches();
}

// The GUI's events handled until done answers true (or the test program's bound runs out).
template <class Done>
bool HandleEventsUntil(Done done)
{
    return kt_test::WaitUntil(done, [] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    });
}

// Lets the engines handle what their targets reported until none of them runs.
void Settle(const std::vector<DebugEngine*>& engines)
{
    std::vector<QPointer<DebugEngine>> watched(engines.begin(), engines.end());
    // A step that a user's breakpoint suspended has stopped, as the window shows it.
    auto busy = [&] {
        for (const QPointer<DebugEngine>& e : watched)
            if (e && (e->highlevelSimIsRunning || (e->StateCount() != 0 && !e->TopState()->suspended)))
                return true;
        return false;
    };
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    HandleEventsUntil([&] { return !busy(); });
    for (const QPointer<DebugEngine>& e : watched)
        ASSERT_FALSE(e.isNull()) << "the simulation ended";
    ASSERT_FALSE(busy()) << "the run did not stop";
}

bool Inside(uint64_t pc, const Function& f) { return pc >= f.address && pc < f.address + f.size; }

// Runs the cluster from its first core and stops it, again until the cores stand where the
// program leaves them (a few milliseconds of the program on an idle machine, longer on a busy
// one): placed reads their pcs after each stop.
template <class Placed>
void RunUntilPlaced(const std::vector<DebugEngine*>& engines, Placed placed)
{
    HandleEventsUntil([&] {
        engines[0]->Run();
        // A stop before the target says it runs would find nothing to stop, and the run would
        // go on for ever.
        HandleEventsUntil([&] { return engines[0]->simIsRunning; });
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        engines[0]->Stop();
        Settle(engines);
        return placed();
    });
}

class SiblingCoresTest : public debugger_test::BatchKernelTest
{
protected:
    void TearDown() override
    {
        kernel->guiMode = false;
        kernel->CloseAllTargets();
        EXPECT_EQ(kernel->remoteApplication, nullptr) << "the started simulator is still there";
        BatchKernelTest::TearDown();
    }
    // The targets of the cluster's four cores, in core order.
    std::vector<TargetInfo*> Cores()
    {
        std::vector<TargetInfo*> cores;
        for (int n = 0; n < 4 && kernel->targetList; ++n) {
            const std::string tail = ".cluster0.cpu" + std::to_string(n);
            for (TargetInfo* t : kernel->targetList->targets)
                if (t && t->instanceName.size() > tail.size()
                    && t->instanceName.compare(t->instanceName.size() - tail.size(), tail.size(), tail) == 0)
                    cores.push_back(t);
        }
        return cores;
    }
    DebugEngine* EngineOf(const TargetInfo* target)
    {
        auto found = kernel->debugEngines.find(target->instanceName);
        return found == kernel->debugEngines.end() ? nullptr : found->second;
    }
    // The engine of each target, in order; null for a target without one.
    std::vector<DebugEngine*> EnginesOf(const std::vector<TargetInfo*>& targets)
    {
        std::vector<DebugEngine*> engines;
        for (const TargetInfo* t : targets)
            engines.push_back(EngineOf(t));
        return engines;
    }
    // Every function nm lists is found by the engine's debug information at its first and last
    // byte.
    void ExpectFunctionsKnown(DebugEngine* engine, const std::vector<Function>& functions)
    {
        DebugInfoDB::DebugInfoRoot* root = engine->GetDebugInfo();
        ASSERT_NE(root, nullptr);
        for (const Function& f : functions) {
            EXPECT_EQ(root->GetFunctionNameForAddress(f.address), f.name)
                << engine->instanceName.toStdString() << " at 0x" << std::hex << f.address;
            EXPECT_EQ(root->GetFunctionNameForAddress(f.address + f.size - 1), f.name)
                << engine->instanceName.toStdString() << " at 0x" << std::hex << f.address + f.size - 1;
        }
    }

    // The simulator started on elf with the cluster's four cores bound: their engines and a view
    // of core 0, with gdb's frame script beside them.
    void StartForFrames(const std::string& elf, std::vector<DebugEngine*>& engines, DebugEngineInterface*& view);

    TestApplication app{false};
    ScratchDir dir;
};

TEST_F(SiblingCoresTest, EveryCoreOfTheClusterGetsTheDebugInformation)
{
    const std::string elf = QFileInfo(KT_CLUSTER_PROGRAM).absoluteFilePath().toStdString();
    const QString file = QString::fromStdString(elf);
    const std::vector<Function> functions = FunctionsOf(elf);
    ASSERT_GE(functions.size(), 5u) << "nm lists too few functions of " << elf;
    Function park{}, hold{};
    for (const Function& f : functions) {
        if (f.name == "park")
            park = f;
        if (f.name == "hold")
            hold = f;
    }
    ASSERT_NE(park.size, 0u);
    ASSERT_NE(hold.size, 0u);
    const uint64_t entry = EntryOf(elf);
    ASSERT_NE(entry, 0u);

    // The simulator the debugger starts holds the image; connecting gives the first core the
    // application, and with it its siblings.
    kernel->applications = {{"", elf}};
    ASSERT_EQ(kernel->StartSystemC(QString::fromUtf8(KT_SIMULATOR), nullptr), 0);
    const std::vector<TargetInfo*> cores = Cores();
    ASSERT_EQ(cores.size(), 4u);
    EXPECT_TRUE(kernel->HasSiblingCores(cores[0]->instanceName));
    std::vector<DebugEngine*> engines;
    for (TargetInfo* core : cores) {
        DebugEngine* engine = EngineOf(core);
        ASSERT_NE(engine, nullptr) << core->instanceName;
        engines.push_back(engine);
        EXPECT_TRUE(engine->applicationLoaded) << core->instanceName;
        EXPECT_EQ(core->applicationFile, file) << core->instanceName;
        EXPECT_TRUE(core->loaded) << core->instanceName;
        ExpectFunctionsKnown(engine, functions);
    }
    for (size_t k = 1; k < engines.size(); ++k)
        EXPECT_EQ(engines[k]->applicationFile, file);

    // The first core starts the others and then keeps counting in hold, the others wait in park:
    // run, let them get there, stop. As in the GUI, a stop leaves the targets open (a batch run
    // ends at its first stop).
    kernel->guiMode = true;
    const struct {
        size_t first, last;
        const Function& function;
    } where[] = {{0, 0, hold}, {1, engines.size() - 1, park}};
    RunUntilPlaced(engines, [&] {
        for (const auto& w : where)
            for (size_t k = w.first; k <= w.last; ++k)
                if (!Inside(ReadPc(engines[k]), w.function))
                    return false;
        return true;
    });
    for (const auto& w : where)
        for (size_t k = w.first; k <= w.last; ++k) {
            const uint64_t pc = ReadPc(engines[k]);
            EXPECT_TRUE(pc >= w.function.address && pc < w.function.address + w.function.size)
                << engines[k]->instanceName.toStdString() << " at 0x" << std::hex << pc << ", not in "
                << w.function.name;
        }
    for (DebugEngine* engine : engines) {
        WritePc(engine, park.address);
        ASSERT_EQ(ReadPc(engine), park.address) << engine->instanceName.toStdString() << " takes no pc";
    }
    // Debug information only: every core keeps its pc when the image was already there, and the
    // siblings go to the entry point otherwise (the core that loads never moves).
    ASSERT_TRUE(engines[0]->LoadApplication(file, true, true, true));
    for (DebugEngine* engine : engines)
        EXPECT_EQ(ReadPc(engine), park.address) << engine->instanceName.toStdString();
    ASSERT_TRUE(engines[0]->LoadApplication(file, true, true, false));
    EXPECT_EQ(ReadPc(engines[0]), park.address);
    for (size_t k = 1; k < engines.size(); ++k)
        EXPECT_EQ(ReadPc(engines[k]), entry) << engines[k]->instanceName.toStdString();
    // Without the sibling flag only the loading core changes.
    for (DebugEngine* engine : engines)
        WritePc(engine, park.address);
    ASSERT_TRUE(engines[0]->LoadApplication(file, false, false, false));
    EXPECT_EQ(ReadPc(engines[0]), entry);
    for (size_t k = 1; k < engines.size(); ++k)
        EXPECT_EQ(ReadPc(engines[k]), park.address) << engines[k]->instanceName.toStdString();
}

// A stop right after the run, before the engine has heard the target run (a user's Run and
// Stop in quick succession, or a busy machine): the run stops, every time, and does not go on.
TEST_F(SiblingCoresTest, AStopBeforeTheTargetReportsItsRunStopsTheRun)
{
    const std::string elf = QFileInfo(KT_CLUSTER_PROGRAM).absoluteFilePath().toStdString();
    kernel->applications = {{"", elf}};
    ASSERT_EQ(kernel->StartSystemC(QString::fromUtf8(KT_SIMULATOR), nullptr), 0);
    const std::vector<DebugEngine*> engines = EnginesOf(Cores());
    ASSERT_EQ(engines.size(), 4u);
    for (DebugEngine* e : engines)
        ASSERT_NE(e, nullptr);
    kernel->guiMode = true;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        engines[0]->Run();
        ASSERT_FALSE(engines[0]->simIsRunning) << "the engine heard the run before its events were handled";
        engines[0]->Stop();
        ASSERT_NO_FATAL_FAILURE(Settle(engines));
        uint32_t mode = 99;
        ASSERT_EQ(engines[0]->zumo->ZumoExecGetMode(&mode), ZUMO_STATUS_OK);
        EXPECT_EQ(mode, static_cast<uint32_t>(ZUMO_EXECMODE_Stop));
    }
    // The engine runs and stops again as usual after them.
    engines[0]->Run();
    ASSERT_TRUE(HandleEventsUntil([&] { return engines[0]->simIsRunning; }));
    engines[0]->Stop();
    ASSERT_NO_FATAL_FAILURE(Settle(engines));
}

TEST_F(SiblingCoresTest, AFailingSiblingEndsTheWalkAndOtherClustersAreLeftAlone)
{
    const std::string elf = QFileInfo(KT_CLUSTER_PROGRAM).absoluteFilePath().toStdString();
    const QString file = QString::fromStdString(elf);
    kernel->applications = {{"", elf}};
    ASSERT_EQ(kernel->StartSystemC(QString::fromUtf8(KT_SIMULATOR), nullptr), 0);
    const std::vector<TargetInfo*> cores = Cores();
    ASSERT_EQ(cores.size(), 4u);
    DebugEngine* first = EngineOf(cores[0]);
    ASSERT_NE(first, nullptr);

    // Two more cores of the cluster that the kernel knows without a model behind them (their
    // engines have no target to load into), a core of another cluster, and a target of this
    // cluster that runs no software.
    const std::string cluster = OrielKernel::ParentPath(cores[0]->instanceName);
    auto* orphan = new TargetInfo(cluster + ".cpu4", true);
    auto* after = new TargetInfo(cluster + ".cpu5", true);
    auto* stranger = new TargetInfo(OrielKernel::ParentPath(cluster) + ".cluster1.cpu0", true);
    auto* device = new TargetInfo(cluster + ".l2", false);
    for (TargetInfo* t : {orphan, after, stranger, device})
        kernel->targetList->AddTarget(t);
    EXPECT_FALSE(kernel->HasSiblingCores(stranger->instanceName));
    EXPECT_TRUE(kernel->HasSiblingCores(orphan->instanceName));

    // The real cores take the other image; the walk stops at the first orphan.
    const std::string copy = dir.Path() + "/copy.elf";
    ASSERT_EQ(std::system(("cp '" + elf + "' '" + copy + "'").c_str()), 0);
    const QString other = QString::fromStdString(copy);
    EXPECT_FALSE(kernel->LoadApplicationOnSiblingCores(first, other, false));
    for (size_t k = 1; k < cores.size(); ++k) {
        EXPECT_EQ(cores[k]->applicationFile, other) << cores[k]->instanceName;
        EXPECT_TRUE(cores[k]->loaded) << cores[k]->instanceName;
        EXPECT_EQ(EngineOf(cores[k])->applicationFile, other) << cores[k]->instanceName;
    }
    ASSERT_NE(EngineOf(orphan), nullptr);
    EXPECT_FALSE(EngineOf(orphan)->applicationLoaded);
    for (const TargetInfo* t : {after, stranger, device}) {
        EXPECT_EQ(EngineOf(t), nullptr) << t->instanceName;
        EXPECT_TRUE(t->applicationFile.isEmpty()) << t->instanceName;
        EXPECT_FALSE(t->loaded) << t->instanceName;
    }
    // The core that loaded is not its own sibling.
    EXPECT_EQ(cores[0]->applicationFile, file);
}

// Close Model chosen while an application loads: the loading lets the GUI handle events for
// each core, and the close takes every engine of the cluster with it. The load ends there and
// says it did not load; nothing of the closed model is used afterwards.
TEST_F(SiblingCoresTest, AModelClosedWhileTheOtherCoresLoadEndsTheLoad)
{
    const std::string elf = QFileInfo(KT_CLUSTER_PROGRAM).absoluteFilePath().toStdString();
    kernel->applications = {{"", elf}};
    ASSERT_EQ(kernel->StartSystemC(QString::fromUtf8(KT_SIMULATOR), nullptr), 0);
    const std::vector<TargetInfo*> cores = Cores();
    ASSERT_EQ(cores.size(), 4u);
    const QPointer<DebugEngine> first = EngineOf(cores[0]);
    ASSERT_FALSE(first.isNull());
    const std::string copy = dir.Path() + "/copy.elf";
    ASSERT_EQ(std::system(("cp '" + elf + "' '" + copy + "'").c_str()), 0);
    const QString other = QFileInfo(QString::fromStdString(copy)).absoluteFilePath();

    // The first core takes the new image before it turns to the others: the close comes at the
    // first events the GUI handles after that, while a sibling loads.
    kernel->guiMode = true;
    bool closed = false;
    QTimer user;
    user.setInterval(0);
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (!closed && first && first->lastLoadedFile == other) {
            closed = true;
            kernel->CloseAllTargets();
        }
    });
    user.start();
    bool loaded = true;
    debugger_test::MessageCapture messages;
    try {
        loaded = first->LoadApplication(other, true, true, false);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the load ended with an exception: " << e.what();
    }
    user.stop();
    ASSERT_TRUE(closed) << "the model was not closed while the other cores loaded";
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(kernel->debugEngines.empty());
    // The user closed it: no complaint that the debug information could not be loaded.
    EXPECT_FALSE(messages.Contains("Cannot load")) << messages.Text();
}

// A core parked in its wait for an interrupt still takes a debugger's steps: a count of
// instructions (what --cyclelimit falls back to on these cores) ends, with the core's own count
// that much further and its pc still in the loop it waits in.
// A core waiting for an interrupt takes a debugger's steps at once: the step request wakes it,
// whether it began to wait after the debugger attached (the debugger starts the simulator
// stopped) or before (the simulator runs from its start, and the debugger finds the cores parked).
class ParkedCoreTest : public SiblingCoresTest, public testing::WithParamInterface<bool>
{
};

TEST_P(ParkedCoreTest, TakesItsSteps)
{
    const std::string elf = QFileInfo(KT_CLUSTER_PROGRAM).absoluteFilePath().toStdString();
    Function park{};
    for (const Function& f : FunctionsOf(elf))
        if (f.name == "park")
            park = f;
    ASSERT_NE(park.size, 0u);
    if (GetParam()) {
        ASSERT_EQ(kernel->StartAndConnect(QString::fromUtf8(KT_SIMULATOR),
                                          {"-R", "-d", QString::fromStdString(elf)}, nullptr),
                  0);
    } else {
        kernel->applications = {{"", elf}};
        ASSERT_EQ(kernel->StartSystemC(QString::fromUtf8(KT_SIMULATOR), nullptr), 0);
    }
    const std::vector<TargetInfo*> cores = Cores();
    ASSERT_EQ(cores.size(), 4u);
    std::vector<DebugEngine*> engines = EnginesOf(cores);
    for (DebugEngine* e : engines)
        ASSERT_NE(e, nullptr);
    kernel->guiMode = true;
    DebugEngine* parked = engines[3];
    RunUntilPlaced(engines, [&] { return Inside(ReadPc(parked), park); });
    uint64_t pc = ReadPc(parked);
    ASSERT_TRUE(pc >= park.address && pc < park.address + park.size) << std::hex << pc;
    parked->InvalidateTargetCaches();
    const uint64_t before = parked->GetInstructionCount(nullptr);
    parked->StepNCycles(5, false);
    Settle(engines);
    parked->InvalidateTargetCaches();
    EXPECT_EQ(parked->GetInstructionCount(nullptr), before + 5);
    pc = ReadPc(parked);
    EXPECT_TRUE(pc >= park.address && pc < park.address + park.size) << std::hex << pc;
}

INSTANTIATE_TEST_SUITE_P(Parked, ParkedCoreTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "BeforeTheDebuggerAttached" : "WhileItIsAttached");
                         });

// Records each end of the batch run the kernel is asked for, with the number of cores whose stop
// the engines had not handled by then, and keeps the kernel from acting on it.
class BatchEndWatch : public QObject
{
public:
    explicit BatchEndWatch(std::vector<DebugEngine*> watched) : engines(std::move(watched)) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (static_cast<int>(event->type()) != LeaveApplicationEvent)
            return false;
        size_t running = 0;
        for (const DebugEngine* e : engines)
            running += e->highlevelSimIsRunning ? 1 : 0;
        unhandledStops.push_back(running);
        return true;
    }
    std::vector<DebugEngine*> engines;
    std::vector<size_t> unhandledStops;
};

// Holds back the stops the target reports to one engine, as a loaded host delivers them late.
class LateStop : public QObject
{
public:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (static_cast<int>(event->type()) != EngineEventModeChange
            || static_cast<ModeChangeEvent*>(event)->mode != ZUMO_EXECMODE_Stop)
            return false;
        held.push_back(receiver);
        return true;
    }
    void Release()
    {
        for (QObject* receiver : held)
            QCoreApplication::postEvent(receiver, new ModeChangeEvent(ZUMO_EXECMODE_Stop, 0));
        held.clear();
    }
    std::vector<QObject*> held;
};

// Holds back every report the targets give the engines it watches (their runs and stops
// alike), as the connection of a core that a loaded host serves late delivers them: they are
// handled once released.
class LateReports : public QObject
{
public:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (static_cast<int>(event->type()) != EngineEventProcessCallbacks)
            return false;
        if (std::find(held.begin(), held.end(), receiver) == held.end())
            held.push_back(receiver);
        return true;
    }
    void Release()
    {
        for (QObject* receiver : held)
            QCoreApplication::postEvent(receiver, new QEvent(static_cast<QEvent::Type>(EngineEventProcessCallbacks)));
        held.clear();
    }
    std::vector<QObject*> held;
};

// A batch step of core 0 with the sibling cores' stops held back until the stepped core's stop
// was handled; with lateRuns their runs too (every report of theirs), as when their connections
// deliver after core 0's. The run must end only once every core's stop is handled, and not while
// any is held.
void BatchStepWithLateSiblings(const std::vector<DebugEngine*>& engines, bool lateRuns)
{
    Settle(engines);
    BatchEndWatch watch(engines);
    OrielKernel* kernel = theOrielKernel;
    kernel->installEventFilter(&watch);
    LateStop late;
    LateReports reports;
    for (size_t k = 1; k < engines.size(); ++k) {
        engines[k]->installEventFilter(&late);
        if (lateRuns)
            engines[k]->installEventFilter(&reports);
    }
    engines[0]->StepNCycles(1, false);
    auto stepEnded = [&] { return engines[0]->StateCount() == 0 && !engines[0]->highlevelSimIsRunning; };
    if (lateRuns) {
        HandleEventsUntil([&] { return stepEnded() && reports.held.size() >= 3; });
        ASSERT_TRUE(stepEnded()) << "the stepped core's stop was not handled";
        ASSERT_EQ(reports.held.size(), 3u) << "the sibling cores reported nothing";
        for (size_t k = 1; k < engines.size(); ++k) {
            engines[k]->removeEventFilter(&reports);
            EXPECT_FALSE(engines[k]->highlevelSimIsRunning) << engines[k]->instanceName.toStdString();
        }
        reports.Release();
    }
    HandleEventsUntil([&] { return stepEnded() && late.held.size() >= 3; });
    ASSERT_EQ(engines[0]->StateCount(), 0u);
    ASSERT_EQ(late.held.size(), 3u) << "the sibling cores reported no stop";
    for (size_t k = 1; k < engines.size(); ++k) {
        engines[k]->removeEventFilter(&late);
        EXPECT_TRUE(engines[k]->highlevelSimIsRunning) << engines[k]->instanceName.toStdString();
    }
    // Every event posted until the siblings' stops came in is handled by now, an end of the run
    // among them.
    EXPECT_TRUE(watch.unhandledStops.empty()) << "the run ended while the sibling cores' stops were still to come";
    late.Release();
    Settle(engines);
    QCoreApplication::sendPostedEvents(kernel);
    kernel->removeEventFilter(&watch);
    ASSERT_FALSE(watch.unhandledStops.empty()) << "the batch run did not end";
    for (size_t running : watch.unhandledStops)
        EXPECT_EQ(running, 0u) << "the run ended before every sibling core's stop was handled";
}

// A batch step of one core runs the whole cluster: the run ends only once every core's stop is
// handled, also when the sibling cores' stops reach the debugger after the stepped core's.
TEST_F(SiblingCoresTest, BatchStepEndsAfterEverySiblingStop)
{
    const std::string elf = QFileInfo(KT_CLUSTER_PROGRAM).absoluteFilePath().toStdString();
    kernel->applications = {{"", elf}};
    ASSERT_EQ(kernel->StartSystemC(QString::fromUtf8(KT_SIMULATOR), nullptr), 0);
    const std::vector<TargetInfo*> cores = Cores();
    ASSERT_EQ(cores.size(), 4u);
    std::vector<DebugEngine*> engines = EnginesOf(cores);
    for (DebugEngine* e : engines)
        ASSERT_NE(e, nullptr);
    for (bool lateRuns : {false, true}) {
        SCOPED_TRACE(lateRuns ? "the sibling cores' runs come after the stepped core's stop"
                              : "the sibling cores' stops come after the stepped core's");
        ASSERT_NO_FATAL_FAILURE(BatchStepWithLateSiblings(engines, lateRuns));
    }
}

// Call stacks on the platform's cores at every optimisation level: the program runs on the
// simulator the debugger starts, stops where gdb places a breakpoint, and at each stop the
// engine's frames equal gdb-multiarch's on an ELF core file written from the live core's
// registers and stack.
const char kRiscvFramesScript[] = R"(import gdb
f = gdb.newest_frame()
while f is not None:
    sal = f.find_sal()
    regs = " ".join("%x" % (int(f.read_register(r)) & 0xffffffffffffffff) for r in ("sp", "s0", "s1"))
    print("FRAME %x %s %d %s" % (f.pc(), f.name() or "??", sal.line, regs))
    if f.name() == "_start":
        break
    f = f.older()
)";

struct RiscvFrame {
    uint64_t pc = 0;
    std::string name;
    uint32_t line = 0;
    uint64_t regs[3] = {};
};
// DWARF numbers of sp, s0 and s1.
const uint32_t kRiscvChecked[3] = {2, 8, 9};

std::vector<RiscvFrame> ParseRiscvFrames(const std::string& output)
{
    std::vector<RiscvFrame> frames;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("FRAME ", 0) != 0)
            continue;
        std::istringstream w(line.substr(6));
        RiscvFrame f;
        w >> std::hex >> f.pc >> f.name >> std::dec >> f.line;
        for (uint64_t& r : f.regs)
            w >> std::hex >> r;
        frames.push_back(f);
    }
    return frames;
}

// gdb-multiarch's frames on an ELF core file of the engine's core as it stands at pc: its
// registers and the image's stack array.
std::string GdbFramesOnACoreOf(DebugEngine* engine, DebugEngineInterface* view, const std::string& elf, uint64_t pc,
                               const ScratchDir& dir, const std::string& coreName)
{
    Function stack{};
    {
        std::istringstream lines(debugger_test::Run(std::string(KT_RISCV_NM) + " -S '" + elf + "'"));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string address, size, type, name;
            if ((words >> address >> size >> type >> name) && name == "stack")
                stack = {name, std::stoull(address, nullptr, 16), std::stoull(size, nullptr, 16)};
        }
    }
    EXPECT_NE(stack.size, 0u) << "no stack array in " << elf;
    const uint32_t elfFlags = static_cast<uint32_t>(std::strtoul(
        debugger_test::Run("readelf -h '" + elf + "' | sed -n 's/.*Flags: *\\(0x[0-9a-f]*\\).*/\\1/p'").c_str(), nullptr,
        0));
    uint64_t x[32] = {};
    for (int r = 1; r < 32; ++r)
        x[r] = view->GetDebugInterface().ReadRegister(static_cast<uint32_t>(r));
    kt_test::CoreRange region;
    region.address = stack.address;
    region.bytes.resize(stack.size);
    MemorySpaceInfo* space = engine->FindMemorySpace(view->GetDebugInterface().GetStackMemSpaceId());
    EXPECT_NE(space, nullptr);
    if (!space || !space->Read(stack.address, static_cast<uint32_t>(stack.size), region.bytes.data(), 1, nullptr))
        return "the stack could not be read";
    const std::string core = dir.Path() + "/" + coreName;
    std::string error;
    if (!kt_test::WriteRiscv64Core(core, pc, x, elfFlags, {region}, &error))
        return "no core file: " + error;
    return debugger_test::Run("cd '" + dir.Path() + "' && gdb-multiarch -nx -batch -ex 'set osabi GNU/Linux' -ex 'set backtrace past-main on' -ex 'file " + elf +
                              "' -ex 'core-file " + core + "' -x frames.py 2>&1");
}

// The engine's frames against gdb-multiarch's, frame by frame: pc, name, line and the checked
// registers the engine knows. _start has a symbol but no debug information: its line is never
// compared.
void ExpectFramesAsGdb(const std::vector<CallStackFrame>& frames, const std::vector<RiscvFrame>& theirs,
                       const std::string& answer)
{
    std::string ours;
    for (const CallStackFrame& f : frames) {
        char text[64];
        std::snprintf(text, sizeof text, "%llx ", static_cast<unsigned long long>(f.pc));
        ours += text + f.function + ":" + std::to_string(f.line) + "\n";
    }
    ASSERT_EQ(frames.size(), theirs.size()) << answer << "\nengine:\n" << ours;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i) + " " + theirs[i].name);
        EXPECT_FALSE(frames[i].isError) << frames[i].function;
        EXPECT_EQ(frames[i].pc, theirs[i].pc);
        const bool start = theirs[i].name == "_start";
        EXPECT_EQ(frames[i].function, theirs[i].name + "()");
        if (!start) {
            EXPECT_EQ(frames[i].line, theirs[i].line);
        }
        for (int r = 0; r < 3; ++r)
            if (frames[i].registerDefined[kRiscvChecked[r]]) {
                EXPECT_EQ(frames[i].registers[kRiscvChecked[r]], theirs[i].regs[r])
                    << "DWARF register " << kRiscvChecked[r];
            }
    }
}

void SiblingCoresTest::StartForFrames(const std::string& elf, std::vector<DebugEngine*>& engines,
                                      DebugEngineInterface*& view)
{
    kernel->applications = {{"", elf}};
    ASSERT_EQ(kernel->StartSystemC(QString::fromUtf8(KT_SIMULATOR), nullptr), 0);
    const std::vector<TargetInfo*> cores = Cores();
    ASSERT_EQ(cores.size(), 4u);
    engines = EnginesOf(cores);
    ASSERT_NE(engines[0], nullptr);
    view = engines[0]->CreateInterface();
    dir.File("frames.py", kRiscvFramesScript);
    kernel->guiMode = true;
}

class PlatformCallStackTest : public SiblingCoresTest, public testing::WithParamInterface<const char*>
{
};

TEST_P(PlatformCallStackTest, EveryStopUnwindsAsGdbOnACoreOfTheLiveTarget)
{
    const std::string elf = std::string(KT_WALK_PROGRAMS) + "/walk_" + GetParam() + ".elf";
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(elf))) << elf;

    std::vector<DebugEngine*> engines;
    DebugEngineInterface* view = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartForFrames(elf, engines, view));
    DebugEngine* engine = engines[0];

    // Each stop in the order the program reaches it: three deep in the loop's first round, the
    // line after the call, the loop's next round, its call line again, and back in main.
    const char* stops[] = {"main", "outer", "middle", "inner", "walk.c:11", "walk.c:17", "inner", "walk.c:24",
                           "walk.c:53"};
    // Where gdb places each, asked once.
    std::string places = "gdb-multiarch -nx -batch";
    for (const char* location : stops)
        places += std::string(" -ex 'break ") + location + "'";
    const std::string placed = debugger_test::Run(places + " '" + elf + "' 2>&1");
    std::vector<uint64_t> addresses;
    for (size_t at = placed.find(" at 0x"); at != std::string::npos; at = placed.find(" at 0x", at + 1))
        addresses.push_back(std::strtoull(placed.c_str() + at + 4, nullptr, 16));
    ASSERT_EQ(addresses.size(), sizeof stops / sizeof stops[0]) << placed;
    for (size_t k = 0; k < addresses.size(); ++k) {
        SCOPED_TRACE(std::string(GetParam()) + " stop at " + stops[k]);
        const uint64_t address = addresses[k];
        engine->RunToAddress(address);
        Settle(engines);
        ASSERT_EQ(ReadPc(engine), address);
        engine->InvalidateTargetCaches();

        // The core's state as a core file, read by gdb.
        const std::vector<CallStackFrame> frames = view->GetCallStackWithSource();
        ASSERT_FALSE(frames.empty());
        ASSERT_GE(frames[0].registers.size(), 32u);
        const std::string answer =
            GdbFramesOnACoreOf(engine, view, elf, address, dir, "stop" + std::to_string(k) + ".core");
        const std::vector<RiscvFrame> theirs = ParseRiscvFrames(answer);
        ASSERT_GE(theirs.size(), 2u) << answer;
        ASSERT_EQ(theirs.back().name, "_start") << answer;

        ExpectFramesAsGdb(frames, theirs, answer);
        // The caller's stack pointer is always known: it is the frame's CFA.
        for (const CallStackFrame& f : frames)
            EXPECT_TRUE(f.registerDefined[2]) << f.function;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, PlatformCallStackTest, testing::Values("O0", "O1", "O2"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// main's last instruction calls hold, which never returns: the return address is past main's
// end, and main's frame is still named, placed on its line and unwound as gdb-multiarch does.
TEST_F(SiblingCoresTest, ACallerEndingInACallThatNeverReturnsUnwindsAsGdb)
{
    const std::string elf = QFileInfo(KT_CLUSTER_PROGRAM).absoluteFilePath().toStdString();
    Function main{};
    for (const Function& f : FunctionsOf(elf))
        if (f.name == "main")
            main = f;
    ASSERT_NE(main.size, 0u);
    std::vector<DebugEngine*> engines;
    DebugEngineInterface* view = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartForFrames(elf, engines, view));
    DebugEngine* engine = engines[0];

    const std::string placed = debugger_test::Run("gdb-multiarch -nx -batch -ex 'break hold' '" + elf + "' 2>&1");
    const size_t at = placed.find(" at 0x");
    ASSERT_NE(at, std::string::npos) << placed;
    const uint64_t address = std::strtoull(placed.c_str() + at + 4, nullptr, 16);
    engine->RunToAddress(address);
    Settle(engines);
    ASSERT_EQ(ReadPc(engine), address);
    engine->InvalidateTargetCaches();

    const std::vector<CallStackFrame> frames = view->GetCallStackWithSource();
    const std::string answer = GdbFramesOnACoreOf(engine, view, elf, address, dir, "hold.core");
    const std::vector<RiscvFrame> theirs = ParseRiscvFrames(answer);
    ASSERT_EQ(theirs.size(), 3u) << answer;
    ASSERT_EQ(theirs[1].name, "main") << answer;
    ASSERT_EQ(theirs[1].pc, main.address + main.size) << answer; // the case itself

    // hold, main, and main's caller _start, where the call-frame information ends.
    ExpectFramesAsGdb(frames, theirs, answer);

    // The variables window's heading names each selected frame as the call stack does.
    for (uint32_t level = 0; level < frames.size(); ++level) {
        view->SetCallStackLevel(frames[level].pc, level);
        EXPECT_EQ(view->GetFunctionNameAtPC() + "()", frames[level].function) << "level " << level;
    }
}

// Source steps and steps over on a core of the platform, against gdb-multiarch stepping the same
// image on a bare emulated core (qemu's machine without devices, RAM from address 0, through its
// gdb stub), at -O0, -O1 and -O2: the lines come in the same order, a line of several statement
// rows (a loop header, an expression) taken whole, as gdb takes it. Where the engine stops more
// often it is checked apart: a step into a function stops first at its entry (gdb goes on past
// the prologue, and stops there only where there is none), and a return stops at the return
// address inside the caller's line (gdb finishes that line). A step that starts at a line
// breakpoint keeps it, as gdb keeps its own.
const char kGdbStepsScript[] = R"(import gdb
gdb.execute("target remote | qemu-system-riscv64 -M none -cpu rv64 -m 2M -nodefaults -display none -S -gdb stdio -monitor none -serial none")
gdb.execute("load", to_string=True)
gdb.execute("set $a0 = 0")
gdb.execute("break " + start, to_string=True)
gdb.execute("continue", to_string=True)
print("START %x" % gdb.selected_frame().pc())
for i in range(count):
    gdb.execute(command, to_string=True)
    f = gdb.selected_frame()
    print("STOP %s:%d %x" % (f.name(), f.find_sal().line, f.pc()))
gdb.execute("kill")
)";

struct StepCase {
    const char* name;
    const char* program;
    const char* level;
    const char* start;
    const char* command; // gdb's
    void (DebugEngine::*step)(DebugEngineInterface*);
    int count;
    int breakLine; // a line breakpoint that stays while stepping, or 0
};

class PlatformSourceStepTest : public SiblingCoresTest, public testing::WithParamInterface<StepCase>
{
};

TEST_P(PlatformSourceStepTest, FollowsGdbLineByLine)
{
    const StepCase& c = GetParam();
    const std::string elf = std::string(KT_WALK_PROGRAMS) + "/" + c.program + "_" + c.level + ".elf";
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(elf))) << elf;
    std::vector<uint64_t> entries;
    for (const Function& f : FunctionsOf(elf))
        entries.push_back(f.address);
    dir.File("steps.py", kGdbStepsScript);

    kernel->applications = {{"", elf}};
    ASSERT_EQ(kernel->StartSystemC(QString::fromUtf8(KT_SIMULATOR), nullptr), 0);
    const std::vector<TargetInfo*> cores = Cores();
    ASSERT_EQ(cores.size(), 4u);
    std::vector<DebugEngine*> engines = EnginesOf(cores);
    DebugEngine* engine = engines[0];
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(engine->modelSupportsProgramRangeBreakpoints);
    DebugInfoDB::LineInfoDB* lines = engine->GetDebugInfo() ? engine->GetDebugInfo()->lineInfo : nullptr;
    ASSERT_NE(lines, nullptr);
    DebugEngineInterface* view = engine->CreateInterface();
    kernel->guiMode = true;
    {
        const std::string answer = debugger_test::Run(
            "cd '" + dir.Path() + "' && gdb-multiarch -nx -batch -ex 'python start, command, count = \"" + c.start +
            "\", \"" + c.command + "\", " + std::to_string(c.count) + "' -x steps.py '" + elf + "' 2>&1");
        std::vector<std::string> theirs;
        std::vector<uint64_t> theirPcs;
        uint64_t start = 0;
        std::istringstream in(answer);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("START ", 0) == 0) {
                start = std::strtoull(line.c_str() + 6, nullptr, 16);
            } else if (line.rfind("STOP ", 0) == 0) {
                const size_t space = line.find(' ', 5);
                theirs.push_back(line.substr(5, space - 5));
                theirPcs.push_back(space == std::string::npos ? 0 : std::strtoull(line.c_str() + space + 1, nullptr, 16));
            }
        }
        ASSERT_NE(start, 0u) << answer;
        ASSERT_EQ(theirs.size(), static_cast<size_t>(c.count)) << answer;

        if (c.breakLine) {
            std::string file;
            for (size_t i = 0; i < lines->GetSourceFileCount() && file.empty(); ++i)
                if (QFileInfo(QString::fromStdString(lines->GetSourceFileName(i))).fileName() ==
                    QString(c.program) + ".c")
                    file = lines->GetSourceFileName(i);
            Breakpoint bp;
            bp.type = BPT_TYPE_SOURCE;
            bp.file = file;
            bp.line = static_cast<uint16_t>(c.breakLine);
            bp.address.location.spaceId = engine->GetPCMemorySpace();
            bp.originWidgetClass = "SourceWindow";
            ASSERT_NE(engine->GetBreakpointManager()->AddBreakpoint(bp), BreakpointManager::kNone);
            engine->Run();
        } else {
            engine->RunToAddress(start);
        }
        Settle(engines);
        ASSERT_EQ(ReadPc(engine), start);
        engine->InvalidateTargetCaches();
        size_t depth = view->GetCallStackWithSource().size();
        std::vector<std::string> ours;
        std::string walked;
        for (int n = 0; ours.size() < theirs.size() && n < 3 * c.count; ++n) {
            const uint64_t before = ReadPc(engine);
            (engine->*c.step)(view);
            ASSERT_NO_FATAL_FAILURE(Settle(engines)) << walked;
            engine->InvalidateTargetCaches();
            const uint64_t pc = ReadPc(engine);
            ASSERT_NE(pc, before) << "the step did not move the core\n" << walked;
            const std::vector<CallStackFrame> frames = view->GetCallStackWithSource();
            ASSERT_FALSE(frames.empty());
            ASSERT_FALSE(frames[0].isError);
            std::string function = frames[0].function;
            if (function.size() > 2 && function.compare(function.size() - 2, 2, "()") == 0)
                function.resize(function.size() - 2);
            const std::string here = function + ":" + std::to_string(frames[0].line);
            char text[32];
            std::snprintf(text, sizeof text, " 0x%llx", static_cast<unsigned long long>(pc));
            walked += here + text + "\n";
            const std::vector<DebugInfoDB::AddressSpan> statement = lines->GetRangesOfLineAt(pc);
            const bool statementStart = !statement.empty() && statement.front().start == pc;
            if (std::find(entries.begin(), entries.end(), pc) != entries.end()) {
                // A function's entry: only a step reaches it, one call deeper. gdb stops there as
                // well when the function has no prologue to pass.
                EXPECT_EQ(c.step, &DebugEngine::SourceStep) << walked;
                EXPECT_EQ(frames.size(), depth + 1) << walked;
                if (ours.size() < theirs.size() && theirPcs[ours.size()] == pc)
                    ours.push_back(here);
            } else if (frames.size() < depth && !statementStart) {
                // Back in the caller, inside its line: the next stop ends that line.
            } else {
                EXPECT_TRUE(statementStart) << walked;
                ours.push_back(here);
            }
            depth = frames.size();
        }
        EXPECT_EQ(ours, theirs) << "engine's stops:\n" << walked << "gdb:\n" << answer;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Walk, PlatformSourceStepTest,
    testing::Values(
        // Down the three calls and back, into the loop's second round.
        StepCase{"StepFromMainO0", "walk", "O0", "main", "step", &DebugEngine::SourceStep, 14, 0},
        StepCase{"StepFromMainO1", "walk", "O1", "main", "step", &DebugEngine::SourceStep, 14, 0},
        StepCase{"StepFromMainO2", "walk", "O2", "main", "step", &DebugEngine::SourceStep, 14, 0},
        // The loop's rounds with the calls stepped over, then back in main (optimised, the run
        // ends at the next step, which gdb on the bare core cannot follow).
        StepCase{"NextFromOuterO0", "walk", "O0", "outer", "next", &DebugEngine::SourceStepOver, 10, 0},
        StepCase{"NextFromOuterO1", "walk", "O1", "outer", "next", &DebugEngine::SourceStepOver, 8, 0},
        StepCase{"NextFromOuterO2", "walk", "O2", "outer", "next", &DebugEngine::SourceStepOver, 7, 0},
        // From a breakpoint on a loop body line of several statement rows: its rounds, the
        // function's end, and main's loop with its calls stepped over.
        StepCase{"NextFromALineBreakpointO0", "lines", "O0", "lines.c:20", "next", &DebugEngine::SourceStepOver, 24, 20},
        StepCase{"NextFromALineBreakpointO1", "lines", "O1", "lines.c:20", "next", &DebugEngine::SourceStepOver, 24, 20},
        StepCase{"NextFromALineBreakpointO2", "lines", "O2", "lines.c:20", "next", &DebugEngine::SourceStepOver, 22, 20},
        StepCase{"StepFromALineBreakpointO2", "lines", "O2", "lines.c:37", "step", &DebugEngine::SourceStep, 12, 37}),
    [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// Where gdb-multiarch places a breakpoint on each line of lines.c, read statically from the image:
// "LINE n" and the addresses of its locations, none when it refuses the line.
const char kGdbPlacesScript[] = R"(import gdb
gdb.execute("set breakpoint pending off")
for n in range(1, last + 1):
    try:
        b = gdb.Breakpoint("lines.c:%d" % n)
    except gdb.error:
        print("LINE %d" % n)
        continue
    print("LINE %d %s" % (n, " ".join("%x" % l.address for l in b.locations)))
    b.delete()
)";

// gdb-multiarch on a bare emulated core with a breakpoint on each of the lines given, and one at
// the address end: the pc of every stop until the one at end.
const char kGdbStopsScript[] = R"(import gdb
gdb.execute("target remote | qemu-system-riscv64 -M none -cpu rv64 -m 2M -nodefaults -display none -S -gdb stdio -monitor none -serial none")
gdb.execute("load", to_string=True)
gdb.execute("set $a0 = 0")
for n in lines:
    gdb.execute("break lines.c:%d" % n, to_string=True)
gdb.execute("break *0x%x" % end, to_string=True)
for i in range(500):
    gdb.execute("continue", to_string=True)
    pc = gdb.selected_frame().pc()
    print("STOP %x" % pc)
    if pc == end:
        break
gdb.execute("kill")
)";

class PlatformLineBreakpointTest : public SiblingCoresTest, public testing::WithParamInterface<const char*>
{
};

// A breakpoint on each line of lines.c, one at a time, is placed where gdb's "break lines.c:N"
// puts its locations: a line whose rows are no statements takes the next line that has statement
// rows (a line without rows is refused, and moved there as the source window moves it), and of
// its rows in one function, inlined call or block, the first. Only a function's opening line differs: its breakpoint stays at the entry, before the
// prologue gdb passes. A line after the last with code is refused. Then, with every placed line's
// breakpoint set at once, core 0 stops where gdb stops on a bare emulated core with the same
// breakpoints: once each time execution enters a line, never on a row the line's first stop
// already covers, and on every line an optimised build keeps.
TEST_P(PlatformLineBreakpointTest, StopsWhereGdbStops)
{
    const std::string elf = std::string(KT_WALK_PROGRAMS) + "/lines_" + GetParam() + ".elf";
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(elf))) << elf;
    const std::vector<Function> functions = FunctionsOf(elf);
    uint64_t end = 0;
    for (const Function& f : functions)
        if (f.name == "finish")
            end = f.address;
    ASSERT_NE(end, 0u);
    const int last = 95; // past the end of lines.c
    dir.File("places.py", kGdbPlacesScript);
    const std::string placed = debugger_test::Run("cd '" + dir.Path() + "' && gdb-multiarch -nx -batch -ex 'python last = " +
                                                  std::to_string(last) + "' -x places.py '" + elf + "' 2>&1");
    std::map<int, std::vector<uint64_t>> theirs;
    {
        std::istringstream in(placed);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string tag;
            int n = 0;
            if (!(words >> tag >> n) || tag != "LINE")
                continue;
            std::vector<uint64_t>& at = theirs[n];
            for (std::string a; words >> a;)
                at.push_back(std::stoull(a, nullptr, 16));
            std::sort(at.begin(), at.end());
        }
    }
    ASSERT_EQ(theirs.size(), static_cast<size_t>(last)) << placed;
    ASSERT_TRUE(theirs[last].empty()) << placed;

    kernel->applications = {{"", elf}};
    ASSERT_EQ(kernel->StartSystemC(QString::fromUtf8(KT_SIMULATOR), nullptr), 0);
    std::vector<DebugEngine*> engines = EnginesOf(Cores());
    ASSERT_EQ(engines.size(), 4u);
    DebugEngine* engine = engines[0];
    ASSERT_NE(engine, nullptr);
    BreakpointManager* breakpoints = engine->GetBreakpointManager();
    DebugInfoDB::LineInfoDB* table = engine->GetDebugInfo() ? engine->GetDebugInfo()->lineInfo : nullptr;
    ASSERT_NE(table, nullptr);
    std::string file;
    for (size_t i = 0; i < table->GetSourceFileCount(); ++i) {
        const std::string& name = table->GetSourceFileName(i);
        if (name.size() >= 8 && name.compare(name.size() - 8, 8, "/lines.c") == 0)
            file = name;
    }
    ASSERT_FALSE(file.empty());
    auto lineBreakpoint = [&](int n) {
        Breakpoint bp;
        bp.type = BPT_TYPE_SOURCE;
        bp.file = file;
        bp.line = static_cast<uint16_t>(n);
        bp.address.location.spaceId = engine->GetPCMemorySpace();
        bp.originWidgetClass = "SourceWindow";
        return breakpoints->AddBreakpoint(bp);
    };
    auto addressesOf = [&](uint32_t row) {
        std::vector<uint64_t> at;
        const Breakpoint* bp = breakpoints->GetBreakpoint(row);
        for (uint64_t serial : bp ? bp->physRefs : std::vector<uint64_t>())
            for (const PhysBreakpoint& p : breakpoints->PhysicalBreakpoints())
                if (p.serial == serial)
                    at.push_back(p.bptInfo.address.location.addr);
        std::sort(at.begin(), at.end());
        return at;
    };
    // A function's opening line: ours at a function's entry, gdb's past its prologue.
    auto opening = [&](const std::vector<uint64_t>& ours, const std::vector<uint64_t>& gdbs) {
        if (ours.size() != 1 || gdbs.size() != 1)
            return false;
        for (const Function& f : functions)
            if (f.address == ours[0] && gdbs[0] > f.address && gdbs[0] < f.address + f.size)
                return true;
        return false;
    };
    std::vector<int> kept;
    std::string differences;
    for (int n = 1; n <= last; ++n) {
        uint32_t row = lineBreakpoint(n);
        if (row == BreakpointManager::kNone && !engine->HasSourceLine(QString::fromStdString(file), n)) {
            // A line without rows is refused; the source window moves it to the next line with code.
            Breakpoint bp;
            bp.type = BPT_TYPE_SOURCE;
            bp.file = file;
            bp.line = static_cast<uint16_t>(n);
            bp.address.location.spaceId = engine->GetPCMemorySpace();
            row = breakpoints->MoveSourceBreakpoint(breakpoints->StoreBreakpoint(bp), elf);
        }
        const std::vector<uint64_t> ours = row == BreakpointManager::kNone ? std::vector<uint64_t>() : addressesOf(row);
        if (row != BreakpointManager::kNone)
            breakpoints->DeleteBreakpoint(row);
        if (opening(ours, theirs[n]))
            continue;
        // Lines without rows share the next line's place: set once, with that line.
        if (!theirs[n].empty() && engine->HasSourceLine(QString::fromStdString(file), n))
            kept.push_back(n);
        if (ours == theirs[n])
            continue;
        std::ostringstream d;
        d << "line " << n << ": ours" << std::hex;
        for (uint64_t a : ours)
            d << " 0x" << a;
        d << ", gdb's";
        for (uint64_t a : theirs[n])
            d << " 0x" << a;
        differences += d.str() + "\n";
    }
    EXPECT_EQ(differences, "") << placed;

    // Every line gdb places, but the opening ones, at once; core 0 runs from its reset.
    std::string lines;
    for (int n : kept) {
        EXPECT_NE(lineBreakpoint(n), BreakpointManager::kNone) << "line " << n;
        lines += (lines.empty() ? "" : ", ") + std::to_string(n);
    }
    ASSERT_NE(breakpoints->AddBreakpoint(Breakpoint(engine->GetPCMemorySpace(), end, false)), BreakpointManager::kNone);
    dir.File("stops.py", kGdbStopsScript);
    char endText[32];
    std::snprintf(endText, sizeof endText, "%llu", static_cast<unsigned long long>(end));
    const std::string answer = debugger_test::Run("cd '" + dir.Path() + "' && timeout 300 gdb-multiarch -nx -batch -ex 'python lines, end = [" +
                                                  lines + "], " + endText + "' -x stops.py '" + elf + "' 2>&1");
    std::vector<uint64_t> gdbStops;
    {
        std::istringstream in(answer);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("STOP ", 0) == 0)
                gdbStops.push_back(std::stoull(line.substr(5), nullptr, 16));
    }
    ASSERT_FALSE(gdbStops.empty()) << answer;
    ASSERT_EQ(gdbStops.back(), end) << answer;
    kernel->guiMode = true;
    std::vector<uint64_t> ourStops;
    while (ourStops.size() < gdbStops.size() + 5 && (ourStops.empty() || ourStops.back() != end)) {
        engine->Run();
        Settle(engines);
        engine->InvalidateTargetCaches();
        ourStops.push_back(ReadPc(engine));
    }
    EXPECT_EQ(ourStops, gdbStops) << answer;
}

INSTANTIATE_TEST_SUITE_P(Levels, PlatformLineBreakpointTest, testing::Values("O0", "O1", "O2"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace


// A breakpoint's ignore count and its continue-after-hit flag on the platform's cores. Core 0 of
// the cluster program adds the table up through add_to(sum, value), eight calls: the sum in a0
// at a stop in add_to tells which call reached it (gdb's `break add_to` places the breakpoint).
class PlatformBreakpointTest : public SiblingCoresTest
{
protected:
    void Start()
    {
        elf = QFileInfo(KT_CLUSTER_PROGRAM).absoluteFilePath().toStdString();
        kernel->applications = {{"", elf}};
        ASSERT_EQ(kernel->StartSystemC(QString::fromUtf8(KT_SIMULATOR), nullptr), 0);
        engines = EnginesOf(Cores());
        ASSERT_EQ(engines.size(), 4u);
        for (DebugEngine* e : engines)
            ASSERT_NE(e, nullptr);
        core = engines[0];
        breakpoints = core->GetBreakpointManager();
        ASSERT_NE(breakpoints, nullptr);
        a0 = core->FindRegisterInfoByName("a0");
        ASSERT_NE(a0, nullptr);
        addTo = GdbBreak("add_to");
        hold = GdbBreak("hold");
        kernel->guiMode = true;
    }
    uint64_t GdbBreak(const std::string& spot)
    {
        const std::string answer =
            debugger_test::Run("gdb-multiarch -nx -batch -ex 'break " + spot + "' '" + elf + "' 2>&1");
        const size_t at = answer.find(" at 0x");
        EXPECT_NE(at, std::string::npos) << answer;
        return at == std::string::npos ? 0 : std::stoull(answer.substr(at + 4), nullptr, 16);
    }
    // A program breakpoint as the disassembly window sets it, with an ignore count and the
    // continue-after-hit flag.
    uint32_t Add(uint64_t address, uint32_t ignore, bool goOn = false)
    {
        Breakpoint bp(core->GetPCMemorySpace(), address, false);
        bp.originWidgetClass = "DisassemblyWindow";
        bp.SetIgnoreCount(ignore);
        bp.continueExecution = goOn ? 1 : 0;
        const uint32_t row = breakpoints->AddBreakpoint(bp);
        EXPECT_NE(row, BreakpointManager::kNone);
        return row;
    }
    // Where core 0 stopped: its pc and the sum in a0.
    std::pair<uint64_t, uint64_t> Stop()
    {
        Settle(engines);
        core->InvalidateTargetCaches();
        return {ReadPc(core), a0->GetValue()};
    }
    std::pair<uint64_t, uint64_t> Run()
    {
        core->Run();
        return Stop();
    }
    std::string elf;
    std::vector<DebugEngine*> engines;
    DebugEngine* core = nullptr;
    BreakpointManager* breakpoints = nullptr;
    RegisterInfo* a0 = nullptr;
    uint64_t addTo = 0, hold = 0;
};

using PcAndSum = std::pair<uint64_t, uint64_t>;

TEST_F(PlatformBreakpointTest, StopsAtTheHitItsIgnoreCountLeaves)
{
    Start();
    ASSERT_NE(addTo, 0u);
    // Plain: every call stops once; a run from the breakpoint at the pc passes it once.
    uint32_t row = Add(addTo, 0);
    EXPECT_EQ(Run(), PcAndSum(addTo, 0));
    EXPECT_EQ(Run(), PcAndSum(addTo, 3));
    // Set anew while stopped at it, ignoring two hits: the calls with 4 and 8 go by.
    breakpoints->DeleteBreakpoint(row);
    row = Add(addTo, 2);
    EXPECT_EQ(Run(), PcAndSum(addTo, 9)) << "ignore count 2";
    // Once its count is used up it stops at every hit.
    EXPECT_EQ(Run(), PcAndSum(addTo, 14));
    // A run to the address (from the next instruction) stops at the first reach, though a
    // breakpoint there ignores that hit; the breakpoint counted it all the same and stops at the
    // next.
    breakpoints->DeleteBreakpoint(row);
    row = Add(addTo, 1);
    core->InstStep();
    ASSERT_NE(Stop().first, addTo);
    core->RunToAddress(addTo);
    EXPECT_EQ(Stop(), PcAndSum(addTo, 23)) << "run to the address";
    EXPECT_EQ(Run(), PcAndSum(addTo, 25));
    // A reset of the target counts the hits afresh.
    core->Reset();
    Settle(engines);
    EXPECT_EQ(Run(), PcAndSum(addTo, 3)) << "ignore count 1 after a reset";
    EXPECT_EQ(breakpoints->CountBreakpoints(), 1u);
}

TEST_F(PlatformBreakpointTest, ABreakpointThatContinuesReportsItsHitAndRunsOn)
{
    Start();
    ASSERT_NE(addTo, 0u);
    ASSERT_NE(hold, 0u);
    std::vector<uint32_t> shown;
    QObject::connect(core, &DebugEngine::SignalShowBreakpoint, [&shown](uint32_t row) { shown.push_back(row); });
    const uint32_t passed = Add(addTo, 0, true);
    const uint32_t stopping = Add(hold, 0);
    // Every call of add_to ran: the sum of the table is in a0 at hold.
    EXPECT_EQ(Run(), PcAndSum(hold, 31));
    EXPECT_NE(std::find(shown.begin(), shown.end(), passed), shown.end()) << "the hit in add_to was not reported";
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), stopping);
}
