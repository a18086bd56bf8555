// The debugger's road to a rig's targets: a client broker set to the rig's port, the selected
// simulation and the interfaces of its two targets.
#pragma once

#include "connection_test_support.h"

namespace connection_test {

// Released before the rig goes.
struct RemoteSession
{
    ~RemoteSession();
    // Fails the running test on any step that goes wrong.
    void connect(bool broker = true, const kt_test::ZumoTestCore::Options& options = kt_test::ZumoTestCore::Options());

    std::unique_ptr<ServerRig> rig;
    rezoza::ZumoBroker* broker = nullptr;
    rezoza::ZumoSimulation* simulation = nullptr;
    rezoza::Zumo* target = nullptr;  // top.cpu0
    rezoza::Zumo* target1 = nullptr; // top.cpu1
    rezoza::ZumoSimulationInfo_t info{};
};

} // namespace connection_test
