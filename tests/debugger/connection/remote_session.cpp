/*
 * Starts a server rig, points a client broker at its local port and goes from the one simulation
 * listed there to its two targets, each step needing the result of the one before.
 */
#include "remote_session.h"

#include <gtest/gtest.h>

#include "ZumoTools/Vistrel/GUI/connection/client_broker.h"

namespace connection_test {

RemoteSession::~RemoteSession()
{
    // Members are destroyed after this body, so rig outlives both releases; the null checks cover
    // a connect that stopped early.
    if (simulation)
        simulation->Release(false);
    if (broker)
        broker->Release();
}

void RemoteSession::connect(bool withBroker, const kt_test::ZumoTestCore::Options& options)
{
    using namespace rezoza;
    rig.reset(new ServerRig(2, withBroker, options));
    broker = CreateZumoClientBroker();
    // A failed ASSERT returns from connect alone: the caller runs on, with the pointers not yet
    // reached still null.
    ASSERT_NE(broker, nullptr);
    auto* remote = static_cast<ZumoRemoteBroker*>(broker->ObtainInterface("rezoza.ZumoRemoteBroker2", 0, nullptr));
    ASSERT_NE(remote, nullptr);
    const std::string url = "zumoclient://127.0.0.1:" + std::to_string(rig->port());
    ASSERT_EQ(remote->SetURL(url.c_str()), ZUMO_STATUS_OK);
    ZumoSimulationInfo_t infos[4];
    uint32_t n = 0;
    ASSERT_EQ(broker->GetSimulationInfos(0, 4, infos, &n), ZUMO_STATUS_OK);
    ASSERT_EQ(n, 1u);
    info = infos[0];
    const uint8_t enable[3] = {1, 1, 1};
    simulation = broker->SelectSimulation(info.id, nullptr, nullptr, enable);
    ASSERT_NE(simulation, nullptr);
    ZumoTargetInfo_t targets[4];
    ASSERT_EQ(simulation->GetTargetInfos(0, 4, targets, &n), ZUMO_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(targets[0].instanceName, "top.cpu0");
    // Listing order decides the pairing: targets[0] fills target, targets[1] fills target1.
    Zumo** out[2] = {&target, &target1};
    for (int i = 0; i < 2; ++i) {
        CAInterface* t = simulation->GetTarget(targets[i].id);
        ASSERT_NE(t, nullptr);
        *out[i] = static_cast<Zumo*>(t->ObtainInterface("rezoza.Zumo2", 0, nullptr));
        ASSERT_NE(*out[i], nullptr);
    }
}

} // namespace connection_test
