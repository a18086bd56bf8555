// Joins a host bridge on a TAP interface to a host bridge with user-mode networking, so that
// whatever sits at the TAP's far end (a kernel in another network namespace) is the guest of
// the user-mode network. Prints "ready" once both backends run; runs until SIGTERM or SIGINT.
// KT_BRIDGE_DROP_EVERY=N drops every Nth frame towards the tap that carries TCP data;
// KT_BRIDGE_REORDER_EVERY=N holds back every Nth such frame from the tap until the next one has
// gone. At the end it says how many TCP data bytes from the tap were sent again after they had
// been passed on ("resent").
// Usage: frame_bridge TAP [userNetOptions [userNetPorts]]
#include "tests/simcontrol/kernel_fixture.h"

#include "peripherals/network/host_bridge.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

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

// The TCP data bytes of one direction of each connection that were passed on, to count those
// that come again.
struct PassedBytes
{
    // Per connection (addresses and ports): the first sequence number seen, and the ranges passed
    // as offsets from it, disjoint and sorted.
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::pair<uint32_t, std::map<uint32_t, uint32_t>>> flows;
    uint64_t resent = 0;

    static uint32_t word(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

    void pass(const EthernetFrame& f)
    {
        const int ip = (f.data[14] & 0x0F) * 4;
        const int total = f.data[16] << 8 | f.data[17];
        const uint8_t* t = f.data + 14 + ip;
        const uint32_t length = static_cast<uint32_t>(total - ip - (t[12] >> 4) * 4);
        const auto key = std::make_tuple(word(f.data + 26), word(f.data + 30), word(t));
        auto found = flows.find(key);
        if (found == flows.end())
            found = flows.emplace(key, std::make_pair(word(t + 4), std::map<uint32_t, uint32_t>())).first;
        uint32_t start = word(t + 4) - found->second.first, end = start + length;
        std::map<uint32_t, uint32_t>& ranges = found->second.second;
        auto it = ranges.upper_bound(start);
        if (it != ranges.begin())
            --it;
        while (it != ranges.end() && it->first <= end) {
            if (it->second >= start) {
                resent += std::min(end, it->second) - std::max(start, it->first);
                start = std::min(start, it->first);
                end = std::max(end, it->second);
                it = ranges.erase(it);
            } else {
                ++it;
            }
        }
        ranges[start] = end;
    }
};

// The device end of both bridges: what one side receives, the other sends.
struct Joint
{
    VirtualEthernet tapSide, netSide;
    unsigned dropEvery = 0, reorderEvery = 0;
    unsigned seen = 0, dropped = 0, fromTapSeen = 0, reordered = 0;
    std::vector<uint8_t> held;  // a frame from the tap held back
    unsigned heldFor = 0;       // turns of the main loop it has waited
    PassedBytes passed;
    Joint()
    {
        tapSide.sendToMaster.bindBehaviour<&Joint::fromTap>(this);
        netSide.sendToMaster.bindBehaviour<&Joint::fromNet>(this);
        // Frames from the tap wait in its bridge while the user-mode network's queue is full.
        tapSide.canReceive.bindBehaviour<&Joint::netTakes>(this);
        netSide.sendReady.bindBehaviour<&Joint::netTakesAgain>(this);
    }
    bool netTakes(uint32_t length) { return netSide.canSend(length); }
    void netTakesAgain() { tapSide.receiveReady(); }
    bool drop(const EthernetFrame& f)
    {
        if (dropEvery == 0 || !carriesTcpData(f) || ++seen % dropEvery != 0)
            return false;
        ++dropped;
        return true;
    }
    void toNet(EthernetFrame* f)
    {
        if (carriesTcpData(*f))
            passed.pass(*f);
        netSide.sendToSlave(f);
    }
    void releaseHeld()
    {
        if (held.empty())
            return;
        std::vector<uint8_t> frame;
        frame.swap(held);
        EthernetFrame f(frame.data(), static_cast<int32_t>(frame.size()));
        toNet(&f);
    }
    void fromTap(EthernetFrame* f)
    {
        if (!carriesTcpData(*f)) {
            netSide.sendToSlave(f);
            return;
        }
        if (held.empty() && reorderEvery != 0 && ++fromTapSeen % reorderEvery == 0) {
            held.assign(f->data, f->data + f->length);
            heldFor = 0;
            ++reordered;
            return;
        }
        toNet(f);
        releaseHeld();
    }
    // A held frame that no other follows soon goes on its own.
    void turn()
    {
        if (!held.empty() && ++heldFor > 20)
            releaseHeld();
    }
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
    if (const char* every = std::getenv("KT_BRIDGE_REORDER_EVERY"))
        joint.reorderEvery = static_cast<unsigned>(std::strtoul(every, nullptr, 10));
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
        joint.turn();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    tap.reset();
    net.reset();
    if (joint.dropEvery)
        std::printf("dropped %u\n", joint.dropped);
    if (joint.reorderEvery)
        std::printf("reordered %u\n", joint.reordered);
    std::printf("resent %llu\n", static_cast<unsigned long long>(joint.passed.resent));
    return 0;
}
