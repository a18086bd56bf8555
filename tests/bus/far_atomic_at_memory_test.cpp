// Far atomics executed at a bus slave's memory, checked against the host's atomic builtins for
// every integer operation, size and byte order, and the ATOMIC_SLAVE_ACCESS event they raise.
#include "endpoint_test_support.h"
#include "far_atomic_oracle.h"

#include "bus/far_atomic_request.h"
#include "bus/master/channel_bus_master.h"
#include "bus/slave/bus_slave_zumo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using bus_test::BareContext;
using bus_test::MasterAndSlave;
using bus_test::TraceRecorder;

// Sends far atomics from a bus master to a slave's memory and checks the result, the memory bytes
// and the trace event against independent expectations. AtomicBench switches the slave's atomics
// on and marks its attributes so that the payload is taken as a far atomic request. Tests prepare
// operands directly in the slave's storage, let perform carry the request over the bus, then read
// the outcome from the same request object and the same storage. Codes for floating point take a
// further step through a hook installed for the whole process, which a test must put back when it
// is done.
struct AtomicBench : MasterAndSlave
{
    explicit AtomicBench(mn::SimulationContext* context = nullptr) : MasterAndSlave(0, 6, context)
    {
        makeMemory();
        pv::slave_config_t config;
        config.enableOption5(); // far atomics at memory
        slave->configure(&config);
        attributes.setPayloadKind(pv::PayloadFarAtomic);
        attributes.masterId = 7;
    }
    // Gives the slave's own storage, so tests set and inspect bytes without a bus access that
    // could raise events of its own.
    uint8_t* memory(uint64_t address) { return slave->getWriteStorage(address, nullptr); }
    // The request travels by address, so the slave writes its result and old value into the
    // caller's object, which must stay alive until the call returns.
    void perform(far_atomic::far_atomic_request_t& request, uint64_t address)
    {
        master->channelMaster().userPayloadAccess(sizeof request, &request, attributes, address, nullptr, 0);
    }
    pv::MemoryAttributes attributes;
};

// Runs 10 operations in 5 sizes, 2 byte orders and 24 rounds, 2400 requests in all. The fixed seed
// makes a failing combination repeatable.
TEST(FarAtomicAtMemory, EveryIntegerOperationSizeAndByteOrderMatchesTheHost)
{
    AtomicBench bench;
    std::mt19937_64 rng(5108);
    const unsigned sizes[] = {1, 2, 4, 8, 16};
    uint64_t address = 0;
    int performed = 0;
    for (int op = 0; op <= 9; ++op)
        for (unsigned size : sizes)
            for (bool bigEndian : {false, true})
                for (int round = 0; round < 24; ++round) {
                    // The operand is twice the largest size because compare-and-swap takes two
                    // values in a row: the compare value, then the replacement.
                    uint8_t before[16], operand[32];
                    for (auto& b : before)
                        b = static_cast<uint8_t>(rng());
                    for (auto& b : operand)
                        b = static_cast<uint8_t>(rng());
                    // Compare-and-swap also with a compare value that matches.
                    if (op == 9 && (round & 1))
                        std::memcpy(operand, before, size);
                    // Extremes of the signed and unsigned orders.
                    if (round == 2)
                        std::memset(before, 0xFF, sizeof before);
                    // This fill comes after the compare value was copied, so for compare-and-swap
                    // round 3 loses its prepared match; the other odd rounds keep theirs.
                    if (round == 3)
                        std::memset(operand, 0x80, sizeof operand);
                    // Moves to a fresh 16-byte slot each time, aligned for the largest size. 2400
                    // slots end at 0x9600, so the mask does not wrap with the present loop counts.
                    address = (address + 16) & 0xFFFF;
                    std::memcpy(bench.memory(address), before, size);
                    uint8_t expected[16], expectedOld[16];
                    std::memcpy(expected, before, 16);
                    // The oracle works in place: expected goes in as the old memory and comes out
                    // as the new, while expectedOld receives what was replaced. It returns false
                    // for a combination it does not define.
                    const bool defined = far_atomic_oracle::apply(op, size, bigEndian, expected, operand, expectedOld);

                    far_atomic::far_atomic_request_t request(static_cast<uint8_t>(op), bigEndian, true, operand,
                                                             static_cast<uint8_t>(size), 0);
                    bench.perform(request, address);
                    SCOPED_TRACE(testing::Message() << "op " << op << " size " << size << " be " << bigEndian);
                    // Handled and successful are separate: a refused combination still counts as
                    // handled, but its result must not be OK.
                    ASSERT_TRUE(request.handled());
                    ASSERT_EQ(request.get_result() == pv::Tx_Result::OK, defined);
                    const uint8_t* after = bench.memory(address);
                    if (defined) {
                        ASSERT_EQ(0, std::memcmp(after, expected, size));
                        ASSERT_TRUE(request.oldValueCaptured);
                        ASSERT_EQ(0, std::memcmp(request.oldValue, expectedOld, size));
                        ++performed;
                    } else {
                        ASSERT_EQ(0, std::memcmp(after, before, size)); // refused: memory untouched
                    }
                }
    // Guards against an oracle that refuses everything, with which the loop would pass without
    // comparing one computed value.
    EXPECT_GT(performed, 0);
}

TEST(FarAtomicAtMemory, TheSlaveReportsEachAtomicButNotMetadataOperations)
{
    // The recorder is attached before the first request, so its event list holds everything the
    // slave raises from then on.
    BareContext context;
    AtomicBench bench(&context);
    TraceRecorder events(bench.slave->debugAdapter()->atomicSlaveAccess);
    bench.attributes.flags |= pv::MemoryAttributes::kNonSecure;
    const uint32_t compare = 0x11111111, replacement = 0x22222222;
    uint8_t operand[8];
    std::memcpy(operand, &compare, 4);
    std::memcpy(operand + 4, &replacement, 4);
    // Memory is made equal to the compare value, so the swap takes place: 0x11111111 is loaded and
    // 0x22222222 is stored.
    std::memcpy(bench.memory(0x100), &compare, 4);
    far_atomic::far_atomic_request_t cas(far_atomic::atomic_compare_and_swap, false, false, operand, 4, 0);
    bench.perform(cas, 0x100);
    ASSERT_EQ(events.events.size(), 1u);
    const auto& e = events.events[0];
    EXPECT_EQ(e.u(0), 7u);
    EXPECT_EQ(e.u(1), 0x100u);
    EXPECT_EQ(e.u(2), 1u);
    EXPECT_EQ(e.u(3), far_atomic::atomic_compare_and_swap);
    EXPECT_EQ(e.u(4), 0u);
    EXPECT_EQ(e.fields[5], std::vector<uint8_t>(operand + 4, operand + 8)); // the new value
    EXPECT_EQ(e.fields[6], std::vector<uint8_t>(operand, operand + 4));     // the compare value
    EXPECT_EQ(e.fields[7], std::vector<uint8_t>(operand, operand + 4));     // loaded: the old memory
    EXPECT_EQ(e.fields[8], std::vector<uint8_t>(operand + 4, operand + 8)); // stored

    const uint8_t one = 1;
    far_atomic::far_atomic_request_t add(far_atomic::atomic_add, false, false, &one, 1, 0);
    bench.perform(add, 0x200);
    ASSERT_EQ(events.events.size(), 2u);
    EXPECT_TRUE(events.events[1].fields[6].empty());
    // Both requests were built without asking for the old value, yet the compare-and-swap event
    // above carries the loaded bytes and this add's does not.
    EXPECT_TRUE(events.events[1].fields[7].empty()); // the old value was not asked for

    far_atomic::far_atomic_request_t metadata(far_atomic::atomic_metadata_op, false, false, &one, 1, 0);
    bench.perform(metadata, 0x300);
    // The request was dealt with, and the count still at 2 shows that it raised no event.
    EXPECT_TRUE(metadata.handled());
    EXPECT_EQ(events.events.size(), 2u);
}

TEST(FarAtomicAtMemory, WithoutTheOptionTheRequestIsLeftForSomeoneElse)
{
    // A plain bench, whose slave was never configured for atomics. The request comes back
    // unhandled, and its result then reads as ABORT.
    MasterAndSlave bench;
    bench.makeMemory();
    pv::MemoryAttributes a;
    a.setPayloadKind(pv::PayloadFarAtomic);
    const uint8_t one = 1;
    far_atomic::far_atomic_request_t add(far_atomic::atomic_add, false, false, &one, 1, 0);
    bench.master->channelMaster().userPayloadAccess(sizeof add, &add, a, 0x10, nullptr, 0);
    EXPECT_FALSE(add.handled());
    EXPECT_EQ(add.get_result(), pv::Tx_Result::ABORT);
}

// Floating-point codes go to the process's executor; here one computing in host arithmetic.
class HostExecutor : public far_atomic::FarAtomicFPHook
{
public:
    // Operands and result are raw 32-bit patterns, copied to and from float with memcpy because a
    // pointer cast would break the aliasing rules. An unknown code returns false before result is
    // written. With one NaN operand, fmax and fmin return the other operand.
    bool execute32(uint32_t& result, far_atomic::far_atomic_op_t code, uint32_t m, uint32_t o, uint32_t) override
    {
        float a, b, r;
        std::memcpy(&a, &m, 4);
        std::memcpy(&b, &o, 4);
        switch (code) {
        case 17: r = a + b; break;
        case 20: r = std::fmax(a, b); break;
        case 21: r = std::fmin(a, b); break;
        default: return false;
        }
        std::memcpy(&result, &r, 4);
        return true;
    }
};

TEST(FarAtomicAtMemory, FloatingPointCodesRunOnTheInstalledExecutor)
{
    HostExecutor executor;
    // The hook is process-wide, so the one found here is kept for restoring at the end.
    far_atomic::FarAtomicFPHook* before = far_atomic::FarAtomicFPHook::install(&executor);
    AtomicBench bench;
    const float start = 1.5f, addend = 2.25f;
    std::memcpy(bench.memory(0x40), &start, 4);
    uint8_t operand[4];
    std::memcpy(operand, &addend, 4);
    far_atomic::far_atomic_request_t add(17, false, true, operand, 4, 0);
    bench.perform(add, 0x40);
    EXPECT_EQ(add.get_result(), pv::Tx_Result::OK);
    float after;
    std::memcpy(&after, bench.memory(0x40), 4);
    // 1.5, 2.25 and their sum are exact in binary, so comparing for equality is sound.
    EXPECT_EQ(after, 3.75f);
    // A code the executor does not have changes nothing and is not reported as done.
    far_atomic::far_atomic_request_t max(18, false, true, operand, 4, 0);
    // Code 18 falls into the executor's default case, so the 3.75 of the first request must still
    // be in memory.
    bench.perform(max, 0x40);
    EXPECT_EQ(max.get_result(), pv::Tx_Result::ABORT);
    std::memcpy(&after, bench.memory(0x40), 4);
    EXPECT_EQ(after, 3.75f);
    // The executor lives on this test's stack and would be left dangling in the hook. The checks
    // above use EXPECT, which does not return early, so a failed one still reaches this line.
    far_atomic::FarAtomicFPHook::install(before);
}

} // namespace
