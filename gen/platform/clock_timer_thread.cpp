#include "gen/platform/clock_timer_thread.h"

#include "framework/component/scheduler_access.h"
#include "gen/platform/port_wiring.h"

#include <stdexcept>

namespace Dorn_Kestr_Plxv8R_NMS {

// ---------------------------------------------------------------- scheduler thread

class Component__SchedulerThread::Runnable : public mn::v1_scheduler::SchedulerRunnable
{
public:
    Runnable(Component__SchedulerThread& owner, uint32_t id, void* argument, uint64_t stackSize)
        : owner_(owner), id_(id), argument_(argument), stackSize_(stackSize),
          name_(owner.getUnprefixedName())
    {
    }
    ~Runnable() override { delete thread_; }

    const char* getName() override { return name_.c_str(); }
    void threadProc() override
    {
        pending_ = false;
        if (mn::SchedulerInterface* s = owner_.getScheduler())
            s->wait(uint64_t(0));
        auto* control = static_cast<SchedulerThreadControl_39*>(owner_.portObject("control"));
        if (!control->threadProc.isUnbound())
            control->threadProc(id_, argument_);
        owner_.finished_.push_back(this);
    }
    bool stopRequest() override { return false; }
    void clearStopRequest() override {}
    bool getThreadProperty(int property, uint64_t* value) override
    {
        if (property == 128) {
            if (value)
                *value = stackSize_;
            return true;
        }
        if (value)
            *value = 0;
        return false;
    }

    mn::v1_scheduler::SchedulerThread* thread_ = nullptr;

private:
    Component__SchedulerThread& owner_;
    uint32_t id_;
    void* argument_;
    bool pending_ = true;
    uint64_t stackSize_;
    std::string name_;
};

Component__SchedulerThread::Component__SchedulerThread(const char* instanceName, mn::SimulationContext* context,
                                                       const mn::Params& params)
    : GeneratedComponent(SchedulerThread_description, instanceName, context, params)
{
    construct(false);
}

// The scheduler's threads end with the simulation; their runnables go with the component.
Component__SchedulerThread::~Component__SchedulerThread() = default;

void Component__SchedulerThread::bindPortBehaviours()
{
    auto* control = static_cast<SchedulerThreadControl_39*>(portObject("control"));
    control->setupThread.bindBehaviour(this, &Component__SchedulerThread::setupThread);
    control->waitTicks.bindBehaviour(this, &Component__SchedulerThread::waitTicks);
}

void Component__SchedulerThread::behaviour_init()
{
    obtainScheduler();
    static_cast<SchedulerThreadControl_39*>(portObject("control"))->setupThread(0, nullptr, nullptr);
}

void Component__SchedulerThread::setupThread(uint32_t id, void* argument,
                                             const mn::SchedulerThreadParameters* parameters)
{
    mn::SchedulerInterface* scheduler = getScheduler();
    if (!scheduler)
        throw std::runtime_error(getFullName() + ": no scheduler to start its thread on");
    running_.emplace_back(new Runnable(*this, id, argument, parameters ? parameters->stackSize : kDefaultStackSize));
    Runnable* r = running_.back().get();
    r->thread_ = scheduler->createThread(getFullName().c_str(), r);
    if (!r->thread_)
        throw std::runtime_error(getFullName() + ": the scheduler created no thread");
    r->thread_->start();
    deleteFinished();
}

void Component__SchedulerThread::waitTicks(uint64_t cycles)
{
    auto* clock = static_cast<ClockSignal_39*>(portObject("clk_in"));
    mn::SchedulerInterface* scheduler = getScheduler();
    if (scheduler && !clock->getClock.isUnbound())
        if (mn::v1_scheduler::FrequencySource* source = clock->getClock())
            scheduler->wait(cycles, source);
    deleteFinished();
}

void Component__SchedulerThread::deleteFinished()
{
    for (Runnable* done : finished_)
        for (auto it = running_.begin(); it != running_.end(); ++it)
            if (it->get() == done) {
                running_.erase(it);
                break;
            }
    finished_.clear();
}

mn::ZumoBase* Component__SchedulerThread::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component__SchedulerThread_Zumo(this, engine);
}

// ---------------------------------------------------------------- wake-up event

Component__SchedulerThreadEvent::Component__SchedulerThreadEvent(const char* instanceName,
                                                                 mn::SimulationContext* context,
                                                                 const mn::Params& params)
    : GeneratedComponent(SchedulerThreadEvent_description, instanceName, context, params)
{
    construct(false);
}

void Component__SchedulerThreadEvent::bindPortBehaviours()
{
    auto* control = static_cast<SchedulerThreadEventControl_39*>(portObject("control"));
    control->wait.bindBehaviour(this, &Component__SchedulerThreadEvent::wait);
    control->notify.bindBehaviour(this, &Component__SchedulerThreadEvent::notify);
}

void Component__SchedulerThreadEvent::behaviour_init()
{
    obtainScheduler();
    if (getScheduler() && !signal_)
        signal_ = getScheduler()->createThreadSignal(getFullName().c_str());
}

void Component__SchedulerThreadEvent::wait()
{
    if (signal_)
        getScheduler()->wait(signal_);
}

void Component__SchedulerThreadEvent::notify()
{
    if (signal_)
        signal_->notify();
}

mn::ZumoBase* Component__SchedulerThreadEvent::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component__SchedulerThreadEvent_Zumo(this, engine);
}

// ---------------------------------------------------------------- 64-bit thread timer

Component__ClockTimerThread64::Component__ClockTimerThread64(const char* instanceName,
                                                             mn::SimulationContext* context,
                                                             const mn::Params& params)
    : GeneratedComponent(ClockTimerThread64_description, instanceName, context, params)
{
    construct(true);
}

void Component__ClockTimerThread64::bindPortBehaviours()
{
    auto* control = static_cast<TimerControl64_39*>(portObject("timer_control"));
    control->cancel.bindBehaviour(this, &Component__ClockTimerThread64::cancel);
    control->set.bindBehaviour(this, &Component__ClockTimerThread64::set);
    control->isSet.bindBehaviour(this, &Component__ClockTimerThread64::isSet);
    control->remaining.bindBehaviour(this, &Component__ClockTimerThread64::remaining);
    timerCallbackHandler_.signal.bindBehaviour(this, &Component__ClockTimerThread64::expired);
    threadControl_.threadProc.bindBehaviour(this, &Component__ClockTimerThread64::threadProc);
}

void Component__ClockTimerThread64::connectSubInstancePorts()
{
    event_ = &childAs<Component__SchedulerThreadEvent>(*this, "thread_event");
    PortWiring w(*this, {{"thread_control", &threadControl_},
                         {"thread_event_control", &eventControl_},
                         {"timer_callback_handler", &timerCallbackHandler_},
                         {"inner_timer_control", &innerTimerControl_}});
    w.connect("self.clk_in", "thread.clk_in");
    w.connect("self.clk_in", "timer.clk_in");
    w.connect("self.thread_control", "thread.control");
    w.connect("self.thread_event_control", "thread_event.control");
    w.connect("timer.timer_callback", "self.timer_callback_handler");
    w.connect("self.inner_timer_control", "timer.timer_control");
    w.finish();
}

void Component__ClockTimerThread64::cancel() { innerTimerControl_.cancel(); }
void Component__ClockTimerThread64::set(uint64_t ticks) { innerTimerControl_.set(ticks); }
bool Component__ClockTimerThread64::isSet() { return innerTimerControl_.isSet(); }
uint64_t Component__ClockTimerThread64::remaining() { return innerTimerControl_.remaining(); }

// On the simulation thread: only wakes the component's own thread; the timer stays stopped
// until the callback's answer arms it again.
uint64_t Component__ClockTimerThread64::expired()
{
    woken_ = true;
    event_->notify();
    return 0;
}

// On the component's scheduler thread, for the whole simulation.
void Component__ClockTimerThread64::threadProc(uint32_t, void*)
{
    auto* callback = static_cast<TimerCallback64_39*>(portObject("timer_callback"));
    for (;;) {
        if (!woken_)
            event_->wait();
        woken_ = false;
        const uint64_t next = callback->signal.isUnbound() ? 0 : callback->signal();
        if (next != 0)
            innerTimerControl_.set(next);
    }
}

mn::ZumoBase* Component__ClockTimerThread64::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component__ClockTimerThread64_Zumo(this, engine);
}

// ---------------------------------------------------------------- 32-bit thread timer

Component__ClockTimerThread::Component__ClockTimerThread(const char* instanceName, mn::SimulationContext* context,
                                                         const mn::Params& params)
    : GeneratedComponent(ClockTimerThread_description, instanceName, context, params)
{
    construct(true);
}

void Component__ClockTimerThread::bindPortBehaviours()
{
    auto* control = static_cast<TimerControl_39*>(portObject("timer_control"));
    control->cancel.bindBehaviour(this, &Component__ClockTimerThread::cancel);
    control->set.bindBehaviour(this, &Component__ClockTimerThread::set);
    control->isSet.bindBehaviour(this, &Component__ClockTimerThread::isSet);
    control->remaining.bindBehaviour(this, &Component__ClockTimerThread::remaining);
    timerCallbackHandler_.signal.bindBehaviour(this, &Component__ClockTimerThread::expired);
}

void Component__ClockTimerThread::connectSubInstancePorts()
{
    timer_ = &childAs<Component__ClockTimerThread64>(*this, "timer");
    PortWiring w(*this, {{"timer_callback_handler", &timerCallbackHandler_}});
    w.connect("self.clk_in", "timer.clk_in");
    w.connect("timer.timer_callback", "self.timer_callback_handler");
    w.finish();
}

void Component__ClockTimerThread::cancel() { timer_->cancel(); }
void Component__ClockTimerThread::set(uint32_t ticks) { timer_->set(ticks); }
bool Component__ClockTimerThread::isSet() { return timer_->isSet(); }
uint32_t Component__ClockTimerThread::remaining() { return static_cast<uint32_t>(timer_->remaining()); }

uint64_t Component__ClockTimerThread::expired()
{
    auto* callback = static_cast<TimerCallback_39*>(portObject("timer_callback"));
    return callback->signal.isUnbound() ? 0 : callback->signal();
}

mn::ZumoBase* Component__ClockTimerThread::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component__ClockTimerThread_Zumo(this, engine);
}

} // namespace Dorn_Kestr_Plxv8R_NMS
