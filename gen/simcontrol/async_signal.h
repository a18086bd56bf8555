// Carries a signal from any host thread onto the simulation thread: each call of
// async_control signal (or requestCallback) gives one call of async_callback signal there.
#pragma once

#include "framework/connect/clock_ports.h"
#include "framework/component/component_with_scheduler_access.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace mn {

class AsyncSignal;

class AsyncSignalSchedulerCallback : public v1_scheduler::SchedulerCallback
{
public:
    AsyncSignalSchedulerCallback(AsyncSignal* owner, const std::string& name) : owner_(owner), name_(name) {}
    const char* getName() override { return name_.c_str(); }
    void run() override;

private:
    AsyncSignal* owner_;
    std::string name_;
};

class AsyncSignal : public ComponentWithSchedulerAccess
{
public:
    AsyncSignal(const std::string& instanceName, SimulationContext* context);
    // Closes the signal first. Owners stop the host threads that post before the object
    // goes: a post that races with destruction is refused, one after it is the owner's fault.
    ~AsyncSignal() override;

    // Any thread. False once the signal is closed (the request is dropped).
    bool requestCallback();
    // Before any request: requests carry work a guest may be polling a device for, and end a
    // running core's slice (SchedulerInterfaceForComponents::addUrgentCallback).
    void setUrgent(bool on) { urgent_ = on; }
    // Refuses every later request and drops the queued ones; waits for requests in progress.
    void close();
    bool isClosed() const { return closed_.load(std::memory_order_acquire); }
    // The requests queued so far: a caller can wait until a host thread's request is on its way.
    uint64_t requestsQueued() const { return queued_.load(std::memory_order_acquire); }

    AsyncCallback async_callback;
    AsyncControl async_control;

private:
    void signalFromControl() { requestCallback(); }
    static void nothing(void*) {}

    std::unique_ptr<AsyncSignalSchedulerCallback> callback_;
    std::mutex gate_;                 // a request and close() never overlap
    std::atomic<bool> closed_{false};
    std::atomic<int> inFlight_{0};    // requests between entry and return
    std::atomic<uint64_t> queued_{0};
    bool urgent_ = false;
};

} // namespace mn
