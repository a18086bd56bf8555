// The 91C111 controller driven as its driver would, through its 4 KB bus window: register banks,
// packet memory allocation, frames written through POINTER and DATA and sent to a peer on "eth",
// frames from that peer read back from the receive FIFO, the interrupt output, the PHY over
// bit-banged MII, internal loopback, and the reset handshake with the host bridge's state port.
#include "device_test_support.h"

#include "peripherals/ethernet/pkt_pipe.h"
#include "framework/params/params.h"
#include "peripherals/ethernet/smsc_91c111.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <set>

namespace {

using namespace devicetest;
using Bytes = std::vector<uint8_t>;

// The host side of "eth" and "state": records frames and state writes, delivers frames.
struct HostSide
{
    VirtualEthernet eth;
    mn::ValueStatePort64 state;
    std::vector<Bytes> sent;
    std::vector<uint64_t> stateWrites;
    uint64_t overrideAddress = 0;
    int readyCalls = 0;
    bool takes = true;  // the answer to canSend
    HostSide()
    {
        eth.sendToSlave.bindBehaviour<&HostSide::frame>(this);
        eth.canSend.bindBehaviour<&HostSide::room>(this);
        eth.receiveReady.bindBehaviour<&HostSide::ready>(this);
        state.setValue.bindBehaviour<&HostSide::setValue>(this);
        state.getValue.bindBehaviour<&HostSide::getValue>(this);
    }
    void frame(EthernetFrame* f) { sent.emplace_back(f->data, f->data + f->length); }
    bool room(uint32_t) { return takes; }
    void ready() { ++readyCalls; }
    // As the host bridge offers a frame: only when the controller says it has room.
    bool offer(const Bytes& b)
    {
        if (!eth.canReceive(static_cast<uint32_t>(b.size())))
            return false;
        deliver(b);
        return true;
    }
    void setValue(uint64_t v) { stateWrites.push_back(v); }
    uint64_t getValue() { return stateWrites.empty() || stateWrites.back() != 4 ? 0 : overrideAddress; }
    void deliver(const Bytes& b)
    {
        static const uint8_t none[1] = {};
        EthernetFrame f(b.empty() ? none : b.data(), static_cast<int32_t>(b.size()));
        eth.sendToMaster(&f);
    }
};

// Enabled, every other parameter at what the controller takes when it is not given.
mn::Params enabledParams(mn::Params extra = {})
{
    extra.emplace("enabled", "1");
    return extra;
}

struct Rig
{
    HostSide host;
    std::unique_ptr<SMSC> smsc;
    std::unique_ptr<MessageLog> log;
    std::unique_ptr<BusMaster> bus;
    SignalProbe irq;

    explicit Rig(mn::Params params = enabledParams(), const std::string& name = "top:smsc", bool connectHost = true,
                 uint64_t overrideAddress = 0)
    {
        host.overrideAddress = overrideAddress;
        mn::ComponentFactory* f = SMSC_91C111_GetFactory();
        smsc.reset(static_cast<SMSC*>(f->instantiate(name, context(), params)));
        f->release();
        log.reset(new MessageLog(*smsc));
        bus.reset(new BusMaster(smsc->pvbus, name + "_m"));
        smsc->findPort("intr")->connect(&irq.port);
        if (connectHost) {
            smsc->findPort("eth")->connect(&host.eth);
            smsc->findPort("state")->connect(&host.state);
        }
        smsc->controlPort().interconnect();
        smsc->controlPort().reset(0);
    }

    uint32_t read(uint32_t offset, unsigned bytes)
    {
        uint64_t v = 0;
        EXPECT_EQ(bus->read(offset, bytes, v), pv::Tx_Result::OK) << "read at " << offset;
        return static_cast<uint32_t>(v);
    }
    void write(uint32_t offset, unsigned bytes, uint32_t v)
    {
        EXPECT_EQ(bus->write(offset, bytes, v), pv::Tx_Result::OK) << "write at " << offset;
    }
    void bank(uint32_t b) { write(14, 2, b); }
    uint16_t reg(uint32_t b, uint32_t offset)
    {
        bank(b);
        return static_cast<uint16_t>(read(offset, 2));
    }
    uint8_t interrupts()
    {
        bank(2);
        return static_cast<uint8_t>(read(12, 1));
    }
    // MMU command in bits 7-5.
    void command(uint32_t code)
    {
        bank(2);
        write(0, 2, code << 5);
    }
    // ARR after an ALLOCATE.
    uint8_t allocate()
    {
        command(1);
        return static_cast<uint8_t>(read(3, 1));
    }
    // Writes a packet as the driver does: status word, byte count, frame, control byte.
    void writePacket(uint8_t n, const Bytes& frame, bool oddBit)
    {
        bank(2);
        write(2, 1, n);
        write(6, 2, 0x4000); // AUTO_INCR from offset 0
        const uint32_t byteCount = (frame.size() + 6) & ~1u;
        write(8, 2, 0);
        write(8, 2, byteCount);
        Bytes body = frame;
        if (frame.size() & 1) {
            body.push_back(oddBit ? 0x60 : 0x40);
        } else {
            body.push_back(0);
            body.push_back(oddBit ? 0x60 : 0x40);
        }
        for (size_t i = 0; i < body.size(); i += 2)
            write(8, 2, body[i] | (i + 1 < body.size() ? body[i + 1] << 8 : 0));
    }
    void enableTransmit() { bank(0), write(0, 2, 0x0001); }
    // The bytes of the packet at the head of the receive FIFO, from packet offset 0.
    Bytes readReceived(uint32_t count)
    {
        bank(2);
        write(6, 2, 0x8000 | 0x4000 | 0x2000);
        Bytes b;
        for (uint32_t i = 0; i < count; ++i)
            b.push_back(static_cast<uint8_t>(read(8, 1)));
        return b;
    }
};

Bytes frameOf(size_t length, uint8_t seed)
{
    Bytes b(length);
    for (size_t i = 0; i < length; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

TEST(SMSC91C111, ResetValuesAcrossTheBanks)
{
    Rig r(enabledParams({{"mac_address", "02:11:22:33:44:55"}}));
    struct Case
    {
        uint32_t bank, offset;
        uint16_t value;
        const char* name;
    } cases[] = {
        {0, 0, 0x0000, "TCR"},      {0, 4, 0x0000, "RCR"},      {0, 8, 0x2020, "MIR"},
        {0, 14, 0x3300, "BANK 0"},  {1, 0, 0xA0B1, "CONFIG"},   {1, 2, 0x1800, "BASE"},
        {1, 4, 0x1102, "IA0_1"},    {1, 6, 0x3322, "IA2_3"},    {1, 8, 0x5544, "IA4_5"},
        {1, 12, 0x1210, "CONTROL"}, {1, 14, 0x3301, "BANK 1"},  {2, 2, 0x8000, "PNR/ARR"},
        {2, 4, 0x8080, "FIFO_PORTS"}, {2, 12, 0x0004, "INTERRUPT"}, {2, 14, 0x3302, "BANK 2"},
        {3, 8, 0x3300, "MGMT (low byte from the PHY)"},     {3, 10, 0x3391, "REVISION"}, {3, 12, 0x001F, "ERCV"},
        {3, 14, 0x3303, "BANK 3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(r.reg(c.bank, c.offset), c.value) << c.name;
    EXPECT_FALSE(r.irq.asserted());
}

TEST(SMSC91C111, BankSelectKeepsTheByteButNeverLeavesTheRegisterFile)
{
    Rig r;
    // Any value is stored; the register file is indexed with its low two bits.
    r.write(14, 1, 0xFF);
    EXPECT_EQ(r.read(14, 2), 0x33FFu);
    EXPECT_EQ(r.read(10, 2), 0x3391u); // bank 3's REVISION
    r.write(14, 1, 0x06);
    EXPECT_EQ(r.read(4, 2), 0x8080u); // bank 2's FIFO_PORTS

    // Wide accesses at the end of bank 3 touch nothing past it (ASan watches).
    r.bank(3);
    EXPECT_EQ(r.read(14, 4), 0x00003303u);
    EXPECT_EQ(r.read(12, 4), 0x3303001Fu);
    r.write(14, 4, 0xABCD0003);
    EXPECT_EQ(r.read(14, 2), 0x3303u);
    // A 32-bit write at offset 12 only selects the bank from bits 16-23.
    r.write(12, 4, 0x00011234);
    EXPECT_EQ(r.read(14, 1), 0x01u);
    r.bank(3);
    EXPECT_EQ(r.read(12, 2), 0x001Fu);
    // REVISION takes no 16-bit write.
    r.write(10, 2, 0x1234);
    EXPECT_EQ(r.read(10, 2), 0x3391u);
}

TEST(SMSC91C111, DisabledControllerAndTheOffsetsBeyondTheBank)
{
    {
        Rig r(mn::Params{});
        for (uint32_t offset : {0u, 10u, 14u, 0x50u, 0x64u, 0x200u})
            for (unsigned size : {1u, 2u, 4u}) {
                EXPECT_EQ(r.read(offset, size), 0u);
                r.write(offset, size, 0xFFFFFFFF);
            }
        uint64_t v;
        EXPECT_EQ(r.bus->read(0, 8, v), pv::Tx_Result::ABORT);
        // Nothing went to the host side: the interface is "none".
        EXPECT_TRUE(r.host.stateWrites.empty());
    }
    struct Case
    {
        bool notLan911x;
        uint32_t offset;
        unsigned size;
        pv::Tx_Result result;
        uint32_t value;
    } cases[] = {
        {false, 0x50, 1, pv::Tx_Result::OK, 0},          {false, 0x50, 4, pv::Tx_Result::OK, 0},
        {false, 0x64, 4, pv::Tx_Result::ABORT, 0},       {false, 0x84, 4, pv::Tx_Result::ABORT, 0},
        {false, 0x10, 2, pv::Tx_Result::ABORT, 0},       {true, 0x64, 4, pv::Tx_Result::OK, 0xFFFFFFFF},
        {true, 0x64, 2, pv::Tx_Result::OK, 0xFFFF},      {true, 0x84, 4, pv::Tx_Result::OK, 0},
        {true, 0x88, 4, pv::Tx_Result::ABORT, 0},
    };
    Rig plain(enabledParams(), "top:plain");
    Rig probe(enabledParams({{"not_lan911x", "1"}}), "top:probe");
    for (const Case& c : cases) {
        Rig& r = c.notLan911x ? probe : plain;
        uint64_t v = 0x5A5A;
        EXPECT_EQ(r.bus->read(c.offset, c.size, v), c.result) << std::hex << c.offset;
        if (c.result == pv::Tx_Result::OK) {
            EXPECT_EQ(v, c.value) << std::hex << c.offset;
        }
        EXPECT_EQ(r.bus->write(c.offset, c.size, 0), pv::Tx_Result::ABORT) << std::hex << c.offset;
    }
}

TEST(SMSC91C111, AllocationAnswersAndMemorySizes)
{
    Rig listed(enabledParams(), "top:listed");
    EXPECT_EQ(listed.reg(0, 8), 0x2020) << "without cache_size: the listed default of 65536";
    Rig small(enabledParams({{"cache_size", "8192"}}));
    EXPECT_EQ(small.reg(0, 8), 0x0404);
    for (uint8_t expected : {0, 1, 2, 3, 0x80}) {
        EXPECT_EQ(small.allocate(), expected);
        EXPECT_TRUE(small.interrupts() & 0x08) << "ALLOC_INT";
    }
    EXPECT_EQ(small.reg(0, 8), 0x0004) << "no free memory";
    // Out-of-range sizes are clamped before they size the memory.
    struct Size
    {
        const char* text;
        uint16_t mir;
    } sizes[] = {{"1000", 0x0404}, {"0", 0x0404}, {"1048576", 0x4040}, {"131072", 0x4040}, {"10000", 0x0505}};
    for (const Size& s : sizes) {
        Rig r(enabledParams({{"cache_size", s.text}}), std::string("top:size") + s.text);
        EXPECT_EQ(r.reg(0, 8), s.mir) << s.text;
    }
    // The RESET MMU command frees everything again.
    small.command(2);
    EXPECT_EQ(small.reg(0, 8), 0x0404);
    EXPECT_EQ(small.allocate(), 0);
}

TEST(SMSC91C111, FullFrameReachesThePeerByteExact)
{
    Rig r;
    const Bytes frame = frameOf(1514, 3);
    const uint8_t n = r.allocate();
    ASSERT_LT(n, 64);
    r.writePacket(n, frame, false);
    r.bank(2);
    r.write(12, 2, 0x0200); // INTERRUPT_MASK: TX_INT
    r.command(6);           // transmitter still off: pending
    EXPECT_TRUE(r.host.sent.empty());
    r.enableTransmit();
    ASSERT_EQ(r.host.sent.size(), 1u);
    EXPECT_EQ(r.host.sent[0], frame);
    EXPECT_EQ(r.interrupts() & 0x06, 0x02) << "TX_INT set, TX_EMPTY_INT clear";
    EXPECT_TRUE(r.irq.asserted());
    EXPECT_EQ(r.reg(2, 4) & 0xFF, n) << "transmit-done FIFO";
    // Acknowledging TX_INT pops the FIFO and lowers the line.
    r.write(12, 1, 0x02);
    EXPECT_EQ(r.interrupts() & 0x06, 0x04);
    EXPECT_FALSE(r.irq.asserted());

    // The ODD bit decides the last byte: byte count 66 sends 60 bytes, or 61.
    struct Odd
    {
        size_t written;
        bool odd;
        size_t sent;
    } cases[] = {{60, false, 60}, {60, true, 61}, {61, true, 61}, {61, false, 60}};
    for (const Odd& c : cases) {
        const uint8_t p = r.allocate();
        ASSERT_LT(p, 64);
        const Bytes f = frameOf(c.written, static_cast<uint8_t>(c.written));
        r.writePacket(p, f, c.odd);
        r.command(6);
        ASSERT_FALSE(r.host.sent.empty());
        ASSERT_EQ(r.host.sent.back().size(), c.sent) << c.written << (c.odd ? " odd" : " even");
        EXPECT_TRUE(std::equal(f.begin(), f.begin() + std::min(c.sent, c.written), r.host.sent.back().begin()));
        r.command(5); // release
    }
}

// TCR PAD_EN: frames shorter than 60 bytes go out padded with zeros to 60, as the chip puts them
// on the wire; without it, and for frames of 60 bytes or more, the frame goes as written. In
// internal loopback a frame comes back as written.
TEST(SMSC91C111, PadEnablePadsShortFramesWithZeros)
{
    struct Case
    {
        uint16_t tcr;
        size_t written;
        size_t sent;
    } cases[] = {{0x0081, 14, 60}, {0x0081, 15, 60}, {0x0081, 42, 60}, {0x0081, 59, 60}, {0x0081, 60, 60},
                 {0x0081, 61, 61}, {0x0081, 1514, 1514}, {0x0001, 14, 14}, {0x0001, 42, 42}, {0x0001, 59, 59}};
    Rig r;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.written) + (c.tcr & 0x80 ? " with PAD_EN" : " without"));
        r.bank(0);
        r.write(0, 2, c.tcr);
        const uint8_t n = r.allocate();
        ASSERT_LT(n, 64);
        // What the packet held beyond the frame before: never sent as padding.
        r.writePacket(n, frameOf(80, 0xEE), false);
        const Bytes frame = frameOf(c.written, static_cast<uint8_t>(c.written));
        r.writePacket(n, frame, c.written & 1);
        r.command(6);
        ASSERT_FALSE(r.host.sent.empty());
        Bytes expected = frame;
        expected.resize(c.sent, 0);
        EXPECT_EQ(r.host.sent.back(), expected);
        r.host.sent.clear();
        r.command(5); // release
    }
    r.bank(0);
    r.write(0, 2, 0x2081); // EPH_LOOP, PAD_EN and TXENA
    const uint8_t n = r.allocate();
    ASSERT_LT(n, 64);
    const Bytes frame = frameOf(42, 42);
    r.writePacket(n, frame, false);
    r.command(6);
    const Bytes b = r.readReceived(4 + 42 + 2);
    EXPECT_EQ(b[2] | b[3] << 8, 48) << "the byte count of 42 bytes";
    EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 46), frame);
    EXPECT_TRUE(r.host.sent.empty());
}

TEST(SMSC91C111, AutoReleaseFreesTheSentPacket)
{
    Rig r(enabledParams({{"cache_size", "8192"}}));
    r.bank(1);
    r.write(12, 2, 0x1210 | 0x0800);
    r.enableTransmit();
    const uint8_t n = r.allocate();
    r.writePacket(n, frameOf(60, 1), false);
    r.command(6);
    ASSERT_EQ(r.host.sent.size(), 1u);
    EXPECT_EQ(r.interrupts() & 0x02, 0) << "no TX_INT";
    EXPECT_EQ(r.reg(2, 4) & 0xFF, 0x80) << "nothing on the transmit-done FIFO";
    EXPECT_EQ(r.reg(0, 8), 0x0404) << "all memory free again";
}

// While the host side takes no frames, enqueued packets wait: not sent, not completed, their
// memory held (with auto-release), so the driver's allocations fail as on a busy wire; when the
// host side takes frames again they go in order and the memory comes back.
TEST(SMSC91C111, TransmissionWaitsForTheHostSideAndLosesNothing)
{
    struct Case
    {
        const char* name;
        bool autoRelease;
    } cases[] = {{"completed on the transmit-done FIFO", false}, {"released when sent", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(enabledParams({{"cache_size", "8192"}}));
        if (c.autoRelease) {
            r.bank(1);
            r.write(12, 2, 0x1210 | 0x0800);
        }
        r.enableTransmit();
        r.host.takes = false;
        std::vector<Bytes> frames;
        for (uint8_t n; (n = r.allocate()) < 64;) {
            frames.push_back(frameOf(100 + 2 * frames.size(), static_cast<uint8_t>(frames.size())));
            r.writePacket(n, frames.back(), false);
            r.command(6);
        }
        ASSERT_EQ(frames.size(), 4u) << "8 KiB: four packets of eight pages";
        EXPECT_TRUE(r.host.sent.empty());
        EXPECT_EQ(r.interrupts() & 0x02, 0) << "no TX_INT";
        EXPECT_EQ(r.reg(2, 4) & 0xFF, 0x80) << "nothing on the transmit-done FIFO";
        EXPECT_EQ(r.reg(0, 8), 0x0004) << "no memory free";

        r.host.takes = true;
        r.host.eth.sendReady();
        EXPECT_EQ(r.host.sent, frames);
        if (c.autoRelease) {
            EXPECT_EQ(r.reg(0, 8), 0x0404) << "all memory free again";
        } else {
            EXPECT_EQ(r.interrupts() & 0x02, 0x02) << "TX_INT";
            EXPECT_EQ(r.reg(2, 4) & 0xFF, 0) << "the first packet done first";
        }
    }
}

TEST(SMSC91C111, FramesFromThePeerLandInTheReceiveFifo)
{
    Rig r;
    r.bank(0);
    r.write(4, 2, 0x0100); // RXEN
    r.bank(2);
    r.write(12, 2, 0x0100); // INTERRUPT_MASK: RCV_INT
    const Bytes even = frameOf(60, 9), odd = frameOf(61, 17);
    r.host.deliver(even);
    EXPECT_TRUE(r.irq.asserted());
    EXPECT_TRUE(r.interrupts() & 0x01);
    const uint32_t fifo = r.reg(2, 4);
    ASSERT_EQ(fifo & 0x8000, 0u) << "receive FIFO not empty";
    Bytes b = r.readReceived(66);
    EXPECT_EQ(b[0] | (b[1] << 8), 0x0000);
    EXPECT_EQ(b[2] | (b[3] << 8), 66);
    EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 64), even);
    EXPECT_EQ(b[64], 0x00);
    EXPECT_EQ(b[65], 0x40);
    r.command(4); // remove and release
    EXPECT_FALSE(r.irq.asserted());
    EXPECT_EQ(r.reg(2, 4) & 0xFF00, 0x8000);

    r.host.deliver(odd);
    b = r.readReceived(66);
    EXPECT_EQ(b[0] | (b[1] << 8), 0x1000) << "ODDFRM";
    EXPECT_EQ(b[2] | (b[3] << 8), 66);
    EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 65), odd);
    EXPECT_EQ(b[65], 0x60);
    // A debugger read of DATA gives the latch and does not move the pointer.
    uint32_t before = 0, latch = 0, after = 0;
    r.smsc->registerCore().debugRead(38, 2, before);
    r.smsc->registerCore().debugRead(40, 1, latch);
    r.smsc->registerCore().debugRead(38, 2, after);
    EXPECT_EQ(before, after);
    EXPECT_EQ(latch, 0x60u);
}

TEST(SMSC91C111, FramesTooLongForOnePacketAreDroppedAndCounted)
{
    Rig r;
    struct Case
    {
        size_t length;
        bool stored;
    } cases[] = {{0, true},     {1, true},      {2040, true},   {2041, true}, {2042, false},
                 {2043, false}, {2044, false}, {4000, false}, {65568, false}};
    uint64_t drops = 0;
    for (const Case& c : cases) {
        const Bytes f = frameOf(c.length, 5);
        r.host.deliver(f);
        const bool stored = (r.reg(2, 4) & 0x8000) == 0;
        EXPECT_EQ(stored, c.stored) << c.length;
        drops += !c.stored;
        EXPECT_EQ(r.smsc->oversizeDrops(), drops) << c.length;
        if (stored) {
            const Bytes b = r.readReceived(static_cast<uint32_t>(4 + c.length));
            EXPECT_TRUE(std::equal(f.begin(), f.end(), b.begin() + 4)) << c.length;
            // The length as a driver works it out: the byte count's bits 10-0, less 6, one more
            // with ODDFRM.
            const uint32_t told = ((b[2] | b[3] << 8) & 0x7FF) - 6 + ((b[1] & 0x10) ? 1 : 0);
            EXPECT_EQ(told, c.length) << c.length;
            r.command(4);
        }
        EXPECT_EQ(r.reg(0, 8), 0x2020) << "every page free again after " << c.length;
    }
}

TEST(SMSC91C111, ReceptionLeavesRoomForOneAllocation)
{
    Rig r(enabledParams({{"cache_size", "8192"}}));
    for (int i = 0; i < 3; ++i)
        r.allocate();
    EXPECT_FALSE(r.host.offer(frameOf(60, 1))) << "no room: the bridge holds the frame";
    EXPECT_EQ(r.reg(2, 4) & 0x8000, 0x8000);
    EXPECT_EQ(r.host.readyCalls, 0);
    r.command(5); // release packet PNR (the last allocated)
    EXPECT_EQ(r.host.readyCalls, 1) << "room again";
    EXPECT_TRUE(r.host.offer(frameOf(60, 1)));
    EXPECT_EQ(r.reg(2, 4) & 0x8000, 0u);
    EXPECT_EQ(r.smsc->receiveOverruns(), 0u);
}

// Small frames run out of packet numbers long before pages: the last number stays for the
// driver's next allocation, else a driver that sends before it reads could never send again.
// Cases: frames left in the receive FIFO, and frames taken off it but kept (command 3).
TEST(SMSC91C111, ReceptionLeavesAPacketNumberForOneAllocation)
{
    for (const bool kept : {false, true}) {
        Rig r;
        uint32_t taken = 0, keptNumber = MMU::kNone;
        while (taken < MMU::kPacketCount && r.host.offer(frameOf(60, static_cast<uint8_t>(taken)))) {
            ++taken;
            if (kept) {
                keptNumber = (r.reg(2, 4) >> 8) & 0x3F;
                r.command(3);
            }
        }
        EXPECT_EQ(taken, MMU::kPacketCount - 1) << "kept " << kept;
        const uint8_t n = r.allocate();
        EXPECT_EQ(n & 0x80, 0) << "kept " << kept << ": no packet number left for the allocation";
        EXPECT_NE(r.interrupts() & 0x08, 0) << "ALLOC_INT";
        // Its number back leaves the one for the next allocation: the bridge still holds frames.
        r.write(2, 1, n);
        r.command(5);
        EXPECT_FALSE(r.host.offer(frameOf(60, 0x55))) << "kept " << kept;
        // A received packet released makes room, and the bridge is told.
        const int ready = r.host.readyCalls;
        if (kept) {
            r.write(2, 1, keptNumber);
            r.command(5);
        } else {
            r.command(4);
        }
        EXPECT_GT(r.host.readyCalls, ready) << "kept " << kept;
        EXPECT_TRUE(r.host.offer(frameOf(60, 0x55))) << "kept " << kept;
        EXPECT_EQ(r.smsc->receiveOverruns(), 0u);
    }
}

// The bridge holds what the controller has no room for and offers it again when the driver
// frees memory or receive FIFO entries; frames lost anyway (a full bridge, or a frame forced in
// without asking) set RX_OVRN_INT and are counted.
TEST(SMSC91C111, FramesWaitForRoomAndLossesAreToldAsReceiveOverruns)
{
    struct Case
    {
        const char* size;
        uint32_t stored;  // frames that fit before the controller refuses
    } cases[] = {{"8192", 4}, {"65536", 41}, {"131072", 63}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Rig r(enabledParams({{"cache_size", c.size}}), std::string("top:room") + c.size);
        r.bank(2);
        r.write(12, 2, 0x1100); // INTERRUPT_MASK: RCV_INT and RX_OVRN_INT
        uint32_t stored = 0;
        uint8_t seed = 0;
        while (r.host.offer(frameOf(1514, seed)))
            ++stored, ++seed;
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(r.interrupts() & 0x10, 0) << "nothing lost yet";
        // The driver takes one: the held frame comes next, and in order.
        EXPECT_EQ(r.readReceived(8)[4], frameOf(1514, 0)[0]);
        r.command(4);
        EXPECT_EQ(r.host.readyCalls, 1);
        EXPECT_TRUE(r.host.offer(frameOf(1514, seed)));
        for (uint8_t i = 1; i <= stored; ++i) {
            const Bytes b = r.readReceived(4 + 1514);
            ASSERT_EQ(Bytes(b.begin() + 4, b.end()), frameOf(1514, i)) << int(i);
            r.command(4);
        }
        EXPECT_EQ(r.reg(2, 4) & 0x8000, 0x8000) << "all taken";
        // Losses in the bridge.
        r.host.eth.framesLost(3);
        EXPECT_TRUE(r.interrupts() & 0x10);
        EXPECT_TRUE(r.irq.asserted());
        EXPECT_EQ(r.smsc->receiveOverruns(), 3u);
        r.bank(2);
        r.write(12, 1, 0x10); // acknowledged by writing 1
        EXPECT_EQ(r.interrupts() & 0x10, 0);
        // A frame forced in without asking while memory is full.
        while (r.host.offer(frameOf(1514, 1)))
            ;
        r.host.deliver(frameOf(1514, 2));
        EXPECT_TRUE(r.interrupts() & 0x10);
        EXPECT_EQ(r.smsc->receiveOverruns(), 4u);
    }
}

// Minimal frames fill the packet numbers, all but the one kept for an allocation, and never
// overwrite one another.
TEST(SMSC91C111, AFullReceiveFifoHoldsTheNextFrameBack)
{
    Rig r(enabledParams({{"cache_size", "131072"}}));
    uint32_t stored = 0;
    while (r.host.offer(frameOf(60, static_cast<uint8_t>(stored))))
        ++stored;
    EXPECT_EQ(stored, 63u) << "one per packet number, one number left";
    r.command(3); // remove without release: a FIFO entry free, the memory still used
    EXPECT_EQ(r.host.readyCalls, 1);
    EXPECT_FALSE(r.host.offer(frameOf(60, 99))) << "no packet number is free";
    EXPECT_EQ(r.smsc->receiveOverruns(), 0u);
    // A soft reset frees everything: the held frame is asked for at once.
    r.bank(0);
    r.write(5, 1, 0x80);
    EXPECT_EQ(r.host.readyCalls, 2);
    EXPECT_TRUE(r.host.offer(frameOf(60, 99)));
}

TEST(SMSC91C111, PointerWrapsWithinThePacket)
{
    Rig r;
    const uint8_t n = r.allocate();
    r.bank(2);
    r.write(2, 1, n);
    r.write(6, 2, 0x47FF);
    r.read(8, 1);
    EXPECT_EQ(r.read(6, 2), 0x4000u);
    // Without AUTO_INCR the pointer stays; bit 11 of POINTER high reads clear.
    r.write(6, 2, 0x0810);
    r.write(8, 1, 0xAB);
    EXPECT_EQ(r.read(6, 2), 0x0010u);
    EXPECT_EQ(r.read(8, 1), 0xABu);
}

// Wide writes to the data port against the same bytes written one at a time: a seeded run of
// 16- and 32-bit writes, with and without AUTO_INCR, across page boundaries and the wrap at the
// end of the packet, must leave the same packet bytes and the same pointer after every write.
TEST(SMSC91C111, WideDataWritesStoreWhatTheirBytesWrittenInTurnStore)
{
    Rig wide, bytes;
    const uint8_t n = wide.allocate();
    ASSERT_EQ(bytes.allocate(), n);
    for (Rig* r : {&wide, &bytes}) {
        r->bank(2);
        r->write(2, 1, n);
    }
    uint64_t x = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return static_cast<uint32_t>(x >> 16);
    };
    const uint16_t starts[] = {0x40FE, 0x41FD, 0x47FE, 0x0100, 0x00FF, 0x4000};
    for (int round = 0; round < 400; ++round) {
        if (round % 10 == 0) {
            const uint16_t p = starts[(round / 10) % 6];
            wide.write(6, 2, p);
            bytes.write(6, 2, p);
        }
        const unsigned width = next() % 2 ? 2 : 4;
        const uint32_t offset = width == 4 ? 8 : 8 + (next() % 2) * 2;
        const uint32_t value = next();
        wide.write(offset, width, value);
        for (unsigned i = 0; i < width; ++i)
            bytes.write(offset + i, 1, (value >> (8 * i)) & 0xFF);
        ASSERT_EQ(wide.read(6, 2), bytes.read(6, 2)) << "pointer after write " << round;
    }
    Bytes a, b;
    for (Rig* r : {&wide, &bytes}) {
        r->write(6, 2, 0x4000 | 0x2000);
        Bytes& out = r == &wide ? a : b;
        for (int i = 0; i < 2048; ++i)
            out.push_back(static_cast<uint8_t>(r->read(8, 1)));
    }
    EXPECT_EQ(a, b);
}

// Wide data-port reads return, and leave the pointer, what their bytes read one at a time do: from
// an allocated packet and from the received one (also with the receive FIFO empty), across the
// packet's 256-byte pages and its end, with and without AUTO_INCR; the debug view's latch too.
TEST(SMSC91C111, WideDataReadsReadWhatTheirBytesReadInTurnRead)
{
    Rig wide, bytes;
    uint8_t allocated = 0;
    for (Rig* r : {&wide, &bytes}) {
        r->bank(0);
        r->write(4, 2, 0x0100); // RXEN
        r->host.deliver(frameOf(300, 9));
        const uint8_t n = r->allocate();
        allocated = n;
        r->writePacket(n, frameOf(1514, 3), false);
    }
    uint64_t x = 0xD1B54A32D192ED03ull;
    auto next = [&] {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return static_cast<uint32_t>(x >> 16);
    };
    const uint16_t starts[] = {0x40FE, 0x41FD, 0x47FE, 0x0100, 0x00FF, 0x4000, 0xC0FE, 0xC1FF, 0xC17E, 0x8010};
    for (int round = 0; round < 600; ++round) {
        if (round % 12 == 0) {
            const uint16_t p = static_cast<uint16_t>(starts[(round / 12) % 10] | 0x2000);
            for (Rig* r : {&wide, &bytes}) {
                r->bank(2);
                r->write(2, 1, allocated);
                r->write(6, 2, p);
            }
        }
        if (round == 480) {
            // The received frame released, its number taken again for a packet being written:
            // reads through the receive pointer find no packet.
            for (Rig* r : {&wide, &bytes}) {
                r->command(4);
                r->writePacket(r->allocate(), frameOf(700, 5), true);
                r->write(2, 1, allocated);
            }
        }
        const unsigned width = next() % 2 ? 2 : 4;
        const uint32_t offset = width == 4 ? 8 : 8 + (next() % 2) * 2;
        const uint32_t value = wide.read(offset, width);
        uint32_t inTurn = 0;
        for (unsigned i = 0; i < width; ++i)
            inTurn |= bytes.read(offset + i, 1) << (8 * i);
        ASSERT_EQ(value, inTurn) << "read " << round;
        ASSERT_EQ(wide.read(6, 2), bytes.read(6, 2)) << "pointer after read " << round;
        ASSERT_EQ(wide.smsc->registerCore().packetMemory().latch(), bytes.smsc->registerCore().packetMemory().latch())
            << "latch after read " << round;
    }
}

// Data writes where the packet has no byte (a number never allocated, an offset past the pages
// of a received 60-byte frame) store nothing and leave the pointer where it was; the same
// width into a page the packet has stores and moves on.
TEST(SMSC91C111, DataWritesWhereThePacketHasNoByteMoveNothing)
{
    Rig r;
    r.bank(0);
    r.write(4, 2, 0x0100); // RXEN
    r.host.deliver(frameOf(60, 5));
    const uint8_t received = static_cast<uint8_t>(r.reg(2, 4) >> 8 & 0x3F);
    const uint8_t unallocated = static_cast<uint8_t>(received == 63 ? 62 : 63);
    struct Case
    {
        const char* name;
        uint8_t packet;
        uint16_t pointer;
        unsigned width;
        uint16_t after;
    } cases[] = {
        {"unallocated, 16-bit", unallocated, 0x4010, 2, 0x4010},
        {"unallocated, 32-bit", unallocated, 0x40FE, 4, 0x40FE},
        {"past the received pages, 16-bit", received, 0x4200, 2, 0x4200},
        {"past the received pages, 32-bit", received, 0x47FC, 4, 0x47FC},
        {"in the received page, 16-bit", received, 0x4040, 2, 0x4042},
        {"in the received page, 32-bit", received, 0x40FC, 4, 0x4100},
    };
    for (const Case& c : cases) {
        r.bank(2);
        r.write(2, 1, c.packet);
        r.write(6, 2, c.pointer);
        r.write(8, c.width, 0xA1B2C3D4u);
        EXPECT_EQ(r.read(6, 2), c.after) << c.name;
        r.write(6, 2, static_cast<uint16_t>(c.pointer | 0x2000));
        uint32_t stored = 0;
        for (unsigned i = 0; i < c.width; ++i)
            stored |= r.read(8, 1) << (8 * i);
        const uint32_t mask = c.width == 4 ? 0xFFFFFFFFu : 0xFFFFu;
        EXPECT_EQ(stored, c.after == c.pointer ? 0u : 0xA1B2C3D4u & mask) << c.name;
    }
}

TEST(SMSC91C111, InterruptAcknowledgeLeavesTheBitsItCannotClear)
{
    Rig r;
    r.allocate(); // ALLOC_INT
    r.bank(2);
    r.write(12, 2, 0xFF00); // all masks
    EXPECT_TRUE(r.irq.asserted());
    r.write(12, 1, 0xFF);
    EXPECT_EQ(r.interrupts(), 0x0C) << "ALLOC_INT kept, TX_EMPTY_INT recomputed";
    r.write(13, 1, 0x00);
    EXPECT_FALSE(r.irq.asserted());
    // Soft reset through RCR: only on the rising edge of bit 7.
    const uint8_t second = r.allocate();
    EXPECT_EQ(second, 1);
    r.bank(0);
    r.write(5, 1, 0x80);
    r.write(5, 1, 0x80);
    EXPECT_EQ(r.allocate(), 0) << "the MMU was reset once";
    EXPECT_EQ(r.allocate(), 1) << "and not again";
}

TEST(SMSC91C111, DebugViewReadsAndWritesWithoutMovingThePointer)
{
    Rig r(enabledParams({{"mac_address", "02:11:22:33:44:55"}}));
    rezoza::CAInterface* target = r.smsc->removeZumoTarget("");
    r.smsc->addZumoTarget("", target);
    auto* zumo = static_cast<kt::ZumoInterface*>(target->ObtainInterface("rezoza.Zumo2", 0, nullptr));
    ASSERT_NE(zumo, nullptr);
    const char* names[] = {"TCR", "EPH", "RCR", "COUNTER", "MIR", "RPCR", "CONFIG", "BASE", "IA0_1", "IA2_3",
                           "IA4_5", "GP", "CONTROL", "MMU_COMMAND", "PNR", "ALLOCATED", "FIFO_PORTS", "POINTER",
                           "DATA", "INTERRUPT", "INTERRUPT_MASK", "MT0_1", "MT2_3", "MT4_5", "MT6_7", "MGMT",
                           "REVISION", "ERCV", "BANK"};
    for (uint32_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        EXPECT_EQ(zumo->registerName(i), names[i]) << i;
    auto read = [&](uint32_t position) {
        uint8_t b[8] = {};
        EXPECT_EQ(zumo->RegisterRead(position, b, false), 0u);
        return b[0] | (b[1] << 8);
    };
    EXPECT_EQ(read(8), 0x1102);
    EXPECT_EQ(read(26), 0x3391);
    // A frame in packet memory, the pointer on it: DATA shows the latch, POINTER stays.
    const uint8_t n = r.allocate();
    r.writePacket(n, frameOf(60, 4), false);
    r.bank(2);
    r.write(6, 2, 0x4004);
    const uint32_t first = r.read(8, 1);
    EXPECT_EQ(read(18) & 0xFF, static_cast<int>(first));
    EXPECT_EQ(read(17), 0x4005);
    EXPECT_EQ(read(17), 0x4005);
    // Writes go to the register; with side effects only the bank is selected and put back.
    uint8_t value[8] = {0x34, 0x12};
    EXPECT_EQ(zumo->RegisterWrite(11, value, false), 0u);
    EXPECT_EQ(r.reg(1, 10), 0x1234);
    r.bank(0);
    uint8_t other[8] = {0x78, 0x56};
    EXPECT_EQ(zumo->RegisterWrite(11, other, true), 0u);
    EXPECT_EQ(r.read(14, 1), 0u) << "bank select put back";
    EXPECT_EQ(r.reg(1, 10), 0x1234) << "register untouched";
}

// MII management frames bit-banged through MGMT (bank 3, offset 8).
struct Mii
{
    Rig& r;
    explicit Mii(Rig& rig) : r(rig) { r.bank(3); }
    uint32_t clock(uint32_t bit)
    {
        r.write(8, 1, 0x08 | bit);
        r.write(8, 1, 0x08 | 0x04 | bit);
        return (r.read(8, 1) >> 1) & 1;
    }
    void bits(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            clock((value >> i) & 1);
    }
    uint16_t readRegister(uint32_t phy, uint32_t reg)
    {
        bits(0xFFFFFFFF, 32);
        bits(0b0110, 4);
        bits(phy, 5);
        bits(reg, 5);
        clock(0);
        uint16_t v = static_cast<uint16_t>(clock(0)); // bit 15 at the second turnaround
        for (int i = 0; i < 15; ++i)
            v = static_cast<uint16_t>((v << 1) | clock(0));
        clock(0);
        return v;
    }
    void writeRegister(uint32_t phy, uint32_t reg, uint16_t value)
    {
        bits(0xFFFFFFFF, 32);
        bits(0b0101, 4);
        bits(phy, 5);
        bits(reg, 5);
        bits(0b10, 2);
        bits(value, 16);
    }
};

TEST(SMSC91C111, PhyAnswersManagementFrames)
{
    Rig r;
    Mii mii(r);
    struct Case
    {
        uint32_t reg;
        uint16_t value;
    } cases[] = {{0, 0x3000}, {1, 0x782D}, {2, 0x0016}, {3, 0xF840}, {4, 0x01E1}, {18, 0x0080}, {5, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(mii.readRegister(0, c.reg), c.value) << c.reg;
    EXPECT_EQ(mii.readRegister(1, 2), 0) << "only PHY address 0 answers: nothing drives MDI";
    // Writing register 0 with reset and loopback stores loopback only and turns it on.
    mii.writeRegister(0, 0, 0xC000);
    EXPECT_EQ(mii.readRegister(0, 0), 0x4000);
    EXPECT_TRUE(r.smsc->hostInterface().loopbackOn());
    mii.writeRegister(0, 4, 0x1234);
    EXPECT_EQ(mii.readRegister(0, 4), 0x1234);
}

TEST(SMSC91C111, InternalLoopbackReceivesEachSentFrameAtOnce)
{
    {
        Rig r;
        r.bank(2);
        r.write(12, 2, 0x0100); // INTERRUPT_MASK: RCV_INT
        r.bank(0);
        r.write(0, 2, 0x2001); // EPH_LOOP and TXENA
        ASSERT_TRUE(r.smsc->hostInterface().loopbackOn());
        // A host frame offered meanwhile is taken and discarded: the receiver hears only itself.
        EXPECT_TRUE(r.host.offer(frameOf(60, 200)));
        EXPECT_EQ(r.reg(2, 4) & 0x8000, 0x8000);
        for (size_t length : {60, 61, 1514}) {
            const uint8_t n = r.allocate();
            ASSERT_LT(n, 64);
            const Bytes frame = frameOf(length, static_cast<uint8_t>(length));
            r.writePacket(n, frame, length & 1);
            r.command(6);
            EXPECT_TRUE(r.irq.asserted()) << length << ": RCV_INT";
            const Bytes b = r.readReceived(static_cast<uint32_t>(4 + length));
            EXPECT_EQ(Bytes(b.begin() + 4, b.end()), frame) << length;
            r.command(4);
            r.bank(2);
            r.write(12, 1, 0x02); // acknowledge TX_INT
            r.command(5);          // release the sent packet
        }
        EXPECT_TRUE(r.host.sent.empty()) << "looped frames never reach the peer";
    }
}

TEST(SMSC91C111, LoopedFramesWaitForRoomAndTheRingOverflowIsAnOverrun)
{
    Rig r(enabledParams({{"cache_size", "8192"}}));
    r.bank(1);
    r.write(12, 2, 0x1210 | 0x0800); // AUTO_RELEASE: every sent packet is free again at once
    r.bank(0);
    r.write(0, 2, 0x2001); // EPH_LOOP and TXENA
    // 8 KiB: 32 pages, of which reception leaves 8 for an allocation; a 60-byte frame takes one.
    int sent = 0;
    for (; sent < 24 + 127 + 1; ++sent) {
        const uint8_t n = r.allocate();
        ASSERT_LT(n, 64) << sent;
        r.writePacket(n, frameOf(60, static_cast<uint8_t>(sent)), false);
        r.command(6);
    }
    EXPECT_EQ(r.smsc->hostInterface().loopbackDrops(), 1u) << "the ring holds 127";
    EXPECT_EQ(r.smsc->receiveOverruns(), 1u);
    EXPECT_TRUE(r.interrupts() & 0x10) << "RX_OVRN_INT";
    // Every frame but the dropped one arrives, in order, as the driver frees room.
    for (int i = 0; i < sent - 1; ++i) {
        ASSERT_EQ(r.reg(2, 4) & 0x8000, 0u) << i;
        const Bytes b = r.readReceived(64);
        ASSERT_EQ(Bytes(b.begin() + 4, b.end()), frameOf(60, static_cast<uint8_t>(i))) << i;
        r.command(4);
    }
    EXPECT_EQ(r.reg(2, 4) & 0x8000, 0x8000);
    // Turning loopback off drops what is still queued.
    r.bank(0);
    r.write(0, 2, 0x0001);
    EXPECT_FALSE(r.smsc->hostInterface().hasPacket());
}

TEST(SMSC91C111, ResetTakesTheBridgeAddressAndStartsItsBackend)
{
    {
        Rig r(enabledParams({{"mac_address", "02:00:00:00:00:09"}}), "top:over", true, 0x665544332211ull);
        EXPECT_EQ(r.host.stateWrites, std::vector<uint64_t>({4, 1, 2}));
        EXPECT_EQ(r.reg(1, 4), 0x2211);
        EXPECT_EQ(r.reg(1, 8), 0x6655);
    }
    {
        Rig r(enabledParams({{"mac_address", "02:00:00:00:00:09"}}), "top:keep", true, 0);
        EXPECT_EQ(r.host.stateWrites, std::vector<uint64_t>({4, 1, 2}));
        EXPECT_EQ(r.reg(1, 4), 0x0002);
        EXPECT_EQ(r.reg(1, 8), 0x0900);
    }
    {
        // Unbound state port: no handshake, and the run goes on.
        Rig r(enabledParams(), "top:alone", false);
        EXPECT_TRUE(r.host.stateWrites.empty());
    }
}

TEST(SMSC91C111, MacAddressTexts)
{
    const uint8_t* d = nullptr;
    Rig base(enabledParams(), "top:base");
    d = base.smsc->stationAddress();
    const Bytes dflt(d, d + 6);
    EXPECT_EQ(dflt[0], defaultMacPrefix[0]);
    EXPECT_EQ(dflt[3], 0xEF);
    struct Case
    {
        const char* name;
        const char* text;
        Bytes expected; // empty: the default's bytes with the first two replaced
    } cases[] = {
        {"mac_address", "12:34:56:78:9a:bc", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}},
        {"mac_address", "123456789ABC", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}},
        {"mac_address", "1-2-3-4-5-6", {1, 2, 3, 4, 5, 6}},
        {"ethernet_mac", "0a:0b:0c:0d:0e:0f", {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}},
        {"mac_address", "12:34", {}},
    };
    int i = 0;
    for (const Case& c : cases) {
        Rig r(enabledParams({{c.name, c.text}}), "top:m" + std::to_string(i++));
        Bytes expected = c.expected;
        if (expected.empty()) {
            expected = dflt;
            expected[0] = 0x12;
            expected[1] = 0x34;
        }
        EXPECT_EQ(Bytes(r.smsc->stationAddress(), r.smsc->stationAddress() + 6), expected) << c.text;
    }
    // A text that holds no address is refused, naming the controller and the text, where the
    // parse of old read "zz:zz" as zeroes.
    for (const char* bad : {"zz:zz", "02::00:aa:bb:cc", "02:00:00:aa:bb:cc:dd", "02:00:", "1:2:3:4:5:6:", "020000aabbccd", ":02"}) {
        mn::ComponentFactory* f = SMSC_91C111_GetFactory();
        try {
            delete f->instantiate("top:bad", context(), enabledParams({{"mac_address", bad}}));
            ADD_FAILURE() << bad << " was taken";
        } catch (const mn::ParameterError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(std::string("top.bad: mac_address \"") + bad + "\" is not a MAC address", 0),
                      0u)
                << e.what();
        }
        f->release();
    }
    // "auto": locally administered unicast, drawn per controller.
    std::set<Bytes> seen;
    for (int k = 0; k < 4; ++k) {
        Rig r(enabledParams({{"mac_address", k % 2 ? "auto" : "automatic"}}), "top:auto" + std::to_string(k));
        const uint8_t* a = r.smsc->stationAddress();
        EXPECT_EQ(a[0] & 3, 2) << k;
        seen.insert(Bytes(a, a + 6));
    }
    EXPECT_EQ(seen.size(), 4u);
    // A disabled controller reads no other parameter.
    Rig off({{"mac_address", "12:34:56:78:9a:bc"}, {"cache_size", "16384"}}, "top:off");
    EXPECT_EQ(Bytes(off.smsc->stationAddress(), off.smsc->stationAddress() + 6), dflt);
    EXPECT_EQ(off.smsc->packetMemorySize(), 65536u) << "the listed default";
    // The factory's default text is the default address.
    mn::ComponentFactory* f = SMSC_91C111_GetFactory();
    const rezoza::ZumoParameterInfo_t* p = f->getEntry(0)->parameterInfos;
    char text[32];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", dflt[0], dflt[1], dflt[2], dflt[3], dflt[4],
                  dflt[5]);
    EXPECT_STREQ(p[1].defaultString, text);
    EXPECT_EQ(p[3].id, 4u);
    EXPECT_EQ(p[4].id, 4u);
    f->release();
}

// The warnings come from the constructor, before a log can be bound: they reach the console.
std::string consoleOfConstruction(mn::Params params, const std::string& name)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        Rig r(params, name);
    }
    return testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
}

TEST(SMSC91C111, DeterminismWarnings)
{
    setenv("KELTRA_DETERMINISM_CHECKS", "yes", 1);
    const std::string both = consoleOfConstruction(enabledParams(), "top:both");
    EXPECT_NE(both.find("Non-deterministic option (top:both.enabled=1)"), std::string::npos) << both;
    EXPECT_NE(both.find("Non-deterministic option (top:both.mac_address not set)"), std::string::npos) << both;
    const std::string one = consoleOfConstruction(enabledParams({{"mac_address", "02:00:00:00:00:01"}}), "top:one");
    EXPECT_NE(one.find("(top:one.enabled=1)"), std::string::npos) << one;
    EXPECT_EQ(one.find("mac_address not set"), std::string::npos) << one;
    setenv("KELTRA_DETERMINISM_CHECKS", "no", 1);
    EXPECT_EQ(consoleOfConstruction(enabledParams(), "top:quiet").find("Non-deterministic"), std::string::npos);
    unsetenv("KELTRA_DETERMINISM_CHECKS");
}

TEST(SMSC91C111, InterfaceChoiceFromTheEnvironment)
{
    struct Case
    {
        const char* value;
        bool reachesPeer;
    } cases[] = {{"none", false}, {"Pipe", false}, {"vep2", false}, {"pipe", false}, {"pipe:1023", false},
                 {"vep", true}};
    int i = 0;
    for (const Case& c : cases) {
        setenv("KELTRA_SMSC_INTERFACE", c.value, 1);
        Rig r(enabledParams(), "top:if" + std::to_string(i++));
        r.enableTransmit();
        const uint8_t n = r.allocate();
        r.writePacket(n, frameOf(60, 1), false);
        r.command(6);
        EXPECT_EQ(r.host.sent.size(), c.reachesPeer ? 1u : 0u) << c.value;
        EXPECT_EQ(r.smsc->hostInterface().isHostBridge(), c.reachesPeer) << c.value;
    }
    unsetenv("KELTRA_SMSC_INTERFACE");
}

// The host adapter lookup in a network namespace of its own, whose only adapter is the loopback
// one (a forked child, root only), and on the host, against the kernel's own list in /sys.
TEST(SMSC91C111, HostAdapterLookupSkipsLoopback)
{
    uint8_t a[12] = {};
    const bool found = getHostMACAddresses(a, 2);
    bool sysHasOne = false;
    if (FILE* p = popen("cat /sys/class/net/*/address 2>/dev/null | grep -v -x -E '(00:)*00'", "r")) {
        char line[64];
        sysHasOne = std::fgets(line, sizeof line, p) != nullptr;
        pclose(p);
    }
    EXPECT_EQ(found, sysHasOne);
    if (geteuid() != 0)
        GTEST_SKIP() << "a network namespace of its own needs root";
    const pid_t child = fork();
    if (child == 0) {
        uint8_t b[6];
        _exit(unshare(CLONE_NEWNET) != 0 ? 2 : getHostMACAddresses(b, 1) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: an address was found beside loopback; 2: unshare failed";
}

// A python3 packet server on an ephemeral port; its lines are read as they come.
struct PipeServer
{
    FILE* out = nullptr;
    int port = 0;
    explicit PipeServer(const char* scenario, const std::string& argument = "")
    {
        // The server's waits end with what is left of this program's bound.
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(kt_test::ProgramBoundLeft()).count();
        const std::string cmd = std::string("python3 " KT_SOURCE_DIR "/tests/peripherals/packet_pipe_server.py ") +
                                scenario + " " + std::to_string(left > 0 ? left : 1) + " " + argument;
        out = popen(cmd.c_str(), "r");
        const std::string first = line();
        EXPECT_EQ(std::sscanf(first.c_str(), "PORT %d", &port), 1) << first;
    }
    ~PipeServer()
    {
        if (out)
            pclose(out);
    }
    std::string line()
    {
        char buffer[8192];
        if (!out || !std::fgets(buffer, sizeof buffer, out))
            return "";
        std::string l(buffer);
        if (!l.empty() && l.back() == '\n')
            l.pop_back();
        return l;
    }
    // The next client message: "MSG type length hex".
    std::string nextMessage()
    {
        for (std::string l = line(); !l.empty(); l = line())
            if (l.rfind("MSG ", 0) == 0 || l == "CLOSED")
                return l;
        return "";
    }
};

std::string hex(const Bytes& b)
{
    std::string s;
    char two[3];
    for (uint8_t v : b) {
        std::snprintf(two, sizeof two, "%02x", v);
        s += two;
    }
    return s;
}

Bytes serverFrame(size_t length, uint8_t seed)
{
    Bytes b(length);
    for (size_t i = 0; i < length; ++i)
        b[i] = static_cast<uint8_t>(seed + 7 * i);
    return b;
}

TEST(SMSC91C111Pipe, FramesBothWaysAndAServerThatMisbehaves)
{
    PipeServer server("exchange");
    ASSERT_GT(server.port, 0);
    setenv("KELTRA_SMSC_INTERFACE", ("pipe:127.0.0.1:" + std::to_string(server.port)).c_str(), 1);
    Rig r(enabledParams({{"mac_address", "02:aa:bb:cc:dd:ee"}}), "top:pipe");
    unsetenv("KELTRA_SMSC_INTERFACE");
    auto* pipe = dynamic_cast<PktPipe*>(r.smsc->hostInterface().packetInterface());
    ASSERT_NE(pipe, nullptr);

    // Reset sends the setup twice: receive disabled, then with the station address.
    const std::string setupOff = "MSG 1 28 01000000" "1c000000" "000000" "0000000000000000" "000000000000" "000000";
    const std::string setupMac = "MSG 1 28 01000000" "1c000000" "000000" "0000000000000000" "02aabbccddee" "000000";
    EXPECT_EQ(server.nextMessage(), setupOff);
    EXPECT_EQ(server.nextMessage(), setupMac);
    r.bank(0);
    r.write(4, 2, 0x0100); // RXEN: the server answers with its frames
    EXPECT_EQ(server.nextMessage(), "MSG 1 28 01000000" "1c000000" "000100" "0000000000000000" "02aabbccddee" "000000");

    // The frame before the welcome and the 1-byte payload give nothing; the other two arrive.
    // Frames left in the receive FIFO, counted by removing them.
    auto remaining = [&] {
        uint32_t n = 0;
        for (; n < 64 && (r.reg(2, 4) & 0x8000) == 0; ++n)
            r.command(4);
        return n;
    };
    ASSERT_TRUE(timertest::runUntil([&] { return r.smsc->registerCore().packetMemory().freePages() <= 256 - 2; }, 10));
    Bytes b = r.readReceived(64);
    EXPECT_EQ(b[0] | (b[1] << 8), 0x0123);
    EXPECT_EQ(b[2] | (b[3] << 8), 66);
    EXPECT_EQ(Bytes(b.begin() + 4, b.end()), serverFrame(60, 1));
    r.command(4);
    b = r.readReceived(65);
    EXPECT_EQ(b[0] | (b[1] << 8), 0x1000);
    EXPECT_EQ(Bytes(b.begin() + 4, b.end()), serverFrame(61, 2));
    EXPECT_EQ(remaining(), 1u) << "only the two frames";

    // Internal loopback keeps the server's frames away: it is told receive is off, then on.
    r.bank(0);
    r.write(0, 2, 0x2000);
    EXPECT_EQ(server.nextMessage(), "MSG 1 28 01000000" "1c000000" "000000" "0000000000000000" "02aabbccddee" "000000");
    r.write(0, 2, 0x0000);
    EXPECT_EQ(server.nextMessage(), "MSG 1 28 01000000" "1c000000" "000100" "0000000000000000" "02aabbccddee" "000000");

    // A frame to the server: a data message with status 0.
    const Bytes out = frameOf(100, 42);
    r.enableTransmit();
    uint8_t n = r.allocate();
    r.writePacket(n, out, false);
    r.command(6);
    EXPECT_EQ(server.nextMessage(), "MSG 3 102 0000" + hex(out));

    // The server announces 2045 payload bytes and closes: the receiver stops without reading
    // past its buffer; sends after the close fail without a signal, reported once.
    EXPECT_EQ(server.nextMessage(), "CLOSED");
    ASSERT_TRUE(timertest::runUntil([&] { return pipe->receiverEnded(); }, 10));
    testing::internal::CaptureStderr();
    r.command(5);
    for (int i = 0; i < 20; ++i) {
        n = r.allocate();
        r.writePacket(n, out, false);
        r.command(6);
        r.command(5);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    size_t reports = 0;
    for (size_t at = err.find("could not be sent"); at != std::string::npos; at = err.find("could not be sent", at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << err;
    r.smsc->controlPort().disconnect();
}

// A server that reads nothing fills the socket: the controller's packets wait, their memory held,
// so the driver's allocations fail and the simulation goes on (it does not wait in a send);
// once the server reads, the rest goes as the socket takes it, in order, and nothing is lost.
TEST(SMSC91C111Pipe, AServerThatReadsNothingHoldsTransmissionBackAndLosesNothing)
{
    char folder[] = "/tmp/kt_pipe_hold_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string gate = std::string(folder) + "/go";
    PipeServer server("hold", gate);
    ASSERT_GT(server.port, 0);
    setenv("KELTRA_SMSC_INTERFACE", ("pipe:127.0.0.1:" + std::to_string(server.port)).c_str(), 1);
    Rig r(enabledParams({{"cache_size", "65536"}}), "top:hold");
    unsetenv("KELTRA_SMSC_INTERFACE");
    auto* pipe = dynamic_cast<PktPipe*>(r.smsc->hostInterface().packetInterface());
    ASSERT_NE(pipe, nullptr);
    r.bank(1);
    r.write(12, 2, 0x1210 | 0x0800);  // auto-release
    r.enableTransmit();
    uint32_t sent = 0;
    Bytes frame = frameOf(1514, 9);
    for (uint8_t n; sent < 100000 && (n = r.allocate()) < 64; ++sent) {
        for (int i = 0; i < 4; ++i)
            frame[i] = static_cast<uint8_t>(sent >> (8 * i));
        r.writePacket(n, frame, false);
        r.command(6);
    }
    ASSERT_LT(sent, 100000u) << "the socket never filled";
    EXPECT_GT(pipe->unsentBytes(), 0u);
    EXPECT_LT(r.reg(0, 8) >> 8, 0x20) << "packets hold memory while they wait";

    std::ofstream(gate).put('1');
    ASSERT_TRUE(timertest::runUntil([&] { return r.reg(0, 8) == 0x2020; }, 60)) << "all memory free again";
    EXPECT_EQ(pipe->unsentBytes(), 0u);
    r.smsc->controlPort().disconnect();
    EXPECT_EQ(server.line(), "DATA " + std::to_string(sent) + " 0");
    std::remove(gate.c_str());
    ::rmdir(folder);
}

TEST(SMSC91C111Pipe, EndOfStreamEndsTheReceiver)
{
    PipeServer server("end");
    ASSERT_GT(server.port, 0);
    setenv("KELTRA_SMSC_INTERFACE", ("pipe::" + std::to_string(server.port)).c_str(), 1);
    Rig r(enabledParams(), "top:end");
    unsetenv("KELTRA_SMSC_INTERFACE");
    auto* pipe = dynamic_cast<PktPipe*>(r.smsc->hostInterface().packetInterface());
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(pipe->hostName(), "127.0.0.1");
    ASSERT_TRUE(timertest::runUntil([&] { return pipe->receiverEnded(); }, 10));
    r.smsc->controlPort().disconnect(); // joins the ended thread and closes the socket
    EXPECT_EQ(server.nextMessage().substr(0, 6), "MSG 1 ");
}

// The reader of the pipe's messages over a byte stream it is fed in pieces.
struct Feed : ByteSource
{
    Bytes data;
    size_t at = 0;
    size_t piece = 1;
    long receive(uint8_t* buffer, size_t size) override
    {
        const size_t n = std::min({size, piece, data.size() - at});
        std::memcpy(buffer, data.data() + at, n);
        at += n;
        return static_cast<long>(n);
    }
};

TEST(SMSC91C111Pipe, MessageReaderRefusesLyingLengths)
{
    struct Case
    {
        Bytes stream;
        bool ok;
        size_t payload;
        bool frame;
    } cases[] = {
        {{0x53, 3, 3, 0, 0x40, 0, 0xAB}, true, 3, true},
        {{0x53, 3, 1, 0, 0x40}, true, 1, false},       // shorter than its status word
        {{0x53, 3, 0, 0}, true, 0, false},
        {{0x53, 3, 0xFC, 0x07}, true, 2044, true},     // fits exactly (stream padded below)
        {{0x53, 3, 0xFD, 0x07}, false, 0, false},      // 2049 bytes: refused
        {{0x53, 3, 0xFF, 0xFF}, false, 0, false},
        {{0x53, 3, 10, 0, 1, 2}, false, 0, false},     // the stream ends inside the payload
    };
    for (const Case& c : cases)
        for (size_t piece : {size_t(1), size_t(3), size_t(4096)}) {
            Feed feed;
            feed.data = c.stream;
            if (c.payload == 2044)
                feed.data.resize(4 + 2044, 0x11);
            feed.piece = piece;
            InternalPacketStream stream(feed);
            InternalPacket message;
            testing::internal::CaptureStdout();
            const bool ok = stream.readPacket(message);
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(ok, c.ok) << c.stream.size() << " " << piece;
            if (!ok)
                continue;
            EXPECT_EQ(message.payloadLength(), c.payload);
            PktBuffer* p = nullptr;
            EXPECT_EQ(DataPacket::decode(message, p), c.frame);
            if (p) {
                EXPECT_EQ(p->length, c.payload - 2);
                freePktBuffer(p);
            }
        }
    Feed feed;
    feed.data = {0x53, 3, 0xFD, 0x07};
    InternalPacketStream stream(feed);
    InternalPacket message;
    testing::internal::CaptureStdout();
    stream.readPacket(message);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Message too long at 2049. Only space for 2048\n");
    // A setup on the wire is 32 bytes: 53 01 1C 00 and the record.
    PipeSetup setup;
    ClientSetupPacket packet(setup);
    ASSERT_EQ(packet.bytes.size(), 32u);
    EXPECT_EQ(hex(packet.bytes), "53011c00" "01000000" "1c000000" "000100" "0000000000000000" "000000000000" "000000");
    setup.size = 27;
    EXPECT_THROW(ClientSetupPacket{setup}, ClientSetupSizeError);
}

} // namespace
