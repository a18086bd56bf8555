/*
 * Runs a timer's user callback on a scheduler thread instead of in the timer's own expiry call.
 * The 64-bit timer wires together an inner clock timer, a thread and a wake-up event: expiry sets
 * a flag and notifies the event, and the thread's endless loop then calls the callback and arms
 * the inner timer with its answer. The 32-bit timer wraps the 64-bit one and passes calls and
 * callbacks through. The thread and the event need the scheduler, which each obtains in
 * behaviour_init(), after the port behaviours have been bound.
 */
#include "gen/platform/clock_timer_thread.h"

#include "framework/component/scheduler_access.h"
#include "gen/platform/port_wiring.h"

#include <stdexcept>

namespace Dorn_Kestr_Plxv8R_NMS {

// ---------------------------------------------------------------- scheduler thread

class Component_SchedulerThread::Runnable : public mn::v1_scheduler::SchedulerRunnable
{
public:
    // Keeps its own copy of the component's name, because getName() hands out a pointer into it.
    Runnable(Component_SchedulerThread& owner, uint32_t id, void* argument, uint64_t stackSize)
        : owner_(owner), id_(id), argument_(argument), stackSize_(stackSize),
          name_(owner.getUnprefixedName())
    {
    }
    // The runnable owns its scheduler thread. The pointer is still null if creating the thread
    // failed, and deleting null does nothing.
    ~Runnable() override { delete thread_; }

    const char* getName() override { return name_.c_str(); }
    // The body of the scheduler thread: it makes one pass through the bound "threadProc" and then
    // ends.
    void threadProc() override
    {
        pending_ = false;
        // A wait of length zero goes through the scheduler once before any bound code runs.
        if (mn::SchedulerInterface* s = owner_.getScheduler())
            s->wait(uint64_t(0));
        auto* control = static_cast<SchedulerThreadControl_39*>(owner_.portObject("control"));
        if (!control->threadProc.isUnbound())
            control->threadProc(id_, argument_);
        // The runnable can't delete itself while its own function is still running, so it only
        // queues itself here; deleteFinished() frees it later.
        owner_.finished_.push_back(this);
    }
    // Never asks for a stop, so there is nothing for clearStopRequest() to clear.
    bool stopRequest() override { return false; }
    void clearStopRequest() override {}
    bool getThreadProperty(int property, uint64_t* value) override
    {
        // The one property with an answer, the stack size in bytes. A null value pointer is
        // accepted and just learns that the property is known.
        if (property == 128) {
            if (value)
                *value = stackSize_;
            return true;
        }
        // Any other property reads as 0 and is reported as not known.
        if (value)
            *value = 0;
        return false;
    }

    // Set by setupThread(), since the runnable has to exist before the scheduler can create a
    // thread for it.
    mn::v1_scheduler::SchedulerThread* thread_ = nullptr;

private:
    // The owner holds this runnable in running_, so the reference lasts as long as the runnable
    // does.
    Component_SchedulerThread& owner_;
    uint32_t id_;
    void* argument_;
    bool pending_ = true;
    uint64_t stackSize_;
    std::string name_;
};

Component_SchedulerThread::Component_SchedulerThread(const char* instanceName, mn::SimulationContext* context,
                                                       const mn::Params& params)
    : GeneratedComponent(SchedulerThread_description, instanceName, context, params)
{
    // Called from this constructor rather than the base's, so that virtual calls reach this
    // class's overrides.
    construct(false);
}

// The scheduler's threads end with the simulation; their runnables go with the component.
Component_SchedulerThread::~Component_SchedulerThread() = default;

void Component_SchedulerThread::bindPortBehaviours()
{
    auto* control = static_cast<SchedulerThreadControl_39*>(portObject("control"));
    control->setupThread.bindBehaviour(this, &Component_SchedulerThread::setupThread);
    control->waitTicks.bindBehaviour(this, &Component_SchedulerThread::waitTicks);
}

void Component_SchedulerThread::behaviour_init()
{
    obtainScheduler();
    // Goes through the port, so it needs the binding made in bindPortBehaviours(). The null
    // parameters select the default stack of 0x200000 bytes, which is 2 MiB.
    static_cast<SchedulerThreadControl_39*>(portObject("control"))->setupThread(0, nullptr, nullptr);
}

// Starts one more thread, which will call "threadProc" with this id and argument. Throws if there
// is no scheduler or if it creates no thread.
void Component_SchedulerThread::setupThread(uint32_t id, void* argument,
                                             const mn::SchedulerThreadParameters* parameters)
{
    mn::SchedulerInterface* scheduler = getScheduler();
    if (!scheduler)
        throw std::runtime_error(getFullName() + ": no scheduler to start its thread on");
    // Stored in running_ at once, so the runnable has an owner even if a later step throws.
    running_.emplace_back(new Runnable(*this, id, argument, parameters ? parameters->stackSize : kDefaultStackSize));
    Runnable* r = running_.back().get();
    r->thread_ = scheduler->createThread(getFullName().c_str(), r);
    if (!r->thread_)
        throw std::runtime_error(getFullName() + ": the scheduler created no thread");
    // Started only after thread_ has been set and checked.
    r->thread_->start();
    deleteFinished();
}

// Returns without waiting if there is no scheduler, if "clk_in" is not connected or if the clock
// gives no frequency source.
void Component_SchedulerThread::waitTicks(uint64_t cycles)
{
    auto* clock = static_cast<ClockSignal_39*>(portObject("clk_in"));
    mn::SchedulerInterface* scheduler = getScheduler();
    if (scheduler && !clock->getClock.isUnbound())
        if (mn::v1_scheduler::FrequencySource* source = clock->getClock())
            scheduler->wait(cycles, source);
    deleteFinished();
}

// Frees the runnables whose threadProc() has ended. Each queues itself once, so each is found at
// most once.
void Component_SchedulerThread::deleteFinished()
{
    for (Runnable* done : finished_)
        for (auto it = running_.begin(); it != running_.end(); ++it)
            if (it->get() == done) {
                // Destroys the runnable and with it its thread. The erase invalidates the
                // iterator, so the loop has to be left here.
                running_.erase(it);
                break;
            }
    // The queued pointers now refer to deleted runnables and must not be kept.
    finished_.clear();
}

mn::ZumoBase* Component_SchedulerThread::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_SchedulerThread_Zumo(this, engine);
}

// ---------------------------------------------------------------- wake-up event

Component_SchedulerThreadEvent::Component_SchedulerThreadEvent(const char* instanceName,
                                                                 mn::SimulationContext* context,
                                                                 const mn::Params& params)
    : GeneratedComponent(SchedulerThreadEvent_description, instanceName, context, params)
{
    construct(false);
}

void Component_SchedulerThreadEvent::bindPortBehaviours()
{
    auto* control = static_cast<SchedulerThreadEventControl_39*>(portObject("control"));
    control->wait.bindBehaviour(this, &Component_SchedulerThreadEvent::wait);
    control->notify.bindBehaviour(this, &Component_SchedulerThreadEvent::notify);
}

void Component_SchedulerThreadEvent::behaviour_init()
{
    obtainScheduler();
    // Creates the signal once; a repeated init keeps the existing one. Without a scheduler it
    // stays null, and wait() and notify() then do nothing.
    if (getScheduler() && !signal_)
        signal_ = getScheduler()->createThreadSignal(getFullName().c_str());
}

void Component_SchedulerThreadEvent::wait()
{
    if (signal_)
        getScheduler()->wait(signal_);
}

void Component_SchedulerThreadEvent::notify()
{
    if (signal_)
        signal_->notify();
}

mn::ZumoBase* Component_SchedulerThreadEvent::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_SchedulerThreadEvent_Zumo(this, engine);
}

// ---------------------------------------------------------------- 64-bit thread timer

Component_ClockTimerThread64::Component_ClockTimerThread64(const char* instanceName,
                                                             mn::SimulationContext* context,
                                                             const mn::Params& params)
    : GeneratedComponent(ClockTimerThread64_description, instanceName, context, params)
{
    construct(true);
}

void Component_ClockTimerThread64::bindPortBehaviours()
{
    // The published port is looked up by name, while the internal ports further down are members
    // and are bound directly.
    auto* control = static_cast<TimerControl64_39*>(portObject("timer_control"));
    control->cancel.bindBehaviour(this, &Component_ClockTimerThread64::cancel);
    control->set.bindBehaviour(this, &Component_ClockTimerThread64::set);
    control->isSet.bindBehaviour(this, &Component_ClockTimerThread64::isSet);
    control->remaining.bindBehaviour(this, &Component_ClockTimerThread64::remaining);
    timerCallbackHandler_.signal.bindBehaviour(this, &Component_ClockTimerThread64::expired);
    threadControl_.threadProc.bindBehaviour(this, &Component_ClockTimerThread64::threadProc);
}

void Component_ClockTimerThread64::connectSubInstancePorts()
{
    // Kept so that expired() and threadProc() can call the event directly.
    event_ = &childAs<Component_SchedulerThreadEvent>(*this, "thread_event");
    // Gives the four member ports the names under which the "self." ends below find them.
    PortWiring w(*this, {{"thread_control", &threadControl_},
                         {"thread_event_control", &eventControl_},
                         {"timer_callback_handler", &timerCallbackHandler_},
                         {"inner_timer_control", &innerTimerControl_}});
    // The thread and the inner timer run from the same clock.
    w.connect("self.clk_in", "thread.clk_in");
    w.connect("self.clk_in", "timer.clk_in");
    w.connect("self.thread_control", "thread.control");
    w.connect("self.thread_event_control", "thread_event.control");
    w.connect("timer.timer_callback", "self.timer_callback_handler");
    w.connect("self.inner_timer_control", "timer.timer_control");
    w.finish();
}

// These four go straight to the inner timer and leave woken_ as it is.
void Component_ClockTimerThread64::cancel() { innerTimerControl_.cancel(); }
void Component_ClockTimerThread64::set(uint64_t ticks) { innerTimerControl_.set(ticks); }
bool Component_ClockTimerThread64::isSet() { return innerTimerControl_.isSet(); }
uint64_t Component_ClockTimerThread64::remaining() { return innerTimerControl_.remaining(); }

// On the simulation thread: only wakes the component's own thread; the timer stays stopped
// until the callback's answer arms it again.
uint64_t Component_ClockTimerThread64::expired()
{
    // Set before the notify, so that the thread finds the flag when it looks.
    woken_ = true;
    event_->notify();
    return 0;
}

// On the component's scheduler thread, for the whole simulation.
void Component_ClockTimerThread64::threadProc(uint32_t, void*)
{
    auto* callback = static_cast<TimerCallback64_39*>(portObject("timer_callback"));
    for (;;) {
        // An expiry that came while the callback was running is already noted, so the wait is
        // skipped.
        if (!woken_)
            event_->wait();
        // Cleared before the callback, which may itself wait; an expiry during that time sets the
        // flag again for the next pass.
        woken_ = false;
        // An unconnected callback counts as an answer of 0.
        const uint64_t next = callback->signal.isUnbound() ? 0 : callback->signal();
        // An answer of 100 arms the timer for 100 ticks; 0 leaves alone whatever the callback
        // itself did to the timer.
        if (next != 0)
            innerTimerControl_.set(next);
    }
}

mn::ZumoBase* Component_ClockTimerThread64::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_ClockTimerThread64_Zumo(this, engine);
}

// ---------------------------------------------------------------- 32-bit thread timer

Component_ClockTimerThread::Component_ClockTimerThread(const char* instanceName, mn::SimulationContext* context,
                                                         const mn::Params& params)
    : GeneratedComponent(ClockTimerThread_description, instanceName, context, params)
{
    construct(true);
}

void Component_ClockTimerThread::bindPortBehaviours()
{
    auto* control = static_cast<TimerControl_39*>(portObject("timer_control"));
    control->cancel.bindBehaviour(this, &Component_ClockTimerThread::cancel);
    control->set.bindBehaviour(this, &Component_ClockTimerThread::set);
    control->isSet.bindBehaviour(this, &Component_ClockTimerThread::isSet);
    control->remaining.bindBehaviour(this, &Component_ClockTimerThread::remaining);
    timerCallbackHandler_.signal.bindBehaviour(this, &Component_ClockTimerThread::expired);
}

void Component_ClockTimerThread::connectSubInstancePorts()
{
    // The control methods below call this child directly, so they must not run before this point.
    timer_ = &childAs<Component_ClockTimerThread64>(*this, "timer");
    PortWiring w(*this, {{"timer_callback_handler", &timerCallbackHandler_}});
    w.connect("self.clk_in", "timer.clk_in");
    w.connect("timer.timer_callback", "self.timer_callback_handler");
    w.finish();
}

void Component_ClockTimerThread::cancel() { timer_->cancel(); }
void Component_ClockTimerThread::set(uint32_t ticks) { timer_->set(ticks); }
bool Component_ClockTimerThread::isSet() { return timer_->isSet(); }
// Keeps the low 32 bits; an interval armed through set() came from 32 bits and fits.
uint32_t Component_ClockTimerThread::remaining() { return static_cast<uint32_t>(timer_->remaining()); }

// Called from the 64-bit timer's thread loop, so the user's callback may wait here too. The answer
// goes back to that loop, which re-arms the timer unless it is 0.
uint64_t Component_ClockTimerThread::expired()
{
    auto* callback = static_cast<TimerCallback_39*>(portObject("timer_callback"));
    return callback->signal.isUnbound() ? 0 : callback->signal();
}

mn::ZumoBase* Component_ClockTimerThread::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_ClockTimerThread_Zumo(this, engine);
}

} // namespace Dorn_Kestr_Plxv8R_NMS
