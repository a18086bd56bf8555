// The processor-model library's program cores on a real SystemC kernel: RISC-V programs built
// with the bare-metal toolchain run against a small board of real bus parts (the distributor,
// a decoder, RAM that grants direct access, a UART-like device) and a 100 MHz clock.
#include "bus/bus_decoder.h"
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/remap_decision_group.h"
#include "bus/pvbusslave.h"
#include "framework/connect/clock_ports.h"
#include "framework/component/component.h"
#include "framework/connect/signal_port.h"
#include "gen/platform/processor_model_loader.h"
#include "gen/simcontrol/async_signal.h"
#include "outside/qelctmodel/program_core.h"
#include "tests/platform/float_rules_model.h"
#include "tests/platform/program_ram.h"
#include "tests/platform/programs/float_pool.h"
#include "tests/simcontrol/kernel_fixture.h"
#include "tests/zumo/zumo_test_support.h"
#include "tests/tools/flat_board.h"
#include "tests/tools/unique_temp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;

// Beyond what the programs use (they are linked for the first MiB).
constexpr uint64_t kRamSize = 0x200000;
constexpr uint64_t kUart = 0x9c090000;
constexpr uint64_t kDistributor = 0xAF000000;
constexpr uint64_t kSlice = 10000;
constexpr uint64_t kTicksPerCycle = 10000; // 100 MHz at the kernel's 1 ps

std::string program(const char* name)
{
    return std::string(KT_BINARY_DIR) + "/tests/platform/programs/" + name + ".elf";
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Enough of a UART for the programs: data, flags, control, receive-interrupt mask, and a 64-bit
// scratch register at 0x100. Every access is logged with its size.
struct Uart : mn::Component, pv::pvbusslave_t::device_if
{
    struct Access
    {
        bool write;
        uint64_t offset;
        uint64_t size;
        uint64_t value;
        bool privileged = false, secure = false;
        uint64_t cycle = 0; // the simulation's time of the access, in clock cycles
    };

    explicit Uart(mn::SimulationContext* context, const std::string& name = "uart") : mn::Component(name, context)
    {
        publishPort("pvbus_s", &port);
        port.init(context, 0, "pvbus_s", 0x1000, this, this, false, pv::slave_config_t(), nullptr);
    }
    static bool privileged(const pv::MemoryAttributes* a)
    {
        return a && (a->flags & pv::MemoryAttributes::kPrivileged);
    }
    static bool secure(const pv::MemoryAttributes* a) { return a && !a->isNonSecure(); }
    static uint64_t now() { return simtest::now() / kTicksPerCycle; }
    pv::Tx_Result read(int32_t, pv::ReadTransaction tx) override
    {
        const uint64_t n = tx.getAccessByteWidth();
        if (refuse) {
            accesses.push_back({false, tx.address, n, 0, privileged(tx.attributes), secure(tx.attributes), now()});
            return pv::Tx_Result::ABORT;
        }
        if (onRead)
            onRead(tx.address);
        uint64_t v = 0;
        switch (tx.address) {
        case 0x0:
            v = received;
            pending = false;
            update();
            break;
        case 0x38: v = mask; break;
        case 0x100: v = wide; break;
        default: break;
        }
        std::memcpy(tx.getData(), &v, n);
        accesses.push_back({false, tx.address, n, v, privileged(tx.attributes), secure(tx.attributes), now()});
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result write(int32_t, pv::WriteTransaction tx) override
    {
        const uint64_t n = tx.getAccessByteWidth();
        uint64_t v = 0;
        std::memcpy(&v, tx.getData(), n);
        accesses.push_back({true, tx.address, n, v, privileged(tx.attributes), secure(tx.attributes), now()});
        if (onWrite)
            onWrite(tx.address, v);
        switch (tx.address) {
        case 0x0: output += static_cast<char>(v); break;
        case 0x38:
            mask = static_cast<uint32_t>(v);
            update();
            break;
        case 0x100: wide = v; break;
        default: break;
        }
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result debugRead(int32_t i, pv::ReadTransaction tx) override { return read(i, tx); }
    pv::Tx_Result debugWrite(int32_t i, pv::WriteTransaction tx) override { return write(i, tx); }
    uint32_t remapPage(int32_t, pv::MemoryAttributes*, uint64_t, bool) override { return 0; }

    void receive(char c)
    {
        received = static_cast<uint8_t>(c);
        pending = true;
        update();
    }
    void update()
    {
        const bool level = pending && (mask & 0x10);
        if (level != raised && !irq.setValue.isUnbound())
            irq.setValue(level ? mn::Signal::Set : mn::Signal::Clear);
        raised = level;
    }

    pv::pvbusslave_t port;
    mn::Signal irq;
    std::function<void(uint64_t offset, uint64_t value)> onWrite; // called on the writing core's thread
    std::function<void(uint64_t offset)> onRead;                  // before the read, on the core's thread
    std::string output;
    std::vector<Access> accesses;
    uint32_t mask = 0;
    uint8_t received = 0;
    bool pending = false, raised = false;
    uint64_t wide = 0;
    bool refuse = false; // every read is refused
};

struct HundredMHz : mn::v1_scheduler::FrequencySource
{
    const char* getName() override { return "clk"; }
    void addObserver(mn::v1_scheduler::FrequencyObserver*) override {}
    void removeObserver(mn::v1_scheduler::FrequencyObserver*) override {}
    double getFrequency() override { return 1e8; }
    void notifyObservers() override {}
};

// cores -> decoder -> RAM at 0, UART at kUart, the distributor's registers at kDistributor; the
// UART's interrupt on shared line 5.
struct Board
{
    explicit Board(const std::string& image, mn::Params extra = {}, uint64_t ramSize = kRamSize)
    {
        simtest::setUpKernel();
        sc_core::sc_report_handler::set_actions(sc_core::SC_ERROR, sc_core::SC_LOG | sc_core::SC_DISPLAY);
        context = hob::hob_get_simulation_context();
        ram.reset(new simtest::ProgramRam(context, ramSize));
        uart.reset(new Uart(context));
        decoder.reset(new pv::BusDecoder("decoder"));
        decoder->mapRange(0, ramSize - 1, 0, ramSize - 1)->connect(ram->findPort("pvbus_s"));
        decoder->mapRange(kUart, kUart + 0xFFF, 0, 0xFFF)->connect(uart->findPort("pvbus_s"));

        mn::ComponentFactory* f = getProcessorModelFactory("GIC_IRI_Filter");
        distributor.reset(f->instantiate("gic_distributor", context, mn::Params{{"reg-base", "0xAF000000"}}));
        f->release();
        decoder->mapRange(kDistributor, kDistributor + 0xFFFF, kDistributor, kDistributor + 0xFFFF)
            ->connect(distributor->findPort("pvbus_s"));
        uart->irq.connect(distributor->findPort("spi_in[5]"));

        mn::Params p{{"core_kind", "program"}, {"NUM_CORES", "2"}, {"PERIPHBASE", "0xAC000000"},
                     {"slice_instructions", std::to_string(kSlice)}};
        for (auto& e : extra)
            p[e.first] = e.second;
        f = getProcessorModelFactory("QEL_Plxv8-R_MP");
        cluster.reset(f->instantiate("cluster0", context, p));
        f->release();
        cluster->findPort("pvbus_m0")->connect(decoder->findPort("pvbus_s"));
        for (int c = 0; c < 4; ++c) {
            const std::string i = "[" + std::to_string(c) + "]";
            distributor->findPort("redistributor_m" + i)->connect(cluster->findPort("gicv3_redistributor_s" + i));
            standby[c].setValue.bindBehaviourWithIndex(c, this, &Board::standbyChanged);
            standby[c].connect(cluster->findPort("standbywfi" + i));
            timerIrq[c].setValue.bindBehaviourWithIndex(c, this, &Board::timerChanged);
            timerIrq[c].connect(cluster->findPort("CNTPNSIRQ" + i));
        }
        clock.getClock.bindBehaviour(this, &Board::frequency);
        clock.rateInHz.bindBehaviour(this, &Board::rate);
        clock.connect(cluster->findPort("clk_in"));
        control.quit.bindBehaviour(this, &Board::quit);
        control.connect(cluster->findPort("$control"));
        this->image = image;
    }
    mn::v1_scheduler::FrequencySource* frequency() { return &clockSource; }
    double rate() { return 1e8; }
    void standbyChanged(int32_t c, mn::Signal::State s) { wfiChanges[c].push_back(s == mn::Signal::Set); }
    void timerChanged(int32_t c, mn::Signal::State s)
    {
        timerLevels[c].push_back(s == mn::Signal::Set);
        if (s == mn::Signal::Set)
            timerRises[c].push_back(cycles());
    }
    void quit()
    {
        quitRequested = true;
        sc_core::sc_stop();
    }
    // init, the image, reset, then the kernel until the program ends it (or the time limit).
    void run(double limitMs = 100)
    {
        control.init();
        if (!image.empty())
            control.loadApplicationFile(image);
        for (const std::string& more : moreImages)
            control.loadApplicationFile(more);
        control.reset(0);
        simtest::spawnThread([limitMs] {
            sc_core::wait(limitMs, sc_core::SC_MS);
            sc_core::sc_stop();
        });
        sc_core::sc_start();
    }
    int errors() const { return sc_core::sc_report_handler::get_count(sc_core::SC_ERROR); }
    // The codes the export layer was handed.
    std::vector<int32_t> exitCodes() const
    {
        std::vector<int32_t> codes;
        for (const auto& e : hob::hob_get_exitcode_list())
            codes.push_back(e.exit_code);
        return codes;
    }
    uint64_t cycles() const { return simtest::now() / kTicksPerCycle; }

    mn::SimulationContext* context = nullptr;
    std::unique_ptr<simtest::ProgramRam> ram;
    std::unique_ptr<Uart> uart;
    std::unique_ptr<pv::BusDecoder> decoder;
    std::unique_ptr<mn::ComponentBase> distributor;
    std::unique_ptr<mn::ComponentBase> cluster;
    HundredMHz clockSource;
    mn::ClockSignal clock;
    mn::Signal standby[4], timerIrq[4];
    std::vector<bool> wfiChanges[4], timerLevels[4];
    std::vector<uint64_t> timerRises[4];
    mn::MNControlProtocol control;
    std::string image;
    std::vector<std::string> moreImages; // loaded after image, in order
    bool quitRequested = false;
};

#define NEED(name)                                                                                   \
    if (!exists(program(name)))                                                                    \
    GTEST_SKIP() << program(name) << " was not built (riscv64-unknown-elf-gcc missing)"

TEST(ProgramCores, HelloReachesTheUartAndTheExitCodeTheExportLayer)
{
    NEED("hello");
    Board b(program("hello"));
    b.run();
    EXPECT_EQ(b.uart->output, "hello\n");
    EXPECT_TRUE(b.quitRequested);
    EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{0});
    EXPECT_EQ(b.errors(), 0);
}

TEST(ProgramCores, ExitCodeSevenReachesTheExportLayer)
{
    NEED("exit7");
    Board b(program("exit7"));
    b.run();
    EXPECT_EQ(b.uart->output, "hello\n");
    EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{7});
}

// Every instruction is one cycle and the comparison value ends a slice where it is reached: k
// timer interrupts k periods apart take k periods of simulated time, to less than one slice.
TEST(ProgramCores, TimerInterruptsWakeWfiWithTheRightCauseAndReturnAddress)
{
    NEED("timer");
    Board b(program("timer"));
    b.run();
    std::istringstream out(b.uart->output);
    std::string line;
    std::getline(out, line);
    EXPECT_EQ(line, "ticks 8") << b.uart->output;
    for (int i = 0; i < 8; ++i) {
        std::getline(out, line);
        EXPECT_EQ(line, "mcause 8000000000000007 after-wfi 1") << i;
    }
    std::getline(out, line);
    unsigned long long elapsed = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "elapsed %llu", &elapsed), 1) << line;
    EXPECT_GE(elapsed, 8u * 5000);
    EXPECT_LT(elapsed, 8u * 5000 + 2000);
    // The timer line rose at each comparison value, exactly one period apart in simulated time.
    ASSERT_EQ(b.timerRises[0].size(), 8u);
    for (size_t i = 1; i < 8; ++i)
        EXPECT_EQ(b.timerRises[0][i] - b.timerRises[0][i - 1], 5000u) << i;
    EXPECT_LT(b.timerRises[0][0], 5000u + kSlice);
    // The core waited in wfi for every tick.
    EXPECT_GE(b.wfiChanges[0].size(), 16u);
    EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{0});
}

TEST(ProgramCores, UartInterruptThroughTheDistributorWakesWfi)
{
    NEED("uart_irq");
    Board b(program("uart_irq"));
    Uart* uart = b.uart.get();
    simtest::spawnThread([uart] {
        sc_core::wait(2, sc_core::SC_MS);
        uart->receive('Z');
    });
    b.run();
    EXPECT_EQ(b.uart->output, "waiting\nclaimed 37 received Z\n");
    // The core slept until the character came: 2 ms is 200000 cycles.
    EXPECT_GE(b.cycles(), 200000u);
    EXPECT_LT(b.cycles(), 200000u + kSlice);
    EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{0});
}

TEST(ProgramCores, TrapsRefusedAccessesAndWholeDeviceAccesses)
{
    NEED("traps");
    Board b(program("traps"));
    b.run();
    EXPECT_EQ(b.uart->output, "ecall cause 11 at 1 tval 1\n"
                              "illegal cause 2 at 1 tval 1\n"
                              "illegal16 cause 2 at 1 tval 1\n"
                              "ebreak cause 3 at 1 tval 1\n"
                              "load cause 5 at 1 tval 1\n"
                              "wide 1122334455667788\n"
                              "semihosting -1\n");
    // The 64-bit accesses arrived whole, once each.
    std::vector<Uart::Access> wide;
    for (const auto& a : b.uart->accesses)
        if (a.offset == 0x100)
            wide.push_back(a);
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_TRUE(wide[0].write);
    EXPECT_EQ(wide[0].size, 8u);
    EXPECT_EQ(wide[0].value, 0x1122334455667788ull);
    EXPECT_FALSE(wide[1].write);
    EXPECT_EQ(wide[1].size, 8u);
    EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{0});
}

// A misaligned atomic other than a load-reserved traps as a store/AMO (cause 6) whichever
// operation it is, and one where nothing answers as a store/AMO access fault (cause 7); mtval
// holds the address each was given. The words they trapped on are left alone.
TEST(ProgramCores, AtomicsThatTrapReportStoreCausesAndTheirAddress)
{
    NEED("atomic_traps");
    Board b(program("atomic_traps"));
    b.run();
    EXPECT_EQ(b.uart->output, "amoadd.w +0 traps 0 cause 0 tval -1\n"
                              "amoadd.w +2 traps 1 cause 6 tval 1\n"
                              "amoswap.w +1 traps 1 cause 6 tval 1\n"
                              "amoor.w +3 traps 1 cause 6 tval 1\n"
                              "amomin.w +2 traps 1 cause 6 tval 1\n"
                              "amoadd.d +4 traps 1 cause 6 tval 1\n"
                              "amoxor.d +7 traps 1 cause 6 tval 1\n"
                              "lr.w +2 traps 1 cause 4 tval 1\n"
                              "lr.d +4 traps 1 cause 4 tval 1\n"
                              "amoadd.w nowhere traps 1 cause 7 tval 1\n"
                              "amoswap.d nowhere traps 1 cause 7 tval 1\n"
                              "lr.d nowhere traps 1 cause 5 tval 1\n"
                              "words 1111111111111116 2222222222222222 3333333333333333 4444444444444444\n");
    EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{0});
}

// Code another core wrote runs after fence.i, also a function this core ran before the write,
// called right after the fence.i.
TEST(ProgramCores, FenceIRunsCodeAnotherCoreWrote)
{
    NEED("fence_i_cores");
    Board b(program("fence_i_cores"));
    b.run();
    EXPECT_EQ(b.uart->output, "stale rounds 0\n");
    EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{0});
}

// Several images load in order, again at every reset, and core 0 starts at the entry of the last
// one that names an entry point: a data image (no entry) beside the program keeps the program's
// entry, given after it or before it.
void runsWithADataImage(bool dataFirst)
{
    const std::string data = kt_test::UniqueTempPath("data_only.hex");
    // Four bytes at 0x180000, between the program's stacks and the end of memory.
    std::ofstream(data) << ":020000040018E2\n:04000000DEADBEEFC4\n:00000001FF\n";
    Board b(dataFirst ? data : program("fence_i_cores"));
    b.moreImages = {dataFirst ? program("fence_i_cores") : data};
    b.run();
    EXPECT_EQ(b.uart->output, "stale rounds 0\n");
    EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{0});
    EXPECT_EQ(b.errors(), 0);
    std::remove(data.c_str());
}

TEST(ProgramCores, ADataImageAfterTheProgramKeepsTheProgramsEntry)
{
    NEED("fence_i_cores");
    runsWithADataImage(false);
}

TEST(ProgramCores, ADataImageBeforeTheProgramKeepsTheProgramsEntry)
{
    NEED("fence_i_cores");
    runsWithADataImage(true);
}

// Work a host thread posts while a core polls a device runs at the end of the core's slice of
// 10,000 instructions, which keeps a replayed run's timing whatever the host threads do; work
// posted as urgent (a frame from the network for the controller the program polls) runs before
// the core's next access: the program's second read already sees what the callback wrote, and
// the access that ended the slice is not made again.
class HostPosts : public ::testing::TestWithParam<bool>
{
};

TEST_P(HostPosts, EndThePollingCoresSliceOnlyWhenUrgent)
{
    NEED("poll_host");
    const bool urgent = GetParam();
    Board b(program("poll_host"));
    struct Callback
    {
        mn::AsyncCallback in;
        Uart* uart = nullptr;
        Callback() { in.signal.bindBehaviour<&Callback::signal>(this); }
        void signal() { uart->wide = 1; }
    } callback;
    callback.uart = b.uart.get();
    mn::AsyncSignal post("post", b.context);
    post.setUrgent(urgent);
    post.async_callback.connect(&callback.in);
    bool posted = false;
    b.uart->onRead = [&](uint64_t offset) {
        if (offset != 0x100 || posted)
            return;
        posted = true;
        std::thread host([&] { post.requestCallback(); });
        host.join();
    };
    b.run();
    EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{0});
    ASSERT_TRUE(posted);
    ASSERT_FALSE(b.uart->accesses.empty());
    const Uart::Access& last = b.uart->accesses.back();
    EXPECT_TRUE(last.write);
    EXPECT_EQ(last.offset, 0x100u);
    const auto reads = std::count_if(b.uart->accesses.begin(), b.uart->accesses.end(),
                                     [](const Uart::Access& a) { return !a.write && a.offset == 0x100; });
    EXPECT_EQ(last.value, static_cast<uint64_t>(reads)) << "the program counted every read the device saw";
    if (urgent)
        EXPECT_EQ(reads, 2);
    else
        EXPECT_GT(reads, 1000) << "the rest of the slice ran before the callback";
}

INSTANTIATE_TEST_SUITE_P(ProgramCores, HostPosts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Urgent" : "Plain"; });

// A core that polls RAM, not a device, for work a host thread posts: an urgent post ends the
// polling core's slice where the core is (the next block, or the next instruction where it counts
// one by one, within the interpreter's check), in each of the three ways the core runs code; a
// plain post waits for the slice's end. The host thread posts once the program's count of polls
// shows it polling, and reads the count again after the post: the program's own count when it sees
// the word the callback set is at most a round (or the interpreter's check) past that.
struct RamPollCase
{
    const char* name;
    uint64_t kind;    // the loop poll_ram runs
    uint64_t slack;   // polls an urgent post may still see, counted from the count after it
};

class RamPolls : public ::testing::TestWithParam<std::tuple<RamPollCase, bool>>
{
};

TEST_P(RamPolls, EndThePollingCoresSliceOnlyWhenUrgent)
{
    NEED("poll_ram");
    const RamPollCase& c = std::get<0>(GetParam());
    const bool urgent = std::get<1>(GetParam());
    constexpr uint64_t kFlag = 0x180000, kPolls = 0x180008;
    // Slices long beside the time the host thread takes to post: a post that waits for the end
    // of one waits for hundreds of thousands of polls.
    constexpr uint64_t kLongSlice = 1000000;
    Board b(program("poll_ram"), {{"slice_instructions", std::to_string(kLongSlice)}});
    b.uart->wide = c.kind;
    uint64_t limit = 0;
    uint8_t* flagByte = b.ram->port.control.getWriteStorage(kFlag, &limit);
    ASSERT_NE(flagByte, nullptr);
    ASSERT_GE(limit, kPolls + 8);
    uint64_t* flag = reinterpret_cast<uint64_t*>(flagByte);
    uint64_t* polls = flag + 1;
    __atomic_store_n(flag, 0, __ATOMIC_RELAXED);
    __atomic_store_n(polls, 0, __ATOMIC_RELAXED);
    struct Callback
    {
        mn::AsyncCallback in;
        uint64_t* flag = nullptr;
        Callback() { in.signal.bindBehaviour<&Callback::signal>(this); }
        void signal() { __atomic_store_n(flag, 1, __ATOMIC_RELAXED); }
    } callback;
    callback.flag = flag;
    mn::AsyncSignal post("post", b.context);
    post.setUrgent(urgent);
    post.async_callback.connect(&callback.in);
    std::atomic<bool> over{false};
    std::atomic<uint64_t> afterPost{~uint64_t(0)};
    std::thread host([&] {
        // Past the core's own first instructions and the fast emulator's first look at the share
        // of stores (a quarter of a million instructions), each loop runs the way it is meant to.
        while (__atomic_load_n(polls, __ATOMIC_RELAXED) < 100000)
            if (over.load())
                return;
        post.requestCallback();
        afterPost.store(__atomic_load_n(polls, __ATOMIC_RELAXED));
    });
    b.run(60000);
    over.store(true);
    host.join();
    EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{0});
    ASSERT_NE(afterPost.load(), ~uint64_t(0)) << "the program never showed the host it was polling";
    ASSERT_GE(b.uart->accesses.size(), 3u);
    const Uart::Access& last = b.uart->accesses.back();
    const Uart::Access& seenAt = b.uart->accesses[b.uart->accesses.size() - 2];
    ASSERT_TRUE(last.write && last.offset == 0x100 && seenAt.write && seenAt.offset == 0x108);
    const uint64_t counted = last.value;
    EXPECT_GE(counted, afterPost.load());
    if (urgent) {
        EXPECT_LE(counted - afterPost.load(), c.slack) << "the core polled on after the post";
    } else {
        // The slice the post came in ran out, up to a whole quantum of the core's instructions:
        // the core saw the word just after one began.
        EXPECT_LT(seenAt.value % kLongSlice, 64u) << "minstret " << seenAt.value;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ProgramCores, RamPolls,
    // Where the host has the interpreter's host code the block-counting emulator hands the loop
    // over at its first look: the interpreter's check (below), and the rounds around it.
    ::testing::Combine(::testing::Values(RamPollCase{"Blocks", 0, 4096 / 4 + 2 * 256},
                                         // The interpreter looks at the mark every 4,096 instructions;
                                         // its loop takes 4 a poll.
                                         RamPollCase{"Interpreter", 1, 4096 / 4 + 16},
                                         RamPollCase{"OneByOne", 2, 2}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<RamPollCase, bool>>& i) {
        return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "Urgent" : "Plain");
    });

// The cores keep the route of a device window between accesses: a change of the bus map between
// two of them must still send the next one to the window's new device, and a device that starts
// refusing must still make the core trap. Every access arrives whole, privileged and secure.
TEST(ProgramCores, DeviceAccessesFollowBusMapChangesAndRefusals)
{
    NEED("remap");
    constexpr uint64_t kWindow = 0x9c0a0000;
    Board b(program("remap"));
    Uart first(b.context, "first"), second(b.context, "second");
    first.wide = 0x1000;
    second.wide = 0x20;
    b.decoder->mapRange(kWindow, kWindow + 0xFFF, 0, 0xFFF)->connect(first.findPort("pvbus_s"));
    pv::BusDecoder* decoder = b.decoder.get();
    first.onWrite = [&](uint64_t offset, uint64_t) {
        if (offset == 0x108)
            decoder->mapRange(kWindow, kWindow + 0xFFF, 0, 0xFFF)->connect(second.findPort("pvbus_s"));
    };
    second.onWrite = [&](uint64_t offset, uint64_t) { second.refuse = offset == 0x108; };
    b.run();
    EXPECT_EQ(b.uart->output, "first 2000 second 40\nrefused cause 5 tval 1\n");
    EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{0});
    struct Expected
    {
        bool write;
        uint64_t offset;
    };
    auto check = [](const Uart& device, std::vector<Expected> expected) {
        ASSERT_EQ(device.accesses.size(), expected.size()) << device.getName();
        for (size_t i = 0; i < expected.size(); ++i) {
            const Uart::Access& a = device.accesses[i];
            EXPECT_EQ(a.write, expected[i].write) << device.getName() << " " << i;
            EXPECT_EQ(a.offset, expected[i].offset) << device.getName() << " " << i;
            EXPECT_EQ(a.size, 8u) << device.getName() << " " << i;
            EXPECT_TRUE(a.privileged && a.secure) << device.getName() << " " << i;
        }
    };
    check(first, {{false, 0x100}, {false, 0x100}, {true, 0x108}});
    check(second, {{false, 0x100}, {false, 0x100}, {true, 0x108}, {false, 0x100}});
}

// A window served by one of two memories through a mapper that decides by a switch, each switch
// taking back every decision (and the grants given on them) through the mapper's decision group:
// the way a board remaps memory under running cores.
struct SwitchedWindow
{
    static constexpr uint64_t kSize = 0x10000;
    SwitchedWindow(mn::SimulationContext* context, const std::string& name)
    {
        mn::ComponentFactory* f = pv::PVBusMapper_GetFactory();
        mapper.reset(static_cast<mn::Component*>(f->instantiate(name.c_str(), context, mn::Params())));
        f->release();
        for (int m = 0; m < 2; ++m) {
            memories[m].reset(new simtest::ProgramRam(context, kSize, name + ".memory" + std::to_string(m)));
            mapper->findPortIndexed("pvbus_m", m)->connect(memories[m]->findPort("pvbus_s"));
        }
        mapper->findPort("control")->connect(&control);
        control.remap.bindBehaviour<&SwitchedWindow::remap>(this);
    }
    uint32_t remap(pv::RemapRequest& request)
    {
        request.addRemapDecisionGroup(&group);
        request.setSecondDecisionFlag();
        return current;
    }
    void flip()
    {
        current ^= 1;
        group.revokeAllDecisions();
    }
    uint64_t word(int m, uint64_t offset) { return wordOf(*memories[m], offset); }
    // What memory holds at offset, 8 bytes (0 where it cannot be read).
    static uint64_t wordOf(simtest::ProgramRam& memory, uint64_t offset)
    {
        uint64_t end = 0;
        const uint8_t* p = memory.port.control.getReadStorage(offset, &end);
        uint64_t v = 0;
        if (p != nullptr && end >= offset + 8)
            std::memcpy(&v, p, 8);
        return v;
    }

    std::unique_ptr<mn::Component> mapper;
    std::unique_ptr<simtest::ProgramRam> memories[2];
    pv::PVBusMapperControl control;
    pv::RemapDecisionGroup group;
    uint32_t current = 0;
};

struct MapChurnCase
{
    const char* name;
    int cores;
    uint64_t slice;
};

class MapChurn : public ::testing::TestWithParam<MapChurnCase>
{
};

// Core 0 switches the window's memory 2,000 times while the other cores store into it
// (map_churn.c): what core 0 last wrote into each memory, data and code, is what it finds there
// when that memory is mapped again, and every store whose switch count was the same before and
// after it is found in that count's memory and not in the other; each of the 4,096 slots is in
// exactly one of them.
TEST_P(MapChurn, EveryStoreLandsInTheMemoryMappedAtItsTime)
{
    const MapChurnCase& c = GetParam();
    const std::string name = "map_churn" + std::to_string(c.cores);
    NEED(name.c_str());
    constexpr uint64_t kWindow = 0x40000000, kSwitch = 0x9c0a0000, kGens = 0x100000, kSlots = 0x8000;
    constexpr uint64_t kSlotCount = 4096;
    Board b(program(name.c_str()),
            mn::Params{{"NUM_CORES", std::to_string(c.cores)}, {"slice_instructions", std::to_string(c.slice)}});
    SwitchedWindow window(b.context, "window");
    b.decoder->mapRange(kWindow, kWindow + SwitchedWindow::kSize - 1, 0, SwitchedWindow::kSize - 1)
        ->connect(window.mapper->findPort("pvbus_s"));
    Uart control(b.context, "switch");
    b.decoder->mapRange(kSwitch, kSwitch + 0xFFF, 0, 0xFFF)->connect(control.findPort("pvbus_s"));
    control.onWrite = [&](uint64_t offset, uint64_t) {
        if (offset == 0x108) {
            window.flip();
            ++control.wide;
        }
    };
    b.run(2000);
    EXPECT_EQ(b.uart->output, "churn 2000 stale 0 code 0\n");
    EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{0});
    EXPECT_EQ(control.wide, 2000u);
    int misplaced = 0, steady = 0, switchedBetween = 0;
    std::set<uint64_t> counts;
    for (uint64_t k = 0; k < kSlotCount; ++k) {
        const uint64_t before = SwitchedWindow::wordOf(*b.ram, kGens + 16 * k);
        const uint64_t after = SwitchedWindow::wordOf(*b.ram, kGens + 16 * k + 8);
        counts.insert(before);
        const uint64_t in[2] = {window.word(0, kSlots + 8 * k), window.word(1, kSlots + 8 * k)};
        const uint64_t writer = 1 + k % (c.cores - 1);
        bool right;
        if (before == after) {
            ++steady;
            const int m = static_cast<int>(before & 1);
            right = in[m] == ((k << 32) | (before << 4) | writer) && in[1 - m] == 0;
        } else {
            ++switchedBetween;
            const uint64_t v = (k << 32) | (before << 4) | writer;
            right = (in[0] == v) != (in[1] == v) && (in[0] == 0 || in[1] == 0);
        }
        if (!right && misplaced++ < 5)
            ADD_FAILURE() << "slot " << k << " switches before " << before << " after " << after << ": memory0 0x"
                          << std::hex << in[0] << " memory1 0x" << in[1];
    }
    EXPECT_EQ(misplaced, 0);
    // The stores spread over the switches, both memories taking their share.
    std::printf("steady %d switched between %d counts %zu\n", steady, switchedBetween, counts.size());
    EXPECT_GT(counts.size(), 50u);
}

INSTANTIATE_TEST_SUITE_P(ProgramCores, MapChurn,
                         ::testing::Values(MapChurnCase{"TwoCoresLongSlices", 2, 10000},
                                           MapChurnCase{"TwoCoresShortSlices", 2, 97},
                                           MapChurnCase{"FourCoresShortSlices", 4, 61},
                                           MapChurnCase{"FourCoresOneBlock", 4, 1000}),
                         [](const ::testing::TestParamInfo<MapChurnCase>& i) { return std::string(i.param.name); });

// Memory that only answers bus accesses: no direct access is granted, so code in it runs from a
// copy the core makes.
struct BusOnlyMemory : mn::Component, pv::pvbusslave_t::device_if
{
    explicit BusOnlyMemory(mn::SimulationContext* context) : mn::Component("busonly", context)
    {
        publishPort("pvbus_s", &port);
        port.init(context, 0, "pvbus_s", sizeof bytes, this, this, false, pv::slave_config_t(), nullptr);
    }
    pv::Tx_Result read(int32_t, pv::ReadTransaction tx) override
    {
        const uint64_t n = tx.getAccessByteWidth();
        if (tx.address + n > sizeof bytes)
            return pv::Tx_Result::ABORT;
        std::memcpy(tx.getData(), bytes + tx.address, n);
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result write(int32_t, pv::WriteTransaction tx) override
    {
        const uint64_t n = tx.getAccessByteWidth();
        if (tx.address + n > sizeof bytes)
            return pv::Tx_Result::ABORT;
        std::memcpy(bytes + tx.address, tx.getData(), n);
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result debugRead(int32_t i, pv::ReadTransaction tx) override { return read(i, tx); }
    pv::Tx_Result debugWrite(int32_t i, pv::WriteTransaction tx) override { return write(i, tx); }
    uint32_t remapPage(int32_t, pv::MemoryAttributes*, uint64_t, bool) override { return 0; }
    uint64_t word(uint64_t offset) const
    {
        uint64_t v;
        std::memcpy(&v, bytes + offset, 8);
        return v;
    }

    pv::pvbusslave_t port;
    uint8_t bytes[0x1000] = {};
};

// The program calls a function in memory without direct access that stores into its own page,
// then stores into that page from code it ran before the copy was made: both stores reach the
// memory, and loads see them.
TEST(ProgramCores, CodeFromMemoryWithoutDirectAccessRunsAndItsPageStoresReachTheBus)
{
    NEED("bus_code");
    constexpr uint64_t kWindow = 0x40000000;
    Board b(program("bus_code"));
    BusOnlyMemory memory(b.context);
    // auipc t1, 0; sd a0, 0x80(t1); ret
    const uint32_t keep[] = {0x00000317, 0x08a33023, 0x00008067};
    std::memcpy(memory.bytes, keep, sizeof keep);
    b.decoder->mapRange(kWindow, kWindow + 0xFFF, 0, 0xFFF)->connect(memory.findPort("pvbus_s"));
    b.run();
    EXPECT_EQ(b.uart->output, "kept 1234 5679 local 5678\n");
    EXPECT_EQ(memory.word(0x80), 0x1234u);
    EXPECT_EQ(memory.word(0x88), 0x5679u);
    EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{0});
}

// Core 1 stays parked until core 0 writes its software-interrupt register; each core finds its
// number in a0.
TEST(ProgramCores, ASecondCoreStartsWhenItsSoftwareInterruptIsWritten)
{
    NEED("smp");
    Board b(program("smp"));
    b.run();
    EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{42});
    EXPECT_EQ(b.errors(), 0);
}

// What the program reads of its own core: the interrupt lines in mip as they change, counters
// that count each instruction once and continue from a written value, misa and mstatus.MPP of a
// core with machine mode only; and the 32-bit minimum/maximum atomics on a table of edge values,
// each checked against the same operation computed here.
TEST(ProgramCores, MachineRegistersAndAtomicsTellTheTruth)
{
    NEED("machine");
    Board b(program("machine"));
    b.run(200);
    std::istringstream out(b.uart->output);
    std::string line;
    for (const char* expected :
         {"timer pending 1", "timer pending after 0", "software pending 1", "software pending after 0",
          "minstret 2002", "mcycle 2002", "instret 2002", "cycle 2002", "mcycle written 5000", "minstret written 8",
          "misa S 0 U 0 IMAC 1", "mpp 3", "mhartid 0", "mie all ones 0x888", "csrr t0, satp cause 2 tval 1", "csrw sstatus, t0 cause 2 tval 1",
          "csrs stvec, t0 cause 2 tval 1", "csrw medeleg, t0 cause 2 tval 1", "csrr t0, mideleg cause 2 tval 1",
          "csrr t0, 0x600 cause 2 tval 1", "sfence.vma cause 2 tval 1", "sfence.vma t0, t0 cause 2 tval 1",
          "sret cause 2 tval 1"}) {
        ASSERT_TRUE(std::getline(out, line)) << b.uart->output;
        EXPECT_EQ(line, expected);
    }
    const int32_t values[] = {0, 1, -1, 2047, -2048, 0x7fffffff, INT32_MIN, 0x12345678};
    struct Operation
    {
        const char* name;
        std::function<uint32_t(int32_t, int32_t)> result;
    } operations[] = {
        {"amomin.w", [](int32_t m, int32_t o) { return uint32_t(std::min(m, o)); }},
        {"amomax.w", [](int32_t m, int32_t o) { return uint32_t(std::max(m, o)); }},
        {"amominu.w", [](int32_t m, int32_t o) { return std::min(uint32_t(m), uint32_t(o)); }},
        {"amomaxu.w", [](int32_t m, int32_t o) { return std::max(uint32_t(m), uint32_t(o)); }},
    };
    for (const Operation& op : operations)
        for (int32_t m : values)
            for (int32_t o : values) {
                char expected[128];
                std::snprintf(expected, sizeof expected, "%s %08x %08x %016llx %08x", op.name, unsigned(m), unsigned(o),
                              static_cast<unsigned long long>(static_cast<int64_t>(m)), op.result(m, o));
                ASSERT_TRUE(std::getline(out, line));
                EXPECT_EQ(line, expected);
            }
    EXPECT_FALSE(std::getline(out, line)) << line;
    EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{0});
    EXPECT_EQ(b.errors(), 0);
}

// mstatus.MPP is WARL on a machine-only hart: whatever is written reads back as machine mode,
// mret returns there, and an ecall there is the machine-mode environment call (cause 11).
TEST(ProgramCores, MretReturnsToMachineModeWhateverMppWasWritten)
{
    NEED("mret_machine");
    Board b(program("mret_machine"));
    b.run();
    std::string expected;
    for (int mpp = 0; mpp < 4; ++mpp)
        expected += "mpp " + std::to_string(mpp) + " reads 3 after-mret mie 1 mpie 1 mpp 3 ecall cause 11 at 1\n";
    EXPECT_EQ(b.uart->output, expected + "still here\n");
    EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{0});
    EXPECT_EQ(b.errors(), 0);
}

// The F and D rules over a pool of register patterns (tests/platform/programs/float_pool.h), each
// result and its flags against the rules (float_rules_model.h): fmin/fmax with signalling NaNs,
// single-precision operands that are not NaN-boxed read as the canonical NaN in the
// sign-injections, arithmetic, comparisons, classes and conversions, single-precision results
// written boxed, moves and stores taking the low bits as they are.
void expectTheFloatRules(const std::string& output)
{
    std::istringstream out(output);
    std::string line;
    size_t checked = 0, wrong = 0;
    std::map<std::string, size_t> seen;
    while (std::getline(out, line) && line != "done") {
        std::istringstream fields(line);
        std::string op;
        unsigned i = 0, j = 0, k = 0;
        uint64_t result = 0;
        uint32_t flags = 0;
        fields >> op >> i >> j >> k >> std::hex >> result >> flags;
        ASSERT_FALSE(fields.fail()) << line;
        using namespace floatrules;
        Result want;
        if (op == "fmin.d" || op == "fmax.d") {
            ASSERT_TRUE(i < DOUBLES && j < DOUBLES) << line;
            want = binary(op, doubles[i], doubles[j]);
        } else if (op == "fmadd.s") {
            ASSERT_TRUE(i < SINGLES && j < SINGLES && k < SINGLES) << line;
            want = fusedMultiplyAdd(singles[i], singles[j], singles[k]);
        } else if (op == "fmv.w.x" || op == "fcvt.s.l") {
            ASSERT_LT(i, INTEGERS) << line;
            want = unary(op, integers[i]);
        } else if (op == "fcvt.s.d") {
            ASSERT_LT(i, DOUBLES) << line;
            want = unary(op, doubles[i]);
        } else if (op == "fsqrt.s" || op == "fclass.s" || op == "fcvt.d.s" || op == "fcvt.w.s" || op == "fmv.x.w" ||
                   op == "fsw" || op == "flw") {
            ASSERT_LT(i, SINGLES) << line;
            want = unary(op, singles[i]);
        } else {
            ASSERT_TRUE(i < SINGLES && j < SINGLES) << line;
            want = binary(op, singles[i], singles[j]);
        }
        ++seen[op];
        ++checked;
        if (result != want.bits || flags != want.flags) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "%016llx %02x", static_cast<unsigned long long>(want.bits),
                          want.flags);
            ADD_FAILURE() << line << "  (the rules give " << expected << ")";
            if (++wrong == 40)
                break;
        }
    }
    EXPECT_EQ(line, "done");
    // Every operation came over the whole pool.
    const size_t pairs = SINGLES * SINGLES, fused = SINGLES * ((SINGLES + MULTIPLIER_STEP - 1) / MULTIPLIER_STEP) * ADDENDS;
    EXPECT_EQ(seen["fmax.s"], pairs);
    EXPECT_EQ(seen["fmin.d"], DOUBLES * DOUBLES);
    EXPECT_EQ(seen["fle.s"], pairs);
    EXPECT_EQ(seen["fmadd.s"], fused);
    EXPECT_EQ(seen["flw"], SINGLES);
    EXPECT_EQ(checked, 12 * pairs + 2 * DOUBLES * DOUBLES + 7 * SINGLES + fused + 2 * INTEGERS + DOUBLES);
}

TEST(ProgramCores, FloatingPointFollowsTheFAndDRules)
{
    NEED("float_rules");
    Board b(program("float_rules"));
    b.run(10000);
    ASSERT_EQ(b.exitCodes(), std::vector<int32_t>{0}) << b.uart->output.substr(0, 400);
    expectTheFloatRules(b.uart->output);
    EXPECT_EQ(b.errors(), 0);
}

// The same rules on a core of its own in slices of the platform's length, where the core's
// interpreter runs most of the program, its floating-point instructions among them.
TEST(ProgramCores, FloatingPointFollowsTheFAndDRulesOnTheInterpreter)
{
    NEED("float_rules");
    std::string output;
    kt_test::FlatBoard board([&output](char c) { output += c; });
    ObjectLoader loader(nullptr, &board);
    loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
    loader.load(program("float_rules").c_str());
    ASSERT_TRUE(board.fits);
    qelct::ProgramCore core(board, 0, true);
    ASSERT_TRUE(core.reset(board.entry)) << core.error();
    qelct::SliceResult r;
    for (int slice = 0; slice < 100000; ++slice) {
        r = core.run(kSlice);
        if (r.end == qelct::SliceEnd::Exit || r.end == qelct::SliceEnd::Failed)
            break;
    }
    ASSERT_EQ(r.end, qelct::SliceEnd::Exit) << core.error();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_GT(core.interpreted() * 2, core.retired()) << "of " << core.retired();
    expectTheFloatRules(output);
}

// The same rules where the block-counting emulator runs the code: a single-precision sum carried
// from block to block 200000 times is boxed where the next block stores it as 64 bits, a double
// read as a single in the block after the one that moved it in is the canonical NaN, and a fused
// multiply-add of zero and infinity with a quiet NaN to add raises invalid with mstatus.FS clean.
TEST(ProgramCores, FloatingPointRulesHoldFromBlockToBlock)
{
    NEED("float_loops");
    Board b(program("float_loops"));
    b.run(10000);
    const float sum = 200000.0f;
    uint32_t bits = 0;
    std::memcpy(&bits, &sum, 4);
    char expected[80];
    std::snprintf(expected, sizeof expected, "sum ffffffff%08x unboxed 0 wrong-nan 0 missed-invalid 0\n", bits);
    EXPECT_EQ(b.uart->output, expected);
    EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{0});
}

TEST(ProgramCores, AnImageThatCannotBeLoadedIsAnError)
{
    const std::string path = kt_test::UniqueTempPath("not_an_image.elf");
    std::ofstream(path) << "\x7f" "ELF but not really";
    Board b(path);
    b.run(1);
    EXPECT_GE(b.errors(), 1);
    EXPECT_TRUE(b.exitCodes().empty());
    std::remove(path.c_str());
}

// The same program on the core alone (tests/tools/riscv_reference: flat memory, one run, no
// platform) prints the same, ends with the same registers, memory and code as through the
// platform's bus, grants, device windows and slices.
// urgentPosts: a host thread posts urgent work every few microseconds while the program runs, so
// that its slices end wherever the posts find the core. limitMs: of simulated time.
void matchesTheCoreAlone(const char* name, int code, bool urgentPosts = false, double limitMs = 100)
{
    const std::string image = program(name);
    const std::string platformReport = kt_test::UniqueTempPath(std::string(name) + ".platform");
    const std::string aloneReport = kt_test::UniqueTempPath(std::string(name) + ".alone");
    std::remove(platformReport.c_str());
    std::remove(aloneReport.c_str());
    ::setenv("QELCTMODEL_EXIT_DUMP", (platformReport + ",0,0xfffff").c_str(), 1);
    Board b(image);
    struct Count
    {
        mn::AsyncCallback in;
        int runs = 0;
        Count() { in.signal.bindBehaviour<&Count::signal>(this); }
        void signal() { ++runs; }
    } count;
    mn::AsyncSignal post("post", b.context);
    post.setUrgent(true);
    post.async_callback.connect(&count.in);
    std::atomic<bool> over{false};
    std::thread host;
    if (urgentPosts) {
        // One post waits before the run starts, so the run always has urgent work to end a slice
        // for whatever the host thread is given of the processor; the host thread's posts then
        // land wherever the core is when it runs.
        post.requestCallback();
        host = std::thread([&] {
            while (!over.load()) {
                post.requestCallback();
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
    }
    b.run(limitMs);
    over.store(true);
    if (host.joinable())
        host.join();
    ::unsetenv("QELCTMODEL_EXIT_DUMP");
    EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{code});
    if (urgentPosts) {
        EXPECT_GT(count.runs, 0);
    }

    const std::string command = std::string(KT_BINARY_DIR) + "/tests/tools/riscv_reference " + image + " " +
                                aloneReport + " 0 0xfffff";
    FILE* alone = ::popen(command.c_str(), "r");
    ASSERT_NE(alone, nullptr);
    std::string output;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, alone)) > 0)
        output.append(buffer, n);
    const int status = ::pclose(alone);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == code) << status;
    EXPECT_EQ(output, b.uart->output);

    auto slurp = [](const std::string& path) {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string mine = slurp(platformReport), reference = slurp(aloneReport);
    ASSERT_NE(mine.find("memory 0 fffff "), std::string::npos) << mine;
    EXPECT_EQ(mine, reference);
}

// The address gdb-multiarch's "break" gives for a function of the image; 0 when gdb is missing.
uint64_t gdbBreakAddress(const std::string& image, const char* function)
{
    const std::string command = "gdb-multiarch -batch -nx -ex 'break " + std::string(function) + "' " + image + " 2>&1";
    FILE* gdb = ::popen(command.c_str(), "r");
    if (!gdb)
        return 0;
    char line[512];
    unsigned long long address = 0;
    while (std::fgets(line, sizeof line, gdb))
        if (std::sscanf(line, "Breakpoint 1 at 0x%llx", &address) == 1)
            break;
    ::pclose(gdb);
    return address;
}

rezoza::Zumo* coreAdapter(Board& b, uint32_t core)
{
    mn::MNControlProtocol::ZumoMap targets;
    b.control.populateZumoMap(targets, "");
    auto it = targets.find("cluster0.cpu" + std::to_string(core));
    if (it == targets.end())
        return nullptr;
    return static_cast<rezoza::Zumo*>(it->second->ObtainInterface(rezoza::Zumo::IFNAME(), 0, nullptr));
}

uint64_t readRegister(rezoza::Zumo& z, uint32_t id)
{
    rezoza::ZumoReg_t r;
    std::memset(&r, 0, sizeof r);
    r.regNumber = id;
    uint32_t n = 0;
    EXPECT_EQ(z.ZumoRegRead(1, &r, &n, 0), rezoza::ZUMO_STATUS_OK);
    uint64_t value = 0;
    std::memcpy(&value, r.bytes, 8);
    return value;
}

// Register numbers of the adapter by name.
std::map<std::string, uint32_t> registerIds(rezoza::Zumo& z)
{
    std::map<std::string, uint32_t> ids;
    std::vector<rezoza::ZumoRegInfo_t> infos(64);
    uint32_t count = 0;
    EXPECT_EQ(z.ZumoRegGetMap(0xFFFFFFFFu, 0, 64, &count, infos.data()), rezoza::ZUMO_STATUS_OK);
    for (uint32_t i = 0; i < count; ++i)
        ids[infos[i].name] = infos[i].regNumber;
    return ids;
}

rezoza::ZumoBptRequest_t programBreakpoint(uint64_t address, bool enabled = true)
{
    rezoza::ZumoBptRequest_t request;
    std::memset(&request, 0, sizeof request);
    request.type = rezoza::ZUMO_BPT_PROGRAM;
    request.enabled = enabled;
    request.address.location.addr = address;
    return request;
}

// A core's debug adapter: its registers carry the RISC-V DWARF numbers; a program breakpoint
// at the address gdb-multiarch gives for a function stops the core there, before the
// instruction runs, with a mode-change callback; the adapter then reads what the program put in
// the registers, and the instruction at the pc through its program memory space.
TEST(ProgramCores, TheDebugAdapterStopsAtABreakpointWhereGdbPutsIt)
{
    NEED("debug");
    const uint64_t tick = gdbBreakAddress(program("debug"), "tick");
    if (tick == 0)
        GTEST_SKIP() << "gdb-multiarch is missing";
    Board b(program("debug"));
    rezoza::Zumo* z = coreAdapter(b, 0);
    ASSERT_NE(z, nullptr);
    EXPECT_NE(coreAdapter(b, 1), nullptr);
    EXPECT_EQ(coreAdapter(b, 2), nullptr); // two cores on this board

    rezoza::ZumoTargetFeatures_t features;
    ASSERT_EQ(z->ZumoXfaceGetFeatures(&features), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(features.handledBreakpoints & rezoza::ZUMO_TARGET_FEATURE_BPT_PROGRAM,
              rezoza::ZUMO_TARGET_FEATURE_BPT_PROGRAM);
    rezoza::ZumoMemSpaceInfo_t space;
    uint32_t spaces = 0;
    ASSERT_EQ(z->ZumoMemGetSpaces(0, 1, &spaces, &space), rezoza::ZUMO_STATUS_OK);
    ASSERT_EQ(spaces, 1u);
    EXPECT_TRUE(space.isProgramMemory);

    // Register numbers by name, and their DWARF numbers as the debugger asks for them.
    std::map<std::string, uint32_t> ids = registerIds(*z);
    ASSERT_TRUE(ids.count("pc") && ids.count("sp") && ids.count("s1") && ids.count("mepc"));
    EXPECT_EQ(features.nPCRegNum, ids["pc"]);
    const struct
    {
        const char* name;
        uint32_t dwarf;
    } dwarf[] = {{"zero", 0}, {"ra", 1}, {"sp", 2}, {"s0", 8}, {"a0", 10}, {"s2", 18}, {"t6", 31},
                 {"mstatus", 4096 + 0x300}, {"mepc", 4096 + 0x341}, {"mhartid", 4096 + 0xF14}};
    for (const auto& d : dwarf) {
        ASSERT_TRUE(ids.count(d.name)) << d.name;
        const std::string command = "GetDWARFIndexForRegNumber:" + std::to_string(ids[d.name]);
        char answer[8] = {};
        ASSERT_EQ(z->ZumoXfaceBypass(static_cast<uint32_t>(command.size() + 1), command.c_str(), sizeof answer, answer),
                  rezoza::ZUMO_STATUS_OK)
            << d.name;
        uint32_t number = 0;
        std::memcpy(&number, answer, 4);
        EXPECT_EQ(number, d.dwarf) << d.name;
    }

    zumo_test::RecordingCallback client("debugger");
    ASSERT_EQ(z->ZumoXfaceAddCallback(&client, zumo_test::flags({rezoza::ZUMO_CB_ModeChange}).data()),
              rezoza::ZUMO_STATUS_OK);
    rezoza::ZumoBptRequest_t request = programBreakpoint(tick);
    uint32_t id = 0;
    ASSERT_EQ(z->ZumoBptSet(&request, &id), rezoza::ZUMO_STATUS_OK);

    b.run();
    // The run stopped at the breakpoint: the program did not reach its exit.
    EXPECT_TRUE(b.exitCodes().empty());
    EXPECT_EQ(client.calls, std::vector<std::string>{"modeChange 2 " + std::to_string(id)});
    EXPECT_EQ(readRegister(*z, ids["pc"]), tick);
    EXPECT_EQ(readRegister(*z, ids["s1"]), 0x1234u);
    EXPECT_EQ(readRegister(*z, ids["s2"]), 0x5678abcdu);
    EXPECT_EQ(readRegister(*z, ids["s3"]), 3u);
    EXPECT_EQ(readRegister(*z, ids["a0"]), 0u); // tick has not run yet
    uint8_t code[4] = {};
    uint32_t units = 0;
    rezoza::ZumoAddress_t at;
    std::memset(&at, 0, sizeof at);
    at.location.addr = tick;
    ASSERT_EQ(z->ZumoMemRead(at, 4, 1, code, &units, 0), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(units, 4u);
    EXPECT_EQ(code[0] | code[1] << 8 | code[2] << 16 | uint32_t(code[3]) << 24, 0x80820505u); // c.addi a0, 1; ret
    uint64_t instructions = 0;
    EXPECT_EQ(z->ZumoGetInstructionCount(instructions), rezoza::ZUMO_STATUS_OK);
    EXPECT_GT(instructions, 5u);
    EXPECT_LT(instructions, 20u);
    z->ZumoXfaceRemoveCallback(&client);
}

// The address of a symbol of the image, from the toolchain's nm; 0 when it is not there.
uint64_t symbolAddress(const std::string& image, const char* name)
{
    FILE* nm = ::popen(("riscv64-unknown-elf-nm " + image).c_str(), "r");
    if (!nm)
        return 0;
    char line[512];
    unsigned long long address = 0, found = 0;
    char type = 0;
    char symbol[256];
    while (std::fgets(line, sizeof line, nm))
        if (std::sscanf(line, "%llx %c %255s", &address, &type, symbol) == 3 && std::strcmp(symbol, name) == 0)
            found = address;
    ::pclose(nm);
    return found;
}

// A debugger's write over code the core first reached by a call into memory it had not touched,
// while the program calls it: the next call runs what was written (the emulator keeps no
// translation of it apart from its page, where the write's drop would miss it).
TEST(ProgramCores, ADebuggersWriteOverCodeFirstReachedByACallIsRunAtTheNextCall)
{
    NEED("debug_patch");
    const uint64_t patched = symbolAddress(program("debug_patch"), "patched");
    ASSERT_EQ(patched, 0x200000u);
    Board b(program("debug_patch"), {}, 2 * kRamSize);
    rezoza::Zumo* z = coreAdapter(b, 0);
    ASSERT_NE(z, nullptr);
    rezoza::ZumoReturn_t written = rezoza::ZUMO_STATUS_OK;
    uint32_t units = 0;
    simtest::spawnThread([&] {
        sc_core::wait(1, sc_core::SC_MS); // well into the calls: five instructions each
        const uint8_t li2[4] = {0x13, 0x05, 0x20, 0x00}; // li a0, 2
        rezoza::ZumoAddress_t at;
        std::memset(&at, 0, sizeof at);
        at.location.addr = patched;
        written = z->ZumoMemWrite(at, 4, 1, li2, &units, 0);
    });
    b.run();
    EXPECT_EQ(written, rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(units, 4u);
    EXPECT_EQ(b.uart->output, "seen\n");
    EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{0});
}

void writeRegister(rezoza::Zumo& z, uint32_t id, uint64_t value)
{
    rezoza::ZumoReg_t r;
    std::memset(&r, 0, sizeof r);
    r.regNumber = id;
    std::memcpy(r.bytes, &value, 8);
    uint32_t n = 0;
    EXPECT_EQ(z.ZumoRegWrite(1, &r, &n, 1), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(n, 1u);
}

// A debugger sets registers before the core has started, as it sets the pc after loading an
// image: the values read back at once, and the core starts with them. Core 0 put at the park
// loop never runs the program (which would end with exit code 3), and keeps the s1 it was given
// since it skips the program's own write of s1.
TEST(ProgramCores, RegistersWrittenBeforeTheCoreStartsAreKeptAndApplied)
{
    NEED("debug");
    const uint64_t park = symbolAddress(program("debug"), "park");
    ASSERT_NE(park, 0u);
    Board b(program("debug"));
    rezoza::Zumo* z = coreAdapter(b, 0);
    ASSERT_NE(z, nullptr);
    std::map<std::string, uint32_t> ids;
    std::vector<rezoza::ZumoRegInfo_t> infos(64);
    uint32_t count = 0;
    ASSERT_EQ(z->ZumoRegGetMap(0xFFFFFFFFu, 0, 64, &count, infos.data()), rezoza::ZUMO_STATUS_OK);
    for (uint32_t i = 0; i < count; ++i)
        ids[infos[i].name] = infos[i].regNumber;
    ASSERT_TRUE(ids.count("pc") && ids.count("s1"));

    writeRegister(*z, ids["pc"], park);
    writeRegister(*z, ids["s1"], 0x99);
    EXPECT_EQ(readRegister(*z, ids["pc"]), park);
    EXPECT_EQ(readRegister(*z, ids["s1"]), 0x99u);

    b.run();
    EXPECT_TRUE(b.exitCodes().empty()) << "core 0 ran the program from its entry";
    const uint64_t pc = readRegister(*z, ids["pc"]);
    EXPECT_TRUE(pc >= park && pc < park + 8) << std::hex << pc; // wfi; j park
    EXPECT_EQ(readRegister(*z, ids["s1"]), 0x99u);
    EXPECT_EQ(b.errors(), 0);
}

// Breakpoints changed while the core runs take effect from the next slice on: the program's
// first device write (early in its first slice, on the core's own thread) sets, enables, clears
// or disables one; the program then runs for fifty slices. A breakpoint at spot stops the core
// within the slice after the change; one at late, taken away, lets the program end. (One case
// per process: a kernel runs once.)
enum class Change { Set, Enable, Clear, Disable, Keep };
struct BreakpointChange
{
    const char* name;
    Change change;
    bool atSpot; // at spot, else at late
    bool stops;  // whether the core stops there
};

void PrintTo(const BreakpointChange& c, std::ostream* out) { *out << c.name; }

class BreakpointsWhileRunning : public ::testing::TestWithParam<BreakpointChange>
{
};

TEST_P(BreakpointsWhileRunning, TakeEffectAtTheNextSlice)
{
    NEED("breakpoints");
    const BreakpointChange& c = GetParam();
    const std::string image = program("breakpoints");
    const uint64_t at = symbolAddress(image, c.atSpot ? "spot" : "late");
    ASSERT_NE(at, 0u);
    Board b(image);
    rezoza::Zumo* z = coreAdapter(b, 0);
    ASSERT_NE(z, nullptr);
    zumo_test::RecordingCallback client("debugger");
    ASSERT_EQ(z->ZumoXfaceAddCallback(&client, zumo_test::flags({rezoza::ZUMO_CB_ModeChange}).data()),
              rezoza::ZUMO_STATUS_OK);
    rezoza::ZumoBptRequest_t request = programBreakpoint(at, c.change != Change::Enable);
    uint32_t id = 0;
    if (c.change != Change::Set) {
        ASSERT_EQ(z->ZumoBptSet(&request, &id), rezoza::ZUMO_STATUS_OK);
    }
    bool changed = false;
    b.uart->onWrite = [&](uint64_t offset, uint64_t value) {
        if (offset != 0x100 || value != 1 || changed)
            return;
        changed = true;
        rezoza::ZumoReturn_t r = rezoza::ZUMO_STATUS_OK;
        switch (c.change) {
        case Change::Set: r = z->ZumoBptSet(&request, &id); break;
        case Change::Enable: r = z->ZumoBptConfigure(id, rezoza::ZUMO_BPT_Enable); break;
        case Change::Clear: r = z->ZumoBptClear(id); break;
        case Change::Disable: r = z->ZumoBptConfigure(id, rezoza::ZUMO_BPT_Disable); break;
        case Change::Keep: break;
        }
        EXPECT_EQ(r, rezoza::ZUMO_STATUS_OK);
    };
    b.run();
    b.uart->onWrite = nullptr;
    EXPECT_TRUE(changed);
    std::map<std::string, uint32_t> ids = registerIds(*z);
    if (c.stops) {
        EXPECT_TRUE(b.exitCodes().empty());
        EXPECT_EQ(client.calls, std::vector<std::string>{"modeChange 2 " + std::to_string(id)});
        EXPECT_EQ(readRegister(*z, ids["pc"]), at);
        // spot's calls so far: five instructions each, at most a slice's worth after the change.
        const uint64_t calls = readRegister(*z, ids["s1"]);
        if (c.atSpot)
            EXPECT_LE(calls, kSlice / 5);
        else
            EXPECT_EQ(calls, 100000u);
    } else {
        EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{5});
        EXPECT_TRUE(client.calls.empty());
    }
    z->ZumoXfaceRemoveCallback(&client);
}

INSTANTIATE_TEST_SUITE_P(ProgramCores, BreakpointsWhileRunning,
                         ::testing::Values(BreakpointChange{"Set", Change::Set, true, true},
                                           BreakpointChange{"Enabled", Change::Enable, true, true},
                                           BreakpointChange{"Cleared", Change::Clear, false, false},
                                           BreakpointChange{"Disabled", Change::Disable, false, false},
                                           BreakpointChange{"Kept", Change::Keep, false, true}),
                         [](const ::testing::TestParamInfo<BreakpointChange>& info) { return info.param.name; });

// The text of the adapter's last error, emptied by the reading.
std::string lastError(rezoza::Zumo& z)
{
    char text[1024] = {};
    uint32_t length = 0;
    EXPECT_EQ(z.ZumoXfaceGetError(sizeof text - 1, &length, text), rezoza::ZUMO_STATUS_OK);
    return std::string(text, std::min<uint32_t>(length, sizeof text - 1));
}

// A core that runs nothing until something starts it refuses a step of cycles (a batch
// debugger's --cyclelimit), saying why, where the step would never end while the other cores ran
// on: a secondary core that waits for its software-interrupt register, and any core of a cluster
// without an image. Core 0 with its image takes the request as before, and the program runs as
// if nothing had been asked.
TEST(ProgramCores, ACoreNotYetStartedRefusesAStepOfCycles)
{
    NEED("debug");
    Board b(program("debug"));
    rezoza::Zumo* first = coreAdapter(b, 0);
    rezoza::Zumo* second = coreAdapter(b, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->ZumoExecSingleStep(3, 1, 0), rezoza::ZUMO_STATUS_GeneralError);
    const std::string why = lastError(*second);
    EXPECT_NE(why.find("cluster0.cpu1 cannot step"), std::string::npos) << why;
    EXPECT_NE(why.find("software-interrupt"), std::string::npos) << why;
    first->ZumoExecSingleStep(3, 1, 0);
    EXPECT_EQ(lastError(*first).find("cannot step"), std::string::npos);
    b.run();
    EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{3});
    EXPECT_EQ(b.errors(), 0);
}

TEST(ProgramCores, ACoreWithoutAnImageRefusesAStepOfCycles)
{
    Board idle("", {{"core_kind", "auto"}});
    rezoza::Zumo* z = coreAdapter(idle, 0);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->ZumoExecSingleStep(3, 1, 0), rezoza::ZUMO_STATUS_GeneralError);
    const std::string why = lastError(*z);
    EXPECT_NE(why.find("cluster0.cpu0 cannot step"), std::string::npos) << why;
    EXPECT_NE(why.find("no image"), std::string::npos) << why;
}

// Told to run from the reset vector without an image, core 0 runs and takes the request.
TEST(ProgramCores, ACoreToldToRunWithoutAnImageTakesAStepOfCycles)
{
    Board running("", {{"core_kind", "program"}});
    rezoza::Zumo* z = coreAdapter(running, 0);
    ASSERT_NE(z, nullptr);
    z->ZumoExecSingleStep(3, 1, 0);
    EXPECT_EQ(lastError(*z).find("cannot step"), std::string::npos);
}

// A reset of the core counts its breakpoints' ignored hits afresh, as docs/platform.md says of every reset,
// not only the debugger's: spot is called 100000 times per run and the breakpoint there ignores
// 120000 hits. The core is reset about half-way through its first run, so the hits of both runs
// together pass the ignore count while the second run's alone do not: the program ends with its
// exit code and the breakpoint never stops it.
TEST(ProgramCores, AResetOfTheCoreCountsIgnoredHitsAfresh)
{
    NEED("breakpoints");
    const std::string image = program("breakpoints");
    const uint64_t spot = symbolAddress(image, "spot");
    ASSERT_NE(spot, 0u);
    Board b(image);
    rezoza::Zumo* z = coreAdapter(b, 0);
    ASSERT_NE(z, nullptr);
    zumo_test::RecordingCallback client("debugger");
    ASSERT_EQ(z->ZumoXfaceAddCallback(&client, zumo_test::flags({rezoza::ZUMO_CB_ModeChange}).data()),
              rezoza::ZUMO_STATUS_OK);
    rezoza::ZumoBptRequest_t request = programBreakpoint(spot);
    request.useFormalCondition = 1;
    request.formalCondition.ignoreCount = 120000;
    uint32_t id = 0;
    ASSERT_EQ(z->ZumoBptSet(&request, &id), rezoza::ZUMO_STATUS_OK);
    mn::Signal reset;
    reset.connect(b.cluster->findPort("cpuporeset[0]"));
    uint64_t callsBeforeReset = 0;
    simtest::spawnThread([&] {
        sc_core::wait(2, sc_core::SC_MS); // four instructions a call at 100 MHz: about 50000 calls
        std::map<std::string, uint32_t> ids = registerIds(*z);
        callsBeforeReset = readRegister(*z, ids["s1"]);
        reset.setValue(mn::Signal::Set);
        reset.setValue(mn::Signal::Clear);
    });
    b.run();
    size_t starts = 0;
    for (const Uart::Access& a : b.uart->accesses)
        starts += a.write && a.offset == 0x100 && a.value == 1;
    EXPECT_EQ(starts, 2u) << "the reset did not start the program over";
    EXPECT_GT(callsBeforeReset, 20000u);
    EXPECT_LT(callsBeforeReset, 100000u);
    EXPECT_EQ(b.exitCodes(), std::vector<int32_t>{5});
    EXPECT_TRUE(client.calls.empty()) << client.calls.front();
    z->ZumoXfaceRemoveCallback(&client);
}

// A run of a program on the board in a child process (one kernel per process), as text: what
// the UART printed, every UART access with its simulated time, the timer line's rises and the
// wfi changes, the exit codes and the end's time; apart, the kernel's delta cycles.
struct Observed
{
    std::string text;
    uint64_t deltas = 0;
};

Observed observeRun(const char* name, bool runOn, const std::vector<std::pair<double, char>>& sent)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {"pipe failed", 0};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        Board b(program(name), mn::Params{{"slice_to_next_event", runOn ? "true" : "false"}});
        Uart* uart = b.uart.get();
        for (const auto& s : sent)
            simtest::spawnThread([uart, s] {
                sc_core::wait(s.first, sc_core::SC_US);
                uart->receive(s.second);
            });
        b.run();
        std::ostringstream out;
        out << "output\n" << b.uart->output << "accesses\n";
        for (const Uart::Access& a : b.uart->accesses)
            out << (a.write ? "w " : "r ") << a.offset << " " << a.size << " " << a.value << " at " << a.cycle << "\n";
        out << "timer rises";
        for (uint64_t t : b.timerRises[0])
            out << " " << t;
        out << "\nwfi";
        for (bool w : b.wfiChanges[0])
            out << " " << w;
        out << "\nexit";
        for (int32_t code : b.exitCodes())
            out << " " << code;
        out << "\nerrors " << b.errors() << " quit " << b.quitRequested << " at " << b.cycles() << "\n";
        const std::string text = std::to_string(sc_core::sc_delta_count()) + "\n" + out.str();
        for (size_t at = 0; at < text.size();) {
            const ssize_t n = ::write(fds[1], text.data() + at, text.size() - at);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    Observed o;
    const size_t line = text.find('\n');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || line == std::string::npos)
        return {"the run failed (status " + std::to_string(status) + "): " + text, 0};
    o.deltas = std::stoull(text.substr(0, line));
    o.text = text.substr(line + 1);
    return o;
}

// Slices that run on to the next event of the simulation instead of yielding every quantum give
// the same run in every respect the board can see: the same UART accesses at the same simulated
// times, interrupts taken at the same instruction counts (the programs print them), the timer
// line's rises, the same end; with far fewer kernel cycles where the program computes between
// events.
TEST(ProgramCoreSlices, RunningOnToTheNextEventChangesNothingTheBoardSees)
{
    const struct
    {
        const char* program;
        std::vector<std::pair<double, char>> sent; // characters for the UART, at microseconds
        bool fewerDeltas;
    } cases[] = {
        {"timer", {}, false},
        {"uart_irq", {{2000, 'Z'}}, false},
        {"run_on", {{123.4, 'a'}, {517, 'b'}, {700.5, 'c'}, {9000, 'd'}, {19876, 'e'}}, true},
        {"compute", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        if (!exists(program(c.program)))
            GTEST_SKIP() << program(c.program) << " was not built (riscv64-unknown-elf-gcc missing)";
        const Observed quanta = observeRun(c.program, false, c.sent);
        const Observed runOn = observeRun(c.program, true, c.sent);
        ASSERT_NE(quanta.text.find("errors 0 quit 1 "), std::string::npos) << quanta.text;
        EXPECT_EQ(runOn.text, quanta.text);
        if (std::string(c.program) == "run_on") {
            // Every interrupt came in the middle of the computation, and every character arrived.
            EXPECT_NE(quanta.text.find("traps 41\n"), std::string::npos) << quanta.text;
            for (const char* taken : {"data 2561\n", "data 2562\n", "data 2563\n", "data 2564\n", "data 2565\n"})
                EXPECT_NE(quanta.text.find(taken), std::string::npos) << taken;
        }
        if (c.fewerDeltas)
            EXPECT_LT(runOn.deltas * 2, quanta.deltas) << runOn.deltas << " against " << quanta.deltas;
        else
            EXPECT_LE(runOn.deltas, quanta.deltas);
    }
}

// A busy core's timer interrupts while a second core computes (its slices then end at a block's
// start short of the quantum, the rest carried on): each is taken where mtime reaches the
// comparison value, as on the core alone, and two runs of the pair see the same.
TEST(ProgramCoreSlices, BusyCoresTakeTimerInterruptsAtTheirCountAndRepeat)
{
    NEED("busy_timer");
    NEED("busy_timer_alone");
    auto lateness = [](const std::string& text) {
        std::string lines;
        for (size_t at = text.find("late "); at != std::string::npos; at = text.find("late ", at + 1))
            lines += text.substr(at, text.find('\n', at) - at + 1);
        return lines;
    };
    const Observed pair = observeRun("busy_timer", false, {});
    const Observed again = observeRun("busy_timer", false, {});
    const Observed alone = observeRun("busy_timer_alone", false, {});
    ASSERT_NE(pair.text.find("errors 0 quit 1 "), std::string::npos) << pair.text;
    ASSERT_NE(pair.text.find("rounds "), std::string::npos) << pair.text;
    const std::string late = lateness(alone.text);
    EXPECT_EQ(std::count(late.begin(), late.end(), '\n'), 24) << alone.text;
    EXPECT_EQ(lateness(pair.text), late);
    EXPECT_EQ(again.text, pair.text);
}

TEST(ProgramCores, ComputeMatchesTheCoreAlone)
{
    NEED("compute");
    matchesTheCoreAlone("compute", 3);
}

// Slices ended by urgent host work at any block or instruction, on the block-counting emulator
// (compute) and on the interpreter (store_heavy, which also prints its counts of instructions
// and cycles over a loop): the program's output, registers and memory are the core's alone.
class UrgentPosts : public ::testing::TestWithParam<std::pair<const char*, int>>
{
};

TEST_P(UrgentPosts, LeaveTheProgramAsTheCoreAloneRunsIt)
{
    NEED(GetParam().first);
    matchesTheCoreAlone(GetParam().first, GetParam().second, true, 2000);
}

INSTANTIATE_TEST_SUITE_P(ProgramCores, UrgentPosts,
                         ::testing::Values(std::make_pair("compute", 3), std::make_pair("store_heavy", 0)),
                         [](const ::testing::TestParamInfo<std::pair<const char*, int>>& i) {
                             return std::string(i.param.first == std::string("compute") ? "Compute" : "StoreHeavy");
                         });

TEST(ProgramCores, TrapsMatchTheCoreAlone)
{
    NEED("traps");
    matchesTheCoreAlone("traps", 0);
}

} // namespace
