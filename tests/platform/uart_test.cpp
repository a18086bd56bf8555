// The UART as a component with a terminal on its serial line and an interrupt wire: register
// values after reset, transmission to the terminal and the output file, reception from the
// terminal and the input file with its prompt escape, FIFO and interrupt flags, the debugger's
// view of the data register, and the in-band commands.
#include "test_composites.h"

#include "gen/platform/ku101_uart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;
using namespace platformtest;
using ::testing::HasSubstr;
using Uart = Component_KU101_Uart;

// The far end of the serial line: records what arrives, offers what is typed.
struct Terminal
{
    Terminal()
    {
        port.dataTransmit.bindBehaviour<&Terminal::transmit>(this);
        port.dataReceive.bindBehaviour<&Terminal::receive>(this);
        port.signalsSet.bindBehaviour<&Terminal::setSignals>(this);
        port.signalsGet.bindBehaviour<&Terminal::getSignals>(this);
    }
    void transmit(uint16_t c) { received += static_cast<char>(c); }
    uint16_t receive()
    {
        if (typed.empty())
            return 0x1000;
        const uint16_t c = typed.front();
        typed.pop_front();
        return c;
    }
    void setSignals(uint8_t s) { lastSet = s; }
    uint8_t getSignals() { return lines; }

    SerialData_39 port;
    std::string received;
    std::deque<uint16_t> typed;
    uint8_t lines = 0x0E; // clear to send, data set ready, carrier
    int lastSet = -1;
};

struct Wire
{
    Wire() { port.setValue.bindBehaviour<&Wire::set>(this); }
    void set(mn::Signal::State s) { states.push_back(s == mn::Signal::Set ? 1 : 0); }
    Signal_39 port;
    std::vector<int> states; // 1 asserted, 0 clear, in the order driven
};

std::string scratchFile(const std::string& tag)
{
    return std::string(::testing::TempDir()) + "uart_" + tag + "_" + std::to_string(getpid());
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

struct UartBench
{
    explicit UartBench(mn::Params params = {})
    {
        auto* f = findFactoryFunction("KU101_Uart")();
        mn::ComponentBase* c = f->instantiate("uart", platformContext(), params);
        f->release();
        uart.reset(dynamic_cast<Uart*>(c));
        EXPECT_TRUE(uart->findPort("serial_out")->connect(&terminal.port));
        EXPECT_TRUE(uart->findPort("intr")->connect(&wire.port));
        uart->control_configure({});
        uart->control_init();
        uart->control_reset(0);
    }
    ~UartBench()
    {
        if (uart)
            uart->control_terminate();
    }
    uint32_t read(uint32_t offset) { return uart->registerRead(offset); }
    void write(uint32_t offset, uint32_t value) { uart->registerWrite(offset, value); }
    void send(const std::string& text)
    {
        for (char c : text)
            write(Uart::UARTDR, static_cast<uint8_t>(c));
    }
    // Reads what has arrived: each data read also runs the character engine once.
    std::string drain(size_t atMost = 10000)
    {
        std::string got;
        for (size_t i = 0; i < atMost; ++i) {
            if (read(Uart::UARTFR) & Uart::FR_RXFE) {
                read(Uart::UARTDR); // empty: one more tick
                if (read(Uart::UARTFR) & Uart::FR_RXFE)
                    break;
                continue;
            }
            got += static_cast<char>(read(Uart::UARTDR) & 0xFF);
        }
        return got;
    }

    Terminal terminal;
    Wire wire;
    std::unique_ptr<Uart> uart;
};

mn::Params enabled(mn::Params p = {})
{
    p["uart_enable"] = "1";
    return p;
}

TEST(Uart, ResetValuesFromTheParameters)
{
    struct Case
    {
        mn::Params params;
        uint32_t ibrd, fbrd, cr;
    };
    const Case cases[] = {
        {{}, 0, 0, 0x300},
        {{{"uart_enable", "1"}}, 24, 0, 0x301},
        {{{"uart_enable", "1"}, {"baud_rate", "115200"}}, 8, 0, 0x301},
        {{{"uart_enable", "1"}, {"baud_rate", "9600"}}, 96, 0, 0x301},
        // 24000000 / (16 x 115200) = 13.02: the fraction 0.02 x 64 rounds to 1
        {{{"uart_enable", "1"}, {"clock_rate", "24000000"}, {"baud_rate", "115200"}}, 13, 1, 0x301},
        // A baud rate of 0 divides nothing: an error, and no character timer
        {{{"uart_enable", "1"}, {"baud_rate", "0"}}, 0, 0, 0x301},
    };
    for (const Case& c : cases) {
        UartBench b(c.params);
        EXPECT_EQ(b.read(Uart::UARTIBRD), c.ibrd);
        EXPECT_EQ(b.read(Uart::UARTFBRD), c.fbrd);
        EXPECT_EQ(b.read(Uart::UARTCR) & ~0x800u, c.cr);
        EXPECT_EQ(b.read(Uart::UARTFR), 0x91u);
        EXPECT_EQ(b.read(Uart::UARTIFLS), 0x12u);
        EXPECT_EQ(b.read(Uart::UARTLCR_H), 0u);
        EXPECT_EQ(b.read(Uart::UARTRIS), 0u);
        EXPECT_EQ(b.uart->characterFrameBits(), 10u);
    }
}

TEST(Uart, RevisionsGiveDepthAndIdentification)
{
    struct Case
    {
        const char* revision;
        uint32_t depth;
        uint32_t id2;
    };
    for (const Case& c : {Case{"r1p3", 16, 0x24}, Case{"r1p4", 16, 0x24}, Case{"r1p5", 32, 0x34}}) {
        UartBench b(mn::Params{{"revision", c.revision}});
        EXPECT_EQ(b.uart->fifoDepth(), c.depth);
        EXPECT_EQ(b.read(0xFE8), c.id2);
        EXPECT_EQ(b.read(0xFE0), 0x11u);
        EXPECT_EQ(b.read(0xFE4), 0x10u);
        EXPECT_EQ(b.read(0xFF0), 0x0Du);
        EXPECT_EQ(b.read(0xFFC), 0xB1u);
    }
    UartBench sbsa(mn::Params{{"revision", "sbsa"}});
    EXPECT_EQ(sbsa.read(Uart::UARTCR), 0u);
    sbsa.write(Uart::UARTCR, 0);
    sbsa.send("ok"); // still enabled: the write was ignored
    EXPECT_EQ(sbsa.terminal.received, "ok");
    sbsa.write(Uart::UARTIMSC, 0x20);
    EXPECT_EQ(sbsa.read(Uart::UARTIMSC), 0x20u);
}

TEST(Uart, FrameBitsFollowTheLineControl)
{
    UartBench b(enabled());
    struct Case
    {
        uint32_t lcrH;
        uint32_t bits;
    };
    // word length 5 + bits 6:5, two stop bits with bit 3; parity (bit 1) adds nothing
    for (const Case& c : {Case{0x60, 10}, Case{0x40 | 0x08, 10}, Case{0x00 | 0x08, 8}, Case{0x60 | 0x02, 10},
                          Case{0x20, 8}})
    {
        b.write(Uart::UARTLCR_H, c.lcrH);
        EXPECT_EQ(b.uart->characterFrameBits(), c.bits) << std::hex << c.lcrH;
    }
}

TEST(Uart, TransmitsToTheTerminalAndTheOutputFile)
{
    const std::string out = scratchFile("out");
    UartBench b(enabled({{"out_file", out}}));
    b.send(std::string("Hi\0\n\x7F" "\xFF", 6));
    b.uart->control_terminate();
    EXPECT_EQ(b.terminal.received, std::string("Hi\0\n\x7F" "\xFF", 6)); // the zero byte unchanged on the line
    EXPECT_EQ(slurp(out), std::string("Hi<NUL>\n\x7F" "\xFF", 10));
    b.uart.reset();
    std::remove(out.c_str());
}

TEST(Uart, OutputFileIsTruncatedAtEveryReset)
{
    const std::string out = scratchFile("trunc");
    spit(out, "old contents");
    UartBench b(enabled({{"out_file", out}, {"unbuffered_output", "1"}}));
    b.send("first");
    EXPECT_EQ(slurp(out), "first"); // unbuffered: on disk at once
    b.uart->control_reset(0);
    b.send("second");
    EXPECT_EQ(slurp(out), "second");
    std::remove(out.c_str());
}

TEST(Uart, DisabledTransmitterKeepsTheCharacter)
{
    UartBench b;
    b.send("x"); // UARTEN clear
    EXPECT_EQ(b.terminal.received, "");
    EXPECT_EQ(b.read(Uart::UARTFR) & (Uart::FR_TXFE | Uart::FR_TXFF | Uart::FR_BUSY),
              uint32_t(Uart::FR_TXFF | Uart::FR_BUSY)); // a one-entry FIFO, full
    b.send("y");                                          // lost
    b.write(Uart::UARTCR, 0x301);
    b.write(Uart::UARTIMSC, 0); // any register write; the tick comes with the next data access
    b.read(Uart::UARTDR);
    EXPECT_EQ(b.terminal.received, "x");
}

TEST(Uart, PeerNotClearToSendHoldsTheFifo)
{
    UartBench b(enabled());
    b.write(Uart::UARTLCR_H, 0x70); // FIFOs on
    b.terminal.lines = 0x0C;         // no CTS
    b.write(Uart::UARTIMSC, Uart::RIS_CTS);
    b.send("abc");
    EXPECT_EQ(b.terminal.received, "");
    EXPECT_EQ(b.uart->transmitFifoLevel(), 3u);
    b.terminal.lines = 0x0E;
    b.read(Uart::UARTDR);
    b.read(Uart::UARTDR);
    b.read(Uart::UARTDR);
    EXPECT_EQ(b.terminal.received, "abc");
    EXPECT_TRUE(b.read(Uart::UARTFR) & Uart::FR_TXFE);
    EXPECT_EQ(b.read(Uart::UARTRIS) & Uart::RIS_CTS, uint32_t(Uart::RIS_CTS));
    // The modem interrupt went up once and stays up until cleared.
    EXPECT_EQ(b.wire.states, (std::vector<int>{1}));
    b.write(Uart::UARTICR, 0x7FF);
    EXPECT_EQ(b.wire.states, (std::vector<int>{1, 0}));
}

// Untimed and without a divisor (a program that enables the UART itself), a character held back
// while the peer was not clear to send goes once it is clear again, at the program's next look at
// the flags: a program that waits for room in the FIFO is not held for ever.
TEST(Uart, HeldCharactersGoWhenThePeerIsClearAgain)
{
    UartBench b;
    b.write(Uart::UARTCR, 0x301);    // enabled by the program: no divisor
    b.terminal.lines = 0x0C;         // no CTS
    b.send("a");
    EXPECT_EQ(b.terminal.received, "");
    EXPECT_TRUE(b.read(Uart::UARTFR) & Uart::FR_TXFF);
    b.terminal.lines = 0x0E;
    for (int i = 0; i < 3 && (b.read(Uart::UARTFR) & Uart::FR_TXFF); ++i) {
    }
    EXPECT_EQ(b.terminal.received, "a");
    EXPECT_FALSE(b.read(Uart::UARTFR) & Uart::FR_TXFF);
}

TEST(Uart, ReceivesFromTheTerminalWithOverrun)
{
    UartBench b(enabled());
    b.write(Uart::UARTLCR_H, 0x70);
    b.write(Uart::UARTIMSC, Uart::RIS_OE);
    for (int i = 0; i < 18; ++i)
        b.terminal.typed.push_back(static_cast<uint16_t>('a' + i));
    // 16 fit, the 17th is lost and marks the next one received
    for (int i = 0; i < 17; ++i)
        b.write(Uart::UARTIMSC, Uart::RIS_OE), b.uart->characterTick();
    EXPECT_EQ(b.uart->receiveFifoLevel(), 16u);
    EXPECT_TRUE(b.read(Uart::UARTFR) & Uart::FR_RXFF);
    EXPECT_EQ(b.read(Uart::UARTRIS) & Uart::RIS_OE, uint32_t(Uart::RIS_OE));
    EXPECT_EQ(b.read(Uart::UARTRSR), 0x8u);
    EXPECT_EQ(b.wire.states, (std::vector<int>{1}));
    std::string got;
    for (int i = 0; i < 16; ++i)
        got += static_cast<char>(b.read(Uart::UARTDR)); // each read lets one more in
    EXPECT_EQ(got, "abcdefghijklmnop");
    const uint32_t marked = b.read(Uart::UARTDR);
    EXPECT_EQ(marked, 0x800u | 'r'); // 'q' was lost
    b.write(Uart::UARTRSR, 0);
    EXPECT_EQ(b.read(Uart::UARTRSR), 0u);
}

// Untimed and without a divisor, the register accesses stand for no character time: a program that answers each
// character it reads (a shell echoing a paste) takes in no more than it reads, and what waits at
// the terminal stays there while the FIFO is full instead of being lost to an overrun. Both FIFO
// depths, and with the FIFOs off (a one-entry holding register).
TEST(Uart, UntimedEchoOfAPasteLosesNothing)
{
    struct Case
    {
        const char* revision;
        uint32_t lcrH;
    };
    for (const Case& c : {Case{"r1p5", 0x70}, Case{"r1p3", 0x70}, Case{"r1p5", 0x60}}) {
        SCOPED_TRACE(std::string(c.revision) + (c.lcrH & 0x10 ? " FIFOs on" : " FIFOs off"));
        UartBench b(mn::Params{{"revision", c.revision}});
        b.write(Uart::UARTCR, 0x301); // enabled by the program: no divisor, as reset leaves it
        b.write(Uart::UARTLCR_H, c.lcrH);
        std::string pasted;
        for (int i = 0; i < 200; ++i) {
            pasted += static_cast<char>('!' + i % 90);
            b.terminal.typed.push_back(static_cast<uint8_t>(pasted.back()));
        }
        std::string read;
        for (int guard = 0; read.size() < pasted.size() && guard < 10000; ++guard) {
            if (b.read(Uart::UARTFR) & Uart::FR_RXFE)
                continue;
            const uint32_t d = b.read(Uart::UARTDR);
            read += static_cast<char>(d & 0xFF);
            EXPECT_EQ(d & 0xF00, 0u) << "error bits on character " << read.size();
            while (b.read(Uart::UARTFR) & Uart::FR_TXFF) {
            }
            b.write(Uart::UARTDR, d & 0xFF);
        }
        EXPECT_EQ(read, pasted);
        EXPECT_EQ(b.terminal.received, pasted);
        EXPECT_EQ(b.read(Uart::UARTRIS) & Uart::RIS_OE, 0u);
        EXPECT_EQ(b.read(Uart::UARTRSR), 0u);
    }
}

TEST(Uart, EveryByteValueArrivesThroughTheInputFile)
{
    const std::string in = scratchFile("in256");
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    spit(in, all);
    UartBench b(enabled({{"in_file", in}}));
    b.write(Uart::UARTLCR_H, 0x70); // the input file feeds the FIFO only while FIFOs are on
    EXPECT_EQ(b.drain(), all);
    std::remove(in.c_str());
}

TEST(Uart, InputFileCharactersLeaveTheTransmitFlagsTrue)
{
    const std::string in = scratchFile("flags");
    spit(in, "z");
    UartBench b(enabled({{"in_file", in}}));
    b.write(Uart::UARTLCR_H, 0x70);
    b.terminal.lines = 0x0C; // nothing leaves: the transmit FIFO holds one character
    b.send("q");
    b.uart->characterTick();
    EXPECT_EQ(b.uart->receiveFifoLevel(), 1u);
    const uint32_t fr = b.read(Uart::UARTFR);
    EXPECT_EQ(fr & 0x6, 0x6u);             // the input file reads as a connected peer
    EXPECT_FALSE(fr & Uart::FR_TXFE);      // but the transmit FIFO is not empty
    EXPECT_TRUE(fr & Uart::FR_BUSY);
    EXPECT_FALSE(fr & Uart::FR_RXFE);
    std::remove(in.c_str());
}

TEST(Uart, WaitForPromptHoldsInputUntilThePromptWasSent)
{
    const std::string in = scratchFile("prompt");
    spit(in, "one\n## WaitForPrompt login:\nAB\n");
    UartBench b(enabled({{"in_file", in}}));
    b.write(Uart::UARTLCR_H, 0x70);
    EXPECT_EQ(b.drain(), "one\n");
    EXPECT_EQ(b.drain(), ""); // waiting: the escape line itself never arrives
    b.send("log login");
    EXPECT_EQ(b.drain(), "");
    b.send(":");
    EXPECT_EQ(b.drain(), "AB\n");
    std::remove(in.c_str());
}

TEST(Uart, InputFromAPipeLosesNothing)
{
    // A pipe cannot seek back over a line read ahead for the prompt escape.
    const std::string fifo = scratchFile("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&fifo] {
        std::ofstream(fifo, std::ios::binary) << "first line\r\nsecond\n## WaitForPrompt >\nlast";
    });
    UartBench b(enabled({{"in_file", fifo}}));
    writer.join();
    b.write(Uart::UARTLCR_H, 0x70);
    EXPECT_EQ(b.drain(), "first line\r\nsecond\n");
    b.send(">");
    EXPECT_EQ(b.drain(), "last");
    std::remove(fifo.c_str());
}

TEST(Uart, EscapeLineWithoutPromptIsOrdinaryInput)
{
    const std::string in = scratchFile("noprompt");
    spit(in, "## WaitForPrompt\nx");
    UartBench b(enabled({{"in_file", in}}));
    b.write(Uart::UARTLCR_H, 0x70);
    EXPECT_EQ(b.drain(), "## WaitForPrompt\nx");
    std::remove(in.c_str());
}

// Files that cannot be opened, a directory among them (which opens here but holds nothing to
// read), leave the UART working with its terminal.
TEST(Uart, MissingFilesLeaveAWorkingUart)
{
    const std::string folder = scratchFile("folder");
    ASSERT_TRUE(mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST);
    const std::pair<const char*, std::string> cases[][2] = {
        {{"in_file", "/nonexistent/in"}, {"out_file", "/nonexistent/out"}},
        {{"in_file", folder}, {"out_file", folder}},
    };
    for (const auto& files : cases) {
        SCOPED_TRACE(files[0].second);
        UartBench b(enabled({{files[0].first, files[0].second}, {files[1].first, files[1].second}}));
        b.write(Uart::UARTLCR_H, 0x70);
        b.terminal.typed = {'t'};
        b.send("ok");
        EXPECT_EQ(b.terminal.received, "ok");
        EXPECT_EQ(b.drain(), "t"); // without an input file the terminal is heard
    }
    rmdir(folder.c_str());
}

TEST(Uart, DebuggerSeesTheLastDataAndLeavesTheFifo)
{
    UartBench b(enabled());
    b.write(Uart::UARTLCR_H, 0x70);
    b.terminal.typed = {'k', 'l'};
    b.uart->characterTick();
    b.uart->characterTick();
    uint8_t bytes[4] = {};
    b.uart->debugRegisterRead(Uart::UARTDR, bytes, true);
    EXPECT_EQ(bytes[0], 0u);
    EXPECT_EQ(b.uart->receiveFifoLevel(), 2u);
    EXPECT_EQ(b.read(Uart::UARTDR), uint32_t('k'));
    b.uart->debugRegisterRead(Uart::UARTDR, bytes, true);
    EXPECT_EQ(bytes[0], 'k');
    b.uart->debugRegisterRead(Uart::UARTFR, bytes, true);
    EXPECT_EQ(b.uart->receiveFifoLevel(), 1u);
    // A debugger write is a bus write.
    const uint8_t c[4] = {'!', 0, 0, 0};
    b.uart->debugRegisterWrite(Uart::UARTDR, c, true);
    EXPECT_EQ(b.terminal.received, "!");
}

TEST(Uart, ByteAccessesAtOddOffsetsAreNoRegisters)
{
    UartBench b(enabled());
    b.uart->registerWriteSized(0x01, 'x', 0);
    EXPECT_EQ(b.terminal.received, "");
    b.uart->registerWriteSized(0x00, 'y', 0);
    EXPECT_EQ(b.terminal.received, "y");
}

TEST(Uart, BaudDivisorMasksTheFraction)
{
    // FBRD bit 4 is outside the 0x2F mask: it changes the register, not the divider.
    UartBench b(enabled());
    b.write(Uart::UARTFBRD, 0x10);
    EXPECT_EQ(b.read(Uart::UARTFBRD), 0x10u);
}

TEST(Uart, FifoSwitchFlushes)
{
    UartBench b(enabled());
    b.terminal.lines = 0x0C;
    b.send("a");
    EXPECT_EQ(b.uart->transmitFifoLevel(), 1u);
    b.write(Uart::UARTLCR_H, 0x70);
    EXPECT_EQ(b.uart->transmitFifoLevel(), 0u);
    EXPECT_EQ(b.read(Uart::UARTFR) & 0xF8, uint32_t(Uart::FR_TXFE | Uart::FR_RXFE));
    EXPECT_EQ(b.terminal.lastSet & 0x20, 0x20);
    b.send("bc");
    b.write(Uart::UARTLCR_H, 0x70); // unchanged: no flush
    EXPECT_EQ(b.uart->transmitFifoLevel(), 2u);
    b.write(Uart::UARTLCR_H, 0x60);
    EXPECT_EQ(b.uart->transmitFifoLevel(), 0u);
}

TEST(Uart, PrintCommandGoesToTheSerialLineAndInformation)
{
    const std::string out = scratchFile("dc4");
    std::string line, file;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        UartBench b(enabled({{"out_file", out}}));
        b.send("print:hello\x14");
        line = b.terminal.received;
        b.send("output:0x6\x14print:two\x14");
        b.send("halt\x14help \x14print\x14"); // none of these is a command
        b.uart->control_terminate();
        file = slurp(out);
    }
    const std::string said = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // Mode 9: the serial line (a carriage return before each newline) and an information message.
    // The command runs when DC4 is written, before DC4 itself leaves the transmitter.
    EXPECT_EQ(line, "print:hellohello\r\n\x14");
    EXPECT_EQ(file, "print:hellohello\r\n\x14output:0x6\x14print:two\x14halt\x14help \x14print\x14");
    EXPECT_THAT(said, HasSubstr("two\n"));
    EXPECT_THAT(err, HasSubstr("two\n"));
    std::remove(out.c_str());
}

TEST(Uart, TimeCommandMeasuresSinceTheLastOne)
{
    // The host's own clock around each command is the oracle: a command's figure lies between
    // the least and the most time that can have passed since the last one.
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    testing::internal::CaptureStdout();
    const Clock::time_point t0 = Clock::now();
    UartBench b(enabled());
    b.send("output:2\x14time:a\x14");
    const Clock::time_point t1 = Clock::now();
    usleep(200000);
    const Clock::time_point t2 = Clock::now();
    b.send("time:b\x14");
    const Clock::time_point t3 = Clock::now();
    const std::string said = testing::internal::GetCapturedStdout();
    double first = -1, second = -1;
    const size_t a = said.find("time:a: elapsed time ");
    const size_t c = said.find("time:b: elapsed time ");
    ASSERT_NE(a, std::string::npos) << said;
    ASSERT_NE(c, std::string::npos) << said;
    first = std::stod(said.substr(a + 21));
    second = std::stod(said.substr(c + 21));
    const double slack = 1e-3; // the figure's printed precision and the two clocks' reads
    EXPECT_GE(first, 0.0);
    EXPECT_LE(first, seconds(t1 - t0) + slack);
    EXPECT_GE(second, seconds(t2 - t1) - slack);
    EXPECT_LE(second, seconds(t3 - t0) + slack);
    EXPECT_THAT(said, HasSubstr("instrs="));
}

TEST(Uart, LongLinesAreCutBeforeTheCommandRuns)
{
    testing::internal::CaptureStdout();
    UartBench b(enabled());
    b.send("output:2\x14print:" + std::string(300, 'x') + "\x14");
    const std::string said = testing::internal::GetCapturedStdout();
    // 256 characters of the line ("print:" and 250 x) and "...", then the newline
    EXPECT_THAT(said, HasSubstr(std::string(250, 'x') + "...\n"));
    EXPECT_EQ(said.find(std::string(251, 'x')), std::string::npos);
}

TEST(Uart, InspectionCommandsNeedTheOptIn)
{
    unsetenv("KT_UART_DC4_INSPECT");
    testing::internal::CaptureStdout();
    UartBench b(enabled());
    b.send("output:2\x14listinsts:\x14" "dumpregs::x\x14");
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_THAT(said, HasSubstr("listinsts: reading other instances is off"));
    EXPECT_THAT(said, HasSubstr("error: dumpregs: invalid flag 'x'\n"));
    EXPECT_THAT(said, HasSubstr("dumpregs: reading other instances is off"));
    EXPECT_EQ(said.find("instances)"), std::string::npos);
}

TEST(Uart, DisabledCommandsAreJustText)
{
    testing::internal::CaptureStdout();
    UartBench b(enabled({{"enable_dc4", "0"}}));
    b.send("output:2\x14print:hello\x14");
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said.find("hello\n"), std::string::npos);
    EXPECT_EQ(b.terminal.received, "output:2\x14print:hello\x14");
}

TEST(Uart, RegisterListForTheDebugger)
{
    UartBench b(enabled());
    mn::ZumoBase& z = *b.uart->debugAdapter();
    rezoza::ZumoRegGroup_t groups[4];
    uint32_t ng = 0;
    ASSERT_EQ(z.ZumoRegGetGroups(0, 4, &ng, groups), rezoza::ZUMO_STATUS_OK);
    ASSERT_EQ(ng, 2u);
    EXPECT_STREQ(groups[0].name, "Default");
    rezoza::ZumoRegInfo_t regs[24];
    uint32_t nr = 0;
    ASSERT_EQ(z.ZumoRegGetMap(groups[0].groupID, 0, 24, &nr, regs), rezoza::ZUMO_STATUS_OK);
    const char* names[] = {"UARTDR",          "UARTRSR",         "UARTFR",          "UARTIBRD",
                           "UARTFBRD",        "UARTLCR_H",       "UARTCR",          "UARTIFLS",
                           "UARTIMSC",        "UARTRIS",         "UARTMIS",         "UARTICR",
                           "UARTPeriphID[0]", "UARTPeriphID[1]", "UARTPeriphID[2]", "UARTPeriphID[3]",
                           "UARTCellID[0]",   "UARTCellID[1]",   "UARTCellID[2]",   "UARTCellID[3]"};
    const uint32_t offsets[] = {0x00,  0x04,  0x18,  0x24,  0x28,  0x2C,  0x30,  0x34,  0x38,  0x3C,
                                0x40,  0x44,  0xFE0, 0xFE4, 0xFE8, 0xFEC, 0xFF0, 0xFF4, 0xFF8, 0xFFC};
    ASSERT_EQ(nr, 20u);
    for (uint32_t i = 0; i < nr; ++i) {
        EXPECT_STREQ(regs[i].name, names[i]) << i;
        EXPECT_EQ(regs[i].bitsWide, i < 12 ? 32u : 8u) << i;
        EXPECT_EQ(regs[i].dwarfIndex, (i < 12 || i == 12 || i == 16) ? -1 : int32_t((i - 12) % 4) - 1) << i;
        // Each register reads through the debugger as software reads it.
        uint8_t bytes[8] = {};
        b.uart->debugRegisterRead(offsets[i], bytes, true);
        if (i != 0) {
            EXPECT_EQ(bytes[0], b.read(offsets[i]) & 0xFF) << names[i];
        }
    }
}

} // namespace
