#include "gen/simcontrol/hob_simcontroller.h"

#include "gen/simcontrol/hob_report_handler.h"
#include "gen/simcontrol/scheduler_mapping.h"

#include "framework/host/environment.h"
#include "framework/host/mutex.h"
#include "framework/registry/process_registry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

namespace hob {

namespace {

const char kFile[] = "gen/hob_simcontroller";
const char kId[] = "hob_simcontroller";

// The callbacks mutex and the status mutex, shared by every module of the process through
// the process registry.
struct simulation_controller_mutexes
{
    mn::Mutex callbacks;
    mn::Mutex status;
};

// A fixed registry key, the same in every module whatever its compiler's type names.
const char kMutexesKey[] = "simulation_controller_mutexes";

simulation_controller_mutexes& mutexes()
{
    static simulation_controller_mutexes* cached = [] {
        auto* m = static_cast<simulation_controller_mutexes*>(mn::ProcessRegistry::lookup(kMutexesKey, true));
        if (!m) {
            m = new simulation_controller_mutexes();
            mn::ProcessRegistry::add(kMutexesKey, m);
        }
        return m;
    }();
    return *cached;
}

std::atomic<hob_simcontroller*> g_instance{nullptr};

#define CTRL_MSG(...)                                                                          \
    do {                                                                                       \
        hob_report_handler_if* rh_ = hob_get_curr_report_handler();                            \
        if (rh_ && rh_->get_verbosity() >= 500)                                                \
            rh_->info_at(500, kId, kFile, __LINE__, __VA_ARGS__);                              \
    } while (0)

} // namespace

hob_simcontroller* hob_simcontroller::instance()
{
    static hob_simcontroller controller;
    hob_simcontroller* expected = nullptr;
    g_instance.compare_exchange_strong(expected, &controller);
    return &controller;
}

hob_simcontroller::hob_simcontroller() : event_(false, false)
{
    std::string period;
    if (mn::readEnvironmentVariable("KY_HOB_STOP_PERIOD", period)) {
        stop_period_ = std::atoi(period.c_str());
        if (stop_period_ < 1)
            stop_period_ = 1;
    }
    idle_disabled_ = mn::isEnvironmentVariableSet("KY_HOB_DISABLE_IDLE");
}

hob_simcontroller::~hob_simcontroller()
{
    hob_simcontroller* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
    delete scheduler_;
}

mn::v1_scheduler::SchedulerInterfaceForComponents* hob_simcontroller::get_scheduler()
{
    std::lock_guard<std::mutex> lock(schedulerMutex_);
    if (!scheduler_)
        scheduler_ = scheduler_mapping::createScheduler(this);
    return scheduler_;
}

hob_report_handler_if* hob_simcontroller::get_report_handler()
{
    return hob_report_handler::instance();
}

hob_simcontroller::State hob_simcontroller::state()
{
    mn::MutexLocker lock(mutexes().status, "status mutex for simcontroller.state");
    return static_cast<State>(state_);
}

void hob_simcontroller::set_event()
{
    event_.set();
}

void hob_simcontroller::wait_event(int ms)
{
    event_.waitFor(static_cast<uint32_t>(ms));
}

void hob_simcontroller::run()
{
    CTRL_MSG("run()");
    mn::MutexLocker lock(mutexes().status, "status mutex for simcontroller.run");
    if (state_ == STOPPED) {
        state_ = RESUMING;
        set_event();
    } else if (state_ == RUNNING) {
        run_requested_ = true;
    } else if (state_ == RESUMING) {
        stop_pending_ = false;
    }
}

void hob_simcontroller::stop()
{
    CTRL_MSG("stop()");
    mn::MutexLocker lock(mutexes().status, "status mutex for simcontroller.stop");
    // A resume the simulation thread has not taken up yet is still a run the caller asked for:
    // the stop waits for it, so that the caller hears it run and then stop.
    if (state_ == RESUMING)
        stop_pending_ = true;
    if (state_ != RUNNING)
        return;
    if (mn::v1_scheduler::SchedulerInterfaceForComponents* s = hob_get_curr_scheduler_mapping())
        s->stopRequest();
    run_requested_ = false;
}

bool hob_simcontroller::status()
{
    int s;
    {
        mn::MutexLocker lock(mutexes().status, "status mutex for simcontroller.status");
        s = state_;
    }
    return s == RUNNING && sc_core::sc_is_running();
}

// Ends the kernel's run; only ever on the simulation thread (or while the kernel does not run).
// The kernel is stopped once per process: a second sc_stop only warns, and the display that
// sc_main forces on every report would show that warning whatever its actions say.
void hob_simcontroller::stop_kernel()
{
    static std::atomic<bool> stopped{false};
    if (scheduler_)
        scheduler_->releaseKernel();
    if (stopped.exchange(true) || sc_core::sc_get_status() == sc_core::SC_STOPPED)
        return;
    sc_core::sc_actions old =
        sc_core::sc_report_handler::set_actions(sc_core::SC_ID_SIMULATION_STOP_CALLED_TWICE_, sc_core::SC_DO_NOTHING);
    sc_core::sc_stop();
    sc_core::sc_report_handler::set_actions(sc_core::SC_ID_SIMULATION_STOP_CALLED_TWICE_, old);
}

void hob_simcontroller::shutdown()
{
    CTRL_MSG("shutdown()");
    mn::MutexLocker lock(mutexes().status, "status mutex for simcontroller.shutdown");
    if (state_ == SHUT_DOWN)
        return;
    bool requested = false;
    if (state_ == RUNNING) {
        if (mn::v1_scheduler::SchedulerInterfaceForComponents* s = hob_get_curr_scheduler_mapping()) {
            s->stopRequest();
            requested = true;
        }
    } else if (state_ == STOPPED) {
        set_event();
    }
    state_ = SHUT_DOWN;
    // sc_stop is not safe from another host thread while the kernel runs, nor while sc_start
    // elaborates and starts the simulation (sc_is_running() is still false then; a stop made
    // there can be missed, and the run end by starvation without its stop): there the stop
    // request just made is acknowledged on the simulation thread, which then ends the run.
    const bool onSim = !scheduler_ || scheduler_->onSimulationThread();
    const bool starting = sc_core::sc_get_status() & (sc_core::SC_BEFORE_END_OF_ELABORATION |
                                                      sc_core::SC_END_OF_ELABORATION |
                                                      sc_core::SC_START_OF_SIMULATION | sc_core::SC_RUNNING);
    if (onSim || !(sc_core::sc_is_running() || (requested && starting)))
        stop_kernel();
}

void hob_simcontroller::add_callback(hob_simcontrol_listener_if* listener)
{
    if (!listener)
        return;
    mn::MutexLocker lock(mutexes().callbacks, "callbacks mutex for simcontroller.add_callback");
    callbacks_.push_back(listener);
}

void hob_simcontroller::remove_callback(hob_simcontrol_listener_if* listener)
{
    mn::MutexLocker lock(mutexes().callbacks, "callbacks mutex for simcontroller.remove_callback");
    callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), listener), callbacks_.end());
}

std::vector<hob_simcontrol_listener_if*> hob_simcontroller::listeners(const char* lockName)
{
    mn::MutexLocker lock(mutexes().callbacks, lockName);
    return callbacks_;
}

void hob_simcontroller::notify_running_all()
{
    for (hob_simcontrol_listener_if* l : listeners("callback mutex for simcontroller.tmpCallbacks"))
        l->notify_running();
}

void hob_simcontroller::notify_stopped_all()
{
    for (hob_simcontrol_listener_if* l : listeners("callback mutex for simcontroller.notify_stopped_all"))
        l->notify_stopped();
}

void hob_simcontroller::notify_debuggable_all()
{
    for (hob_simcontrol_listener_if* l : listeners("callback mutex for simcontroller.notify_debuggable_all"))
        l->notify_debuggable();
}

void hob_simcontroller::notify_idle_all()
{
    for (hob_simcontrol_listener_if* l : listeners("callbacks mutex for simcontroller.notify_idle_all"))
        l->notify_idle();
}

void hob_simcontroller::process_debuggable()
{
    notify_debuggable_all();
}

void hob_simcontroller::wake()
{
    set_event();
}

void hob_simcontroller::process_idle()
{
    if (!idle_disabled_) {
        notify_idle_all();
        return;
    }
    if (!idle_reported_) {
        idle_reported_ = true;
        hob_report_handler_if* rh = hob_get_curr_report_handler();
        if (rh && rh->get_verbosity() >= 200)
            rh->info(kId, kFile, __LINE__, "process_idle() disabled as KY_HOB_DISABLE_IDLE was defined");
    }
}

void hob_simcontroller::stop_acknowledge(mn::v1_scheduler::SchedulerRunnable* runnable)
{
    CTRL_MSG("stop_acknowledge(runnable=%p)", (void*)runnable);
    mn::Mutex& m = mutexes().status;
    m.lock();
    if (state_ == RUNNING) {
        state_ = STOPPED;
        if (!run_requested_) {
            m.unlock();
            CTRL_MSG("stopped");
            notify_stopped_all();
            m.lock();
        }
    }
    m.unlock();
    if (runnable)
        runnable->clearStopRequest();
    m.lock();
    while (state_ == STOPPED || state_ == RESUMING) {
        if (!run_requested_) {
            CTRL_MSG("debuggable");
            using clock = std::chrono::steady_clock;
            clock::time_point t0 = clock::now();
            while (state_ == STOPPED) {
                m.unlock();
                wait_event(stop_period_);
                notify_debuggable_all();
                auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t0).count();
                if (!idle_disabled_ && elapsed > stop_period_) {
                    notify_idle_all();
                    t0 = clock::now();
                }
                m.lock();
            }
            CTRL_MSG("running");
        }
        run_requested_ = false;
        if (state_ == RESUMING || state_ == STOPPED) {
            state_ = RUNNING;
            m.unlock();
            notify_running_all();
            m.lock();
        }
        // A stop that came while the resume was being taken up holds the simulation again.
        if (!stop_pending_ || state_ != RUNNING)
            break;
        CTRL_MSG("stopped again");
        stop_pending_ = false;
        state_ = STOPPED;
        m.unlock();
        notify_stopped_all();
        m.lock();
    }
    stop_pending_ = false;
    run_requested_ = false;
    if (state_ != SHUT_DOWN) {
        m.unlock();
        return;
    }
    CTRL_MSG("shutdown");
    m.unlock();
    stop_kernel();
    sc_core::wait(sc_core::SC_ZERO_TIME);
}

} // namespace hob
