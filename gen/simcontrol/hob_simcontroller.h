// The simulation controller through which the export layer runs, stops, inspects and shuts
// down the simulation; it holds the simulation thread while the simulation is stopped.
#pragma once

#include "framework/host/mutex.h"
#include "outside/hobframework/hob.h"

#include <mutex>
#include <vector>

namespace hob {

class scheduler_mapping;

class hob_simcontroller : public hob_simcontrol_if
{
public:
    enum State { SHUT_DOWN = 0, RUNNING = 1, RESUMING = 2, STOPPED = 3 };

    // The program's controller; the first call creates it (thread-safe).
    static hob_simcontroller* instance();

    mn::v1_scheduler::SchedulerInterfaceForComponents* get_scheduler() override;
    hob_report_handler_if* get_report_handler() override;
    void run() override;
    void stop() override;
    bool status() override;
    void stop_acknowledge(mn::v1_scheduler::SchedulerRunnable* runnable) override;
    void process_debuggable() override;
    void wake() override;
    void process_idle() override;
    void shutdown() override;
    void add_callback(hob_simcontrol_listener_if* listener) override;
    void remove_callback(hob_simcontrol_listener_if* listener) override;
    ~hob_simcontroller() override;

    int stop_period_ms() const { return stop_period_; }
    State state();

    // A controller of its own, for tests that need several in one process.
    hob_simcontroller();

private:
    void notify_running_all();
    void notify_stopped_all();
    void notify_debuggable_all();
    void notify_idle_all();
    std::vector<hob_simcontrol_listener_if*> listeners(const char* lockName);
    void set_event();
    void wait_event(int ms);
    void stop_kernel();

    // Auto-reset event that wakes the stopped loop.
    mn::Event event_;

    int state_ = RUNNING;
    std::vector<hob_simcontrol_listener_if*> callbacks_;
    scheduler_mapping* scheduler_ = nullptr;
    std::mutex schedulerMutex_;
    bool run_requested_ = false;
    bool stop_pending_ = false; // a stop while RESUMING
    int stop_period_ = 20;
    bool idle_disabled_ = false;
    bool idle_reported_ = false;
};

} // namespace hob
