#include "gen/simcontrol/scheduler_mapping.h"

#include "framework/host/environment.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace hob {

namespace {
const char kFile[] = "gen/hob_scheduler_mapping";
const int kDefaultStack = 131072;
} // namespace

#define HOB_TRACE(owner, mask, id, ...)                                  \
    do {                                                                \
        if ((owner)->verbose() & (mask))                                \
            (owner)->trace((mask), (id), __LINE__, __VA_ARGS__);        \
    } while (0)

// The kernel side of a scheduler thread or timer; shared between the object and its kernel
// process, so a process that runs after its object was deleted finds no runnable.
class scheduler_mapping_sc_thread_runnable
{
public:
    virtual const char* getName() = 0;
    virtual void run() = 0;
    virtual bool stopRequest() = 0;
    virtual void terminated() = 0;
    virtual mn::v1_scheduler::SchedulerRunnable* getSchedulerRunnable() { return nullptr; }
    virtual ~scheduler_mapping_sc_thread_runnable() {}
};

class scheduler_mapping_sc_method_runnable
{
public:
    virtual const char* getName() = 0;
    virtual void terminated() = 0;
    virtual void run() = 0;
    virtual ~scheduler_mapping_sc_method_runnable() {}
};

// A delay as kernel time from now. The kernel adds it to the current time without a check, so a
// delay past the last time it can count to would wrap to a time already gone and end at once; it
// ends at that last time instead.
static sc_core::sc_time delay_from_now(uint64_t ticks)
{
    const uint64_t room = ~uint64_t(0) - sc_core::sc_time_stamp().value();
    return sc_core::sc_time::from_value(ticks < room ? ticks : room);
}

class scheduler_mapping_sc_event
{
public:
    scheduler_mapping_sc_event(scheduler_mapping* owner, const char* name) : owner_(owner), name_(name) {}
    void notify()
    {
        HOB_TRACE(owner_, VERBOSE_KERNEL, "hob::scheduler_mapping_sc_event", "notify('%s'): sc_event::notify()", name_);
        event_.notify();
    }
    void notify(uint64_t ticks)
    {
        HOB_TRACE(owner_, VERBOSE_KERNEL, "hob::scheduler_mapping_sc_event", "notify('%s'): sc_event::notify(%llu)",
                  name_, (unsigned long long)ticks);
        event_.notify(delay_from_now(ticks));
    }
    void cancel()
    {
        HOB_TRACE(owner_, VERBOSE_KERNEL, "hob::scheduler_mapping_sc_event", "notify('%s'): sc_event::cancel()", name_);
        event_.cancel();
    }
    sc_core::sc_event& event() { return event_; }

private:
    scheduler_mapping* owner_;
    const char* name_;
    sc_core::sc_event event_;
};

struct scheduler_mapping_sc_thread
{
    scheduler_mapping* owner;
    scheduler_mapping_sc_thread_runnable* runnable;
    sc_core::sc_object* process = nullptr;  // not a handle: that would keep the process alive in a cycle
    std::string name;

    void thread_proc();
    void terminate();
};

struct scheduler_mapping_sc_method
{
    scheduler_mapping* owner;
    scheduler_mapping_sc_method_runnable* runnable;
    sc_core::sc_object* process = nullptr;
    std::string name;
    // Lives with the process wrapper: the method stays statically sensitive to it.
    scheduler_mapping_sc_event event;

    scheduler_mapping_sc_method(scheduler_mapping* o, scheduler_mapping_sc_method_runnable* r, const char* n)
        : owner(o), runnable(r), name(n), event(o, "timer_loop_event")
    {
    }
    void method_proc();
    void terminate(sc_core::sc_process_handle handle);
};

namespace {

class ThreadSignalImpl : public mn::v1_scheduler::ThreadSignal
{
public:
    ThreadSignalImpl(scheduler_mapping* owner, const char* name)
        : name_(name ? name : "_anonymous_thread_signal_"), owner_(owner), event_(owner, "thread_signal")
    {
    }
    ~ThreadSignalImpl() override
    {
        HOB_TRACE(owner_, VERBOSE_SIGNALS, "hob::scheduler_mapping_ThreadSignal", "~scheduler_mapping_ThreadSignal() name=%s",
                  name_.c_str());
        owner_->remove_thread_signal(this);
    }
    const char* getName() override { return name_.c_str(); }
    void notify() override
    {
        HOB_TRACE(owner_, VERBOSE_SIGNALS, "hob::scheduler_mapping_ThreadSignal", "notify() name=%s", name_.c_str());
        if (sc_core::sc_is_running())
            event_.notify();
    }
    sc_core::sc_event& event() { return event_.event(); }

private:
    std::string name_;
    scheduler_mapping* owner_;
    scheduler_mapping_sc_event event_;
};

class ThreadImpl : public mn::v1_scheduler::SchedulerThread, public scheduler_mapping_sc_thread_runnable
{
public:
    ThreadImpl(scheduler_mapping* owner, const char* name, mn::v1_scheduler::SchedulerRunnable* runnable)
        : name_(name ? name : "_anonymous_thread_"), owner_(owner), runnable_(runnable)
    {
    }
    ~ThreadImpl() override;

    const char* getName() override { return name_.c_str(); }
    void setFrequency(mn::v1_scheduler::FrequencySource*) override
    {
        hob_get_curr_report_handler()->warning(HOB_ID_KY_DEPRECATION, kFile, __LINE__,
                                               "%s: mn::SchedulerThread::setFrequency() is not supported", name_.c_str());
    }
    void start() override;
    mn::v1_scheduler::SchedulerRunnable* getRunnable() override { return runnable_; }

    void run() override { runnable_->threadProc(); }
    bool stopRequest() override { return runnable_->stopRequest(); }
    void terminated() override { terminated_ = true; }
    mn::v1_scheduler::SchedulerRunnable* getSchedulerRunnable() override { return runnable_; }

private:
    std::string name_;
    scheduler_mapping* owner_;
    mn::v1_scheduler::SchedulerRunnable* runnable_;
    std::shared_ptr<scheduler_mapping_sc_thread> wrapper_;
    sc_core::sc_process_handle handle_;
    bool terminated_ = false;
};

class TimerImpl : public mn::v1_scheduler::Timer, public scheduler_mapping_sc_method_runnable
{
public:
    TimerImpl(scheduler_mapping* owner, const char* name, mn::v1_scheduler::TimerCallback* callback);
    ~TimerImpl() override;

    const char* getName() override { return name_.c_str(); }
    void setFrequency(mn::v1_scheduler::FrequencySource*) override
    {
        hob_get_curr_report_handler()->warning(HOB_ID_KY_DEPRECATION, kFile, __LINE__,
                                               "%s: mn::Timer::setFrequency() is not supported", name_.c_str());
    }
    void cancel() override
    {
        HOB_TRACE(owner_, VERBOSE_TIMERS, "hob::scheduler_mapping_Timer", "cancel() name=%s", name_.c_str());
        unset();
    }
    bool set(uint64_t ticks) override
    {
        HOB_TRACE(owner_, VERBOSE_TIMERS, "hob::scheduler_mapping_Timer", "set(ticks=%llu)=%d name=%s",
                  (unsigned long long)ticks, 1, name_.c_str());
        arm(ticks);
        return true;
    }
    bool isSet() override
    {
        HOB_TRACE(owner_, VERBOSE_TIMERS, "hob::scheduler_mapping_Timer", "isSet()=%d name=%s (timer_interval=%llu)",
                  set_ ? 1 : 0, name_.c_str(), (unsigned long long)interval_);
        return set_;
    }
    uint64_t remaining() override
    {
        uint64_t now = sc_core::sc_time_stamp().value();
        uint64_t r = set_ ? setTime_ + interval_ - now : 0;
        HOB_TRACE(owner_, VERBOSE_TIMERS, "hob::scheduler_mapping_Timer", "remaining()=%llu name=%s current=%llu",
                  (unsigned long long)r, name_.c_str(), (unsigned long long)now);
        return r;
    }

    void terminated() override
    {
        unset();
        dead_ = true;
    }
    void run() override
    {
        if (dead_ || !set_)
            return;
        wrapper_->event.cancel();
        set_ = false;
        interval_ = 0;
        uint64_t next = callback_->timerExpired();
        if (next && !dead_)
            arm(next);
    }

private:
    void arm(uint64_t ticks)
    {
        if (set_)
            wrapper_->event.cancel();
        set_ = true;
        interval_ = ticks;
        setTime_ = sc_core::sc_time_stamp().value();
        wrapper_->event.notify(ticks);
    }
    void unset()
    {
        if (set_) {
            wrapper_->event.cancel();
            set_ = false;
            interval_ = 0;
        }
    }

    std::string name_;
    scheduler_mapping* owner_;
    mn::v1_scheduler::TimerCallback* callback_;
    uint64_t interval_ = 0;
    uint64_t setTime_ = 0;
    std::shared_ptr<scheduler_mapping_sc_method> wrapper_;
    sc_core::sc_process_handle handle_;
    bool set_ = false;
    bool dead_ = false;
};

int stackSizeFor(mn::v1_scheduler::SchedulerRunnable* runnable)
{
    uint32_t size = kDefaultStack;
    uint64_t asked = 0;
    if (runnable && runnable->getThreadProperty(mn::v1_scheduler::SchedulerRunnable::THREAD_PROPERTY_STACK_SIZE, &asked) &&
        asked >= static_cast<uint64_t>(kDefaultStack))
        size = static_cast<uint32_t>(asked);
    size = (size + 4095u) & ~4095u;
    return static_cast<int>(size);
}

bool isCurrentProcess(const sc_core::sc_process_handle& h)
{
    return sc_core::sc_get_current_process_handle() == h;
}

// Kernel processes are evaluating (not paused between sc_start calls, not at exit): only then
// is the kernel's idea of the current process meaningful and process control safe.
bool evaluating()
{
    return sc_core::sc_get_status() == sc_core::SC_RUNNING;
}

} // namespace

// ---- thread wrapper ----

void scheduler_mapping_sc_thread::thread_proc()
{
    HOB_TRACE(owner, VERBOSE_THREADS, "hob::scheduler_mapping_sc_thread", "thread_proc() name=%s: enter", name.c_str());
    try {
        if (runnable)
            runnable->run();
        HOB_TRACE(owner, VERBOSE_THREADS, "hob::scheduler_mapping_sc_thread",
                  "thread_proc() name=%s: thread terminated because thread function returned", name.c_str());
    } catch (const sc_core::sc_unwind_exception&) {
        throw;  // the kernel kills or resets the process: it must see its own exception
    } catch (const sc_core::sc_report&) {
        throw;  // a report thrown by SystemC's actions leaves sc_start as the kernel intends
    } catch (const std::exception& e) {
        terminate();
        hob_get_curr_report_handler()->error(name.c_str(), kFile, __LINE__,
                                             "Uncaught std exception, thread terminated - %s", e.what());
    } catch (...) {
        terminate();
        hob_get_curr_report_handler()->error(name.c_str(), kFile, __LINE__, "Uncaught unknown exception, thread terminated");
    }
}

void scheduler_mapping_sc_thread::terminate()
{
    HOB_TRACE(owner, VERBOSE_THREADS, "hob::scheduler_mapping_sc_thread", "terminate() name=%s", name.c_str());
    if (runnable) {
        runnable->terminated();
        runnable = nullptr;
    }
    if (!sc_core::sc_end_of_simulation_invoked())
        owner->remove_sc_thread(process);
}

void ThreadImpl::start()
{
    HOB_TRACE(owner_, VERBOSE_THREADS, "hob::scheduler_mapping_Thread", "start() name=%s", name_.c_str());
    if (wrapper_ || terminated_)
        return;
    auto w = std::make_shared<scheduler_mapping_sc_thread>();
    w->owner = owner_;
    w->runnable = this;
    w->name = name_;
    HOB_TRACE(owner_, VERBOSE_THREADS, "hob::scheduler_mapping_sc_thread", "scheduler_mapping_sc_thread() name=%s",
              name_.c_str());
    int stack = stackSizeFor(runnable_);
    HOB_TRACE(owner_, VERBOSE_KERNEL, "hob::scheduler_mapping_sc_thread",
              "scheduler_mapping_sc_thread('%s'): sc_core::sc_spawn(thread_proc, stack_size=%d)", name_.c_str(), stack);
    sc_core::sc_spawn_options opts;
    opts.set_stack_size(stack);
    handle_ = sc_core::sc_spawn([w] { w->thread_proc(); }, sc_core::sc_gen_unique_name("hob_thread"), &opts);
    w->process = handle_.get_process_object();
    wrapper_ = w;
    owner_->add_sc_thread(w->process, w.get());
    HOB_TRACE(owner_, VERBOSE_THREADS, "hob::scheduler_mapping_Thread", "start() name=%s returned", name_.c_str());
}

ThreadImpl::~ThreadImpl()
{
    HOB_TRACE(owner_, VERBOSE_THREADS, "hob::scheduler_mapping_Thread", "~scheduler_mapping_Thread() name=%s", name_.c_str());
    if (!sc_core::sc_end_of_simulation_invoked())
        owner_->remove_thread(this);
    if (wrapper_) {
        HOB_TRACE(owner_, VERBOSE_THREADS, "hob::scheduler_mapping_sc_thread", "~scheduler_mapping_sc_thread() name=%s",
                  name_.c_str());
        wrapper_->terminate();
        // A process that could still resume would run on a deleted runnable: end it now.
        if (evaluating() && handle_.valid() && !handle_.terminated() && !isCurrentProcess(handle_))
            handle_.kill();
        wrapper_.reset();
    }
}

// ---- timer ----

void scheduler_mapping_sc_method::method_proc()
{
    HOB_TRACE(owner, VERBOSE_THREADS, "hob::scheduler_mapping_sc_method", "method_proc() name=%s: enter", name.c_str());
    if (runnable) {
        try {
            runnable->run();
        } catch (const sc_core::sc_unwind_exception&) {
            throw;
        } catch (const sc_core::sc_report&) {
            throw;
        } catch (const std::exception& e) {
            std::string n = name;
            terminate(sc_core::sc_get_current_process_handle());
            hob_get_curr_report_handler()->error(n.c_str(), kFile, __LINE__, "Uncaught exception, method terminated - %s",
                                                 e.what());
        } catch (...) {
            std::string n = name;
            terminate(sc_core::sc_get_current_process_handle());
            hob_get_curr_report_handler()->error(n.c_str(), kFile, __LINE__, "Uncaught exception, method terminated");
        }
    }
    HOB_TRACE(owner, VERBOSE_THREADS, "hob::scheduler_mapping_sc_method", "method_proc() name=%s: leave", name.c_str());
}

void scheduler_mapping_sc_method::terminate(sc_core::sc_process_handle handle)
{
    if (evaluating() && handle.valid() && !isCurrentProcess(handle))
        handle.suspend(sc_core::SC_NO_DESCENDANTS);
    if (runnable) {
        runnable->terminated();
        runnable = nullptr;
    }
    if (!sc_core::sc_end_of_simulation_invoked())
        owner->remove_sc_method(process);
}

TimerImpl::TimerImpl(scheduler_mapping* owner, const char* name, mn::v1_scheduler::TimerCallback* callback)
    : name_(name ? name : "_anonymous_timer_"), owner_(owner), callback_(callback)
{
    HOB_TRACE(owner_, VERBOSE_TIMERS, "hob::scheduler_mapping_Timer", "scheduler_mapping_Timer() name=%s", name_.c_str());
    auto w = std::make_shared<scheduler_mapping_sc_method>(owner_, this, name_.c_str());
    w->name = name_;
    HOB_TRACE(owner_, VERBOSE_THREADS, "hob::scheduler_mapping_sc_method", "scheduler_mapping_sc_method() name=%s",
              name_.c_str());
    HOB_TRACE(owner_, VERBOSE_KERNEL, "hob::scheduler_mapping_sc_method",
              "scheduler_mapping_sc_method('%s'): sc_core::sc_spawn(method_proc, stack_size=%d)", name_.c_str(),
              kDefaultStack);
    sc_core::sc_spawn_options opts;
    opts.spawn_method();
    opts.dont_initialize();
    opts.set_sensitivity(&w->event.event());
    opts.set_stack_size(kDefaultStack);
    handle_ = sc_core::sc_spawn([w] { w->method_proc(); }, sc_core::sc_gen_unique_name("hob_timer"), &opts);
    w->process = handle_.get_process_object();
    wrapper_ = w;
    owner_->add_sc_method(w->process, w.get());
}

TimerImpl::~TimerImpl()
{
    HOB_TRACE(owner_, VERBOSE_TIMERS, "hob::scheduler_mapping_Timer", "~scheduler_mapping_Timer() name=%s", name_.c_str());
    unset();
    owner_->remove_timer(this);
    // The method process shares the wrapper (and the event it is sensitive to): suspended, or
    // woken once more, it finds no runnable.
    wrapper_->terminate(handle_);
}

// ---- mapping ----

scheduler_mapping* scheduler_mapping::createScheduler(hob_simcontrol_if* controller)
{
    if (!controller)
        return nullptr;
    return new scheduler_mapping(controller);
}

scheduler_mapping::scheduler_mapping(hob_simcontrol_if* controller)
    : controller_(controller), registry_("hob::scheduler_mapping::schedulerInterfaceRegistry")
{
    std::string flags;
    if (mn::readEnvironmentVariable("HOB_EVS_VERBOSE", flags))
        verbose_ = static_cast<uint32_t>(std::strtoul(flags.c_str(), nullptr, 0));
    if (verbose_)
        trace(0xFFFFFFFFu, "hob::scheduler_mapping", __LINE__, "scheduler_mapping(): enabled verbose messages (flags 0x%04X)",
              verbose_);
    hob_report_handler_if* rh = hob_get_curr_report_handler();
    if (rh && rh->get_verbosity() >= 500)
        rh->info_at(500, "hob::hob_report_sc_time_has_from_value()", kFile, __LINE__,
                    "SystemC implementation has sc_core::sc_time::from_value(sc_dt::uint64)");
    simThread_ = std::this_thread::get_id();
    stop_request_.reset(new async_request("hob__async_stop_request", this));
    proxy_.reset(new clear_stop_request_proxy_class(this));
    pending_callbacks_.reset(new async_request("hob__pending_async_callbacks", this));
    // Host threads may post at any time: the kernel waits for them instead of ending.
    stop_request_->attach_suspending(true);
    pending_callbacks_->attach_suspending(true);
    async_thread_ = sc_core::sc_spawn([this] { async_thread_proc(); }, "hob__async_thread");
    HOB_TRACE(this, VERBOSE_ASYNC, "hob::scheduler_mapping", "scheduler_mapping(): created async_thread...");
    registry_.registerInterface(IFNAME(), IFREVISION(), this);
}

scheduler_mapping::~scheduler_mapping()
{
    // The channels stay registered with the kernel; they are released with it.
    stop_request_.release();
    pending_callbacks_.release();
}

void scheduler_mapping::holdKernelForHostThreads(bool hold)
{
    stop_request_->attach_suspending(hold);
    pending_callbacks_->attach_suspending(hold);
}

void scheduler_mapping::trace(uint32_t mask, const char* id, int line, const char* fmt, ...)
{
    if (!(verbose_ & mask))
        return;
    hob_report_handler_if* rh = hob_get_curr_report_handler();
    if (!rh || rh->get_verbosity() < 500)
        return;
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    rh->info_at(500, id, kFile, line, "%s", buf);
}

rezoza::CAInterface* scheduler_mapping::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    return registry_.ObtainInterface(ifName, minRev, actualRev);
}

mn::v1_scheduler::Timer* scheduler_mapping::createTimer(const char* name, mn::v1_scheduler::TimerCallback* callback)
{
    if (!callback)
        return nullptr;
    HOB_TRACE(this, VERBOSE_TIMERS, "hob::scheduler_mapping", "createTimer(name=%s)", name ? name : "_anonymous_timer_");
    TimerImpl* t = new TimerImpl(this, name, callback);
    timers_.push_back(t);
    return t;
}

mn::v1_scheduler::ThreadSignal* scheduler_mapping::createThreadSignal(const char* name)
{
    HOB_TRACE(this, VERBOSE_SIGNALS, "hob::scheduler_mapping", "createThreadSignal(name=%s)",
              name ? name : "_anonymous_thread_signal_");
    ThreadSignalImpl* s = new ThreadSignalImpl(this, name);
    signals_.push_back(s);
    return s;
}

namespace {
const char* threadNameFor(scheduler_mapping_sc_thread* w, const char* none)
{
    if (!w)
        return none;
    return w->runnable ? w->runnable->getName() : "";
}
} // namespace

void scheduler_mapping::wait(mn::v1_scheduler::ThreadSignal* signal)
{
    HOB_TRACE(this, VERBOSE_SIGNALS, "hob::scheduler_mapping", "wait(threadSignal=%s, thread='%s')",
              signal ? signal->getName() : "(NULL)", threadNameFor(currentSchedulerThread(), "(unkown)"));
    if (!signal)
        return;
    HOB_TRACE(this, VERBOSE_KERNEL, "hob::scheduler_mapping", "wait(): sc_core::wait(thread_signal_event)");
    sc_core::wait(static_cast<ThreadSignalImpl*>(signal)->event());
}

void scheduler_mapping::wait(uint64_t ticks)
{
    HOB_TRACE(this, VERBOSE_THREADS, "hob::scheduler_mapping", "wait(%llu, thread='%s')", (unsigned long long)ticks,
              threadNameFor(currentSchedulerThread(), "(unknown)"));
    sc_core::sc_time t = delay_from_now(ticks);
    HOB_TRACE(this, VERBOSE_KERNEL, "hob::scheduler_mapping", "wait(): sc_core::wait(%llu)", (unsigned long long)t.value());
    if (ticks == 0)
        sc_core::wait(sc_core::SC_ZERO_TIME);
    else
        sc_core::wait(t);
}

mn::v1_scheduler::SchedulerThread* scheduler_mapping::createThread(const char* name,
                                                                   mn::v1_scheduler::SchedulerRunnable* runnable)
{
    if (!runnable)
        return nullptr;
    HOB_TRACE(this, VERBOSE_THREADS, "hob::scheduler_mapping", "createThread(name=%s, runnable=%s)",
              name ? name : "_anonymous_thread_", runnable->getName() ? runnable->getName() : "(NULL)");
    ThreadImpl* t = new ThreadImpl(this, name, runnable);
    threads_.push_back(t);
    return t;
}

scheduler_mapping_sc_thread* scheduler_mapping::currentSchedulerThread()
{
    if (!onSimulationThread() || !evaluating())
        return nullptr;
    sc_core::sc_process_handle h = sc_core::sc_get_current_process_handle();
    if (!h.valid())
        return nullptr;
    auto it = sc_thread_map_.find(h.get_process_object());
    return it == sc_thread_map_.end() ? nullptr : it->second;
}

mn::v1_scheduler::SchedulerThread* scheduler_mapping::getCurrentThread()
{
    scheduler_mapping_sc_thread* w = currentSchedulerThread();
    if (!w || !w->runnable)
        return nullptr;
    return static_cast<ThreadImpl*>(w->runnable);
}

void scheduler_mapping::add_sc_thread(sc_core::sc_object* process, scheduler_mapping_sc_thread* wrapper)
{
    HOB_TRACE(this, VERBOSE_THREADS, "hob::scheduler_mapping", "add_sc_thread(): sc_thread_map[%p] -> %p", (void*)process,
              (void*)wrapper);
    sc_thread_map_[process] = wrapper;
}

void scheduler_mapping::remove_sc_thread(sc_core::sc_object* process)
{
    auto it = sc_thread_map_.find(process);
    HOB_TRACE(this, VERBOSE_THREADS, "hob::scheduler_mapping", "remove_sc_thread(): erasing sc_thread_map[%p] -> %p",
              (void*)process, it == sc_thread_map_.end() ? nullptr : (void*)it->second);
    if (it != sc_thread_map_.end())
        sc_thread_map_.erase(it);
}

void scheduler_mapping::add_sc_method(sc_core::sc_object* process, scheduler_mapping_sc_method* wrapper)
{
    HOB_TRACE(this, VERBOSE_THREADS, "hob::scheduler_mapping", "add_sc_method(): sc_method_map[%p] -> %p", (void*)process,
              (void*)wrapper);
    sc_method_map_[process] = wrapper;
}

void scheduler_mapping::remove_sc_method(sc_core::sc_object* process)
{
    auto it = sc_method_map_.find(process);
    HOB_TRACE(this, VERBOSE_THREADS, "hob::scheduler_mapping", "remove_sc_method(): erasing sc_method_map[%p] -> %p",
              (void*)process, it == sc_method_map_.end() ? nullptr : (void*)it->second);
    if (it != sc_method_map_.end())
        sc_method_map_.erase(it);
}

void scheduler_mapping::remove_timer(mn::v1_scheduler::Timer* t)
{
    HOB_TRACE(this, VERBOSE_TIMERS, "hob::scheduler_mapping", "remove_timer()");
    timers_.erase(std::remove(timers_.begin(), timers_.end(), t), timers_.end());
}

void scheduler_mapping::remove_thread(mn::v1_scheduler::SchedulerThread* t)
{
    HOB_TRACE(this, VERBOSE_THREADS, "hob::scheduler_mapping", "remove_thread()");
    threads_.erase(std::remove(threads_.begin(), threads_.end(), t), threads_.end());
}

void scheduler_mapping::remove_thread_signal(mn::v1_scheduler::ThreadSignal* s)
{
    HOB_TRACE(this, VERBOSE_SIGNALS, "scheduler_mapping", "remove_thread_signal()");
    signals_.erase(std::remove(signals_.begin(), signals_.end(), s), signals_.end());
}

// ---- time, quantum, synchronisation ----

void scheduler_mapping::setGlobalQuantum(uint64_t ticks)
{
    HOB_TRACE(this, VERBOSE_QUANTUM, "hob::scheduler_mapping", "setGlobalQuantum(ticks=%llu)", (unsigned long long)ticks);
    tlm::tlm_global_quantum::instance().set(sc_core::sc_time::from_value(ticks));
}

uint64_t scheduler_mapping::getGlobalQuantum(uintptr_t)
{
    return tlm::tlm_global_quantum::instance().get().value();
}

void scheduler_mapping::setMinSyncLatency(uint64_t ticks)
{
    HOB_TRACE(this, VERBOSE_QUANTUM, "hob::scheduler_mapping", "setMinSyncLatency(ticks=%llu)", (unsigned long long)ticks);
    minSyncLatency_ = sc_core::sc_time::from_value(ticks).value();
}

uint64_t scheduler_mapping::getMinSyncLatency(uintptr_t)
{
    return minSyncLatency_;
}

uint64_t scheduler_mapping::getNextSyncPoint(uintptr_t)
{
    const uint64_t L = minSyncLatency_;
    uint64_t q = tlm::tlm_global_quantum::instance().compute_local_quantum().value();
    HOB_TRACE(this, VERBOSE_KERNEL, "hob::scheduler_mapping",
              "getNextSyncPoint(): tlm::tlm_global_quantum::instance().compute_local_quantum()=%llu", (unsigned long long)q);
    uint64_t result = q;
    if (q / 2 >= L && sc_core::sc_pending_activity_at_future_time()) {
        uint64_t p = sc_core::sc_time_to_pending_activity().value();
        if (p > 0 && p >= L && p + L <= q)
            result = p;
    }
    HOB_TRACE(this, VERBOSE_QUANTUM, "hob::scheduler_mapping", "getNextSyncPoint(): %llu", (unsigned long long)result);
    return result;
}

void scheduler_mapping::getSyncWindow(uint64_t* minSyncLatency, uint64_t* nextSyncPoint)
{
    if (minSyncLatency)
        *minSyncLatency = minSyncLatency_;
    uint64_t n = getNextSyncPoint(uintptr_t(0));
    if (nextSyncPoint)
        *nextSyncPoint = n;
}

uint64_t scheduler_mapping::getCurrentSimulatedTime(uintptr_t)
{
    return sc_core::sc_time_stamp().value();
}

double scheduler_mapping::getSimulatedTimeResolution()
{
    return sc_core::sc_get_time_resolution().to_seconds();
}

void scheduler_mapping::setSimulatedTimeResolution(double secondsPerTick)
{
    sc_core::sc_set_time_resolution(secondsPerTick, sc_core::SC_SEC);
}

// ---- requests from other host threads ----

async_request::async_request(const char* name, scheduler_mapping* owner) : sc_core::sc_prim_channel(name), owner_(owner)
{
}

void async_request::request()
{
    if (pending_.exchange(true, std::memory_order_acq_rel))
        return;
    if (!owner_->onSimulationThread())
        async_request_update();
    else
        event_.notify(sc_core::SC_ZERO_TIME);
}

void async_request::update()
{
    if (pending())
        event_.notify(sc_core::SC_ZERO_TIME);
    else
        event_.cancel();
}

void async_request::again()
{
    event_.notify(sc_core::SC_ZERO_TIME);
}

void async_request::clear()
{
    pending_.store(false, std::memory_order_release);
    event_.cancel();
}

void async_request::attach_suspending(bool on)
{
    if (on == suspending_)
        return;
    suspending_ = on;
    if (on)
        async_attach_suspending();
    else
        async_detach_suspending();
}

void clear_stop_request_proxy_class::clearStopRequest()
{
    owner_->clear_stop_request();
}

void scheduler_mapping::clear_stop_request()
{
    HOB_TRACE(this, VERBOSE_ASYNC, "hob::scheduler_mapping", "clear_stop_request()");
    stop_request_->clear();
}

void scheduler_mapping::addCallback(mn::v1_scheduler::SchedulerCallback* callback)
{
    HOB_TRACE(this, VERBOSE_CALLBACKS, "hob::scheduler_mapping", "addCallback()");
    std::lock_guard<std::mutex> lock(mutex_);
    pending_list_.push_back(callback);
    if (pending_callbacks_->pending())
        return;
    HOB_TRACE(this, VERBOSE_CALLBACKS, "hob::scheduler_mapping", "addCallback(): setting pending_callbacks...");
    pending_callbacks_->request();
}

void scheduler_mapping::addUrgentCallback(mn::v1_scheduler::SchedulerCallback* callback)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pending_list_.push_back(callback);
    urgentWaiting_.store(true);
    for (mn::v1_scheduler::UrgentWorkListener* listener : urgentListeners_)
        listener->urgentWorkPosted();
    if (!pending_callbacks_->pending())
        pending_callbacks_->request();
}

void scheduler_mapping::addUrgentWorkListener(mn::v1_scheduler::UrgentWorkListener* listener)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (listener && std::find(urgentListeners_.begin(), urgentListeners_.end(), listener) == urgentListeners_.end())
        urgentListeners_.push_back(listener);
}

// Listeners are told under mutex_: once this returns, none is being told.
void scheduler_mapping::removeUrgentWorkListener(mn::v1_scheduler::UrgentWorkListener* listener)
{
    std::lock_guard<std::mutex> lock(mutex_);
    urgentListeners_.erase(std::remove(urgentListeners_.begin(), urgentListeners_.end(), listener),
                           urgentListeners_.end());
}

void scheduler_mapping::removeCallback(mn::v1_scheduler::SchedulerCallback* callback)
{
    HOB_TRACE(this, VERBOSE_CALLBACKS, "hob::scheduler_mapping", "removeCallback()");
    std::unique_lock<std::mutex> lock(mutex_);
    pending_list_.erase(std::remove(pending_list_.begin(), pending_list_.end(), callback), pending_list_.end());
    if (pending_list_.empty())
        urgentWaiting_.store(false, std::memory_order_release);
    // Its owner may free the callback once this returns: from another host thread, wait for
    // a run of it that has already begun (on the simulation thread it would be our caller).
    if (!onSimulationThread())
        callbackDone_.wait(lock, [&] { return running_ != callback; });
}

void scheduler_mapping::process_async_callbacks()
{
    std::unique_lock<std::mutex> lock(mutex_);
    HOB_TRACE(this, VERBOSE_CALLBACKS, "hob::scheduler_mapping", "process_async_callbacks()");
    // One pass serves what was queued when it began: a host thread that keeps posting must
    // not keep the other processes of the kernel from running.
    size_t batch = pending_list_.size();
    // This pass runs every callback queued so far; an urgent one queued during it sets this again.
    urgentWaiting_.store(false, std::memory_order_release);
    while (batch-- > 0 && !pending_list_.empty()) {
        mn::v1_scheduler::SchedulerCallback* cb = pending_list_.front();
        pending_list_.pop_front();
        running_ = cb;
        lock.unlock();
        try {
            if (cb)
                cb->run();
        } catch (...) {
            lock.lock();
            running_ = nullptr;
            callbackDone_.notify_all();
            throw;
        }
        lock.lock();
        running_ = nullptr;
        callbackDone_.notify_all();
    }
    if (!pending_list_.empty()) {
        pending_callbacks_->again();
        lock.unlock();
        sc_core::wait(stop_request_->event() | pending_callbacks_->event());
        return;
    }
    HOB_TRACE(this, VERBOSE_CALLBACKS, "hob::scheduler_mapping", "clear_pending_async_callbacks()");
    pending_callbacks_->clear();
}

void scheduler_mapping::stopRequest()
{
    if (!onSimulationThread()) {
        HOB_TRACE(this, VERBOSE_ASYNC, "hob::scheduler_mapping", "stopRequest() from non-simulation thread");
        push_stop_request();
        return;
    }
    scheduler_mapping_sc_thread* w = currentSchedulerThread();
    scheduler_mapping_sc_thread_runnable* r = w ? w->runnable : nullptr;
    HOB_TRACE(this, VERBOSE_ASYNC, "hob::scheduler_mapping",
              "stopRequest() from simulation thread (sending stop request to %s)",
              r ? "current runnable" : "scheduler adapter itself");
    if (r && r->stopRequest())
        return;
    push_stop_request();
}

void scheduler_mapping::push_stop_request()
{
    if (stop_request_->pending())
        return;
    HOB_TRACE(this, VERBOSE_ASYNC, "hob::scheduler_mapping", "push_stop_request(): setting stop_request...");
    stop_request_->request();
}

void scheduler_mapping::acknowledge(mn::v1_scheduler::SchedulerRunnable* runnable)
{
    const char* name = runnable && runnable->getName() ? runnable->getName() : "(NULL)";
    HOB_TRACE(this, VERBOSE_ASYNC, "hob::scheduler_mapping",
              "stopAcknowledge(runnable->getName()=%s) enter (pausing (blocking) simulation)", name);
    controller_->stop_acknowledge(runnable);
    HOB_TRACE(this, VERBOSE_ASYNC, "hob::scheduler_mapping",
              "stopAcknowledge(runnable->getName()=%s) leave (resuming simulation)", name);
}

void scheduler_mapping::stopAcknowledge(mn::v1_scheduler::SchedulerRunnable* runnable)
{
    acknowledge(runnable);
}

void scheduler_mapping::async_thread_proc()
{
    simThread_ = std::this_thread::get_id();
    for (;;) {
        if (stop_request_->pending()) {
            HOB_TRACE(this, VERBOSE_ASYNC, "hob::scheduler_mapping", "stop_acknowledge_from_async_stop_thread()");
            acknowledge(proxy_.get());
        } else if (pending_callbacks_->pending()) {
            process_async_callbacks();
        } else {
            HOB_TRACE(this, VERBOSE_ASYNC, "hob::scheduler_mapping", "async_thread_proc(): waiting for async request...");
            sc_core::wait(stop_request_->event() | pending_callbacks_->event());
        }
    }
}

} // namespace hob
