// The UART under the export layer on a real SystemC kernel: characters written over simulated
// time end the run on EOT or on the shutdown tag, the output file holds what was sent up to
// there, and terminate closes it.
#include "test_composites.h"

#include "gen/platform/ku101_uart.h"
#include "tests/simcontrol/kernel_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

using namespace platformtest;
using Uart = Component_KU101_Uart;

const SubInstanceRow serialBenchSubs[] = {{"uart", "KU101_Uart", nullptr}};
const ComponentDescription serialBenchDescription = {
    "SerialBench", "Other", "one UART", "1", nullptr, 0, nullptr, 0, serialBenchSubs, 1, true};
// A bench whose only sub-instance is the UART, so paths under it start with "uart.", as in the
// settings the tests pass.
class SerialBench : public GeneratedComponent
{
public:
    SerialBench(const char* name, mn::SimulationContext* context, const mn::Params& params)
        : GeneratedComponent(serialBenchDescription, name, context, params)
    {
        construct(true);
        latest() = this;
    }
    // The export layer builds the bench through its factory and hands back no pointer, so the
    // constructor records the newest one here. The pointer is usable only until runWith deletes
    // the base.
    static SerialBench*& latest()
    {
        static SerialBench* made = nullptr;
        return made;
    }
    static const ComponentDescription& description() { return serialBenchDescription; }
    Uart& uart() { return dynamic_cast<Uart&>(*subInstance("uart")); }
};

// Binary mode keeps control characters such as EOT unchanged. A file that cannot be opened reads
// as an empty string.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct SerialRun
{
    std::string out;
    uint64_t stoppedAtNs;
};

// Writes text to UARTDR one character per microsecond from a kernel thread; the run ends when
// the UART asks for it or 1 ms after the last character.
SerialRun runWith(const std::vector<std::string>& settings, const std::string& text)
{
    simtest::setUpKernel();
    // As in the simulator: an error report is counted and shown, it does not throw.
    sc_core::sc_report_handler::set_actions(sc_core::SC_ERROR, sc_core::SC_LOG | sc_core::SC_DISPLAY);
    // The process ID keeps tests that run in parallel processes from sharing an output file.
    const std::string out = std::string(::testing::TempDir()) + "uart_kernel_" + std::to_string(getpid());
    auto* factory = new ComponentFactoryClass<SerialBench>();
    hob::hob_evs_base* base = new hob::hob_evs_base("sys.bench", factory);
    // The defaults come first and the caller's settings after them, so a test can name
    // uart.out_file again to replace this path.
    std::vector<std::string> args = {"sim", "-C", "uart.uart_enable=1", "-C", "uart.out_file=" + out};
    for (const std::string& s : settings) {
        args.push_back("-C");
        args.push_back(s);
    }
    // These pointers refer to the strings' own storage, so args must not grow once they are taken.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    hob::hob_parse_and_configure(static_cast<int>(argv.size()), argv.data(), "", false);
    EXPECT_EQ(hob::hob_get_error_count(), 0u);
    base->before_end_of_elaboration();
    base->start_of_simulation();
    SerialBench* bench = SerialBench::latest();
    EXPECT_NE(bench, nullptr);
    // The wait precedes each write, so character n, counted from 1, reaches the UART at n
    // microseconds.
    simtest::spawnThread([bench, text] {
        for (char c : text) {
            sc_core::wait(1, sc_core::SC_US);
            bench->uart().registerWrite(Uart::UARTDR, static_cast<uint8_t>(c));
        }
        sc_core::wait(1, sc_core::SC_MS);
        sc_core::sc_stop();
    });
    sc_core::sc_start();
    SerialRun r;
    // The kernel counts time in its default resolution of 1 ps, so dividing by 1000 gives
    // nanoseconds.
    r.stoppedAtNs = sc_core::sc_time_stamp().value() / 1000;
    // Termination closes the output file, so it must come before the file is read back and
    // removed.
    base->end_of_simulation();
    delete base;
    r.out = slurp(out);
    std::remove(out.c_str());
    return r;
}

TEST(UartKernel, EotEndsTheRun)
{
    // The literal is split because \x would otherwise take "cd" as further hex digits. EOT is the
    // third character, hence 3000 ns, and "cd" is never written.
    const SerialRun r = runWith({"uart.shutdown_on_eot=1"}, std::string("ab\x04" "cd", 5));
    EXPECT_EQ(r.out, "ab\x04");
    EXPECT_EQ(r.stoppedAtNs, 3000u);
}

TEST(UartKernel, TagEndsTheRunWhereAPlainIndexWouldMissIt)
{
    // The first '=' ends the parameter name, so the tag is "=DONE". It completes on the seventh
    // character, at 7000 ns.
    const SerialRun r = runWith({"uart.shutdown_tag==DONE"}, "x==DONE tail");
    EXPECT_EQ(r.out, "x==DONE");
    EXPECT_EQ(r.stoppedAtNs, 7000u);
}

TEST(UartKernel, WithoutATriggerTheRunGoesOn)
{
    // The dash breaks the partial tag, and EOT is plain data without shutdown_on_eot. Five
    // characters take 5 us and the closing wait 1 ms: 1005000 ns.
    const SerialRun r = runWith({"uart.shutdown_tag=END"}, "EN-D\x04");
    EXPECT_EQ(r.out, "EN-D\x04");
    EXPECT_EQ(r.stoppedAtNs, 1005000u);
}

TEST(UartKernel, AnOutputFileThatCannotBeOpenedIsAnError)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const SerialRun r = runWith({"uart.out_file=/nonexistent/dir/out"}, "ok");
    const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("could not open output file </nonexistent/dir/out> for writing"), std::string::npos) << said;
    EXPECT_GT(sc_core::sc_report_handler::get_count(sc_core::SC_ERROR), 0);
}

TEST(UartKernel, InstanceListingWhenAskedFor)
{
    setenv("KT_UART_DC4_INSPECT", "1", 1);
    testing::internal::CaptureStdout();
    // DC4 (\x14) ends each command. The second listing's pattern matches no instance, which gives
    // the "(0 instances)" line checked below. The split before "dumpregs" keeps its 'd' out of the
    // hex escape.
    const SerialRun r = runWith({}, "output:2\x14listinsts:\x14listinsts:=*nothing*\x14" "dumpregs:=*uart*UARTFR\x14");
    const std::string said = testing::internal::GetCapturedStdout();
    // "inst   3      KU101_Uart                component.bench.uart" and the others, then the count
    EXPECT_NE(said.find("KU101_Uart                component.bench.uart\n"), std::string::npos) << said;
    EXPECT_NE(said.find("ClockTimerThread          component.bench.uart.timer\n"), std::string::npos) << said;
    EXPECT_NE(said.find("(0 instances)"), std::string::npos) << said;
    EXPECT_NE(said.find("regs total)"), std::string::npos) << said;
}

} // namespace
