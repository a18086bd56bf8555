// Linked against the platform's library alone, and naming nothing of the cache: the far-atomic
// executor's start-up object is in the program all the same, installed before main.
#include "bus/far_atomic_request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

// The SystemC library the platform brings asks for sc_main; this program never starts the kernel.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

namespace {

TEST(FarAtomicFPLinking, AProgramOfThePlatformComputesFloatingPointFarAtomics)
{
    const double memoryValue = 0.1, operandValue = 0.2;
    uint8_t memory[8], operand[8];
    std::memcpy(memory, &memoryValue, 8);
    std::memcpy(operand, &operandValue, 8);
    // Toward zero: 0.1 + 0.2 is one unit below its nearest value.
    far_atomic::far_atomic_request_t add(far_atomic::atomic_impdef_17, false, true, operand, 8, 3u << 22);
    add.perform(memory);
    ASSERT_EQ(add.get_result(), pv::Tx_Result::OK);
    double sum;
    std::memcpy(&sum, memory, 8);
    EXPECT_EQ(sum, std::nextafter(0.1 + 0.2, 0.0));
}

} // namespace
