// The UART with timed FIFOs on a real SystemC kernel: behind a 1.6 MHz reference and at
// 100000 baud one bit lasts 10 us, so characters leave and arrive one frame apart (data + stop
// + start bits), the flags follow the FIFOs over simulated time and the interrupts rise at the
// tick that crosses their FIFO level.
#include "test_composites.h"

#include "gen/simcontrol/clock_components.h"
#include "gen/platform/ku101_uart.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace platformtest;
using Uart = Component_KU101_Uart;

uint64_t nowUs() { return static_cast<uint64_t>(sc_core::sc_time_stamp().to_seconds() * 1e6 + 0.5); }

struct TimedTerminal
{
    TimedTerminal()
    {
        port.dataTransmit.bindBehaviour<&TimedTerminal::transmit>(this);
        port.dataReceive.bindBehaviour<&TimedTerminal::receive>(this);
        port.signalsSet.bindBehaviour<&TimedTerminal::setSignals>(this);
        port.signalsGet.bindBehaviour<&TimedTerminal::getSignals>(this);
    }
    void transmit(uint16_t c)
    {
        sent += static_cast<char>(c);
        sentAtUs.push_back(nowUs());
    }
    uint16_t receive()
    {
        if (typed.empty())
            return 0x1000;
        const uint16_t c = typed.front();
        typed.pop_front();
        takenAtUs.push_back(nowUs());
        return c;
    }
    void setSignals(uint8_t) {}
    uint8_t getSignals() { return signals; }

    SerialData_39 port;
    std::string sent;
    std::vector<uint64_t> sentAtUs, takenAtUs;
    std::deque<uint16_t> typed;
    uint8_t signals = 0x0E; // clear to send
};

struct TimedWire
{
    TimedWire() { port.setValue.bindBehaviour<&TimedWire::set>(this); }
    void set(mn::Signal::State s) { changes.push_back({nowUs(), s == mn::Signal::Set}); }
    Signal_39 port;
    std::vector<std::pair<uint64_t, bool>> changes;
};

// One UART behind its reference clock, reset at time 0 with timed FIFOs; the body runs as a
// kernel thread and the kernel stops 10 ms later.
struct TimedUart
{
    TimedUart(mn::Params params)
    {
        hob::scheduler_mapping* m = simtest::setUpKernel();
        m->releaseKernel();
        context = hob::hob_get_simulation_context();
        master = std::make_unique<mn::MasterClock>("master", context);
        reference = std::make_unique<mn::ClockDivider>("ref", context, mn::Params{{"mul", "1600000"}, {"div", "1"}});
        master->clk_out.connect(&reference->clk_in);
        params.emplace("uart_enable", "1");
        params.emplace("untimed_fifos", "0");
        params["clock_rate"] = "1600000";
        params["baud_rate"] = "100000";
        auto* f = findFactoryFunction("KU101_Uart")();
        uart.reset(dynamic_cast<Uart*>(f->instantiate("uart", context, params)));
        f->release();
        EXPECT_TRUE(uart->findPort("serial_out")->connect(&terminal.port));
        EXPECT_TRUE(uart->findPort("intr")->connect(&wire.port));
        EXPECT_TRUE(reference->clk_out.connect(uart->findPort("clk_in_ref")));
        master->controlPort().interconnect();
        reference->controlPort().interconnect();
        uart->control_configure({});
        uart->control_init();
        uart->control_interconnect();
    }
    ~TimedUart()
    {
        terminate();
        uart.reset();
    }
    // The end of the run, as the simulator ends it.
    void terminate()
    {
        if (!terminated)
            uart->control_terminate();
        terminated = true;
    }
    void run(std::function<void()> body)
    {
        simtest::spawnThread([this, body] {
            uart->control_reset(0);
            body();
        });
        sc_core::sc_start(sc_core::sc_time(10, sc_core::SC_MS));
    }
    void waitUntilUs(uint64_t us) { sc_core::wait(sc_core::sc_time(double(us), sc_core::SC_US) - sc_core::sc_time_stamp()); }
    uint32_t read(uint32_t offset) { return uart->registerRead(offset); }
    void write(uint32_t offset, uint32_t value) { uart->registerWrite(offset, value); }

    mn::SimulationContext* context = nullptr;
    std::unique_ptr<mn::MasterClock> master;
    std::unique_ptr<mn::ClockDivider> reference;
    TimedTerminal terminal;
    TimedWire wire;
    std::unique_ptr<Uart> uart;
    bool terminated = false;
};

std::vector<uint64_t> gaps(const std::vector<uint64_t>& at)
{
    std::vector<uint64_t> g;
    for (size_t i = 1; i < at.size(); ++i)
        g.push_back(at[i] - at[i - 1]);
    return g;
}

// Characters queued at once leave one frame apart: 100 us for 8N1, 80 us once the line is set
// to 5 data bits with 2 stop bits, 100 us again for 7 data bits with 2 stop bits (no parity bit
// counted, parity on or off).
TEST(UartTimed, CharactersLeaveOneFrameApart)
{
    TimedUart t({});
    std::vector<uint64_t> wroteAtUs;
    t.run([&] {
        t.waitUntilUs(5);
        t.write(Uart::UARTLCR_H, 0x70); // 8 bits, FIFOs on
        for (char c : std::string("abcd"))
            t.write(Uart::UARTDR, static_cast<uint8_t>(c));
        wroteAtUs.push_back(nowUs());
        t.waitUntilUs(1000);
        t.write(Uart::UARTLCR_H, 0x18); // 5 bits, 2 stop bits, FIFOs on
        for (char c : std::string("efgh"))
            t.write(Uart::UARTDR, static_cast<uint8_t>(c));
        t.waitUntilUs(2000);
        t.write(Uart::UARTLCR_H, 0x5A); // 7 bits, 2 stop bits, even parity, FIFOs on
        for (char c : std::string("ijk"))
            t.write(Uart::UARTDR, static_cast<uint8_t>(c));
    });
    ASSERT_EQ(t.terminal.sent, "abcdefghijk");
    const std::vector<uint64_t> g = gaps(t.terminal.sentAtUs);
    // Within each group: one frame per character; the first of a group waits for the next tick
    // of the running character timer (at most one frame).
    EXPECT_EQ(std::vector<uint64_t>(g.begin(), g.begin() + 3), (std::vector<uint64_t>{100, 100, 100}));
    EXPECT_EQ(std::vector<uint64_t>(g.begin() + 4, g.begin() + 7), (std::vector<uint64_t>{80, 80, 80}));
    EXPECT_EQ(std::vector<uint64_t>(g.begin() + 8, g.end()), (std::vector<uint64_t>{100, 100}));
    EXPECT_GT(t.terminal.sentAtUs[0], wroteAtUs[0]);
    EXPECT_LE(t.terminal.sentAtUs[0], wroteAtUs[0] + 100);
    EXPECT_GT(t.terminal.sentAtUs[4], 1000u);
    EXPECT_LE(t.terminal.sentAtUs[4], 1080u);
    EXPECT_GT(t.terminal.sentAtUs[8], 2000u);
    EXPECT_LE(t.terminal.sentAtUs[8], 2100u);
}

// The flags seen by a driver polling between ticks: BUSY and the FIFO level while characters
// are on their way, TXFE and no BUSY once the last one left; the transmit interrupt rises at the
// tick that brings the FIFO down to its level (8 of 16) and not before.
TEST(UartTimed, FlagsAndTransmitInterruptFollowTheFifoOverTime)
{
    TimedUart t({});
    struct Sample
    {
        uint64_t atUs;
        uint32_t flags;
        size_t level;
    };
    std::vector<Sample> samples;
    uint64_t firstTickUs = 0;
    t.run([&] {
        t.write(Uart::UARTLCR_H, 0x70);
        t.write(Uart::UARTIMSC, Uart::RIS_TX);
        // Right after reset the timer has not ticked: write 12 characters between ticks.
        t.waitUntilUs(150);
        for (int i = 0; i < 12; ++i)
            t.write(Uart::UARTDR, static_cast<uint32_t>('A' + i));
        samples.push_back({nowUs(), t.read(Uart::UARTFR), t.uart->transmitFifoLevel()});
        for (uint64_t at = 250; at <= 1450; at += 100) {
            t.waitUntilUs(at);
            samples.push_back({nowUs(), t.read(Uart::UARTFR), t.uart->transmitFifoLevel()});
        }
        firstTickUs = t.terminal.sentAtUs.empty() ? 0 : t.terminal.sentAtUs[0];
    });
    ASSERT_EQ(t.terminal.sent, "ABCDEFGHIJKL");
    EXPECT_EQ(firstTickUs, 200u); // ticks every 100 us from the reset at 0
    // One character per tick: the level at 150 + 100k us is 12 - k.
    for (size_t k = 0; k < samples.size(); ++k) {
        const Sample& s = samples[k];
        const size_t level = k < 12 ? 12 - k : 0;
        EXPECT_EQ(s.level, level) << "at " << s.atUs << " us";
        EXPECT_EQ((s.flags & Uart::FR_BUSY) != 0, level != 0) << "at " << s.atUs << " us";
        EXPECT_EQ((s.flags & Uart::FR_TXFE) != 0, level == 0) << "at " << s.atUs << " us";
        EXPECT_EQ(s.flags & Uart::FR_TXFF, 0u) << "at " << s.atUs << " us";
    }
    // The fourth character leaves at 500 us and leaves 8 in the FIFO: the interrupt rises then.
    ASSERT_FALSE(t.wire.changes.empty());
    EXPECT_EQ(t.wire.changes[0], std::make_pair(uint64_t(500), true));
}

// Reception: one character is taken from the line per tick; the receive interrupt rises at the
// tick that fills the FIFO to its level (8 of 16), the receive time-out once the line went quiet.
TEST(UartTimed, ReceptionTakesOneCharacterPerFrame)
{
    TimedUart t({});
    std::vector<uint32_t> flagsAt;
    t.run([&] {
        t.write(Uart::UARTLCR_H, 0x70);
        t.write(Uart::UARTIMSC, Uart::RIS_RX);
        t.waitUntilUs(50);
        for (char c : std::string("0123456789"))
            t.terminal.typed.push_back(static_cast<uint8_t>(c));
        flagsAt.push_back(t.read(Uart::UARTFR));
        t.waitUntilUs(150);
        flagsAt.push_back(t.read(Uart::UARTFR));
        t.waitUntilUs(2000);
    });
    EXPECT_EQ(t.terminal.takenAtUs, (std::vector<uint64_t>{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}));
    EXPECT_NE(flagsAt[0] & Uart::FR_RXFE, 0u);
    EXPECT_EQ(flagsAt[1] & Uart::FR_RXFE, 0u);
    EXPECT_EQ(t.uart->receiveFifoLevel(), 10u);
    ASSERT_FALSE(t.wire.changes.empty());
    EXPECT_EQ(t.wire.changes[0], std::make_pair(uint64_t(800), true));
    std::string got;
    for (int i = 0; i < 10; ++i)
        got += static_cast<char>(t.read(Uart::UARTDR) & 0xFF);
    EXPECT_EQ(got, "0123456789");
}

// A disabled UART stops its character timer: nothing leaves until it is enabled again, and then
// the first character waits a whole frame.
TEST(UartTimed, DisablingStopsTheCharacterTimer)
{
    TimedUart t({});
    t.run([&] {
        t.write(Uart::UARTLCR_H, 0x70);
        t.waitUntilUs(30);
        t.write(Uart::UARTCR, 0x300); // transmit and receive enabled, UART off
        t.write(Uart::UARTDR, 'x');
        t.waitUntilUs(1030);
        t.write(Uart::UARTCR, 0x301);
    });
    EXPECT_EQ(t.terminal.sent, "x");
    EXPECT_EQ(t.terminal.sentAtUs, (std::vector<uint64_t>{1130}));
}

// Enabled by a program's control write, the UART has no divisor: its character clock stays
// stopped (nothing leaves, nothing is taken in) until the program sets one.
TEST(UartTimed, WithoutADivisorTheCharacterClockWaitsForOne)
{
    TimedUart t(mn::Params{{"uart_enable", "0"}});
    t.terminal.typed = {'a'};
    t.run([&] {
        t.write(Uart::UARTCR, 0x301);
        t.write(Uart::UARTDR, 'x');
        t.waitUntilUs(5000);
        EXPECT_EQ(t.terminal.sent, "");
        EXPECT_TRUE(t.terminal.takenAtUs.empty());
        t.write(Uart::UARTIBRD, 1); // 100000 baud from the 1.6 MHz reference
        t.write(Uart::UARTLCR_H, 0x60);
    });
    EXPECT_EQ(t.terminal.sent, "x");
    ASSERT_EQ(t.terminal.sentAtUs.size(), 1u);
    EXPECT_GT(t.terminal.sentAtUs[0], 5000u);
    EXPECT_EQ(t.terminal.takenAtUs.size(), 1u);
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A run that ends while characters wait in the transmit FIFO (a program that prints its last line
// and exits at once) sends them at the end, to the terminal and the output file, in order, after
// those that had left; a UART whose characters could never leave (no divisor, the transmitter off,
// the terminal not clear to send) keeps them.
TEST(UartTimed, TheRunsEndSendsWhatTheTransmitFifoHolds)
{
    struct Case
    {
        const char* name;
        bool divisor, transmitter, clearToSend, sentAtEnd;
    };
    const Case cases[] = {
        {"sending", true, true, true, true},
        {"no divisor", false, true, true, false},
        {"transmitter off", true, false, true, false},
        {"not clear to send", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = testing::TempDir() + "uart_end_" + std::to_string(&c - cases) + ".txt";
        std::remove(path.c_str());
        TimedUart t(mn::Params{{"uart_enable", "0"}, {"out_file", path}});
        std::string beforeEnd;
        t.run([&] {
            t.write(Uart::UARTIBRD, c.divisor ? 1 : 0);
            t.write(Uart::UARTLCR_H, 0x70);
            t.write(Uart::UARTCR, c.transmitter ? 0x301 : 0x201);
            t.waitUntilUs(9650);
            t.terminal.signals = c.clearToSend ? 0x0E : 0x0C;
            if (c.clearToSend) // the first characters leave before the end at 10 ms
                t.waitUntilUs(9700);
            for (char ch : std::string("last line\n"))
                t.write(Uart::UARTDR, static_cast<uint8_t>(ch));
        });
        beforeEnd = t.terminal.sent;
        EXPECT_LT(beforeEnd.size(), 10u);
        t.terminate();
        EXPECT_EQ(t.terminal.sent, c.sentAtEnd ? "last line\n" : beforeEnd);
        EXPECT_EQ(fileText(path), t.terminal.sent);
        if (c.sentAtEnd) {
            EXPECT_GT(beforeEnd.size(), 0u) << "some characters leave before the end";
        }
        std::remove(path.c_str());
    }
}

// Untimed and without a divisor, input comes in when the program looks: a read of the flag or
// data register takes in a character waiting at the terminal; output leaves at once.
TEST(UartTimed, UntimedWithoutADivisorTakesInputWhenTheProgramReads)
{
    TimedUart t(mn::Params{{"uart_enable", "0"}, {"untimed_fifos", "1"}});
    t.terminal.typed = {'a', 'b'};
    uint32_t flags = 0, first = 0, second = 0;
    t.run([&] {
        t.write(Uart::UARTCR, 0x301);
        t.waitUntilUs(50);
        EXPECT_TRUE(t.terminal.takenAtUs.empty());
        flags = t.read(Uart::UARTFR);
        first = t.read(Uart::UARTDR);
        t.waitUntilUs(70);
        second = t.read(Uart::UARTDR);
        t.write(Uart::UARTDR, 'x');
    });
    EXPECT_EQ(t.terminal.sent, "x");
    EXPECT_EQ(flags & 0x10, 0u); // receive FIFO not empty
    EXPECT_EQ(first & 0xFF, uint32_t('a'));
    EXPECT_EQ(second & 0xFF, uint32_t('b'));
    // Nothing before the program looked at 50 us; its read of the data register let the next in.
    EXPECT_EQ(t.terminal.takenAtUs, (std::vector<uint64_t>{50, 50}));
}

// Untimed and without a divisor, a character waiting at the terminal also comes in by itself while
// the program waits, one character time after the UART is enabled (10 bits of 16 reference ticks
// at the parameters' 1.6 MHz and 100000 baud), and raises the receive interrupt; the next one waits
// at the terminal while the FIFO is full, and comes in when the program reads.
TEST(UartTimed, UntimedWithoutADivisorTakesInputWhileTheProgramWaits)
{
    TimedUart t(mn::Params{{"uart_enable", "0"}, {"untimed_fifos", "1"}});
    t.terminal.typed = {'a', 'b'};
    uint32_t ris = 0, data = 0;
    t.run([&] {
        t.write(Uart::UARTIMSC, 0x10);
        t.write(Uart::UARTCR, 0x301);
        t.waitUntilUs(1000);
        ris = t.read(Uart::UARTRIS);
        data = t.read(Uart::UARTDR);
    });
    EXPECT_NE(ris & 0x10, 0u);
    EXPECT_EQ(data & 0xFF, uint32_t('a'));
    EXPECT_EQ(t.terminal.takenAtUs, (std::vector<uint64_t>{100, 1000}));
    std::vector<uint64_t> rises;
    for (const auto& c : t.wire.changes)
        if (c.second)
            rises.push_back(c.first);
    ASSERT_FALSE(rises.empty());
    EXPECT_EQ(rises.front(), 100u);
}

} // namespace
