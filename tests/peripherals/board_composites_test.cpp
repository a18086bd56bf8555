// The 64-byte test FIFO and the board device composites through their own bus slaves, on a real
// kernel: operation records of single-copy atomic 64-byte accesses, and register blocks that
// answer by their access rules instead of reaching an unbound behaviour.
#include "device_test_support.h"

#include "bus/accelerator_atomic_request.h"
#include "gen/platform/components.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace devicetest;
using namespace Dorn_Kestr_Plxv8R_NMS;
using Request = pv::accelerator_atomic_request_t;

// Issues 64-byte accesses that carry an operation record, as a processor's 64-byte single-copy
// atomic loads and stores arrive: one read beat with the record as its payload.
class RecordMaster
{
public:
    explicit RecordMaster(mn::Port& target) : owner_("test:ls64", nullptr)
    {
        master_.initDefault(0, "ls64", &owner_, nullptr);
        master_.connect(&target);
    }
    // log2Beat 6: the whole 64 bytes (the bus hands them to the slave in 8-byte beats); 3: a
    // single beat.
    pv::Tx_Result send(Request& request, uint64_t address = 0, int32_t log2Beat = 6)
    {
        pv::UserPayloadBase holder(sizeof(request), &request, pv::PayloadAcceleratorAtomic);
        pv::MemoryAttributes attributes;
        attributes.setPayloadKind(pv::PayloadAcceleratorAtomic);
        uint8_t data[64] = {};
        uint8_t response = 0;
        pv::access_head_t head;
        pv::transaction_context_t c;
        c.data = data;
        c.beats = 1;
        c.response = &response;
        c.log2BeatSize = log2Beat;
        c.userPayload = &holder;
        return master_.read(&attributes, &head, address, &c);
    }

private:
    mn::Component owner_;
    pv::pvbusmaster_t master_;
};

struct Block
{
    uint8_t bytes[64];
    explicit Block(uint8_t seed)
    {
        for (int i = 0; i < 64; ++i)
            bytes[i] = static_cast<uint8_t>(seed + 3 * i);
    }
    Block inverted() const
    {
        Block b = *this;
        for (uint8_t& x : b.bytes)
            x = static_cast<uint8_t>(~x);
        return b;
    }
};

const auto WONTPREFETCH = pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
const auto OK = pv::Tx_Result(pv::Tx_Result::OK);
const auto ABORT = pv::Tx_Result(pv::Tx_Result::ABORT);

struct FifoRig
{
    Component_LS64TestingFIFO fifo;
    RecordMaster records;
    BusMaster plain;
    explicit FifoRig(mn::Params params)
        : fifo("top:fifo", context(), params), records(*fifo.findPort("pvbus_s")), plain(*fifo.findPort("pvbus_s"), "plain")
    {
    }
};

TEST(TestFifo, StoresUntilFullAndLoadsOldestFirstInverted)
{
    FifoRig r(mn::Params{{"buffer_size", "2"}});
    Block a(1), b(100), c(200);
    // Before init the bus slave does not hand a single-beat access with a record to the FIFO;
    // after it, it does.
    Request early(Request::Store, a.bytes);
    EXPECT_EQ(r.records.send(early, 0, 3), WONTPREFETCH);
    EXPECT_EQ(early.seen, 0);
    r.fifo.controlPort().init();
    Request single(Request::Load, nullptr);
    EXPECT_EQ(r.records.send(single, 0, 3), WONTPREFETCH);
    EXPECT_EQ(single.seen, 1);
    EXPECT_EQ(single.getResult(), ABORT); // empty

    Request s1(Request::Store, a.bytes), s2(Request::StoreWithStatus, b.bytes);
    EXPECT_EQ(r.records.send(s1), WONTPREFETCH);
    EXPECT_EQ(s1.seen, 1);
    EXPECT_EQ(s1.getResult(), OK);
    EXPECT_EQ(r.records.send(s2), WONTPREFETCH);
    EXPECT_EQ(s2.getResult(), OK);
    EXPECT_EQ(s2.status, 0u);
    // Full: a store with status is done with status 1, a plain store fails; nothing is kept.
    Request s3(Request::StoreWithStatus, c.bytes), s4(Request::Store, c.bytes);
    EXPECT_EQ(r.records.send(s3), WONTPREFETCH);
    EXPECT_EQ(s3.getResult(), OK);
    EXPECT_EQ(s3.status, 1u);
    EXPECT_EQ(r.records.send(s4), WONTPREFETCH);
    EXPECT_EQ(s4.getResult(), ABORT);
    EXPECT_EQ(r.fifo.entries(), 2u);

    for (const Block* expected : {&a, &b}) {
        Request load(Request::Load, nullptr);
        EXPECT_EQ(r.records.send(load), WONTPREFETCH);
        EXPECT_EQ(load.getResult(), OK);
        EXPECT_EQ(std::memcmp(load.data, expected->inverted().bytes, 64), 0);
    }
    Request empty(Request::Load, nullptr);
    EXPECT_EQ(r.records.send(empty), WONTPREFETCH);
    EXPECT_EQ(empty.getResult(), ABORT);
}

TEST(TestFifo, OperationKindSelectsDataWithoutNegation)
{
    FifoRig r(mn::Params{{"op_type", "0"}, {"buffer_size", "1"}});
    r.fifo.controlPort().init();
    Block a(9);
    Request store(Request::StoreWithStatus, a.bytes), load(Request::Load, nullptr);
    r.records.send(store);
    r.records.send(load);
    EXPECT_EQ(load.getResult(), OK);
    EXPECT_EQ(std::memcmp(load.data, a.bytes, 64), 0);
}

TEST(TestFifo, AccessesAwayFromOffsetZeroAndPlainAccessesFail)
{
    FifoRig r({});
    r.fifo.controlPort().init();
    Block a(5);
    struct Case
    {
        uint64_t address;
        int32_t log2Beat;
    };
    for (Case c : {Case{0x40, 6}, Case{0x8000, 6}, Case{0xFFC0, 6}, Case{0x8, 3}, Case{0x10008, 3}}) {
        SCOPED_TRACE(c.address);
        Request withStatus(Request::StoreWithStatus, a.bytes), store(Request::Store, a.bytes), load(Request::Load, nullptr);
        EXPECT_EQ(r.records.send(withStatus, c.address, c.log2Beat), WONTPREFETCH);
        EXPECT_EQ(withStatus.getResult(), OK);
        EXPECT_EQ(withStatus.status, ~0ull);
        r.records.send(store, c.address, c.log2Beat);
        EXPECT_EQ(store.getResult(), ABORT);
        r.records.send(load, c.address, c.log2Beat);
        EXPECT_EQ(load.getResult(), ABORT);
    }
    EXPECT_EQ(r.fifo.entries(), 0u);
    // An operation kind the FIFO does not know fails and leaves the FIFO alone.
    Request odd(7, a.bytes);
    EXPECT_EQ(r.records.send(odd), WONTPREFETCH);
    EXPECT_EQ(odd.getResult(), ABORT);
    EXPECT_EQ(r.fifo.entries(), 0u);
    // Accesses without a record, and writes of any kind, abort.
    uint64_t v = 0;
    EXPECT_EQ(r.plain.read(0, 4, v), ABORT);
    EXPECT_EQ(r.plain.write(0, 4, 1), ABORT);
}

// A board device whose register block sits behind its own bus slave.
struct DeviceCase
{
    const char* type;
    bool narrowReads; // byte and halfword reads at their lanes, else words only
};

TEST(BoardComposites, RegisterBlocksAnswerThroughTheirBusSlave)
{
    const DeviceCase cases[] = {
        {"Vx_SysRegs", true},  {"KS110_SysCtrl", true}, {"KA301_AACI", true},
        {"KL501_CLCD", true},  {"KL50x_CLCD", true},    {"KH701_VXDSP", false},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.type);
        FactoryHold f(findFactoryFunction(c.type)());
        testing::internal::CaptureStderr();
        std::unique_ptr<mn::ComponentBase> device(
            mn::instantiateComponent(f.get(), std::string("top:") + c.type, context(), {}));
        ASSERT_NE(device, nullptr);
        BusMaster bus(*device->findPort("pvbus"), c.type);
        uint64_t v = 1;
        EXPECT_EQ(bus.read(0x0, 4, v), OK);
        EXPECT_EQ(bus.read(0xFFC, 4, v), OK);
        EXPECT_EQ(bus.write(0x8, 4, 0x12345678), OK);
        EXPECT_EQ(bus.read(0x3, 1, v), c.narrowReads ? OK : ABORT);
        // Misaligned or wider than a word: refused.
        EXPECT_EQ(bus.read(0x1, 2, v), ABORT);
        EXPECT_EQ(bus.read(0x0, 8, v), ABORT);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("undefined behaviour"), std::string::npos) << err;
        EXPECT_EQ(err.find("findPort() failed"), std::string::npos) << err;
    }
}

// The shell always holds the controller with the hardware cursor (identification 0x11, control at
// 0x18), whatever its instantiation asks; on its own the controller is the older one (0x10,
// control at 0x1C).
TEST(BoardComposites, ColourLcdShellHoldsTheCursorController)
{
    struct Case
    {
        const char* type;
        mn::Params params;
        uint32_t id, control, mask;
    };
    const Case cases[] = {
        {"KL501_CLCD", {{"kl50x_clcd.kl50x_behavior", "0"}}, 0x11, 0x18, 0x1C},
        {"KL50x_CLCD", {}, 0x10, 0x1C, 0x18},
        {"KL50x_CLCD", {{"kl50x_behavior", "1"}}, 0x11, 0x18, 0x1C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.params.empty() ? "" : " with behaviour"));
        FactoryHold f(findFactoryFunction(c.type)());
        std::unique_ptr<mn::ComponentBase> device(
            mn::instantiateComponent(f.get(), std::string("top:") + c.type, context(), c.params));
        ASSERT_NE(device, nullptr);
        auto* generated = dynamic_cast<GeneratedComponent*>(device.get());
        ASSERT_NE(generated, nullptr);
        generated->controlPort().interconnect();
        generated->controlPort().init();
        BusMaster bus(*device->findPort("pvbus"), c.type);
        uint64_t v = 0;
        ASSERT_EQ(bus.read(0xFE0, 4, v), OK);
        EXPECT_EQ(v, c.id);
        // Power on, not enabled: stored at the control offset, the mask untouched.
        ASSERT_EQ(bus.write(c.control, 4, 0x800), OK);
        ASSERT_EQ(bus.read(c.control, 4, v), OK);
        EXPECT_EQ(v, 0x800u);
        ASSERT_EQ(bus.read(c.mask, 4, v), OK);
        EXPECT_EQ(v, 0u);
    }
}

} // namespace
