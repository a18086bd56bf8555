// Joins a host bridge on a TAP interface to a host bridge with user-mode networking, so that
// whatever sits at the TAP's far end (a kernel in another network namespace) is the guest of
// the user-mode network. Prints "ready" once both backends run; runs until SIGTERM or SIGINT.
// Usage: frame_bridge TAP [userNetOptions [userNetPorts]]
#include "tests/simcontrol/kernel_fixture.h"

#include "peripherals/network/host_bridge.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

std::atomic<bool> stopping{false};
void onSignal(int) { stopping = true; }

// An IPv4 frame whose TCP segment carries data.
bool carriesTcpData(const EthernetFrame& f)
{
    if (f.length < 54 || f.data[12] != 0x08 || f.data[13] != 0x00 || f.data[23] != 6)
        return false;
    const int ip = (f.data[14] & 0x0F) * 4;
    const int total = f.data[16] << 8 | f.data[17];
    if (14 + ip + 13 > f.length)
        return false;
    const int tcp = (f.data[14 + ip + 12] >> 4) * 4;
    return total > ip + tcp;
}

// The device end of both bridges: what one side receives, the other sends.
struct Joint
{
    VirtualEthernet tapSide, netSide;
    unsigned dropEvery = 0;
    unsigned seen = 0, dropped = 0;
    Joint()
    {
        tapSide.sendToMaster.bindBehaviour<&Joint::fromTap>(this);
        netSide.sendToMaster.bindBehaviour<&Joint::fromNet>(this);
    }
    bool drop(const EthernetFrame& f)
    {
        if (dropEvery == 0 || !carriesTcpData(f) || ++seen % dropEvery != 0)
            return false;
        ++dropped;
        return true;
    }
    void fromTap(EthernetFrame* f) { netSide.sendToSlave(f); }
    void fromNet(EthernetFrame* f)
    {
        if (!drop(*f))
            tapSide.sendToSlave(f);
    }
};

std::unique_ptr<HostBridgeComponent> makeBridge(const std::string& name, const mn::Params& params)
{
    mn::ComponentFactory* f = HostBridge_GetFactory();
    std::unique_ptr<HostBridgeComponent> b(
        static_cast<HostBridgeComponent*>(f->instantiate(name, hob::hob_get_simulation_context(), params)));
    f->release();
    b->controlPort().configure(params);
    b->controlPort().init();
    return b;
}

void start(HostBridgeComponent& b)
{
    b.state.setValue(1);
    b.state.setValue(2);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: frame_bridge TAP [userNetOptions [userNetPorts]]\n");
        return 2;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    simtest::setUpKernel()->releaseKernel();
    Joint joint;
    if (const char* every = std::getenv("KT_BRIDGE_DROP_EVERY"))
        joint.dropEvery = static_cast<unsigned>(std::strtoul(every, nullptr, 10));
    std::unique_ptr<HostBridgeComponent> tap = makeBridge("bridge.tap", {{"interfaceName", argv[1]}});
    std::unique_ptr<HostBridgeComponent> net = makeBridge(
        "bridge.net", {{"userNetworking", "1"}, {"userNetOptions", argc > 2 ? argv[2] : ""},
                       {"userNetPorts", argc > 3 ? argv[3] : ""}});
    joint.tapSide.connect(tap->findPort("eth"));
    joint.netSide.connect(net->findPort("eth"));
    if (!tap->backend() || !net->backend()) {
        std::fprintf(stderr, "frame_bridge: a backend did not open\n");
        return 1;
    }
    start(*tap);
    start(*net);
    std::printf("ports %s\nready\n", net->actualUserNetPortsText().c_str());
    std::fflush(stdout);
    while (!stopping) {
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_US));
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    tap.reset();
    net.reset();
    if (joint.dropEvery)
        std::printf("dropped %u\n", joint.dropped);
    return 0;
}
