// The packet backend behind a host bridge: a worker thread that polls the host side, a receive
// ring of frames for the simulation, and an asynchronous signal that hands those frames to the
// bridge's Ethernet port on the simulation thread.
#pragma once

#include "peripherals/network/ethernet_frame.h"
#include "peripherals/network/frame_ring.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mn {
class AsyncSignal;
class Component;
class SimulationContext;
} // namespace mn

class VEPBackend
{
public:
    VEPBackend(mn::SimulationContext* context, mn::Component& hostBridge, VirtualEthernet& eth, int32_t offload);

    // Simulation thread: one whole frame towards the host; false when it was not taken (lost: a
    // device that asked sendRoom first meets this only when the host side has gone).
    virtual bool sendFrame(const uint8_t* frame, uint32_t length, uint32_t* sentLength) = 0;
    // Worker thread: one round of waiting for and handling host work.
    virtual void poll() = 0;
    // Simulation thread, worker stopped: runs before every new worker.
    virtual void prepare() {}
    // Any thread: makes a worker waiting inside poll return soon.
    virtual void wake() {}
    virtual ~VEPBackend();
    virtual bool open() { return true; }
    virtual bool setOffload(int value)
    {
        offload_ = value;
        return true;
    }
    virtual uint64_t readState3() { return 0; }
    virtual uint64_t readState4() { return 0; }

    // Simulation thread. start restarts a running worker; a thread that cannot be made is
    // raised as std::system_error.
    void start();
    void stop();
    bool running() const { return worker_ != nullptr; }
    int32_t offload() const { return offload_; }

    // Worker side: queues a frame for the simulation; false (frame dropped, and the device told)
    // when there is no room.
    bool queueReceived(const uint8_t* frame, uint32_t length);
    // Worker side: true when a frame of that length would find room now; when not, the next
    // drain that makes room calls wake.
    bool receiveRoom(uint32_t length);
    // Simulation thread: hands the queued frames to the Ethernet port, in order, while the device
    // has room for them; the rest stay queued until it says it has room again.
    void drainReceived();
    // Frames dropped because the receive ring was full.
    uint64_t receiveDrops() const { return dropped_.load(std::memory_order_relaxed); }

    // Simulation thread: true when sendFrame would take a frame of that length now; when not,
    // the port's sendReady follows on the simulation thread once a waiting device may go on.
    bool sendRoom(uint32_t length);

    // Simulation thread: why the last sendFrame failed, naming the host side (for the bridge's
    // warning).
    virtual std::string sendFailure() { return "the backend did not take it"; }

    // The bridge's instance path and ": " on the stream, which is returned.
    std::ostream& prefixed(std::ostream& stream);
    std::ostream& errorStream();
    std::ostream& warningStream();
    std::ostream& infoStream();

    // Worker side: a warning for the user, printed on the simulation thread with the next delivery.
    void warnFromWorker(const std::string& text);

protected:
    bool stopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
    // Either thread: whether a frame of that length would be taken now; with `plenty`, whether
    // there is room for many more (a device that waited goes on only then, not frame by frame).
    // A backend that takes every frame at once keeps this.
    virtual bool hasSendRoom(uint32_t length, bool plenty)
    {
        (void)length;
        (void)plenty;
        return true;
    }
    // Worker side, after it took frames from the simulation: a device waiting for room hears.
    void sendRoomMade();
    mn::Component& hostBridge() { return hostBridge_; }

private:
    void run();

    mn::Component& hostBridge_;
    VirtualEthernet& eth_;
    std::unique_ptr<std::thread> worker_;
    std::unique_ptr<mn::AsyncSignal> async_;
    int32_t offload_;
    FrameRing received_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> roomWanted_{false};
    std::atomic<bool> sendWanted_{false};    // a device waits for room to send
    std::atomic<uint32_t> sendWantedLength_{0};
    std::atomic<bool> sendGranted_{false};   // the worker made room: sendReady is due
    std::atomic<uint32_t> lost_{0};       // dropped and not yet told to the device
    std::atomic<uint64_t> dropped_{0};
    bool draining_ = false;
    std::mutex messagesLock_;
    std::vector<std::string> messages_;
};
