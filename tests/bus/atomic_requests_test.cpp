// Far atomic requests (every integer operation on random values in both byte orders against
// plain integer arithmetic, sizes checked before any copy, floating-point codes that nobody
// performs refused, printed forms) and accelerator atomic requests.
#include "bus/accelerator_atomic_request.h"
#include "bus/far_atomic_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

namespace {

using far_atomic::far_atomic_request_t;

uint64_t loadValue(const uint8_t* b, unsigned size, bool be)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i)
        v = be ? (v << 8) | b[i] : v | uint64_t(b[i]) << (8 * i);
    return v;
}

std::string text(const far_atomic_request_t& r)
{
    std::ostringstream out;
    out << r;
    return out.str();
}

TEST(FarAtomic, IntegerOperationsMatchPlainArithmeticInBothByteOrders)
{
    std::mt19937_64 random(8);
    for (int i = 0; i < 20000; ++i) {
        const uint8_t op = static_cast<uint8_t>(random() % 10);
        const unsigned sizes[] = {1, 2, 4, 8};
        const unsigned size = sizes[random() % 4];
        const bool be = random() % 2;
        uint8_t operand[32], memory[16];
        for (uint8_t& b : operand)
            b = static_cast<uint8_t>(random());
        for (uint8_t& b : memory)
            b = static_cast<uint8_t>(random());
        if (op == 9 && random() % 2)
            std::memcpy(operand, memory, size); // compare hits
        uint8_t before[16];
        std::memcpy(before, memory, sizeof(before));
        far_atomic_request_t r(op, be, random() % 2, operand, static_cast<uint8_t>(size), 0);
        r.perform(memory);
        ASSERT_EQ(r.get_result(), pv::Tx_Result::OK);
        const bool order = far_atomic::isOrderSensitive(op) && be;
        const uint64_t bits = size == 8 ? ~0ull : (1ull << (8 * size)) - 1;
        const uint64_t m = loadValue(before, size, order), o = loadValue(operand, size, order);
        auto sgn = [&](uint64_t v) { return size == 8 ? int64_t(v) : int64_t(v << (64 - 8 * size)) >> (64 - 8 * size); };
        uint64_t expected = m;
        switch (op) {
        case 0: expected = (m + o) & bits; break;
        case 1: expected = m & ~o; break;
        case 2: expected = m ^ o; break;
        case 3: expected = m | o; break;
        case 4: expected = sgn(m) >= sgn(o) ? m : o; break;
        case 5: expected = sgn(m) <= sgn(o) ? m : o; break;
        case 6: expected = m >= o ? m : o; break;
        case 7: expected = m <= o ? m : o; break;
        case 8: expected = o; break;
        case 9: expected = m == o ? loadValue(operand + size, size, order) : m; break;
        }
        ASSERT_EQ(loadValue(memory, size, order), expected) << "op " << int(op) << " size " << size;
        ASSERT_EQ(std::memcmp(memory + size, before + size, 16 - size), 0);
        if (r.returnsOldValue) {
            ASSERT_TRUE(r.oldValueCaptured);
            ASSERT_EQ(std::memcmp(r.oldValue, before, size), 0);
        }
    }
}

TEST(FarAtomic, TheEdgeCasesOfTheOperationTable)
{
    uint8_t one[1] = {0xFF}, operand1[1] = {1};
    far_atomic_request_t add(0, false, false, operand1, 1, 0);
    add.perform(one);
    EXPECT_EQ(one[0], 0);
    uint8_t be[2] = {0x00, 0xFF}, operandBe[2] = {0x00, 0x01};
    far_atomic_request_t addBe(0, true, false, operandBe, 2, 0);
    addBe.perform(be);
    EXPECT_EQ(be[0], 0x01);
    EXPECT_EQ(be[1], 0x00);
    uint8_t m80[1] = {0x80};
    far_atomic_request_t smax(4, false, false, operand1, 1, 0);
    smax.perform(m80);
    EXPECT_EQ(m80[0], 1);
    // 16-byte exclusive or fails; 16-byte bit set works on all 16 bytes.
    uint8_t wide[16] = {}, ones[16];
    std::memset(ones, 0xFF, sizeof(ones));
    far_atomic_request_t xor16(2, false, false, ones, 16, 0);
    xor16.perform(wide);
    EXPECT_EQ(xor16.get_result(), pv::Tx_Result::ABORT);
    far_atomic_request_t set16(3, false, false, ones, 16, 0);
    set16.perform(wide);
    EXPECT_EQ(set16.get_result(), pv::Tx_Result::OK);
    EXPECT_EQ(wide[15], 0xFF);
    // Swap captures the old value unasked and never prints "-returns-prior-value".
    far_atomic_request_t swap(8, false, false, operand1, 1, 0);
    EXPECT_TRUE(swap.returnsOldValue);
    EXPECT_EQ(text(swap), "atomic_swap- 01-service-not-found");
    far_atomic_request_t set(3, true, false, operand1, 1, 0);
    EXPECT_FALSE(set.bigEndian);
    EXPECT_EQ(text(set), "atomic_bit_set- 01-service-not-found");
    far_atomic_request_t odd(0, false, false, operandBe, 2, 0);
    odd.size = 3;
    EXPECT_EQ(text(odd), "atomic_add-le-NOT-WELL-FORMED-byte_size:3");
    far_atomic_request_t fresh;
    EXPECT_EQ(fresh.get_result(), pv::Tx_Result::ABORT);
    uint8_t old[2] = {0x34, 0x12};
    far_atomic_request_t wanted(0, false, true, operandBe, 2, 0);
    wanted.perform(old);
    wanted.serviced = true;
    EXPECT_EQ(text(wanted), "atomic_add-le- 00 01- 34 12-OK");
    uint8_t cas[16] = {1, 2};
    uint8_t cmp[4] = {9, 9, 5, 5};
    far_atomic_request_t missed(9, false, false, cmp, 2, 0);
    missed.perform(cas);
    EXPECT_EQ(cas[0], 1);
    EXPECT_EQ(missed.get_result(), pv::Tx_Result::OK);
    missed.serviced = true;
    EXPECT_EQ(text(missed), "atomic_compare_and_swap-[cmp: 09 09 repl: 05 05]- 01 02-OK");
}

TEST(FarAtomic, SizesOutsideTheRecordAreRefusedBeforeAnyCopy)
{
    uint8_t operand[16] = {1};
    far_atomic_request_t r(8, false, true, operand, 16, 0);
    r.size = 100; // what a careless requester may leave in the record
    uint8_t memory[16] = {};
    r.perform(memory);
    EXPECT_EQ(r.get_result(), pv::Tx_Result::ABORT);
    EXPECT_FALSE(r.oldValueCaptured);
    EXPECT_EQ(memory[0], 0);
    far_atomic_request_t big(0, false, false, operand, 200, 0);
    EXPECT_FALSE(big.isWellFormed());
    EXPECT_EQ(big.operand[0], 0); // nothing copied for a size above 16
}

TEST(FarAtomic, FloatingPointCodesNobodyPerformsAreNotReportedAsDone)
{
    uint8_t operand[8] = {0x00, 0x3C}, memory[8] = {0x00, 0x3C};
    for (uint8_t code : {uint8_t(17), uint8_t(22), uint8_t(26)}) {
        far_atomic_request_t r(code, false, false, operand, 2, 0);
        r.perform(memory);
        EXPECT_EQ(r.get_result(), pv::Tx_Result::ABORT) << int(code);
        EXPECT_EQ(memory[1], 0x3C);
        far_atomic_request_t one(code, false, false, operand, 1, 0);
        one.perform(memory);
        EXPECT_EQ(one.get_result(), pv::Tx_Result::ABORT);
    }
    // An installed executor performs them.
    struct Adder : far_atomic::FarAtomicFPHook
    {
        bool execute16(uint16_t& r, far_atomic::far_atomic_op_t code, uint16_t m, uint16_t o, uint32_t) override
        {
            if (code != 17)
                return false;
            r = static_cast<uint16_t>(m + o);
            return true;
        }
    } adder;
    far_atomic::FarAtomicFPHook* before = far_atomic::FarAtomicFPHook::install(&adder);
    far_atomic_request_t r(17, false, false, operand, 2, 0);
    r.perform(memory);
    EXPECT_EQ(r.get_result(), pv::Tx_Result::OK);
    EXPECT_EQ(memory[1], 0x78);
    far_atomic_request_t declined(18, false, false, operand, 2, 0);
    declined.perform(memory);
    EXPECT_EQ(declined.get_result(), pv::Tx_Result::ABORT);
    far_atomic::FarAtomicFPHook::install(before);
}

TEST(AcceleratorAtomic, LoadsStoresAndInvalidOperations)
{
    uint8_t block[64], storage[64];
    for (int i = 0; i < 64; ++i) {
        block[i] = static_cast<uint8_t>(i);
        storage[i] = static_cast<uint8_t>(0x80 + i);
    }
    pv::accelerator_atomic_request_t load(pv::accelerator_atomic_request_t::Load, nullptr);
    load.exchange(storage);
    EXPECT_EQ(std::memcmp(load.data, storage, 64), 0);
    EXPECT_EQ(load.getResult(), pv::Tx_Result::OK);
    pv::accelerator_atomic_request_t store(pv::accelerator_atomic_request_t::Store, block);
    store.exchange(storage);
    EXPECT_EQ(std::memcmp(storage, block, 64), 0);
    pv::accelerator_atomic_request_t bad(3, block);
    uint8_t copy[64];
    std::memcpy(copy, storage, 64);
    bad.exchange(storage);
    EXPECT_EQ(std::memcmp(copy, storage, 64), 0);
    EXPECT_EQ(bad.getResult(), pv::Tx_Result::ABORT);
    pv::accelerator_atomic_request_t unserved(pv::accelerator_atomic_request_t::StoreWithStatus, block);
    EXPECT_EQ(unserved.getResult(), pv::Tx_Result::ABORT);
    EXPECT_EQ(unserved.status, ~0ull);
}

} // namespace
