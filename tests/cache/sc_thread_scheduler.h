// The scheduler interface the caches wait through, on the SystemC kernel: a thread signal is an
// event, waiting on it is the kernel's wait, and the calling thread is a SystemC thread.
#pragma once

#define SC_INCLUDE_DYNAMIC_PROCESSES
#include <systemc>

#include "framework/component/scheduler_interface.h"

#include <string>

namespace cache_test {

class sc_thread_scheduler : public mn::v1_scheduler::SchedulerInterfaceForComponents
{
public:
    class signal : public mn::v1_scheduler::ThreadSignal
    {
    public:
        explicit signal(const char* name) : name_(name) {}
        const char* getName() override { return name_.c_str(); }
        // A delta notification: allowed in every phase, and a thread that starts waiting before
        // the next delta cycle is still woken.
        void notify() override { event.notify(sc_core::SC_ZERO_TIME); }
        sc_core::sc_event event;

    private:
        std::string name_;
    };

    rezoza::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    mn::v1_scheduler::Timer* createTimer(const char*, mn::v1_scheduler::TimerCallback*) override { return nullptr; }
    mn::v1_scheduler::ThreadSignal* createThreadSignal(const char* name) override
    {
        ++signalsCreated;
        return new signal(name);
    }
    void wait(mn::v1_scheduler::ThreadSignal* s) override
    {
        ++waits;
        sc_core::wait(static_cast<signal*>(s)->event);
    }
    void wait(uint64_t ticks) override { sc_core::wait(sc_core::sc_time(double(ticks), sc_core::SC_PS)); }
    void addCallback(mn::v1_scheduler::SchedulerCallback*) override {}
    void removeCallback(mn::v1_scheduler::SchedulerCallback*) override {}
    mn::v1_scheduler::SchedulerThread* createThread(const char*, mn::v1_scheduler::SchedulerRunnable*) override
    {
        return nullptr;
    }
    void stopRequest() override {}
    void stopAcknowledge(mn::v1_scheduler::SchedulerRunnable*) override {}

    unsigned signalsCreated = 0;
    unsigned waits = 0;
};

// Whole picoseconds, so that differences of times compare exactly.
inline double now_ns() { return double(sc_core::sc_time_stamp().value()) / 1000.0; }
inline void wait_ns(double ns) { sc_core::wait(sc_core::sc_time(ns, sc_core::SC_NS)); }

} // namespace cache_test
