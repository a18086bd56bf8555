// The keyboard/mouse interface and the card interface as platform components: reached through
// their bus slaves by a bus master, with a PS/2 device and a card on their links that record
// what the interface tells them and hand bytes and blocks over as the real ones would.
#include "timer_test_support.h"

#include "gen/platform/components.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace timertest;
using namespace Dorn_Kestr_Plxv8R_NMS;

// ---------------------------------------------------------------- keyboard/mouse interface

const uint32_t KMICR = 0x00, KMISTAT = 0x04, KMIDATA = 0x08, KMICLKDIV = 0x0C, KMIIR = 0x10;

// The far end of "ps2device": remembers each line state it is told.
struct Ps2Peer
{
    Ps2Peer() { port.setClockData.bindBehaviour<&Ps2Peer::setClockData>(this); }
    void setClockData(ps2clockdata_state s) { states.push_back(static_cast<int>(s)); }
    PS2Data_39 port;
    std::vector<int> states;
};

struct KmiRig
{
    hob::scheduler_mapping* m = kernel();
    ClockSource clock;
    std::unique_ptr<Component_KK401_KMI> kmi;
    Ps2Peer device;
    SignalProbe irq;
    std::unique_ptr<BusMaster> bus;
    KmiRig() : clock(24000000, "kmiclk")
    {
        FactoryHold f(KK401_KMI_GetFactory());
        kmi.reset(dynamic_cast<Component_KK401_KMI*>(f->instantiate("kmi", context(), {})));
        bus = std::make_unique<BusMaster>(*kmi->findPort("pvbus"), "kmi_bus");
        EXPECT_TRUE(kmi->findPort("ps2device")->connect(&device.port));
        EXPECT_TRUE(kmi->findPort("intr")->connect(&irq.port));
        clock.drive(*kmi->findPort("clock"));
        clock.start();
        kmi->control_configure({});
        kmi->control_interconnect();
        kmi->control_init();
    }
    ~KmiRig() { kmi->control_terminate(); }
};

TEST(KmiComponent, InitLeavesTheStatusForResetThenResetSetsIt)
{
    KmiRig r;
    EXPECT_EQ(r.kmi->registers().stat, 0u); // init clears it, reset sets transmit empty
    r.kmi->control_reset(0);
    EXPECT_EQ(r.kmi->registers().stat, 0x40u);
    EXPECT_EQ(r.bus->read32(KMISTAT), 0x47u); // transmit empty, even parity, lines not forced
    EXPECT_EQ(r.bus->read32(KMIIR), 0u);      // the transmit interrupt pends, masked
    EXPECT_FALSE(r.irq.asserted());
    EXPECT_EQ(r.device.states, (std::vector<int>{2})); // idle: the device may send
    EXPECT_EQ(r.bus->read32(0xFE0), 0x50u);
    EXPECT_EQ(r.bus->read32(0xFFC), 0xB1u);
}

// The byte exchange of the link: host byte out, device byte in, the interrupts and the line
// states at every step; a second byte while the first is unread is lost.
TEST(KmiComponent, BytesBothWaysThroughTheLink)
{
    KmiRig r;
    r.kmi->control_reset(0);
    r.device.states.clear();
    r.bus->write32(KMICR, 0x1C); // enabled, both interrupts on: the transmit one pends
    EXPECT_TRUE(r.irq.asserted());
    r.bus->write32(KMIDATA, 0xFF);
    EXPECT_FALSE(r.irq.asserted());
    EXPECT_EQ(r.device.states.back(), 1); // the host has data
    EXPECT_EQ(r.bus->read32(KMISTAT) & 0x60, 0x20u);
    EXPECT_EQ(r.device.port.getData(), 0xFF);
    EXPECT_EQ(r.device.states.back(), 2);
    EXPECT_EQ(r.bus->read32(KMISTAT) & 0x60, 0x40u);
    EXPECT_EQ(r.bus->read32(KMIIR), 2u);
    r.bus->write32(KMICR, 0x14); // receive interrupt only
    EXPECT_FALSE(r.irq.asserted());
    r.device.port.putData(0xFA);
    EXPECT_EQ(r.device.states.back(), 0); // held off until the byte is read
    EXPECT_TRUE(r.irq.asserted());
    r.device.port.putData(0x55); // receive register full: lost
    uint8_t seen[8] = {};
    r.kmi->debugRegisterRead(KMIDATA, seen, true);
    EXPECT_EQ(seen[0], 0xFA);
    EXPECT_TRUE(r.irq.asserted()) << "a debugger's read leaves the byte waiting";
    EXPECT_EQ(r.bus->read32(KMIDATA), 0xFAu);
    EXPECT_FALSE(r.irq.asserted());
    EXPECT_EQ(r.device.states.back(), 2);
    EXPECT_EQ(r.bus->read32(KMIDATA), 0xFAu);
    EXPECT_EQ(r.bus->read32(KMISTAT) & 0x10, 0u);
}

// Writes: up to a word at a word address, its low byte taken; reads: aligned, any width.
TEST(KmiComponent, BusAccessRules)
{
    KmiRig r;
    r.kmi->control_reset(0);
    struct Case
    {
        bool write;
        uint64_t address;
        unsigned bytes;
        pv::Tx_Result::Value expected;
    } cases[] = {
        {true, KMIDATA, 1, pv::Tx_Result::OK},      {true, KMIDATA, 2, pv::Tx_Result::OK},
        {true, KMIDATA + 1, 1, pv::Tx_Result::ABORT}, {true, KMIDATA + 2, 2, pv::Tx_Result::ABORT},
        {true, KMIDATA, 8, pv::Tx_Result::ABORT},   {false, KMISTAT + 1, 1, pv::Tx_Result::OK},
        {false, KMISTAT + 1, 2, pv::Tx_Result::ABORT}, {false, KMISTAT, 8, pv::Tx_Result::ABORT},
    };
    for (const Case& c : cases) {
        uint64_t v = 0x1234;
        const pv::Tx_Result got = c.write ? r.bus->write(c.address, c.bytes, v) : r.bus->read(c.address, c.bytes, v);
        EXPECT_EQ(got, c.expected) << (c.write ? "write" : "read") << " of " << c.bytes << " at 0x" << std::hex
                                   << c.address;
    }
    r.bus->write(KMIDATA, 2, 0x1234);
    EXPECT_EQ(r.kmi->registers().txData, 0x34u);
    r.bus->write32(KMICLKDIV, 0x1F);
    EXPECT_EQ(r.bus->read32(KMICLKDIV), 0xFu);
}

// ---------------------------------------------------------------- card interface

const uint32_t MCICommand = 0x0C, MCIArgument = 0x08, MCIRespCmd = 0x10, MCIResponse0 = 0x14, MCIDataLength = 0x28,
               MCIDataCtrl = 0x2C, MCIDataCnt = 0x30, MCIStatus = 0x34, MCIClear = 0x38, MCIMask0 = 0x3C,
               MCIFifoCnt = 0x48, MCIFIFO = 0x80;

// A card on "mmc_m": answers commands from a script and hands blocks over from inside the
// command, as a card with fast access does.
struct Card
{
    Card()
    {
        port.cmd.bindBehaviour<&Card::cmd>(this);
        port.Rx_rdy.bindBehaviour<&Card::rxReady>(this);
        port.Tx_done.bindBehaviour<&Card::txDone>(this);
    }
    mmc_resp_t cmd(mmc_cmd_t index, uint32_t argument, void* response)
    {
        commands.push_back({static_cast<uint32_t>(index), argument});
        auto* words = static_cast<uint32_t*>(response);
        for (int i = 0; i < 4; ++i)
            words[i] = 0xA0 + i;
        if (index == 17)
            port.Rx(readData.data(), static_cast<uint32_t>(readData.size()));
        if (index == 24)
            port.Tx(writeBuffer.data(), writeLength);
        return static_cast<mmc_resp_t>(code);
    }
    void rxReady() { ++readsDone; }
    void txDone() { ++writesDone; }

    MMC_Protocol_39 port;
    std::vector<std::pair<uint32_t, uint32_t>> commands;
    uint32_t code = 1;
    std::vector<uint8_t> readData;
    std::vector<uint8_t> writeBuffer = std::vector<uint8_t>(16, 0xEE);
    uint32_t writeLength = 0;
    int readsDone = 0, writesDone = 0;
};

struct MciRig
{
    hob::scheduler_mapping* m = kernel();
    std::unique_ptr<Component_KM601_MCI> mci;
    Card card;
    SignalProbe line0, line1;
    std::unique_ptr<BusMaster> bus;
    explicit MciRig(bool withCard = true, mn::Params params = {})
    {
        FactoryHold f(KM601_MCI_GetFactory());
        mci.reset(dynamic_cast<Component_KM601_MCI*>(f->instantiate("mci", context(), params)));
        bus = std::make_unique<BusMaster>(*mci->findPort("pvbus"), "mci_bus");
        if (withCard) {
            EXPECT_TRUE(mci->findPort("mmc_m")->connect(&card.port));
        }
        EXPECT_TRUE(mci->findPort("MCIINTR[0]")->connect(&line0.port));
        EXPECT_TRUE(mci->findPort("MCIINTR[1]")->connect(&line1.port));
        mci->control_configure({});
        mci->control_interconnect();
        mci->control_init();
        mci->control_reset(0);
    }
    ~MciRig() { mci->control_terminate(); }
};

TEST(MciComponent, ResetValuesAndQuietLines)
{
    MciRig r;
    EXPECT_EQ(r.bus->read32(0xFE0), 0x80u);
    EXPECT_EQ(r.bus->read32(0xFFC), 0xB1u);
    EXPECT_EQ(r.bus->read32(MCIStatus), 0u);
    EXPECT_TRUE(r.line0.edges.empty());
    EXPECT_TRUE(r.line1.edges.empty());
    EXPECT_EQ(r.mci->registers().fifoFullLevel, 16u);
    uint64_t v;
    EXPECT_EQ(r.bus->write(MCIArgument, 1, 5), pv::Tx_Result::ABORT); // words only
    EXPECT_EQ(r.bus->read(MCIStatus, 2, v), pv::Tx_Result::OK);
}

// Response kinds: a short response with a non-zero code, a long one with code 128, and time-outs;
// the command the card saw and the interrupt of CmdSent with its clear.
TEST(MciComponent, CommandsReachTheCardAndTheirResponsesComeBack)
{
    MciRig r;
    r.bus->write32(MCIArgument, 0x1234);
    r.bus->write32(MCICommand, 0x400 | 0x40 | 13); // short response
    EXPECT_EQ(r.card.commands.back(), std::make_pair(13u, 0x1234u));
    EXPECT_EQ(r.bus->read32(MCIRespCmd), 13u);
    EXPECT_EQ(r.bus->read32(MCIResponse0), 0xA0u);
    EXPECT_EQ(r.bus->read32(MCIStatus), 1u << 6);
    r.card.code = 128;
    r.bus->write32(MCICommand, 0x400 | 0xC0 | 2); // long response
    EXPECT_EQ(r.bus->read32(MCIResponse0 + 12), 0xA3u);
    r.card.code = 1;
    r.bus->write32(MCICommand, 0x400 | 0xC0 | 9); // long response, but code 1: time-out
    EXPECT_EQ(r.bus->read32(MCIStatus), 1u << 2);
    r.bus->write32(MCICommand, 0x40 | 9); // path not enabled: nothing sent
    EXPECT_EQ(r.card.commands.size(), 3u);
    r.bus->write32(MCIMask0, 0x80);
    r.bus->write32(MCICommand, 0x400 | 0); // no response: CmdSent
    EXPECT_TRUE(r.line0.asserted());
    r.bus->write32(MCIClear, 0x80);
    r.bus->write32(MCIClear, 0x80);
    EXPECT_EQ(r.line0.edges.size(), 2u);
    EXPECT_FALSE(r.line0.asserted());
    EXPECT_TRUE(r.line1.edges.empty());
}

TEST(MciComponent, WithoutACardResponsesTimeOut)
{
    MciRig r(false);
    r.bus->write32(MCICommand, 0x400 | 0x40 | 13);
    EXPECT_EQ(r.bus->read32(MCIStatus), 1u << 2);
    EXPECT_EQ(r.bus->read32(MCIFIFO), 0xDEADDEADu);
}

// A 512-byte block handed over during CMD17 is read back word by word through MCIFIFO; the card
// hears once that it was read, and the counters and status follow.
TEST(MciComponent, ReadBlockThroughTheFifo)
{
    MciRig r;
    r.card.readData.resize(512);
    for (size_t i = 0; i < 512; ++i)
        r.card.readData[i] = static_cast<uint8_t>(i * 7 + 1);
    r.bus->write32(MCIDataLength, 512);
    r.bus->write32(MCIDataCtrl, 3); // enable, from the card
    EXPECT_EQ(r.bus->read32(MCIFifoCnt), 127u);
    EXPECT_EQ(r.bus->read32(MCIFifoCnt), 127u);
    EXPECT_EQ(r.bus->read32(MCIStatus), (1u << 13) | (1u << 19));
    r.bus->write32(MCICommand, 0x400 | 0x40 | 17);
    std::vector<uint8_t> got;
    for (int i = 0; i < 128; ++i) {
        const uint32_t w = r.bus->read32(MCIFIFO);
        for (int b = 0; b < 4; ++b)
            got.push_back(static_cast<uint8_t>(w >> (8 * b)));
        if (i == 107) {
            // 20 words left: receive active, half full, full, data available
            EXPECT_EQ(r.bus->read32(MCIStatus) & 0x3FF800, (1u << 13) | (1u << 15) | (1u << 17) | (1u << 21));
        }
    }
    EXPECT_EQ(got, r.card.readData);
    EXPECT_EQ(r.card.readsDone, 1);
    EXPECT_EQ(r.bus->read32(MCIDataCnt), 0u);
    EXPECT_EQ(r.bus->read32(MCIStatus) & ((1u << 8) | (1u << 10)), (1u << 8) | (1u << 10));
    EXPECT_EQ(r.bus->read32(MCIFIFO), 0xDEADDEADu);
    r.bus->write32(MCIDataCtrl, 2);
    EXPECT_EQ(r.bus->read32(MCIStatus) & 0x3FF800, 0u);
}

// Blocks whose length is no multiple of 4: a 6-byte block reads as two words, the second padded
// with zeros; a 6-byte buffer gets exactly its 6 bytes from two FIFO writes, nothing beyond.
TEST(MciComponent, OddLengthBlocksStayInsideTheirBuffers)
{
    MciRig r;
    r.card.readData = {1, 2, 3, 4, 5, 6};
    r.bus->write32(MCIDataLength, 6);
    r.bus->write32(MCIDataCtrl, 3);
    r.bus->write32(MCICommand, 0x400 | 0x40 | 17);
    EXPECT_EQ(r.bus->read32(MCIFIFO), 0x04030201u);
    EXPECT_EQ(r.bus->read32(MCIFIFO), 0x00000605u);
    EXPECT_EQ(r.card.readsDone, 1);

    r.card.writeLength = 6;
    r.bus->write32(MCIDataLength, 6);
    r.bus->write32(MCIDataCtrl, 1); // enable, to the card
    r.bus->write32(MCICommand, 0x400 | 0x40 | 24);
    EXPECT_EQ(r.bus->read32(MCIStatus) & (1u << 12), 1u << 12);
    r.bus->write32(MCIFIFO, 0x44332211);
    EXPECT_EQ(r.card.writesDone, 0);
    r.bus->write32(MCIFIFO, 0x88776655);
    EXPECT_EQ(r.card.writesDone, 1);
    const std::vector<uint8_t> expected = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xEE, 0xEE, 0xEE, 0xEE,
                                           0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(r.card.writeBuffer, expected);
    r.bus->write32(MCIFIFO, 0x12345678); // no transfer: nothing written anywhere
    EXPECT_EQ(r.card.writeBuffer, expected);
}

TEST(MciComponent, FifoDepthComesFromItsParameter)
{
    MciRig r(true, {{"km601_fifo_depth", "64"}});
    EXPECT_EQ(r.mci->registers().fifoFullLevel, 64u);
    EXPECT_EQ(r.mci->registers().fifoHalfLevel, 32u);
}

} // namespace

// ---------------------------------------------------------------- PS/2 devices on the link

namespace {

// An interface with a device on its link, both clocked at 1 MHz: one tick is 1 us.
template <class Device>
struct LinkRig
{
    hob::scheduler_mapping* m = kernel();
    ClockSource kmiClock, deviceClock;
    std::unique_ptr<Component_KK401_KMI> kmi;
    std::unique_ptr<Device> device;
    SignalProbe irq;
    std::unique_ptr<BusMaster> bus;
    LinkRig() : kmiClock(1000000, "kmi"), deviceClock(1000000, "dev")
    {
        FactoryHold fk(KK401_KMI_GetFactory());
        kmi.reset(dynamic_cast<Component_KK401_KMI*>(fk->instantiate("kmi", context(), {})));
        FactoryHold fd(Device::description().name == std::string("PS2Mouse") ? PS2Mouse_GetFactory()
                                                                            : PS2Keyboard_GetFactory());
        device.reset(dynamic_cast<Device*>(fd->instantiate("dev", context(), {})));
        bus = std::make_unique<BusMaster>(*kmi->findPort("pvbus"), "link_bus");
        EXPECT_TRUE(device->findPort("ps2")->connect(kmi->findPort("ps2device")));
        EXPECT_TRUE(kmi->findPort("intr")->connect(&irq.port));
        kmiClock.drive(*kmi->findPort("clock"));
        deviceClock.drive(*device->findPort("clk_in"));
        kmiClock.start();
        deviceClock.start();
        for (GeneratedComponent* c : {static_cast<GeneratedComponent*>(kmi.get()), static_cast<GeneratedComponent*>(device.get())}) {
            c->control_configure({});
            c->control_interconnect();
            c->control_init();
        }
    }
    ~LinkRig()
    {
        device->control_terminate();
        kmi->control_terminate();
    }
    // Host side: sends a byte, then collects answers as a driver would, from the receive
    // interrupt, until none comes for a millisecond; each with the time it arrived in us.
    std::vector<std::pair<uint64_t, uint32_t>> exchange(uint8_t byte)
    {
        std::vector<std::pair<uint64_t, uint32_t>> got;
        const uint64_t start = now();
        bus->write32(KMIDATA, byte);
        for (int idle = 0; idle < 1000; ++idle) {
            sc_core::wait(sc_core::sc_time(1, sc_core::SC_US));
            if (bus->read32(KMISTAT) & 0x10) {
                got.push_back({(now() - start) / 1000000, bus->read32(KMIDATA)});
                idle = 0;
            }
        }
        return got;
    }
};

using Answers = std::vector<std::pair<uint64_t, uint32_t>>;

// The keyboard fetches the host's byte 64 ticks after the request to send and answers from its
// command table; the second byte of an answer follows 8 ticks after the first was read.
TEST(Ps2Link, KeyboardAnswersTheHostsCommands)
{
    LinkRig<Component_PS2Keyboard> r;
    Answers reset, identify, set, query;
    runFor(sc_core::sc_time(20, sc_core::SC_MS), [&] {
        r.kmi->control_reset(0);
        r.device->control_reset(0);
        r.bus->write32(KMICR, 0x14); // enabled, receive interrupt
        reset = r.exchange(0xFF);
        identify = r.exchange(0xF2);
        r.exchange(0xF0);
        set = r.exchange(0x01); // scan-code set 1
        r.exchange(0xF0);
        query = r.exchange(0x00);
    });
    // The host polls once per microsecond: a byte sent at 64 is read at 65, the next one is sent
    // 8 ticks after that read, at 73, and read at 74.
    EXPECT_EQ(reset, (Answers{{65, 0xFA}, {74, 0xAA}}));
    EXPECT_EQ(identify, (Answers{{65, 0xAB}, {74, 0x83}}));
    EXPECT_EQ(set, (Answers{{65, 0xFA}}));
    EXPECT_EQ(query, (Answers{{65, 0xFA}, {74, 0x01}}));
    EXPECT_EQ(r.device->scanCodeSet(), 1u);
    r.device->control_reset(0);
    EXPECT_EQ(r.device->scanCodeSet(), 2u);
    EXPECT_TRUE(r.device->maySend()) << "the line state told by the interface outlives a reset";
}

TEST(Ps2Link, MouseAnswersTheHostsCommands)
{
    LinkRig<Component_PS2Mouse> r;
    Answers id, status, unknown;
    runFor(sc_core::sc_time(20, sc_core::SC_MS), [&] {
        r.kmi->control_reset(0);
        r.device->control_reset(0);
        r.bus->write32(KMICR, 0x14);
        id = r.exchange(0xF2);
        r.exchange(0xF6); // defaults: resolution 2, 100 samples/s, stream mode
        r.exchange(0xF4); // reporting on
        status = r.exchange(0xE9);
        unknown = r.exchange(0xEB);
    });
    EXPECT_EQ(id, (Answers{{65, 0xFA}, {74, 0x00}}));
    EXPECT_EQ(status, (Answers{{65, 0x60}, {74, 2}, {83, 100}}));
    EXPECT_TRUE(unknown.empty());
}

// The queue holds at most 127 bytes and never splits a message; a device the interface never
// spoke to arms no timer.
TEST(Ps2Link, QueueDropsWholeMessagesThatDoNotFit)
{
    LinkRig<Component_PS2Keyboard> r;
    const uint8_t three[3] = {1, 2, 3};
    for (int i = 0; i < 124; ++i)
        ASSERT_TRUE(r.device->sendByte(0x55));
    EXPECT_TRUE(r.device->sendBytes(three, 3)); // 124 + 3 = 127
    EXPECT_EQ(r.device->queued(), 127u);
    EXPECT_FALSE(r.device->sendByte(9));
    r.device->control_reset(0);
    for (int i = 0; i < 125; ++i)
        ASSERT_TRUE(r.device->sendByte(0x55));
    EXPECT_FALSE(r.device->sendBytes(three, 3)); // 125 + 3 = 128: dropped whole
    EXPECT_EQ(r.device->queued(), 125u);
    EXPECT_FALSE(r.device->maySend());
}

} // namespace

namespace {

// The PS/2 standard's set 2 and set 3 codes by key code (0xE0nn: the two-byte form; 0: none).
struct StandardCodes
{
    uint32_t key;
    uint16_t set2, set3;
};
const StandardCodes kStandard[] = {
    // Esc, F1 to F12, Print Screen, Scroll Lock, Pause
    {1, 0x76, 0x08}, {2, 0x05, 0x07}, {3, 0x06, 0x0F}, {4, 0x04, 0x17}, {5, 0x0C, 0x1F}, {6, 0x03, 0x27},
    {7, 0x0B, 0x2F}, {8, 0x83, 0x37}, {9, 0x0A, 0x3F}, {10, 0x01, 0x47}, {11, 0x09, 0x4F}, {12, 0x78, 0x56},
    {13, 0x07, 0x5E}, {14, 0xE07C, 0x57}, {15, 0x7E, 0x5F}, {16, 0xE07E, 0x62},
    // ` 1 2 3 4 5 6 7 8 9 0 - = Backspace
    {20, 0x0E, 0x0E}, {21, 0x16, 0x16}, {22, 0x1E, 0x1E}, {23, 0x26, 0x26}, {24, 0x25, 0x25}, {25, 0x2E, 0x2E},
    {26, 0x36, 0x36}, {27, 0x3D, 0x3D}, {28, 0x3E, 0x3E}, {29, 0x46, 0x46}, {30, 0x45, 0x45}, {31, 0x4E, 0x4E},
    {32, 0x55, 0x55}, {33, 0x66, 0x66},
    // Tab Q W E R T Y U I O P [ ] backslash
    {34, 0x0D, 0x0D}, {35, 0x15, 0x15}, {36, 0x1D, 0x1D}, {37, 0x24, 0x24}, {38, 0x2D, 0x2D}, {39, 0x2C, 0x2C},
    {40, 0x35, 0x35}, {41, 0x3C, 0x3C}, {42, 0x43, 0x43}, {43, 0x44, 0x44}, {44, 0x4D, 0x4D}, {45, 0x54, 0x54},
    {46, 0x5B, 0x5B}, {47, 0x5D, 0x5C},
    // Left Ctrl A S D F G H J K L ; ' Enter
    {48, 0x14, 0x11}, {49, 0x1C, 0x1C}, {50, 0x1B, 0x1B}, {51, 0x23, 0x23}, {52, 0x2B, 0x2B}, {53, 0x34, 0x34},
    {54, 0x33, 0x33}, {55, 0x3B, 0x3B}, {56, 0x42, 0x42}, {57, 0x4B, 0x4B}, {58, 0x4C, 0x4C}, {59, 0x52, 0x52},
    {60, 0x5A, 0x5A},
    // Left Shift Z X C V B N M , . / Right Shift Caps Lock Left Alt Space Right Alt Right Ctrl
    {61, 0x12, 0x12}, {62, 0x1A, 0x1A}, {63, 0x22, 0x22}, {64, 0x21, 0x21}, {65, 0x2A, 0x2A}, {66, 0x32, 0x32},
    {67, 0x31, 0x31}, {68, 0x3A, 0x3A}, {69, 0x41, 0x41}, {70, 0x49, 0x49}, {71, 0x4A, 0x4A}, {72, 0x59, 0x59},
    {73, 0x58, 0x14}, {74, 0x11, 0x19}, {75, 0x29, 0x29}, {76, 0xE011, 0x39}, {77, 0xE014, 0x58},
    // Insert Home Page Up Delete End Page Down Up Left Down Right
    {78, 0xE070, 0x67}, {79, 0xE06C, 0x6E}, {80, 0xE07D, 0x6F}, {81, 0xE071, 0x64}, {82, 0xE069, 0x65},
    {83, 0xE07A, 0x6D}, {84, 0xE075, 0x63}, {85, 0xE06B, 0x61}, {86, 0xE072, 0x60}, {87, 0xE074, 0x6A},
    // Num Lock, keypad / *, the non-US # key, keypad 7 8 9 - 4 5 6 + 1 2 3 Enter 0 .
    {88, 0x77, 0x76}, {89, 0xE04A, 0x77}, {90, 0x7C, 0x7E}, {91, 0x5D, 0x53}, {92, 0x6C, 0x6C}, {93, 0x75, 0x75},
    {94, 0x7D, 0x7D}, {95, 0x7B, 0x84}, {96, 0x6B, 0x6B}, {97, 0x73, 0x73}, {98, 0x74, 0x74}, {99, 0x79, 0x7C},
    {100, 0x69, 0x69}, {101, 0x72, 0x72}, {102, 0x7A, 0x7A}, {103, 0xE05A, 0x79}, {104, 0x70, 0x70},
    {105, 0x71, 0x71},
    // Left and right GUI, Power, Sleep, Wake (none of the last three in set 3)
    {107, 0xE01F, 0x8B}, {108, 0xE027, 0x8C}, {118, 0xE037, 0}, {119, 0xE03F, 0}, {120, 0xE05E, 0},
};

// The 8042 controller's translation of set 2 codes into set 1 (0x83, F7, apart).
const uint8_t k8042[128] = {
    0xFF, 0x43, 0x41, 0x3F, 0x3D, 0x3B, 0x3C, 0x58, 0x64, 0x44, 0x42, 0x40, 0x3E, 0x0F, 0x29, 0x59,
    0x65, 0x38, 0x2A, 0x70, 0x1D, 0x10, 0x02, 0x5A, 0x66, 0x71, 0x2C, 0x1F, 0x1E, 0x11, 0x03, 0x5B,
    0x67, 0x2E, 0x2D, 0x20, 0x12, 0x05, 0x04, 0x5C, 0x68, 0x39, 0x2F, 0x21, 0x14, 0x13, 0x06, 0x5D,
    0x69, 0x31, 0x30, 0x23, 0x22, 0x15, 0x07, 0x5E, 0x6A, 0x72, 0x32, 0x24, 0x16, 0x08, 0x09, 0x5F,
    0x6B, 0x33, 0x25, 0x17, 0x18, 0x0B, 0x0A, 0x60, 0x6C, 0x34, 0x35, 0x26, 0x27, 0x19, 0x0C, 0x61,
    0x6D, 0x73, 0x28, 0x74, 0x1A, 0x0D, 0x62, 0x6E, 0x3A, 0x36, 0x1C, 0x1B, 0x75, 0x2B, 0x63, 0x76,
    0x55, 0x56, 0x77, 0x78, 0x79, 0x7A, 0x0E, 0x7B, 0x7C, 0x4F, 0x7D, 0x4B, 0x47, 0x7E, 0x7F, 0x6F,
    0x52, 0x53, 0x50, 0x4C, 0x4D, 0x48, 0x01, 0x45, 0x57, 0x4E, 0x51, 0x4A, 0x37, 0x49, 0x46, 0x54,
};

// The bytes a press and a release send in a set, as the standard writes them.
std::vector<uint32_t> expectedBytes(uint32_t key, int set)
{
    std::vector<uint32_t> out;
    for (const StandardCodes& s : kStandard) {
        if (s.key != key)
            continue;
        uint16_t code = set == 3 ? s.set3 : s.set2;
        if (code == 0)
            return out;
        const bool e0 = code > 0xFF;
        uint8_t last = static_cast<uint8_t>(code & 0xFF);
        if (set == 1)
            last = last == 0x83 ? 0x41 : k8042[last];
        if (e0)
            out.push_back(0xE0);
        out.push_back(last);
        if (e0)
            out.push_back(0xE0);
        if (set == 1) {
            out.push_back(last | 0x80u);
        } else {
            out.push_back(0xF0);
            out.push_back(last);
        }
    }
    return out;
}

// The host reads bytes as they arrive until none has come for 100 us.
template <class Rig> std::vector<uint32_t> drain(Rig& r)
{
    std::vector<uint32_t> got;
    for (int idle = 0; idle < 100; ++idle) {
        sc_core::wait(sc_core::sc_time(1, sc_core::SC_US));
        if (r.bus->read32(KMISTAT) & 0x10) {
            got.push_back(r.bus->read32(KMIDATA));
            idle = 0;
        }
    }
    return got;
}

// Every key code, pressed and released, in each scan-code set, read by the host through the
// interface: the bytes the standard gives (set 1 through the 8042 translation of set 2). Codes
// the window never sends (130 and above) send nothing.
TEST(Ps2Link, KeysSendTheScanCodesOfTheSelectedSet)
{
    LinkRig<Component_PS2Keyboard> r;
    KeyboardStatus_39 window;
    ASSERT_TRUE(window.connect(r.device->findPort("keyboard")));
    std::vector<std::string> wrong;
    bool finished = false;
    runFor(sc_core::sc_time(200, sc_core::SC_MS), [&] {
        r.kmi->control_reset(0);
        r.device->control_reset(0);
        r.bus->write32(KMICR, 0x14);
        for (int set : {2, 1, 3}) {
            r.exchange(0xF0);
            r.exchange(static_cast<uint8_t>(set));
            for (uint32_t key : {0u, 17u, 130u, 131u, 0x80000000u, 0xFFFFFFFFu}) {
                window.keyDown(static_cast<ATKeyCode>(key));
                window.keyUp(static_cast<ATKeyCode>(key));
            }
            if (!drain(r).empty())
                wrong.push_back("set " + std::to_string(set) + ": a key code without a code sent bytes");
            for (uint32_t key = 0; key < 130; ++key) {
                window.keyDown(static_cast<ATKeyCode>(key));
                window.keyUp(static_cast<ATKeyCode>(key));
                const std::vector<uint32_t> got = drain(r), want = expectedBytes(key, set);
                if (got != want) {
                    std::string s = "set " + std::to_string(set) + " key " + std::to_string(key) + ": got";
                    for (uint32_t b : got)
                        s += " " + std::to_string(b);
                    wrong.push_back(s);
                }
            }
        }
        finished = true;
    });
    ASSERT_TRUE(finished) << "every key was read within the run";
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

// Mouse packets: deltas clamped with their overflow bits, host y negated, buttons remembered
// while reporting is off and carried in every packet once it is on.
TEST(Ps2Link, MouseMovesAndButtonsBecomePackets)
{
    LinkRig<Component_PS2Mouse> r;
    MouseStatus_39 window;
    ASSERT_TRUE(window.connect(r.device->findPort("mouse")));
    std::vector<uint32_t> whileOff, big, negative, pressed, released, otherButton;
    runFor(sc_core::sc_time(20, sc_core::SC_MS), [&] {
        r.kmi->control_reset(0);
        r.device->control_reset(0);
        r.bus->write32(KMICR, 0x14);
        window.mouseMove(5, 5);
        window.mouseButton(3, true); // right, while reporting is off
        whileOff = drain(r);
        r.exchange(0xF4);
        window.mouseMove(300, -10);
        big = drain(r);
        window.mouseMove(-300, 300);
        window.mouseMove(INT32_MIN, INT32_MIN);
        window.mouseMove(-1, 1);
        negative = drain(r);
        window.mouseButton(1, true);
        window.mouseButton(2, true);
        pressed = drain(r);
        window.mouseButton(3, false);
        released = drain(r);
        window.mouseButton(4, true);
        window.mouseButton(0, true);
        otherButton = drain(r);
    });
    EXPECT_TRUE(whileOff.empty());
    EXPECT_EQ(big, (std::vector<uint32_t>{0x4A, 0xFF, 0x0A})) << "right button held, X clamped";
    EXPECT_EQ(negative, (std::vector<uint32_t>{0xFA, 0x01, 0x01, 0xDA, 0x01, 0xFF, 0x3A, 0xFF, 0xFF}));
    EXPECT_EQ(pressed, (std::vector<uint32_t>{0x0B, 0, 0, 0x0F, 0, 0}));
    EXPECT_EQ(released, (std::vector<uint32_t>{0x0D, 0, 0}));
    EXPECT_TRUE(otherButton.empty());
}

TEST(Ps2Link, DirectMouseMoveWithNoButtonPressed)
{
    LinkRig<Component_PS2Mouse> r;
    MouseStatus_39 window;
    ASSERT_TRUE(window.connect(r.device->findPort("mouse")));
    std::vector<uint32_t> got;
    runFor(sc_core::sc_time(5, sc_core::SC_MS), [&] {
        r.kmi->control_reset(0);
        r.device->control_reset(0);
        r.bus->write32(KMICR, 0x14);
        r.exchange(0xF4);
        window.mouseMove(300, -10);
        got = drain(r);
    });
    EXPECT_EQ(got, (std::vector<uint32_t>{0x48, 0xFF, 0x0A}));
}

} // namespace
