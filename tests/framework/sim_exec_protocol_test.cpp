/*
 * Connects two simulation-control ports and checks that a call on the local one returns what the
 * engine bound on the other.
 */
#include "framework/connect/sim_exec_protocol.h"

#include <gtest/gtest.h>


namespace {

struct Engine {
    // A made-up address that is only passed along and compared, never dereferenced.
    rezoza::CAInterface* registry = reinterpret_cast<rezoza::CAInterface*>(0x1000);
    rezoza::CAInterface* global() { return registry; }
};

TEST(DebugProtocols, SimulationControlReachesTheEngine) {
    mn::SimExecutionControlProtocolMandrel local, simExec;
    ASSERT_EQ(simExec.behaviours().size(), 6u);
    EXPECT_EQ(simExec.behaviours()[5].first, "getGlobalInterface");
    Engine engine;
    simExec.getGlobalInterface.bindBehaviour<&Engine::global>(&engine);
    // The local port has no binding of its own, so the result must come from the connection.
    EXPECT_TRUE(local.getGlobalInterface.isUnbound());
    local.connect(&simExec);
    EXPECT_EQ(local.getGlobalInterface(), engine.registry);
}

} // namespace
