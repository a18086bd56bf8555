/*
 * Stores one word through a wired master and slave, then loads it back.
 */
#include "endpoint_test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(Endpoints, GeneratorWritesAndReadsBackMemory)
{
    bus_test::MasterAndSlave bench;
    bench.makeMemory();
    pv::TransactionGenerator* g = bench.generator();
    uint32_t v = 0x12345678;
    ASSERT_TRUE(g->write32(0x1000, &v));
    uint32_t r = 0;
    ASSERT_TRUE(g->read32(0x1000, &r));
    EXPECT_EQ(r, 0x12345678u);
    // An access routed to the device port would have been recorded here.
    EXPECT_TRUE(bench.device.calls.empty());
}

} // namespace
