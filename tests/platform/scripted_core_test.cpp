// The processor-model library's scripted cores on a real SystemC kernel: a cluster made through
// the platform's loader runs its script of bus accesses against a bus slave of the fabric;
// failed expectations are errors; reset inputs hold a core and restart its script.
#include "bus/bus_decoder.h"
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/pvbusslave.h"
#include "framework/component/component.h"
#include "framework/connect/signal_port.h"
#include "gen/platform/processor_model_loader.h"
#include "tests/simcontrol/kernel_fixture.h"
#include "trace/xolt_interface.h"
#include "tests/tools/unique_temp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;

// 64 KiB of memory behind a bus slave of the fabric.
struct Memory : mn::Component, pv::pvbusslave_t::device_if
{
    Memory(mn::SimulationContext* context) : mn::Component("ram", context)
    {
        publishPort("pvbus_s", &port);
        port.init(context, 0, "pvbus_s", sizeof bytes, this, this, false, pv::slave_config_t(), nullptr);
    }
    pv::Tx_Result read(int32_t, pv::ReadTransaction tx) override
    {
        ++reads;
        std::memcpy(tx.getData(), bytes + tx.address % sizeof bytes, tx.getAccessByteWidth());
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result write(int32_t, pv::WriteTransaction tx) override
    {
        std::memcpy(bytes + tx.address % sizeof bytes, tx.getData(), tx.getAccessByteWidth());
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result debugRead(int32_t i, pv::ReadTransaction tx) override { return read(i, tx); }
    pv::Tx_Result debugWrite(int32_t i, pv::WriteTransaction tx) override { return write(i, tx); }
    uint32_t remapPage(int32_t, pv::MemoryAttributes*, uint64_t, bool) override { return 0; }

    uint8_t bytes[0x10000] = {};
    int reads = 0;
    pv::pvbusslave_t port;
};

std::string scriptFile(const std::string& text)
{
    std::string path = kt_test::UniqueTempPath(std::string("cores_") +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt");
    std::ofstream(path) << text;
    return path;
}

struct Platform
{
    // The cores' bus goes to the memory, or to target when given.
    explicit Platform(const std::string& script, const std::string& cores = "4", mn::Port* target = nullptr)
    {
        simtest::setUpKernel();
        // Errors are counted, not thrown, as the simulator's entry sets them.
        sc_core::sc_report_handler::set_actions(sc_core::SC_ERROR, sc_core::SC_LOG | sc_core::SC_DISPLAY);
        context = hob::hob_get_simulation_context();
        memory.reset(new Memory(context));
        mn::ComponentFactory* f = getProcessorModelFactory("QEL_Plxv8-R_MP");
        mn::Params p{{"script_file", scriptFile(script)}, {"NUM_CORES", cores}};
        cluster.reset(f->instantiate("cluster0", context, p));
        f->release();
        cluster->findPort("pvbus_m0")->connect(target != nullptr ? target : memory->findPort("pvbus_s"));
        control.quit.bindBehaviour(this, &Platform::quit);
        control.connect(cluster->findPort("$control"));
    }
    void quit()
    {
        quitRequested = true;
        sc_core::sc_stop();
    }
    bool quitRequested = false;
    // init, reset, then the kernel until the cores stop it (or the time limit).
    void run(double limitNs = 1e6)
    {
        control.init();
        control.reset(0);
        simtest::spawnThread([limitNs] {
            sc_core::wait(limitNs, sc_core::SC_NS);
            sc_core::sc_stop();
        });
        sc_core::sc_start();
    }
    int errors() const { return sc_core::sc_report_handler::get_count(sc_core::SC_ERROR); }

    mn::SimulationContext* context = nullptr;
    std::unique_ptr<Memory> memory;
    std::unique_ptr<mn::ComponentBase> cluster;
    mn::MNControlProtocol control;
};

TEST(ScriptedCores, WritesReadsAndExpectationsReachMemoryAndTheRunStopsWhenAllHalt)
{
    Platform p("core 0\n"
               "write32 0x100 0xdeadbeef\n"
               "write8 0x104 0x5a   # a comment\n"
               "expect32 0x100 0xdeadbeef\n"
               "expect16 0x100 0x00ef mask 0x00ff\n"
               "read64 0x100\n"
               "print \"core 0 done\"\n"
               "halt\n"
               "core 1\n"
               "wait 50\n"
               "poll8 0x104 0xff 0x5a timeout 1000\n"
               "write64 0x200 0x0102030405060708 s user\n"
               "halt\n");
    p.run();
    EXPECT_EQ(p.errors(), 0);
    uint32_t word;
    std::memcpy(&word, p.memory->bytes + 0x100, 4);
    EXPECT_EQ(word, 0xdeadbeefu);
    EXPECT_EQ(p.memory->bytes[0x104], 0x5a);
    EXPECT_EQ(p.memory->bytes[0x200], 0x08);
    EXPECT_EQ(p.memory->bytes[0x207], 0x01);
    // Both cores halted before the time limit: the cores ended the run.
    EXPECT_TRUE(p.quitRequested);
    EXPECT_LT(sc_core::sc_time_stamp(), sc_core::sc_time(1e6, sc_core::SC_NS));
}

TEST(ScriptedCores, FailedExpectationIsAnErrorAndHaltsItsCore)
{
    Platform p("core 0\nwrite32 0x10 7\nexpect32 0x10 8\nwrite32 0x20 1\nhalt\n");
    p.run();
    EXPECT_EQ(p.errors(), 1);
    EXPECT_EQ(p.memory->bytes[0x20], 0) << "the core went on after the failed expectation";
}

// The same failure reaches trace plug-ins as an architectural message, through the cluster's
// entry in its debug map.
TEST(ScriptedCores, FailedExpectationIsAlsoAnArchitecturalMessage)
{
    Platform p("core 0\nwrite32 0x10 7\nexpect32 0x10 0x108 mask 0xff\nhalt\n");
    mn::MNControlProtocol::ZumoMap map;
    p.control.populateZumoMap(map, "");
    ASSERT_EQ(map.count("cluster0"), 1u);
    auto* trace = static_cast<Xolt::v1::ComponentTraceInterface*>(
        map["cluster0"]->ObtainInterface("ComponentTraceInterface1", 2, nullptr));
    ASSERT_NE(trace, nullptr);
    Xolt::v1::TraceSource* source = trace->GetTraceSourceByName("ArchMsg.Error.script_expect_mismatch");
    ASSERT_NE(source, nullptr);
    EXPECT_NE(std::string(source->GetDescription()).find("\nDISPLAY "), std::string::npos);
    Xolt::v1::EventClass* events = source->CreateEventClass(0x1F);
    struct Seen
    {
        std::vector<uint64_t> fields;
        static void take(void* self, const Xolt::v1::EventClass* c, const uint8_t* record)
        {
            for (uint32_t i = 0; i < c->GetNumFields(); ++i) {
                uint64_t v = 0;
                std::memcpy(&v, record + c->GetFieldOffset(i), c->GetField(i)->GetSize());
                static_cast<Seen*>(self)->fields.push_back(v);
            }
        }
    } seen;
    ASSERT_EQ(events->RegisterCallback(&Seen::take, &seen), 0u);
    p.run();
    EXPECT_EQ(seen.fields, (std::vector<uint64_t>{0, 3, 0x10, 0x08, 0x07}));  // core, line, address, expected, read
    events->UnregisterCallback(&Seen::take, &seen);
}

TEST(ScriptedCores, PollTimeoutIsAnError)
{
    Platform p("core 0\npoll32 0x40 0xff 0x1 timeout 20\nhalt\n");
    p.run();
    EXPECT_EQ(p.errors(), 1);
    EXPECT_GE(p.memory->reads, 21);
}

// A wait that would end past the kernel's end of time is an error that halts its core: the run
// would otherwise end at that time with the rest of the script never run and nothing said.
TEST(ScriptedCores, AWaitPastTheEndOfTimeIsAnErrorAndHaltsItsCore)
{
    Platform p("core 0\nwrite8 0x1 1\nwait 0xffffffffffffffff\nwrite8 0x2 1\nhalt\n");
    p.run();
    EXPECT_EQ(p.errors(), 1);
    EXPECT_EQ(p.memory->bytes[1], 1);
    EXPECT_EQ(p.memory->bytes[2], 0);
}

TEST(ScriptedCores, CoresBeyondNumCoresStayIdle)
{
    Platform p("core 0\nwrite8 0x1 1\nhalt\ncore 2\nwrite8 0x2 1\nhalt\n", "2");
    p.run(1000);
    EXPECT_EQ(p.memory->bytes[1], 1);
    EXPECT_EQ(p.memory->bytes[2], 0);
}

TEST(ScriptedCores, AssertedResetHoldsACoreAndReleaseRunsItsScript)
{
    Platform p("core 0\nwrite8 0x8 1\nhalt\n");
    mn::Signal reset;
    reset.connect(p.cluster->findPort("cpuporeset[0]"));
    reset.setValue(mn::Signal::Set);
    Memory* m = p.memory.get();
    simtest::spawnThread([&reset, m] {
        sc_core::wait(100, sc_core::SC_NS);
        EXPECT_EQ(m->bytes[8], 0) << "ran while held in reset";
        reset.setValue(mn::Signal::Clear);
    });
    p.run();
    EXPECT_EQ(p.memory->bytes[8], 1);
    EXPECT_EQ(p.errors(), 0);
}

TEST(ScriptedCores, ScriptErrorsStopTheConstructionWithTheLine)
{
    simtest::setUpKernel();
    mn::ComponentFactory* f = getProcessorModelFactory("QEL_Plxv8-R_MP");
    mn::Params p{{"script_file", scriptFile("core 0\nwrite32 0x10 0x1ffffffff\n")}};
    try {
        delete f->instantiate("cluster0", hob::hob_get_simulation_context(), p);
        ADD_FAILURE() << "a bad script was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("line 2: value '0x1ffffffff' does not fit 32 bits"), std::string::npos)
            << e.what();
    }
    // A NUL byte would cut a printed text short: the line is refused.
    mn::Params nul{{"script_file", scriptFile(std::string("core 0\nprint \"a\0b\"\nhalt\n", 24))}};
    try {
        delete f->instantiate("cluster0", hob::hob_get_simulation_context(), nul);
        ADD_FAILURE() << "a script with a NUL byte was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("line 2: the line holds a NUL byte"), std::string::npos) << e.what();
    }
    mn::Params missing{{"script_file", "/nonexistent/cores.txt"}};
    EXPECT_THROW(delete f->instantiate("cluster0", nullptr, missing), std::runtime_error);
    f->release();
}

// A file that runs no core would leave the run idling for ever: a directory (which opens as a
// stream that reads nothing), an empty file, one of comments only and one whose sections are all
// for cores past NUM_CORES are refused, by name; a file that is not there is refused with the
// host's reason.
TEST(ScriptedCores, ScriptsWithoutACoreSectionAreRefused)
{
    simtest::setUpKernel();
    mn::ComponentFactory* f = getProcessorModelFactory("QEL_Plxv8-R_MP");
    const std::string directory = ::testing::TempDir();
    const std::string missing = directory + "/no_such_script.txt";
    // A path names a file or directory as it is; a text is the script's.
    const struct
    {
        const char* text;
        std::string message;
        std::string path;
        const char* cores = "4";
    } cases[] = {
        {nullptr, "cannot read the core script '" + directory + "': it is a directory", directory},
        {nullptr, "cannot read the core script '" + missing + "': No such file or directory", missing},
        {"", "has no 'core N' section", ""},
        {"# nothing to run\n\n   \n", "has no 'core N' section", ""},
        {"core 1\nhalt\ncore 3\nhalt\n", "has no section for the one core that runs (core 0, NUM_CORES 1)", "", "1"},
        {"core 2\nhalt\n", "has no section for the 2 cores that run (cores 0 to 1, NUM_CORES 2)", "", "2"},
    };
    for (const auto& c : cases) {
        const std::string path = c.text ? scriptFile(c.text) : c.path;
        mn::Params p{{"script_file", path}, {"NUM_CORES", c.cores}};
        try {
            delete f->instantiate("cluster0", hob::hob_get_simulation_context(), p);
            ADD_FAILURE() << "'" << path << "' was taken as a script";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    f->release();
}

// A routing loop behind the cores: the core's access is refused, an error names the components
// on the loop, the core halts on its refused access and the run ends, with the errors that make
// the simulator's exit status 1. One shape per test: the kernel starts once per process.
void expectLoopEndsTheRun(mn::Port* input, const std::string& loop)
{
    testing::internal::CaptureStdout();
    int errors;
    bool quit;
    {
        Platform p("core 0\nwrite32 0x1000 7\nread32 0x1000\nhalt\n", "4", input);
        p.run();
        errors = p.errors();
        quit = p.quitRequested;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string text = "routing loop: " + loop + ")";
    EXPECT_GE(errors, 1);
    EXPECT_TRUE(quit) << "the run did not end when the core halted";
    EXPECT_NE(out.find(text), std::string::npos) << out;
    // One report, for the refused write: the core halted before its read.
    EXPECT_EQ(out.find(text), out.rfind(text)) << out;
}

TEST(ScriptedCores, ADecoderRoutingIntoItselfIsAnErrorNamingItAndTheRunEnds)
{
    pv::BusDecoder decoder("top.decoder");
    decoder.mapDefault()->connect(&decoder.upstream);
    expectLoopEndsTheRun(&decoder.upstream, "top.decoder -> top.decoder");
}

TEST(ScriptedCores, TwoMappersRoutingToEachOtherAreAnErrorNamingThemAndTheRunEnds)
{
    pv::PVBusMapper<1, 1> a("top.mapperA", nullptr);
    pv::PVBusMapper<1, 1> b("top.mapperB", nullptr);
    a.downstreamPort(0).connect(&b.pvbus_s);
    b.downstreamPort(0).connect(&a.pvbus_s);
    expectLoopEndsTheRun(&a.pvbus_s, "top.mapperA -> top.mapperB -> top.mapperA");
}

} // namespace

