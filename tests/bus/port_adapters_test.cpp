// Slave and master port adapters as components embed them: accesses issued through the master
// adapter reach the owner's device_if with the adapter's index, split to the bus slave's
// widest access; routers, DVM handlers and snoops.
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/pvbusmaster.h"
#include "bus/pvbusslave.h"
#include "framework/component/component.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A register block: 0x100 bytes that read back what was written; records each call.
class Registers : public pv::pvbusslave_t::device_if
{
public:
    struct Call
    {
        int32_t index;
        uint64_t address;
        uint64_t width;
        bool write;
        bool debug;
    };

    pv::Tx_Result read(int32_t index, pv::ReadTransaction tx) override { return serve(index, tx, false, false); }
    pv::Tx_Result write(int32_t index, pv::WriteTransaction tx) override { return store(index, tx, false); }
    pv::Tx_Result debugRead(int32_t index, pv::ReadTransaction tx) override { return serve(index, tx, false, true); }
    pv::Tx_Result debugWrite(int32_t index, pv::WriteTransaction tx) override { return store(index, tx, true); }
    uint32_t remapPage(int32_t index, pv::MemoryAttributes*, uint64_t pageBase, bool) override
    {
        pages.push_back(pageBase);
        return routeTo;
    }

    pv::Tx_Result serve(int32_t index, pv::ReadTransaction tx, bool, bool debug)
    {
        calls.push_back({index, tx.address, tx.getAccessByteWidth(), false, debug});
        std::memcpy(tx.getData(), bytes + (tx.address & 0xFF), tx.getAccessByteWidth());
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result store(int32_t index, pv::WriteTransaction tx, bool debug)
    {
        calls.push_back({index, tx.address, tx.getAccessByteWidth(), true, debug});
        if ((tx.address & 0xFF) == 0xF0)
            return pv::Tx_Result::ABORT; // a read-only register
        std::memcpy(bytes + (tx.address & 0xFF), tx.getData(), tx.getAccessByteWidth());
        return pv::Tx_Result::OK;
    }

    uint8_t bytes[0x100 + 64] = {};
    std::vector<Call> calls;
    std::vector<uint64_t> pages;
    uint32_t routeTo = 0;
};

struct Owner : mn::Component
{
    Owner() : mn::Component("top:dev", nullptr) {}
};

// Issues one access of `beats` beats of `width` bytes through the master adapter.
pv::Tx_Result access(pv::pvbusmaster_t& master, bool write, uint64_t address, uint8_t* data, uint32_t width,
                     uint32_t beats, uint8_t* responses, pv::MemoryAttributes attributes = pv::MemoryAttributes())
{
    pv::access_head_t head;
    pv::transaction_context_t context;
    context.data = data;
    context.beats = beats;
    context.response = responses;
    context.log2BeatSize = __builtin_ctz(width);
    return write ? master.write(&attributes, &head, address, context)
                 : master.read(&attributes, &head, address, &context);
}

TEST(PortAdapters, AccessesReachTheDeviceWithTheAdapterIndexAndWideBeatsAreSplit)
{
    Owner owner;
    Registers registers;
    pv::pvbusslave_t slave;
    owner.publishPort("pvbus_s", &slave);
    slave.init(nullptr, 5, "pvbus_s", 0x1000, &registers, &owner, false, pv::slave_config_t(), nullptr);
    ASSERT_EQ(owner.children().size(), 1u);
    EXPECT_EQ(owner.children()[0]->getName(), "pvbus_s[5]");
    EXPECT_EQ(slave.getRouterMasterPort(0), nullptr);

    pv::pvbusmaster_t master;
    master.initDefault(2, "m", &owner, nullptr);
    EXPECT_EQ(owner.children().size(), 2u);
    EXPECT_EQ(owner.children()[1]->getName(), "m[2].pvbusmaster");
    master.connect(&slave);

    uint8_t data[16];
    for (int i = 0; i < 16; ++i)
        data[i] = static_cast<uint8_t>(0xA0 + i);
    uint8_t responses[1] = {};
    EXPECT_EQ(access(master, true, 0x20, data, 16, 1, responses), pv::Tx_Result::OK);
    // The 16-byte beat reached the device as two 8-byte beats.
    ASSERT_EQ(registers.calls.size(), 2u);
    EXPECT_EQ(registers.calls[0].index, 5);
    EXPECT_EQ(registers.calls[0].width, 8u);
    EXPECT_EQ(registers.calls[1].address, 0x28u);
    EXPECT_EQ(registers.bytes[0x2F], 0xAF);

    // Address folding: the slave's size is 0x1000, so 0x1024 is register 0x24.
    uint8_t word[4] = {};
    EXPECT_EQ(access(master, false, 0x1024, word, 4, 1, responses), pv::Tx_Result::OK);
    EXPECT_EQ(registers.calls.back().address, 0x24u);
    EXPECT_EQ(word[0], 0xA4);

    // A refusing register: the beat's response and the result carry the device's answer.
    EXPECT_EQ(access(master, true, 0xF0, word, 4, 1, responses), pv::Tx_Result::ABORT);
    EXPECT_EQ(responses[0], pv::Tx_Result::ABORT);

    // Debug accesses reach the debug callbacks.
    pv::MemoryAttributes debug;
    debug.flags |= pv::MemoryAttributes::kDebug;
    EXPECT_EQ(access(master, false, 0x24, word, 4, 1, responses, debug), pv::Tx_Result::OK);
    EXPECT_TRUE(registers.calls.back().debug);
}

// Declares that it takes whole accesses; Whole also serves them in one call, the other leaves
// them to the adapter's beat-by-beat default.
class WholeRegisters : public Registers
{
public:
    explicit WholeRegisters(bool overrides) : overrides(overrides) {}
    bool takesWholeAccesses() const override { return true; }
    pv::Tx_Result readWhole(int32_t index, pv::ReadTransaction tx) override
    {
        if (!overrides)
            return Registers::readWhole(index, tx);
        ++wholeCalls;
        pv::bus_access_t* a = tx.access;
        const uint64_t bytes = uint64_t(a->beatCount - a->beatsDone) << a->beatLog2;
        std::memcpy(a->data, this->bytes + (tx.address & 0xFF), bytes);
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result writeWhole(int32_t index, pv::WriteTransaction tx) override
    {
        if (!overrides)
            return Registers::writeWhole(index, tx);
        ++wholeCalls;
        // Beat by beat up to the read-only register, which refuses itself and the beats after it.
        pv::bus_access_t* a = tx.access;
        for (uint64_t at = tx.address;; at += a->beatBytes()) {
            if ((at & 0xFF) == 0xF0)
                return pv::Tx_Result::ABORT;
            std::memcpy(this->bytes + (at & 0xFF), a->data, a->beatBytes());
            if (!a->completeBeat(pv::Tx_Result::OK))
                return pv::Tx_Result::OK;
        }
    }
    bool overrides;
    int wholeCalls = 0;
};

TEST(PortAdapters, ADeviceTakingWholeAccessesGetsOneCallOrTheBeatsOneByOne)
{
    for (bool overrides : {false, true}) {
        Owner owner;
        WholeRegisters registers(overrides);
        pv::pvbusslave_t slave;
        slave.init(nullptr, 3, "pvbus_s", 0x1000, &registers, &owner, false, pv::slave_config_t(), nullptr);
        pv::pvbusmaster_t master;
        master.initDefault(0, "m", &owner, nullptr);
        master.connect(&slave);

        uint8_t line[64];
        for (int i = 0; i < 64; ++i)
            line[i] = static_cast<uint8_t>(0x40 + i);
        uint8_t responses[8];
        EXPECT_EQ(access(master, true, 0x80, line, 8, 8, responses), pv::Tx_Result::OK);
        uint8_t back[64] = {};
        std::memset(responses, 0x77, sizeof responses);
        EXPECT_EQ(access(master, false, 0x80, back, 8, 8, responses), pv::Tx_Result::OK);
        EXPECT_EQ(std::memcmp(back, line, 64), 0);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(responses[i], pv::Tx_Result::OK) << "beat " << i;
        // Two lines: one call each, or eight beats each through the per-beat callbacks.
        EXPECT_EQ(registers.wholeCalls, overrides ? 2 : 0);
        EXPECT_EQ(registers.calls.size(), overrides ? 0u : 16u);
        if (!overrides) {
            for (size_t i = 0; i < registers.calls.size(); ++i)
                EXPECT_EQ(registers.calls[i].address, 0x80 + (i % 8) * 8) << "call " << i;
        }

        // Four beats over the read-only register at 0xF0: the beats before it are written and
        // answered OK; it is refused, and after it every beat is refused when the device stops
        // there, each on its own answer when beat by beat.
        uint8_t four[32];
        std::memset(four, 0xEE, sizeof four);
        std::memset(responses, 0x77, sizeof responses);
        EXPECT_EQ(access(master, true, 0xE0, four, 8, 4, responses), pv::Tx_Result::ABORT);
        EXPECT_EQ(responses[0], pv::Tx_Result::OK);
        EXPECT_EQ(responses[1], pv::Tx_Result::OK);
        EXPECT_EQ(responses[2], pv::Tx_Result::ABORT);
        EXPECT_EQ(responses[3], overrides ? pv::Tx_Result::ABORT : pv::Tx_Result::OK);
        EXPECT_EQ(registers.bytes[0xE8], 0xEE);
        EXPECT_NE(registers.bytes[0xF0], 0xEE);
        EXPECT_EQ(registers.bytes[0xF8], overrides ? 0x00 : 0xEE);
    }
}

// Takes whole accesses, answers `served` beats itself (OK each) and returns `answer`: the slave
// completes the beats it left with that answer.
class PartlyServing : public Registers
{
public:
    bool takesWholeAccesses() const override { return true; }
    pv::Tx_Result readWhole(int32_t, pv::ReadTransaction tx) override { return serve(tx.access); }
    pv::Tx_Result writeWhole(int32_t, pv::WriteTransaction tx) override { return serve(tx.access); }
    pv::Tx_Result serve(pv::bus_access_t* a)
    {
        ++wholeCalls;
        for (uint32_t i = 0; i < served; ++i)
            a->completeBeat(pv::Tx_Result::OK);
        return answer;
    }
    uint32_t served = 0;
    pv::Tx_Result answer = pv::Tx_Result::OK;
    int wholeCalls = 0;
};

TEST(PortAdapters, TheBeatsAWholeAccessDeviceLeavesTakeItsAnswerAndNoResponseBeyondTheAccessChanges)
{
    struct Case
    {
        uint32_t beats;
        uint32_t served;
        pv::Tx_Result answer;
    };
    const Case cases[] = {
        {2, 0, pv::Tx_Result::OK},    {2, 1, pv::Tx_Result::ABORT}, {8, 0, pv::Tx_Result::ABORT},
        {8, 0, pv::Tx_Result::OK},    {8, 3, pv::Tx_Result::ABORT}, {8, 8, pv::Tx_Result::ABORT},
        {16, 0, pv::Tx_Result::ABORT}, {16, 8, pv::Tx_Result::ABORT}, {16, 15, pv::Tx_Result::ABORT},
        {5, 0, pv::Tx_Result::ABORT},
    };
    for (bool write : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (write ? "write" : "read") << " of " << c.beats << " beats, "
                                            << c.served << " served by the device");
            Owner owner;
            PartlyServing device;
            device.served = c.served;
            device.answer = c.answer;
            pv::pvbusslave_t slave;
            slave.init(nullptr, 0, "pvbus_s", 0x1000, &device, &owner, false, pv::slave_config_t(), nullptr);
            pv::pvbusmaster_t master;
            master.initDefault(0, "m", &owner, nullptr);
            master.connect(&slave);

            uint8_t data[16 * 8] = {};
            uint8_t responses[24];
            std::memset(responses, 0x77, sizeof responses);
            const pv::Tx_Result result = access(master, write, 0x100, data, 8, c.beats, responses);
            EXPECT_EQ(device.wholeCalls, 1);
            EXPECT_EQ(result, c.answer);
            for (uint32_t i = 0; i < c.beats; ++i)
                EXPECT_EQ(responses[i], (i < c.served ? pv::Tx_Result(pv::Tx_Result::OK) : c.answer).asResponseByte())
                    << "beat " << i;
            for (uint32_t i = c.beats; i < sizeof responses; ++i)
                EXPECT_EQ(responses[i], 0x77) << "byte " << i << " past the access";
        }
}

TEST(PortAdapters, ARouterSendsAnAccessToTheOwnerOrOutThroughARouterMasterPort)
{
    Owner owner;
    Registers registers;
    pv::pvbusslave_t slave;
    slave.init(nullptr, 0, "upstream", ~0ull, &registers, &owner, true, pv::slave_config_t(), nullptr);
    ASSERT_EQ(owner.children().size(), 2u);
    EXPECT_EQ(owner.children()[1]->getName(), "upstream[0]_router");
    pv::Bus* out = slave.getRouterMasterPort(2);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(slave.getRouterMasterPort(2), out);

    Registers downstream;
    pv::pvbusslave_t far;
    Owner other;
    far.init(nullptr, 9, "far", ~0ull, &downstream, &other, false, pv::slave_config_t(), nullptr);
    out->connect(&far);

    pv::pvbusmaster_t master;
    master.initDefault(0, "m", &owner, nullptr);
    master.connect(&slave);
    uint8_t word[4] = {};
    uint8_t responses[1] = {};
    registers.routeTo = 3; // router output 3 is router master port 2
    EXPECT_EQ(access(master, true, 0x12345, word, 4, 1, responses), pv::Tx_Result::OK);
    ASSERT_EQ(registers.pages.size(), 1u);
    EXPECT_EQ(registers.pages[0], 0x12000u);
    EXPECT_TRUE(registers.calls.empty());
    ASSERT_EQ(downstream.calls.size(), 1u);
    EXPECT_EQ(downstream.calls[0].index, 9);

    registers.routeTo = 0;
    EXPECT_EQ(access(master, true, 0x54321, word, 4, 1, responses), pv::Tx_Result::OK);
    ASSERT_EQ(registers.calls.size(), 1u);
    EXPECT_EQ(registers.pages.back(), 0x54000u);
}

// An owner that wires the path behind every router output on use: the ports of outputs made
// before are wired at once; the first access routed to an output makes it (and those below
// it), each port is wired once, and the access goes down the path just wired.
TEST(PortAdapters, ARouterWiresThePathBehindAnOutputWhenARequestFirstTakesIt)
{
    Owner owner;
    Registers registers;
    pv::pvbusslave_t slave;
    slave.init(nullptr, 0, "upstream", ~0ull, &registers, &owner, true, pv::slave_config_t(), nullptr);
    auto* router = dynamic_cast<pv::PVBusMapperBase*>(slave.router);
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(router->madeDownstreamCount(), 1u);
    pv::Bus* early = slave.getRouterMasterPort(5);
    ASSERT_NE(early, nullptr);

    Registers downstream;
    Owner other;
    std::vector<pv::pvbusslave_t> far(9);
    for (uint32_t j = 0; j < far.size(); ++j)
        far[j].init(nullptr, int32_t(10 + j), "far", ~0ull, &downstream, &other, false, pv::slave_config_t(), nullptr);
    std::vector<std::pair<uint32_t, pv::Bus*>> wired;
    slave.wireRouterMasterPortsOnUse([&](uint32_t j, pv::Bus* port) {
        wired.emplace_back(j, port);
        port->connect(&far[j]);
    });
    ASSERT_EQ(wired.size(), 6u) << "the ports of the outputs made with port 5 are wired at once";
    EXPECT_EQ(wired[0], std::make_pair(5u, early));
    EXPECT_EQ(router->madeDownstreamCount(), 7u);

    pv::pvbusmaster_t master;
    master.initDefault(0, "m", &owner, nullptr);
    master.connect(&slave);
    uint8_t word[4] = {1, 2, 3, 4};
    uint8_t responses[1] = {};
    registers.routeTo = 2; // router master port 1
    EXPECT_EQ(access(master, true, 0x12345, word, 4, 1, responses), pv::Tx_Result::OK);
    ASSERT_EQ(downstream.calls.size(), 1u);
    EXPECT_EQ(downstream.calls[0].index, 11);
    EXPECT_TRUE(registers.calls.empty());

    registers.routeTo = 9; // outputs 7 to 9 are made by this access: ports 6 to 8
    EXPECT_EQ(access(master, false, 0x12345, word, 4, 1, responses), pv::Tx_Result::OK);
    ASSERT_EQ(downstream.calls.size(), 2u);
    EXPECT_EQ(downstream.calls[1].index, 18);
    EXPECT_EQ(router->madeDownstreamCount(), 10u);
    std::vector<uint32_t> indices;
    for (const auto& w : wired)
        indices.push_back(w.first);
    EXPECT_EQ(indices, (std::vector<uint32_t>{5, 0, 1, 2, 3, 4, 6, 7, 8})) << "each port once, in the order made";
    for (const auto& w : wired)
        EXPECT_EQ(slave.getRouterMasterPort(w.first), w.second);
    EXPECT_EQ(slave.getRouterMasterPort(63), nullptr);
}

} // namespace
