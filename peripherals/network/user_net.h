// The packet backend that gives the guest a private IPv4 network without any host adapter:
// frames from the simulation go through a transmit ring to the worker, which feeds them to the
// user-mode stack; the stack's answers come back through the receive ring. Every start builds a
// new world and stack from the subnet, the host's resolver file and the options.
#pragma once

#include "peripherals/network/user_net_config.h"
#include "peripherals/network/user_net_stack.h"
#include "peripherals/network/user_net_world.h"
#include "peripherals/network/vep_backend.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class UserNet : public VEPBackend
{
public:
    UserNet(mn::SimulationContext* context, mn::Component& hostBridge, const std::string& subnet,
            const std::string& ports, const std::string& options, VirtualEthernet& eth, int32_t offload);
    ~UserNet() override;

    bool open() override;
    void prepare() override;
    void poll() override;
    bool sendFrame(const uint8_t* frame, uint32_t length, uint32_t* sentLength) override;
    bool setOffload(int value) override;
    void wake() override;
    std::string sendFailure() override;
    // Written by the worker when it opens the forwards, read by debuggers from their own threads.
    std::string actualPorts() const
    {
        std::lock_guard<std::mutex> lock(portsMutex_);
        return actualPorts_;
    }

    // Where the host's resolvers are read from; tests point it at a file of their own.
    void setResolverFile(const std::string& path) { resolverFile_ = path; }
    UserNetProxy::Stack* stack() { return stack_.get(); }

protected:
    bool hasSendRoom(uint32_t length, bool plenty) override;

private:
    static constexpr uint32_t kFramesPerRound = 64;  // guest frames taken between two looks at the host

    // One frame from the transmit ring into the stack, on the thread that owns the stack.
    void takeFromGuest(const uint8_t* bytes, uint32_t length);

    FrameRing transmit_;
    bool tooLong_ = false;  // the last frame refused was longer than the ring takes
    // A new offload setting for the running stack, taken by the worker before the next frame.
    std::atomic<bool> offloadChanged_{false};
    std::atomic<int32_t> newOffload_{0};
    std::unique_ptr<UserNetWorld> world_;
    std::unique_ptr<UserNetProxy::Stack> stack_;
    int wakeEvent_ = -1;
    std::string subnetText_;
    std::string portsText_;
    mutable std::mutex portsMutex_;
    std::string actualPorts_;
    std::vector<std::string> options_;
    std::string resolverFile_ = "/etc/resolv.conf";
};
