// The packet backend that bridges the simulated Ethernet to a host TAP interface named by the
// host bridge's "interfaceName". The interface must exist already (for example made by
// `ip tuntap add dev NAME mode tap user USER`): the backend only attaches to it, so the
// simulator needs no privilege. Frames pass unchanged in both directions.
#pragma once

#include "peripherals/network/vep_backend.h"

#include <string>
#include <vector>

class VEPTun : public VEPBackend
{
public:
    VEPTun(mn::SimulationContext* context, mn::Component& hostBridge, const std::string& interfaceName,
           VirtualEthernet& eth, int32_t offload);
    ~VEPTun() override;

    bool open() override;
    bool sendFrame(const uint8_t* frame, uint32_t length, uint32_t* sentLength) override;
    void poll() override;
    void wake() override;
    bool setOffload(int value) override;
    std::string sendFailure() override;

    // The host's TAP interfaces, in name order.
    static std::vector<std::string> listAdapters();
    // A name the host can hold as an interface name (no path separators, below 16 bytes).
    static bool isInterfaceName(const std::string& name);

private:
    std::string interfaceName_;
    int device_ = -1;
    int wakeEvent_ = -1;
    std::vector<uint8_t> readBuffer_;
    int sendError_ = 0;  // errno of the last failed write, 0 for a short one
};
