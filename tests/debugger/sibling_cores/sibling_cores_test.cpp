// An application loaded on one core of the platform's four-core cluster gives its debug
// information to the other cores of the cluster too. The real simulator is started by the
// debugger with a RISC-V image; the oracles are the toolchain's nm and readelf on that image and
// the cores' own pc registers.
#include "GUI/utils/msg_proxy.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "tests/debugger/debugger_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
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

// Lets the engines handle what their targets reported until none of them runs.
void Settle(const std::vector<DebugEngine*>& engines)
{
    QElapsedTimer clock;
    clock.start();
    auto busy = [&] {
        for (DebugEngine* e : engines)
            if (e->StateCount() != 0 || e->highlevelSimIsRunning)
                return true;
        return false;
    };
    do {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    } while (busy() && clock.elapsed() < 60000);
    ASSERT_FALSE(busy()) << "the run did not stop";
}

class SiblingCoresTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        kernel = new OrielKernel(true);
        kernel->guiMode = false;
        OrielKernel::RegisterVerboseClasses(false);
    }
    void TearDown() override
    {
        kernel->CloseAllTargets();
        EXPECT_EQ(kernel->remoteApplication, nullptr) << "the started simulator is still there";
        OrielKernel::Destroy();
        delete MsgProxy::Existing();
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

    TestApplication app{false};
    OrielKernel* kernel = nullptr;
    ScratchDir dir;
};

TEST_F(SiblingCoresTest, EveryCoreOfTheClusterGetsTheDebugInformation)
{
    const std::string elf = QFileInfo(KT_CLUSTER_PROGRAM).absoluteFilePath().toStdString();
    const QString file = QString::fromStdString(elf);
    const std::vector<Function> functions = FunctionsOf(elf);
    ASSERT_GE(functions.size(), 5u) << "nm lists too few functions of " << elf;
    Function park{}, sumTable{};
    for (const Function& f : functions) {
        if (f.name == "park")
            park = f;
        if (f.name == "sum_table")
            sumTable = f;
    }
    ASSERT_NE(park.size, 0u);
    ASSERT_NE(sumTable.size, 0u);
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

    // The first core starts the others; by the time it sums the table they wait in park.
    engines[0]->RunToAddress(sumTable.address);
    Settle(engines);
    ASSERT_EQ(ReadPc(engines[0]), sumTable.address);
    for (size_t k = 1; k < engines.size(); ++k) {
        const uint64_t pc = ReadPc(engines[k]);
        EXPECT_TRUE(pc >= park.address && pc < park.address + park.size)
            << engines[k]->instanceName.toStdString() << " at 0x" << std::hex << pc;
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

} // namespace
