// The scheduler interface for components on the SystemC kernel: scheduler threads are SystemC
// thread processes, timers are method processes on an event, thread signals are events;
// requests from other host threads reach the kernel through asynchronous channel updates
// served by the kernel thread "hob__async_thread".
#pragma once

#ifndef SC_INCLUDE_DYNAMIC_PROCESSES
#define SC_INCLUDE_DYNAMIC_PROCESSES
#endif
#include <systemc>
#include <tlm>

#include "framework/registry/ca_interface.h"
#include "framework/component/scheduler_interface.h"
#include "outside/hobframework/hob.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace hob {

class scheduler_mapping;

// Verbose trace groups (HOB_EVS_VERBOSE); each message's mask is its group bit with 0x001.
enum : uint32_t {
    VERBOSE_ALL = 0x001,
    VERBOSE_KERNEL = 0x003,
    VERBOSE_TIMERS = 0x011,
    VERBOSE_THREADS = 0x021,
    VERBOSE_SIGNALS = 0x041,
    VERBOSE_CALLBACKS = 0x081,
    VERBOSE_ASYNC = 0x101,
    VERBOSE_QUANTUM = 0x801,
};

// A request that any host thread may make of the kernel; served by "hob__async_thread".
class async_request : public sc_core::sc_prim_channel
{
public:
    async_request(const char* name, scheduler_mapping* owner);
    void request();
    void clear();
    // Simulation thread, while pending: serve again in the next delta cycle.
    void again();
    bool pending() const { return pending_.load(std::memory_order_acquire); }
    const sc_core::sc_event& event() const { return event_; }
    void attach_suspending(bool on);

private:
    void update() override;

    std::atomic<bool> pending_{false};
    scheduler_mapping* owner_;
    sc_core::sc_event event_;
    bool suspending_ = false;
};

// Given to the controller when the mapping itself acknowledges a stop.
class clear_stop_request_proxy_class : public mn::v1_scheduler::SchedulerRunnable
{
public:
    explicit clear_stop_request_proxy_class(scheduler_mapping* owner) : owner_(owner) {}
    const char* getName() override { return "hob::clear_stop_request_proxy_class"; }
    void threadProc() override {}
    bool stopRequest() override { return false; }
    void clearStopRequest() override;
    bool getThreadProperty(int, uint64_t*) override { return false; }

private:
    scheduler_mapping* owner_;
};

struct scheduler_mapping_sc_thread;
struct scheduler_mapping_sc_method;

class scheduler_mapping : public mn::v1_scheduler::SchedulerInterfaceForComponents
{
public:
    // New mapping owned by the caller, or null without a controller. Needs the SystemC
    // elaboration phase (it creates channels and a kernel thread).
    static scheduler_mapping* createScheduler(hob_simcontrol_if* controller);
    ~scheduler_mapping() override;

    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;

    mn::v1_scheduler::Timer* createTimer(const char* name, mn::v1_scheduler::TimerCallback* callback) override;
    mn::v1_scheduler::ThreadSignal* createThreadSignal(const char* name) override;
    using SchedulerInterfaceForComponents::wait;
    void wait(mn::v1_scheduler::ThreadSignal* signal) override;
    void wait(uint64_t ticks) override;
    using SchedulerInterfaceForComponents::setGlobalQuantum;
    void setGlobalQuantum(uint64_t ticks) override;
    using SchedulerInterfaceForComponents::getGlobalQuantum;
    uint64_t getGlobalQuantum(uintptr_t) override;
    using SchedulerInterfaceForComponents::setMinSyncLatency;
    void setMinSyncLatency(uint64_t ticks) override;
    using SchedulerInterfaceForComponents::getMinSyncLatency;
    uint64_t getMinSyncLatency(uintptr_t) override;
    using SchedulerInterfaceForComponents::setSyncHint;
    void setSyncHint(uint64_t) override {}
    using SchedulerInterfaceForComponents::getNextSyncPoint;
    uint64_t getNextSyncPoint(uintptr_t) override;
    using SchedulerInterfaceForComponents::getSyncWindow;
    void getSyncWindow(uint64_t* minSyncLatency, uint64_t* nextSyncPoint) override;
    void addCallback(mn::v1_scheduler::SchedulerCallback* callback) override;
    void removeCallback(mn::v1_scheduler::SchedulerCallback* callback) override;
    void addUrgentCallback(mn::v1_scheduler::SchedulerCallback* callback) override;
    // Sequentially consistent: a listener that clears its own mark and then asks here misses
    // no post (addUrgentCallback sets this before it tells the listeners).
    bool urgentCallbacksWaiting() override { return urgentWaiting_.load(); }
    using SchedulerInterfaceForComponents::getCurrentSimulatedTime;
    uint64_t getCurrentSimulatedTime(uintptr_t) override;
    double getSimulatedTimeResolution() override;
    void setSimulatedTimeResolution(double secondsPerTick) override;
    mn::v1_scheduler::SchedulerThread* getCurrentThread() override;
    mn::v1_scheduler::SchedulerThread* createThread(const char* name,
                                                    mn::v1_scheduler::SchedulerRunnable* runnable) override;
    void stopRequest() override;
    void stopAcknowledge(mn::v1_scheduler::SchedulerRunnable* runnable) override;
    void addUrgentWorkListener(mn::v1_scheduler::UrgentWorkListener* listener) override;
    void removeUrgentWorkListener(mn::v1_scheduler::UrgentWorkListener* listener) override;

    // The wrapper of the running scheduler thread, or null.
    scheduler_mapping_sc_thread* currentSchedulerThread();
    bool onSimulationThread() const { return std::this_thread::get_id() == simThread_.load(); }
    // Lets the kernel return from sc_start once nothing is left but host threads (shutdown).
    void releaseKernel() { holdKernelForHostThreads(false); }
    // While held (from construction on), sc_start waits for host threads instead of returning.
    void holdKernelForHostThreads(bool hold);

    uint32_t verbose() const { return verbose_; }
    // Emits one verbose message when its mask is enabled and the handler's verbosity is >= 500.
    void trace(uint32_t mask, const char* id, int line, const char* fmt, ...) __attribute__((format(printf, 5, 6)));

    // Bookkeeping, used by the objects on their creation and deletion.
    void add_sc_thread(sc_core::sc_object* process, scheduler_mapping_sc_thread* wrapper);
    void remove_sc_thread(sc_core::sc_object* process);
    void add_sc_method(sc_core::sc_object* process, scheduler_mapping_sc_method* wrapper);
    void remove_sc_method(sc_core::sc_object* process);
    void remove_timer(mn::v1_scheduler::Timer* t);
    void remove_thread(mn::v1_scheduler::SchedulerThread* t);
    void remove_thread_signal(mn::v1_scheduler::ThreadSignal* s);
    void clear_stop_request();

private:
    explicit scheduler_mapping(hob_simcontrol_if* controller);
    void async_thread_proc();
    void process_async_callbacks();
    void push_stop_request();
    void acknowledge(mn::v1_scheduler::SchedulerRunnable* runnable);

    uint32_t verbose_ = 0;
    std::vector<mn::v1_scheduler::Timer*> timers_;
    std::vector<mn::v1_scheduler::SchedulerThread*> threads_;
    std::vector<mn::v1_scheduler::ThreadSignal*> signals_;
    std::unordered_map<sc_core::sc_object*, scheduler_mapping_sc_thread*> sc_thread_map_;
    std::unordered_map<sc_core::sc_object*, scheduler_mapping_sc_method*> sc_method_map_;
    std::deque<mn::v1_scheduler::SchedulerCallback*> pending_list_;
    std::mutex mutex_;
    std::condition_variable callbackDone_;
    mn::v1_scheduler::SchedulerCallback* running_ = nullptr;  // the callback being run, under mutex_
    std::atomic<bool> urgentWaiting_{false};                  // an urgent callback is in pending_list_
    std::vector<mn::v1_scheduler::UrgentWorkListener*> urgentListeners_; // under mutex_
    hob_simcontrol_if* controller_;
    std::unique_ptr<async_request> stop_request_;
    std::unique_ptr<clear_stop_request_proxy_class> proxy_;
    std::unique_ptr<async_request> pending_callbacks_;
    sc_core::sc_process_handle async_thread_;
    // Set on the simulation thread, asked by host threads (a debugger's stop) at any time.
    std::atomic<std::thread::id> simThread_{};
    rezoza::CAInterfaceRegistry registry_;
    uint64_t minSyncLatency_ = 0;
};

} // namespace hob
