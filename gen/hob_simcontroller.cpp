/*
 * Lets other host threads, such as a debugger's, run, stop and shut down a SystemC simulation.
 * Requests change the state or ask the scheduler to stop; the stop itself takes effect in
 * stop_acknowledge(), which holds the simulation thread there until a request wakes it through the
 * event. Registered listeners are told of each phase on the way. One process-wide mutex guards the
 * state and the pending run request, another the listener list, and the event has its own.
 */
#include "gen/hob_simcontroller.h"

#include "gen/hob_report_handler.h"
#include "gen/scheduler_mapping.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

namespace hob {

namespace {

const char kFile[] = "gen/hob_simcontroller";
const char kId[] = "hob_simcontroller";

// The callbacks mutex and the status mutex, shared by every user in the process.
struct simulation_controller_mutexes
{
    std::recursive_mutex callbacks;
    std::recursive_mutex status;
};

// Never deleted, so objects destroyed late at exit can still lock them.
simulation_controller_mutexes& mutexes()
{
    static simulation_controller_mutexes* m = new simulation_controller_mutexes();
    return *m;
}

std::atomic<hob_simcontroller*> g_instance{nullptr};

// Arguments are evaluated only when a handler exists and its verbosity is 500 or more, so they
// must have no side effects the code relies on.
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
    // Stores the pointer only while none is registered; on later calls the exchange fails and
    // changes nothing but the local variable.
    g_instance.compare_exchange_strong(expected, &controller);
    return &controller;
}

hob_simcontroller::hob_simcontroller()
{
    if (const char* v = std::getenv("KY_HOB_STOP_PERIOD")) {
        // The period is used in milliseconds and kept at 1 or more: "250" gives 250, while "-5"
        // and text without a number, which atoi reads as 0, both give 1.
        stop_period_ = std::atoi(v);
        if (stop_period_ < 1)
            stop_period_ = 1;
    }
    // Being set is what counts; an empty value or "0" disables idle as well.
    idle_disabled_ = std::getenv("KY_HOB_DISABLE_IDLE") != nullptr;
}

hob_simcontroller::~hob_simcontroller()
{
    hob_simcontroller* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
    delete scheduler_;
}

mn::v1_scheduler::SchedulerInterfaceForComponents* hob_simcontroller::get_scheduler()
{
    // The scheduler is made on first use; the lock keeps two threads from each making one.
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
    std::lock_guard<std::recursive_mutex> lock(mutexes().status);
    return static_cast<State>(state_);
}

void hob_simcontroller::set_event()
{
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        eventSet_ = true;
    }
    eventCv_.notify_all();
}

// The flag remembers an event set before the wait began, so that wake-up is not lost. It is
// cleared after a timeout too, and several events set before one wait count as one.
void hob_simcontroller::wait_event(int ms)
{
    std::unique_lock<std::mutex> lock(eventMutex_);
    eventCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return eventSet_; });
    eventSet_ = false;
}

// When stopped, this wakes the held simulation thread. When running, the request is only noted, so
// a stop still on its way passes without holding the simulation. In the other states it does
// nothing.
void hob_simcontroller::run()
{
    CTRL_MSG("run()");
    std::lock_guard<std::recursive_mutex> lock(mutexes().status);
    if (state_ == STOPPED) {
        state_ = RESUMING;
        set_event();
    } else if (state_ == RUNNING) {
        run_requested_ = true;
    }
}

void hob_simcontroller::stop()
{
    CTRL_MSG("stop()");
    std::lock_guard<std::recursive_mutex> lock(mutexes().status);
    if (state_ != RUNNING)
        return;
    if (mn::v1_scheduler::SchedulerInterfaceForComponents* s = hob_get_curr_scheduler_mapping())
        s->stopRequest();
    // The state stays RUNNING until the simulation thread acknowledges. Clearing the flag makes
    // the later call win: run() then stop() stops, stop() then run() carries on.
    run_requested_ = false;
}

bool hob_simcontroller::status()
{
    int s;
    {
        std::lock_guard<std::recursive_mutex> lock(mutexes().status);
        s = state_;
    }
    return s == RUNNING && sc_core::sc_is_running();
}

// Ends the kernel's run; only ever on the simulation thread (or while the kernel does not run).
void hob_simcontroller::stop_kernel()
{
    if (scheduler_)
        scheduler_->releaseKernel();
    // SystemC reports a second sc_stop; the report is silenced around this call alone and the
    // previous action put back.
    sc_core::sc_actions old =
        sc_core::sc_report_handler::set_actions(sc_core::SC_ID_SIMULATION_STOP_CALLED_TWICE_, sc_core::SC_DO_NOTHING);
    sc_core::sc_stop();
    sc_core::sc_report_handler::set_actions(sc_core::SC_ID_SIMULATION_STOP_CALLED_TWICE_, old);
}

void hob_simcontroller::shutdown()
{
    CTRL_MSG("shutdown()");
    std::lock_guard<std::recursive_mutex> lock(mutexes().status);
    if (state_ == SHUT_DOWN)
        return;
    if (state_ == RUNNING) {
        if (mn::v1_scheduler::SchedulerInterfaceForComponents* s = hob_get_curr_scheduler_mapping())
            s->stopRequest();
    } else if (state_ == STOPPED) {
        // The woken thread has to take the status mutex, still held here, before it looks at the
        // state, so it finds SHUT_DOWN and not STOPPED.
        set_event();
    }
    state_ = SHUT_DOWN;
    // sc_stop is not safe from another host thread while the kernel runs: there the stop
    // request just made is acknowledged on the simulation thread, which then ends the run.
    bool onSim = !scheduler_ || scheduler_->onSimulationThread();
    if (onSim || !sc_core::sc_is_running())
        stop_kernel();
}

void hob_simcontroller::add_callback(hob_simcontrol_listener_if* listener)
{
    if (!listener)
        return;
    std::lock_guard<std::recursive_mutex> lock(mutexes().callbacks);
    // A listener added twice is notified twice, and one removal takes out both entries.
    callbacks_.push_back(listener);
}

void hob_simcontroller::remove_callback(hob_simcontrol_listener_if* listener)
{
    std::lock_guard<std::recursive_mutex> lock(mutexes().callbacks);
    callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), listener), callbacks_.end());
}

std::vector<hob_simcontrol_listener_if*> hob_simcontroller::listeners()
{
    std::lock_guard<std::recursive_mutex> lock(mutexes().callbacks);
    // Returns a copy, so no lock is held during the notifications and a listener may add or remove
    // listeners from inside one. A listener removed meanwhile is still called in the round under
    // way, so it must live until that ends.
    return callbacks_;
}

void hob_simcontroller::notify_running_all()
{
    for (hob_simcontrol_listener_if* l : listeners())
        l->notify_running();
}

void hob_simcontroller::notify_stopped_all()
{
    for (hob_simcontrol_listener_if* l : listeners())
        l->notify_stopped();
}

void hob_simcontroller::notify_debuggable_all()
{
    for (hob_simcontrol_listener_if* l : listeners())
        l->notify_debuggable();
}

void hob_simcontroller::notify_idle_all()
{
    for (hob_simcontrol_listener_if* l : listeners())
        l->notify_idle();
}

void hob_simcontroller::process_debuggable()
{
    notify_debuggable_all();
}

// Cuts short the wait of a held simulation for one round of debuggable notices; the state is
// unchanged, so it stays stopped.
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

// Runs on the simulation thread. The status mutex is released around each listener call, so
// listeners and other threads can call run(), stop() or shutdown() meanwhile; the state therefore
// has to be read again after each lock.
void hob_simcontroller::stop_acknowledge(mn::v1_scheduler::SchedulerRunnable* runnable)
{
    CTRL_MSG("stop_acknowledge(runnable=%p)", (void*)runnable);
    std::recursive_mutex& m = mutexes().status;
    m.lock();
    if (state_ == RUNNING) {
        state_ = STOPPED;
        // With a run already requested, neither the stopped nor the debuggable notices are sent:
        // the state goes from RUNNING to STOPPED and straight back, and listeners hear only that
        // it is running.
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
    // RESUMING is found here when run() was called during the stopped notices; the loop below is
    // then not entered.
    if (state_ == STOPPED || state_ == RESUMING) {
        if (!run_requested_) {
            CTRL_MSG("debuggable");
            using clock = std::chrono::steady_clock;
            clock::time_point t0 = clock::now();
            while (state_ == STOPPED) {
                m.unlock();
                wait_event(stop_period_);
                notify_debuggable_all();
                auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t0).count();
                // Elapsed time is in whole milliseconds and must exceed the period: with a period
                // of 20, idle is first due at 21, and the count then restarts. Debuggable notices
                // go out after every wait, early wake-ups included.
                if (!idle_disabled_ && elapsed > stop_period_) {
                    notify_idle_all();
                    t0 = clock::now();
                }
                m.lock();
            }
            CTRL_MSG("running");
        }
        // STOPPED gets here when a pending run request skipped the loop. SHUT_DOWN is left alone,
        // so no running notice precedes the end.
        if (state_ == RESUMING || state_ == STOPPED) {
            state_ = RUNNING;
            m.unlock();
            notify_running_all();
            m.lock();
        }
    }
    // Uses up the request, so one run() overrides one stop at most.
    run_requested_ = false;
    if (state_ != SHUT_DOWN) {
        m.unlock();
        return;
    }
    CTRL_MSG("shutdown");
    m.unlock();
    stop_kernel();
    // sc_stop only marks the run to end; the wait gives control back to the kernel so that it can.
    // It must be called from a SystemC thread process.
    sc_core::wait(sc_core::SC_ZERO_TIME);
}

} // namespace hob
